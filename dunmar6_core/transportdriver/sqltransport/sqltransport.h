// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "sqlbase.h"
#include "sqlmessenger.h"

#include <krcore/objectfield.h>

#include <QList>
#include <QString>
#include <QStringList>

namespace kr {

class KoDbStruct;

// Transport driver over a central PostgreSQL database ("QPSQL", or "PSQLWEB" for a "ws:" host).
// It keeps every entity's table, sequence, keys and indexes in line with the model and fills
// temporary tables from the query model. Failures answer false or empty and replace the last
// error. Used from the thread that opened it.
class SqlTransport : public kr::SqlBase
{
public:
    SqlTransport();
    ~SqlTransport() override;

    static QString name();
    QString type() const override;

    // Connection.
    bool open(const QString &dbName, const QString &user, const QString &password,
              const QString &host, int port, const QString &options) override;
    bool reopenConnection() override;
    bool truncateTable(QString entityName) override;
    // Sessions come with their own work; until then every database counts as set up and the
    // server is not asked about the session after a reconnect.
    bool isNewDb() override { return false; }
    bool testCurrentSession() override { return true; }

    // Names: a table is stored under its own schema and table names.
    QString convTableName(const QString &table, const QString &schema, bool quoted,
                          bool withSchema) const override;
    QString convTableRealName(const QString &table, const QString &schema, bool quoted,
                              bool withSchema) const override;

    bool dropTrigger(const QString &trigger, const QString &entityName) override;

    // Results.
    using kr::SqlBase::createResult;
    kr::DataResult *createResult(std::shared_ptr<QSqlQuery> query) override;

    kr::SqlMessenger &messenger() { return m_messenger; }

private:
    // Registers the driver's Qt connection: its own name again, or the first free "pgsql_%1".
    void registerConnection(const QString &driverName);

    kr::SqlMessenger m_messenger;
    bool m_superRootRegistered = false;
};

} // namespace kr

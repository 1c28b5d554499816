// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnserviceglobal_export.h"

#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>

#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <memory>

class QSqlQuery;

// Base of the API controllers that answer from a database: the local SQLite copy or the
// central PostgreSQL database. Each controller opens its own connections on first use, in the
// thread that runs it, and closes them when the call is over (run(), or the destructor when
// the HTTP front called makeResponceObject() directly). Derived controllers never close them.
//
// Request values go into statements bound (executeQuery with values) or as the framework's
// quoted literals (jsonValueToSql, variantToSql); table names come from realTableName only.
class TARNSERVICEGLOBAL_EXPORT TarnDbApiController : public TarnBaseApiController
{
    Q_OBJECT
public:
    TarnDbApiController(const QUuid &messageId, const QJsonObject &request,
                        TarnAbstractServiceManager *manager, QObject *parent = nullptr);
    ~TarnDbApiController() override;

    void run() override;
    void closeConnections();

    // Each opens its connection on first use and returns the same name afterwards; an empty
    // name (a failed open) is tried again on the next call.
    QString pgsqlConnectionName();
    // Through unixODBC with the "database_mssql" settings ("odbc_string" first).
    QString mssqlConnectionName();
    QString localConnectionName();
    QString dataConnectionName();
    // The connection of the service's own data: local or central by isLocalConnection().
    QString sqlConnectionName();
    // For read-only statements: on the local copy the serving thread's shared connection
    // (TarnThreadReadConnection), otherwise sqlConnectionName(). Never for writes or
    // transactions.
    QString readConnectionName();

    // A connection with the "pgsql" settings; an empty name gets a fresh unique one. The
    // name, or empty when the connection cannot be opened.
    static QString newPSQLConnectionName(const QString &connectionName);
    static QString newPSQLConnectionName(const QString &connectionName, const QString &databaseName,
                                         const QString &hostName, const QString &userName,
                                         const QString &password, int port);
    // The settings group "database_<kind>": each "local_<key>" falls back to the "<key>" the
    // daemon copies from the service's config.ini. With neither database key the built-in
    // defaults of the kind are stored and used (see platform/tarncore/SETTINGS.md).
    static void fillSettingsParams(const QString &kind, QString &databaseName, QString &hostName,
                                   QString &userName, QString &password, int &port,
                                   QString &odbcString);

    bool isLocalConnection() const { return m_isLocal; }
    QString realTableName(const QString &schema, const QString &table) const;
    static QString realTableName(bool local, const QString &schema, const QString &table);

    QString variantToSql(const QVariant &value, const QString &nullText) const;
    QString variantToSqlForExp(const QVariant &value, const QString &nullText) const;
    QString jsonValueToSql(const QJsonValue &value, const QString &nullText) const;
    QString jsonValueToSqlForExp(const QJsonValue &value, const QString &nullText) const;
    static QVariant jsonValueToVariant(const QJsonValue &value);
    static QJsonValue variantToJsonValue(const QVariant &value);

    // Runs the statement; a failure is logged with the statement and the driver's error, and
    // the query keeps its error for the caller.
    static bool executeQuery(QSqlQuery *query, const QString &sql);
    // The same with the values bound to the statement's positional placeholders ('?').
    static bool executeQuery(QSqlQuery *query, const QString &sql, const QVariantList &values);
    // A read-only statement with the values bound, run on readConnectionName(): on the local
    // copy prepared once per serving thread's connection and kept there. The query to read,
    // valid until the next call or the end of the call; null when it failed (logged).
    QSqlQuery *readQuery(const QString &sql, const QVariantList &values);

private:
    static bool reportFailure(const QSqlQuery *query, bool ok);
    void finishRead();

    QString m_pgsqlConnectionName;
    QString m_mssqlConnectionName;
    QString m_localConnectionName;
    QString m_dataConnectionName;
    const bool m_isLocal;
    std::shared_ptr<QSqlQuery> m_readQuery; // a read off the local copy
    QSqlQuery *m_keptRead = nullptr;        // the thread's kept statement last run
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "postgresaddress.h"

#include <QSqlDatabase>
#include <QString>

namespace TestSupport {

// An empty database of its own for one test on the test server, dropped again at the end.
class ScratchDatabase
{
public:
    explicit ScratchDatabase(const PostgresAddress &address);
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase &) = delete;
    ScratchDatabase &operator=(const ScratchDatabase &) = delete;

    bool isOpen() const { return !m_connectionName.isEmpty(); }
    QString error() const { return m_error; }
    QSqlDatabase database() const { return QSqlDatabase::database(m_connectionName); }
    // The server's address with this database's name.
    PostgresAddress address() const { return m_address; }

private:
    PostgresAddress m_address;
    QString m_adminName;
    QString m_database;
    QString m_connectionName;
    QString m_error;
};

} // namespace TestSupport

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "forwardingsqldriver.h"

// "SQLITEXT": Qt's SQLite driver (connect options such as QSQLITE_BUSY_TIMEOUT included) with
// our SQL functions added to every connection it opens. The functions stay private to these
// connections; plain QSQLITE connections of the same process keep SQLite's own.
class SqlitextDriver : public ForwardingSqlDriver
{
    Q_OBJECT

public:
    // Takes ownership of sqliteDriver, a driver of Qt's QSQLITE plug-in.
    explicit SqlitextDriver(QSqlDriver *sqliteDriver, QObject *parent = nullptr);

    bool open(const QString &db, const QString &user, const QString &password, const QString &host,
              int port, const QString &connOpts) override;
};

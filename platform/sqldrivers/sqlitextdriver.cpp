// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlitextdriver.h"

#include "sqlitefunctions.h"

#include <QSqlError>
#include <QVariant>

#include <sqlite3.h>

// Opens a connection through the wrapped SQLite driver, then takes the raw handle from it and
// registers the SQL functions there. An open succeeds only when both steps do; otherwise the
// reason goes to setOpenFailure.
SqlitextDriver::SqlitextDriver(QSqlDriver *sqliteDriver, QObject *parent)
    : ForwardingSqlDriver(sqliteDriver, parent)
{
}

bool SqlitextDriver::open(const QString &db, const QString &user, const QString &password,
                          const QString &host, int port, const QString &connOpts)
{
    if (!ForwardingSqlDriver::open(db, user, password, host, port, connOpts))
        return false;
    const QVariant handle = inner()->handle();
    sqlite3 *connection = nullptr;
    // constData() is untyped, so the type name is checked before the cast.
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        connection = *static_cast<sqlite3 *const *>(handle.constData());
    // Reported only without a handle; otherwise install() supplies the reason.
    QString error = QStringLiteral("the SQLite driver gave no connection handle");
    if (connection && SqliteFunctions::install(connection, &error))
        return true;
    setOpenFailure(
        QSqlError(QStringLiteral("Error opening database"), error, QSqlError::ConnectionError));
    return false;
}

#include "moc_sqlitextdriver.cpp"

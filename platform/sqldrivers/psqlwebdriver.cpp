// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "psqlwebdriver.h"

#include "wshostaddress.h"

#include <QSqlError>

// Translates the "ws:" host text into a plain host and port in open() and leaves the rest to the
// base class.
PsqlWebDriver::PsqlWebDriver(QSqlDriver *psqlDriver, QObject *parent)
    : ForwardingSqlDriver(psqlDriver, parent)
{
}

bool PsqlWebDriver::open(const QString &db, const QString &user, const QString &password,
                         const QString &host, int port, const QString &connOpts)
{
    WsHostAddress address;
    QString error;
    if (!WsHostAddress::parse(host, port, &address, &error)) {
        // The inner driver is not asked to connect; any connection it still holds is closed.
        setOpenFailure(
            QSqlError(QStringLiteral("Unable to connect"), error, QSqlError::ConnectionError));
        return false;
    }
    return ForwardingSqlDriver::open(db, user, password, address.host, address.port, connOpts);
}

#include "moc_psqlwebdriver.cpp"

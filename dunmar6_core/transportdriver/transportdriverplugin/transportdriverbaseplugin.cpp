// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "transportdriverbaseplugin.h"
#include "sqlitetransport/sqlitetransportdriver.h"
#include "sqltransport/sqltransport.h"
#include "transportdriverlogging.h"

// Maps two text keys to driver classes: listDrivers() offers the keys, getDriver() builds a new
// driver for one and getDriverName() gives its display name. Each lookup compares the keys on its
// own, so a further driver needs a branch in both and an entry in the list.
static const char postgresKey[] = "pgsql";
static const char localKey[] = "local";

QStringList TransportDriverBasePlugin::listDrivers()
{
    return {QLatin1String(postgresKey), QLatin1String(localKey)};
}

kr::TransportDriver *TransportDriverBasePlugin::getDriver(const QString &key)
{
    qCDebug(transportDriver()).noquote()
        << QStringLiteral("Requested transport driver '%1'...").arg(key);
    kr::TransportDriver *driver = nullptr;
    if (key == QLatin1String(postgresKey))
        driver = new kr::SqlTransport();
    else if (key == QLatin1String(localKey))
        driver = new kr::SqliteTransportDriver();
    // Still null when the key matched neither branch; the comparison is case-sensitive, so "PGSQL"
    // ends here too.
    if (!driver) {
        qCWarning(transportDriver()).noquote()
            << QStringLiteral("No valid instance of transport driver type '%1' created!").arg(key);
        return nullptr;
    }
    qCDebug(transportDriver()).noquote()
        << QStringLiteral("... valid instance of transport driver type '%1' created.").arg(key);
    return driver;
}

QString TransportDriverBasePlugin::getDriverName(const QString &key)
{
    if (key == QLatin1String(postgresKey))
        return kr::SqlTransport::name();
    if (key == QLatin1String(localKey))
        return kr::SqliteTransportDriver::name();
    // An unknown key gets a translatable name, not an empty string.
    return tr("Неизвестный");
}

#include "moc_transportdriverbaseplugin.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "testtransportplugin.h"
#include "testdriver.h"

// Serves one driver key, "local": getDriver() allocates a new TestDriver per call for it, and
// another key gives nullptr or an empty name.
QStringList TestTransportPlugin::listDrivers()
{
    return {QStringLiteral("local")};
}

kr::TransportDriver *TestTransportPlugin::getDriver(const QString &key)
{
    return key == QLatin1String("local") ? new TestDriver : nullptr;
}

QString TestTransportPlugin::getDriverName(const QString &key)
{
    return key == QLatin1String("local") ? QStringLiteral("Test") : QString();
}

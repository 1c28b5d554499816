// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/itransportdriverplugin.h>

#include <QObject>

// Exposes the test driver as a Qt plugin; the IID and Q_INTERFACES let a loader cast the plugin's
// root object to ITransportDriverPlugin.
class TestTransportPlugin : public QObject, public ITransportDriverPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ITransportDriverPlugin_iid)
    Q_INTERFACES(ITransportDriverPlugin)

public:
    QStringList listDrivers() override;
    kr::TransportDriver *getDriver(const QString &key) override;
    QString getDriverName(const QString &key) override;
};

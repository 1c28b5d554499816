// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/itransportdriverplugin.h>

#include <QObject>

// The transport plug-in: creates the SQL drivers by key.
class TransportDriverBasePlugin : public QObject, public ITransportDriverPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ITransportDriverPlugin_iid FILE "transportdriverplugin.json")
    Q_INTERFACES(ITransportDriverPlugin)

public:
    TransportDriverBasePlugin() = default;

    QStringList listDrivers() override;
    // Each successful call makes a new object that the plug-in does not keep; an unknown key gives
    // null.
    kr::TransportDriver *getDriver(const QString &key) override;
    // Needs no driver object, as the names come from static functions.
    QString getDriverName(const QString &key) override;
};

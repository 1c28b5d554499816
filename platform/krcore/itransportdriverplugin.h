// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace kr {
class TransportDriver;
}

// Interface of a transport plug-in: it lists the driver keys it offers and creates drivers.
class ITransportDriverPlugin
{
public:
    virtual QStringList listDrivers() = 0;
    // A new driver without parent (the caller owns it), null for an unknown key.
    virtual kr::TransportDriver *getDriver(const QString &key) = 0;
    virtual QString getDriverName(const QString &key) = 0;

protected:
    // Plug-in objects are owned by their loader, never deleted through the interface.
    ~ITransportDriverPlugin() = default;
};

#define ITransportDriverPlugin_iid "org.tarn.kr.ITransportDriverPlugin/1.0"
Q_DECLARE_INTERFACE(ITransportDriverPlugin, ITransportDriverPlugin_iid)

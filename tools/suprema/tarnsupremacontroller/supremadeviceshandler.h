// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <bs2sdk.h>

#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class SupremaDeviceBase;

// The registry of device objects: routes the library's callbacks, which come with nothing
// but a device id (or an address and port), to the device they concern. Each routing call
// holds the registry's lock, also while the device handles it; removeDevice thus waits for
// a callback being delivered to the device it removes.
class TARNSUPREMACONTROLLER_EXPORT SupremaDevicesHandler
{
public:
    struct SupremaBS2DeviceHandler
    {
        SupremaDeviceBase *device = nullptr;
        std::function<void(const void *)> eventHandler;
    };

    // Null once the application is closing down.
    static SupremaDevicesHandler *getHandler();

    void addDevice(const std::shared_ptr<SupremaBS2DeviceHandler> &entry);
    void removeDevice(SupremaDeviceBase *device);

    void setConnected(unsigned int ipv4, unsigned short port, unsigned int deviceId,
                      const QString &error) const;
    void setDisconnected(unsigned int deviceId, const QString &error) const;
    void identifyFingerprint(unsigned int deviceId, unsigned short sequence) const;
    void verifyByCard(unsigned int deviceId, unsigned short sequence, const unsigned char *cardData,
                      unsigned int size) const;
    void handleDeviceEvent(unsigned int deviceId, const void *event) const;

private:
    SupremaDevicesHandler() = default;
    // Called with the lock held.
    std::shared_ptr<SupremaBS2DeviceHandler> getDevice(unsigned int deviceId) const;
    std::shared_ptr<SupremaBS2DeviceHandler> getDevice(unsigned int ipv4, unsigned short port) const;
    std::shared_ptr<SupremaBS2DeviceHandler> getPendingDevice(unsigned int deviceId) const;

    std::vector<std::shared_ptr<SupremaBS2DeviceHandler>> m_entries;
    mutable QMutex m_lock;
};

namespace bs2 {

// The library's device and server-matching callbacks, for the context to register.
struct DeviceCallbacks
{
    OnDeviceFound found;
    OnDeviceAccepted accepted;
    OnDeviceConnected connected;
    OnDeviceDisconnected disconnected;
    OnVerifyUser verify;
    OnIdentifyUser identify;
};
TARNSUPREMACONTROLLER_EXPORT DeviceCallbacks deviceCallbacks();

} // namespace bs2

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <bs2sdk.h>

#include <QHash>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <functional>
#include <memory>
#include <vector>

class SupremaDeviceBase;

// The registry of device objects: routes the library's callbacks, which come with nothing
// but a device id (or an address and port), to the device they concern. The registry's lock
// is held only to find the device: the device handles the call without it, so a device whose
// calls hang never holds up the callbacks of the others. removeDevice waits for the calls
// being delivered to the device it removes.
class TARNSUPREMACONTROLLER_EXPORT SupremaDevicesHandler
{
public:
    struct SupremaBS2DeviceHandler
    {
        SupremaDeviceBase *device = nullptr;
        std::function<void(const void *)> eventHandler;
        int calls = 0; // being delivered; guarded by the registry's lock
    };

    // Null once the application is closing down.
    static SupremaDevicesHandler *getHandler();

    void addDevice(const std::shared_ptr<SupremaBS2DeviceHandler> &entry);
    void removeDevice(SupremaDeviceBase *device);

    void setConnected(unsigned int ipv4, unsigned short port, unsigned int deviceId,
                      const QString &error);
    // Around a connect call: the library may report the connection, and a failed information
    // query, before the call has returned the device's id. endConnecting hands that failure to
    // the attempt, once the attempt's id is known to getPendingDevice.
    void beginConnecting();
    QString endConnecting(unsigned int deviceId);
    void setDisconnected(unsigned int deviceId, const QString &error) const;
    void identifyFingerprint(unsigned int deviceId, unsigned short sequence) const;
    void verifyByCard(unsigned int deviceId, unsigned short sequence, const unsigned char *cardData,
                      unsigned int size) const;
    void handleDeviceEvent(unsigned int deviceId, const void *event) const;

private:
    SupremaDevicesHandler() = default;
    // Called with the lock held.
    std::shared_ptr<SupremaBS2DeviceHandler> getDevice(unsigned int deviceId) const;
    std::shared_ptr<SupremaBS2DeviceHandler> getDevice(unsigned int ipv4,
                                                       unsigned short port) const;
    std::shared_ptr<SupremaBS2DeviceHandler> getPendingDevice(unsigned int deviceId) const;

    using Entry = std::shared_ptr<SupremaBS2DeviceHandler>;
    // Finds the entry under the lock, then runs call on it without the lock.
    void route(const std::function<Entry()> &find,
               const std::function<void(SupremaBS2DeviceHandler &)> &call) const;

    std::vector<Entry> m_entries;
    int m_connecting = 0;                     // connect calls under way
    QHash<unsigned int, QString> m_unclaimed; // failures no attempt knew yet; kept while connecting
    mutable QMutex m_lock;
    mutable QWaitCondition m_callEnded;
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

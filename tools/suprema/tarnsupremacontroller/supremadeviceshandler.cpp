// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremadeviceshandler.h"

#include "bs2/supremabs2device.h"
#include "supremabs2context.h"
#include "supremabs2functions.h"
#include "supremadevicebase.h"
#include "supremalogger.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QtEndian>

#include <algorithm>

namespace {

// Does nothing, as does onDeviceAccepted(); they fill their places in the table that
// deviceCallbacks() returns.
void onDeviceFound(uint32_t) {}

void onDeviceAccepted(uint32_t) {}

// Asks the device for its address, since the callback brings only an id while devices are looked
// up by address and port.
void onDeviceConnected(uint32_t deviceId)
{
    SupremaDevicesHandler *handler = SupremaDevicesHandler::getHandler();
    bs2::SupremaBS2Context *context = bs2::SupremaBS2Context::getInstance();
    if (!handler || !context)
        return;
    BS2SimpleDeviceInfo info;
    // Zeroed so that a failed call passes on zeros and not stray stack contents.
    std::memset(&info, 0, sizeof info);
    const int result = BS2_GetDeviceInfo(context->context(), deviceId, &info);
    QString error;
    // An empty text stands for success all the way through setConnected(), which chooses its way
    // of finding the device by it.
    if (result != BS_SDK_SUCCESS)
        error = QCoreApplication::translate("SupremaDeviceContext",
                                            "Не удалось получить информацию об устройстве %1. %2")
                    .arg(deviceId)
                    .arg(bs2::getErrorDescription(result));
    handler->setConnected(info.ipv4Address, info.port, deviceId, error);
}

void onDeviceDisconnected(uint32_t deviceId)
{
    SupremaDevicesHandler *handler = SupremaDevicesHandler::getHandler();
    if (!handler)
        return;
    if (SupremaLogger *logger = SupremaLogger::getInstance())
        logger->debug(QCoreApplication::translate("SupremaDeviceContext", "Устройство %1 отключено")
                          .arg(deviceId));
    handler->setDisconnected(deviceId, QString());
}

void onVerifyUser(uint32_t deviceId, uint16_t sequence, uint8_t, uint8_t, const uint8_t *data,
                  uint32_t dataSize)
{
    if (SupremaDevicesHandler *handler = SupremaDevicesHandler::getHandler())
        handler->verifyByCard(deviceId, sequence, data, dataSize);
}

void onIdentifyUser(uint32_t deviceId, uint16_t sequence, uint8_t, const uint8_t *, uint32_t)
{
    if (SupremaDevicesHandler *handler = SupremaDevicesHandler::getHandler())
        handler->identifyFingerprint(deviceId, sequence);
}

void routeLogEvent(uint32_t deviceId, const BS2Event *event)
{
    if (SupremaDevicesHandler *handler = SupremaDevicesHandler::getHandler())
        handler->handleDeviceEvent(deviceId, event);
}

} // namespace

// Gives null once the application is closing down, so each callback has to test the result. The
// handler is created on the first call, after the mutex, and is therefore destroyed before it.
SupremaDevicesHandler *SupremaDevicesHandler::getHandler()
{
    static QMutex mutex;
    static SupremaDevicesHandler handler;
    QMutexLocker locker(&mutex);
    if (QCoreApplication::closingDown())
        return nullptr;
    return &handler;
}

void SupremaDevicesHandler::addDevice(const std::shared_ptr<SupremaBS2DeviceHandler> &entry)
{
    QMutexLocker locker(&m_lock);
    m_entries.push_back(entry);
}

// When this returns, no call into the device is running and none can start, so the device may be
// destroyed. Do not call it from inside a call that route() is making to the same device: it would
// wait for that call to end and never return.
void SupremaDevicesHandler::removeDevice(SupremaDeviceBase *device)
{
    if (!device)
        return;
    QMutexLocker locker(&m_lock);
    // A partition and not remove_if, which leaves unspecified values at the end: the removed
    // entries are still needed below for their call counts.
    const auto removed =
        std::stable_partition(m_entries.begin(), m_entries.end(), [device](const auto &entry) {
            return !entry || entry->device != device;
        });
    const std::vector<Entry> gone(removed, m_entries.end());
    m_entries.erase(removed, m_entries.end());
    const auto delivering = [&gone] {
        return std::any_of(gone.cbegin(), gone.cend(),
                           [](const Entry &entry) { return entry->calls > 0; });
    };
    // wait() releases m_lock, without which route() could not lower the count. The loop tests
    // again because a call to any other device also wakes it.
    while (delivering())
        m_callEnded.wait(&m_lock);
}

// The common path of all callbacks: find the entry under the lock, run the call without it, and
// keep a count meanwhile so that removeDevice() can wait. An unknown device is ignored without a
// message.
void SupremaDevicesHandler::route(const std::function<Entry()> &find,
                                  const std::function<void(SupremaBS2DeviceHandler &)> &call) const
{
    QMutexLocker locker(&m_lock);
    const Entry entry = find();
    if (!entry || !entry->device)
        return;
    // Raised before the lock is released; otherwise removeDevice() could slip in between, see a
    // count of 0 and let the device go while the call is about to start.
    ++entry->calls;
    // A call may take long, and holding the lock over it would block the callbacks of all other
    // devices.
    locker.unlock();
    call(*entry);
    locker.relock();
    --entry->calls;
    m_callEnded.wakeAll();
}

// Takes no lock itself; route() runs it with m_lock held. Id 0 matches no device.
std::shared_ptr<SupremaDevicesHandler::SupremaBS2DeviceHandler>
SupremaDevicesHandler::getDevice(unsigned int deviceId) const
{
    for (const auto &entry : m_entries) {
        if (entry && entry->device && entry->device->id() != 0 && entry->device->id() == deviceId)
            return entry;
    }
    return nullptr;
}

std::shared_ptr<SupremaDevicesHandler::SupremaBS2DeviceHandler>
SupremaDevicesHandler::getDevice(unsigned int ipv4, unsigned short port) const
{
    // The address arrives in network byte order, while QHostAddress expects a number in the host's
    // order.
    const QString text = QHostAddress(qFromBigEndian<quint32>(ipv4)).toString();
    for (const auto &entry : m_entries) {
        if (entry && entry->device && entry->device->isDevice(text, port))
            return entry;
    }
    return nullptr;
}

std::shared_ptr<SupremaDevicesHandler::SupremaBS2DeviceHandler>
SupremaDevicesHandler::getPendingDevice(unsigned int deviceId) const
{
    // Id 0 is refused first, as it would match any device whose pendingId() is 0.
    if (deviceId == 0)
        return nullptr;
    for (const auto &entry : m_entries) {
        if (entry && entry->device && entry->device->implementation()->pendingId() == deviceId)
            return entry;
    }
    // No attempt has this id, so a device that already carries it is tried.
    return getDevice(deviceId);
}

// The connection work (loading the device's configuration: dozens of calls that may each
// wait for the library's time-out) runs in the device's own thread.
void SupremaDevicesHandler::setConnected(unsigned int ipv4, unsigned short port,
                                         unsigned int deviceId, const QString &error)
{
    // Without the device's information there is no address: the attempt's id tells the
    // device, so that its connection fails instead of waiting for good.
    route(
        [&] {
            if (error.isEmpty())
                return getDevice(ipv4, port);
            Entry entry = getPendingDevice(deviceId);
            // No device claims the id yet, but an attempt is under way: the error is kept for
            // endConnecting() to pick up. With no attempt running nobody would fetch it, so it is
            // dropped.
            if (!entry && m_connecting > 0)
                m_unclaimed.insert(deviceId, error);
            return entry;
        },
        [&](SupremaBS2DeviceHandler &entry) { entry.device->requestConnected(deviceId, error); });
}

// Must be paired with one endConnecting(). It is a count, not a flag, because several attempts may
// overlap.
void SupremaDevicesHandler::beginConnecting()
{
    QMutexLocker locker(&m_lock);
    ++m_connecting;
}

QString SupremaDevicesHandler::endConnecting(unsigned int deviceId)
{
    QMutexLocker locker(&m_lock);
    // take() removes the entry and gives an empty text when there is none, so empty means that no
    // error was kept for this id.
    const QString error = m_unclaimed.take(deviceId);
    // Leftover errors go only with the last attempt. With two running, the first end lowers the
    // count from 2 to 1 and keeps the errors for the other; the second reaches 0 and clears them.
    if (--m_connecting == 0)
        m_unclaimed.clear();
    return error;
}

void SupremaDevicesHandler::setDisconnected(unsigned int deviceId, const QString &error) const
{
    route([&] { return getDevice(deviceId); },
          [&](SupremaBS2DeviceHandler &entry) { entry.device->setDisconnected(error); });
}

void SupremaDevicesHandler::identifyFingerprint(unsigned int deviceId,
                                                unsigned short sequence) const
{
    route([&] { return getDevice(deviceId); },
          [&](SupremaBS2DeviceHandler &entry) { entry.device->identifyLastFingerprint(sequence); });
}

// cardData is only passed through. route() runs the call before it returns, so the caller's buffer
// need only last until then.
void SupremaDevicesHandler::verifyByCard(unsigned int deviceId, unsigned short sequence,
                                         const unsigned char *cardData, unsigned int size) const
{
    route([&] { return getDevice(deviceId); },
          [&](SupremaBS2DeviceHandler &entry) {
              entry.device->verifyUserByCard(sequence, cardData, size);
          });
}

void SupremaDevicesHandler::handleDeviceEvent(unsigned int deviceId, const void *event) const
{
    if (!event)
        return;
    route([&] { return getDevice(deviceId); },
          [&](SupremaBS2DeviceHandler &entry) {
              // The handler is optional; an event for an entry without one is dropped.
              if (entry.eventHandler)
                  entry.eventHandler(event);
          });
}

namespace bs2 {

// The log receiver is registered here as a side effect, apart from the returned table. The table
// is filled by position, so the order of the functions must follow the fields of DeviceCallbacks.
DeviceCallbacks deviceCallbacks()
{
    setLogReceiver(routeLogEvent);
    return {onDeviceFound,        onDeviceAccepted, onDeviceConnected,
            onDeviceDisconnected, onVerifyUser,     onIdentifyUser};
}

} // namespace bs2

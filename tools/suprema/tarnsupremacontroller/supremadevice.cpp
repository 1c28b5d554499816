// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremadevice.h"

#include "bs2/supremabs2safedevice.h"
#include "supremabs2actions.h"
#include "supremabs2functions.h"
#include "supremadevicefunctions.h"
#include "supremadeviceshandler.h"
#include "supremalogger.h"

// Ties one device's realtime events to the signals of its check point. The constructor enters the
// object in the devices registry and the destructor takes it out; in between, handleEvent receives
// the events. An autonomous device's event is passed on as a record, while for other devices an
// authentication result ends the request it belongs to. The event is then offered to the doors
// and, if they do not take it, to the evacuation button. Indications go the other way: the base
// class refuses a waiting request first and plays the signal after it.
SupremaDevice::SupremaDevice(ushort serverPort, bool errorsAsSignals, bool writeDefaultSettings,
                             QObject *parent)
    : SupremaDeviceBase(new bs2::SupremaBS2SafeDevice(serverPort), errorsAsSignals,
                        writeDefaultSettings, parent)
{
    // The entry holds a plain pointer and a lambda over this object, so it must leave the registry
    // before the object is gone; the destructor sees to that.
    auto entry = std::make_shared<SupremaDevicesHandler::SupremaBS2DeviceHandler>();
    entry->device = this;
    entry->eventHandler = [this](const void *event) { handleEvent(event); };
    if (SupremaDevicesHandler *handler = SupremaDevicesHandler::getHandler())
        handler->addDevice(entry);
}

SupremaDevice::~SupremaDevice()
{
    // Waits for an event being handled; none comes after.
    if (SupremaDevicesHandler *handler = SupremaDevicesHandler::getHandler())
        handler->removeDevice(this);
}

bool SupremaDevice::isVerifyingUser() const
{
    // Event handling changes the request state from another thread, so the verifier is read under
    // the state lock.
    QMutexLocker locker(stateLock());
    return userVerifier()->isVerifying();
}

void SupremaDevice::handleEvent(const void *sdkEvent)
{
    const auto *event = static_cast<const BS2Event *>(sdkEvent);
    if (!event)
        return;
    // Taken once as a shared pointer: a change of settings midway does not mix two configurations
    // within one event.
    const std::shared_ptr<SupremaDeviceSettings> deviceSettings = settings();
    if (deviceSettings && deviceSettings->isAutonomous()) {
        const TarnAutonomousControllerEvent autonomous =
            bs2::createEvent(event, deviceSettings->deviceId());
        // An event that converts to type 0 is not emitted, but the door and button checks below
        // still see it.
        if (autonomous.eventType != 0)
            Q_EMIT eventReceipt(autonomous);
    } else if (bs2::isAuthSuccessEvent(event) || bs2::isAuthFailureEvent(event)) {
        // Taken for its request and that request ended in one step: a request that comes
        // meanwhile is never the one it ends.
        switch (endReported(bs2::isAuthSuccessEvent(event))) {
        // The report has ended the request waiting here, so neither the doors nor the button are
        // asked about it.
        case SupremaOpenRequests::WaitingRequest:
            return;
        case SupremaOpenRequests::AnotherRequest:
            // The device's word on another request (an answer sent to it, an older request's
            // give-up): the request waiting now is not the one it ends.
            if (SupremaLogger *logger = SupremaLogger::getInstance())
                logger->debug(tr("Устройство %1 сообщило о завершении другого запроса; "
                                 "ожидающий запрос продолжает ждать решения")
                                  .arg(id()));
            break;
        case SupremaOpenRequests::NoRequest:
            break;
        }
    }
    const std::shared_ptr<SupremaDeviceConfiguration> configuration = deviceConfiguration();
    const QString description = configuration ? configuration->description() : QString();
    if (bs2::handleDoorEvent(event, doors(), description))
        return;
    bool started = false;
    if (bs2::handleEvacuationEvent(event, configuration, &started))
        onEvacuationButtonPressed(started);
}

bool SupremaDevice::setSuccessIndication()
{
    return playIndication(true);
}

bool SupremaDevice::setFailIndication()
{
    return playIndication(false);
}

bool SupremaDevice::playIndication(bool success)
{
    // The refusal of a waiting request goes to the device before the indication.
    forbidPassageThen(indication(success));
    return true;
}

bool SupremaDevice::indicateToWaitingRequest(bool success)
{
    // Unlike playIndication, this plays nothing when no request waits.
    return refuseWaitingThen(indication(success));
}

std::function<void()> SupremaDevice::indication(bool success) const
{
    // The values are copied now, so the returned function can run later in another thread without
    // touching this object. With no configuration yet, the id is 0 and the description is empty.
    const std::shared_ptr<SupremaDeviceConfiguration> configuration = deviceConfiguration();
    const uint deviceId = configuration ? configuration->deviceId : 0;
    const QString description = configuration ? configuration->description() : QString();
    return [deviceId, description, success] {
        QString error;
        const bool played = success ? bs2::runSuccessAuthSignal(deviceId, &error)
                                    : bs2::runFailAuthSignal(deviceId, &error);
        if (played)
            return;
        static const QString successFailed =
            tr("Не удалось проиграть индикацию успешного логина пользователя на устройстве %1. %2");
        static const QString failFailed = tr(
            "Не удалось проиграть индикацию провального логина пользователя на устройстве %1. %2");
        if (SupremaLogger *logger = SupremaLogger::getInstance())
            logger->error((success ? successFailed : failFailed).arg(description, error));
    };
}

void SupremaDevice::onEvacuationButtonPressed(bool started)
{
    // Both signals carry the button's id from the settings. Without such a button there is nothing
    // to report it by, so an error is logged and neither signal goes out.
    const QUuid button = getInputTypeUid(settings(), Tarn::EvacuationButtonDevice);
    const std::shared_ptr<SupremaDeviceConfiguration> configuration = deviceConfiguration();
    const QString description = configuration ? configuration->description() : QString();
    if (button.isNull()) {
        logError(tr("Не найдена кнопка эвакуации на устройстве %1").arg(description));
        return;
    }
    SupremaLogger *logger = SupremaLogger::getInstance();
    if (started) {
        if (logger)
            logger->info(tr("Начата эвакуация устройством %1").arg(description));
        Q_EMIT evacuationStartedByButton(button);
    } else {
        if (logger)
            logger->info(tr("Завершена эвакуация устройством %1").arg(description));
        Q_EMIT evacuationFinishedByButton(button);
    }
}

#include "moc_supremadevice.cpp"

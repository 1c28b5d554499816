// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Exit and evacuation buttons wired to the device controllers.
#include "tarncheckpointcontroller.h"

#include "checkpointinfoprivate.h"
#include "checkpointmodel.h"
#include "logtext.h"

#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarndevices.h>
#include <tarncore/tarndevicescache.h>

#include <QDebug>
#include <QMetaEnum>

namespace {

// Turns button signals from the device controllers into journal records and passage states. A
// press is resolved from the button to its check-point device and check point, gets an event and a
// state, is journaled, and then goes to the locking controller. Releasing an evacuation button
// closes the passage again. The three "by button" slots share one path that writes a journal
// record and commands no device. Each handler holds the recursive mutex throughout, so the public
// operations it calls can lock it again. For a type value without a key, the log text helper
// yields an empty string.
QString typeKey(Tarn::DeviceType type)
{
    return QString::fromLatin1(QMetaEnum::fromType<Tarn::DeviceType>().valueToKey(type));
}

} // namespace

// The check point whose device the button is, with that device; null, logged, when either is
// not served.
std::shared_ptr<CheckPointInfoPrivate>
TarnCheckPointController::buttonCheckPoint(const QUuid &buttonId, const QString &buttonName,
                                           std::shared_ptr<TarnCheckPointDevice> *device) const
{
    *device = checkPointDeviceByDeviceId(buttonId);
    // The out parameter is written before either check. When the device is found but its check
    // point is not, the caller gets null together with a filled device, so the returned check
    // point is the one to test.
    if (!*device) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не найдено устройство на проходной кнопки %1 %2")
                                     .arg(idText(buttonId), buttonName);
        return nullptr;
    }
    const auto checkPoint = m_model->checkPoint((*device)->checkPointId());
    if (!checkPoint) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найдена проходная %1").arg(idText((*device)->checkPointId()));
    }
    return checkPoint;
}

void TarnCheckPointController::onButtonDown(const QUuid &buttonId)
{
    QMutexLocker locker(&m_mutex);
    const auto button = TarnDevicesCache::globalInstance()->deviceById(buttonId);
    if (!button) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не найдена кнопка %1").arg(idText(buttonId));
        return;
    }
    const Tarn::DeviceType type = button->deviceType();
    // The type is checked before the check point is looked up, so a device of another type leaves
    // no journal record and no state change.
    if (type != Tarn::ExitButtonDevice && type != Tarn::EvacuationButtonDevice) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Устройство %1 (%2 %3) не является кнопкой выхода "
                                                "или эвакуационной кнопкой")
                                     .arg(button->deviceName(), idText(buttonId), typeKey(type));
        return;
    }
    std::shared_ptr<TarnCheckPointDevice> device;
    const auto checkPoint = buttonCheckPoint(buttonId, button->deviceName(), &device);
    if (!checkPoint)
        return;
    // Evacuation outranks every press, including another press of an evacuation button. Without
    // this return an exit press would overwrite the evacuation state below and send the lock an
    // ordinary exit state. Evacuation ends through the release handler, which has no such check.
    if (checkPoint->lastPassageState() == Tarn::EvacuationPassageState) {
        qCInfo(lcPassage).noquote() << QStringLiteral("Попытка нажать кнопку на проходной %1, но проходная в "
                                            "режиме эвакуации. Сообщение игнорируется.")
                                 .arg(device->checkPointName());
        return;
    }
    // The defaults describe an exit button on a device without pass confirmation. The evacuation
    // type is tested first, so pass confirmation on the device has no influence on an evacuation
    // press. An exit button with confirmation becomes a waiting state, and its event says that the
    // pass is still awaited.
    Tarn::PassageStateType state = Tarn::ExitButtonOpenedPassageState;
    Tarn::CheckPointEventType event = Tarn::ExitByButtonEvent;
    if (type == Tarn::EvacuationButtonDevice) {
        state = Tarn::EvacuationPassageState;
        event = Tarn::EvacuationStartedEvent;
    } else if (device->getIsConfirmPass()) {
        state = Tarn::AllowedWaitingPassageState;
        event = Tarn::ExitButtonWaitingPassEvent;
    }
    // A second press of the same button while its passage is awaited extends the record.
    auto record = checkPoint->lastJournalRecord();
    const QDateTime now = this->now();
    // All four conditions must hold: a record exists, the wait interval has not run out, and both
    // device and state match this press. With an interval of 5000 ms and a last passage at
    // 10:00:00, a press at 10:00:04 extends the record and one at 10:00:06 starts a new one. This
    // has to be worked out before setLastPassageState below replaces the values it compares.
    const bool reuse =
        record &&
        checkPoint->lastPassageTime().addMSecs(m_model->settings()->maxPassageWaitInterval()) >= now &&
        checkPoint->lastCheckPointDeviceId() == device->id() &&
        checkPoint->lastPassageState() == state;
    if (!reuse)
        record = makeNewCheckPointJournalRecord(device->id(), checkPoint, {}, {});
    appendAdditionData(record, QStringLiteral("device_name"), button->deviceName(), event);
    sendCheckPointJournalEvent(record);
    checkPoint->setLastPassageState(state, device->id(), now);
    // The press is already journaled and the check point's state already set by now, so a missing
    // locking controller costs only the device command and leaves an error in the log.
    if (m_model->controllerObjects().contains(device->lockingControllerId())) {
        setControllerState(device, state);
    } else {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не найден контроллер запирающего устройства %1")
                                     .arg(idText(device->lockingControllerId()));
    }
}

void TarnCheckPointController::onButtonUp(const QUuid &buttonId)
{
    QMutexLocker locker(&m_mutex);
    const auto button = TarnDevicesCache::globalInstance()->deviceById(buttonId);
    if (!button) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не найдена кнопка %1").arg(idText(buttonId));
        return;
    }
    // Releasing an exit button is normal and needs no action, hence a debug message here where a
    // press of a wrong device type is logged as critical.
    if (button->deviceType() != Tarn::EvacuationButtonDevice) {
        qCDebug(lcPassage).noquote() << QStringLiteral("Устройство %1 (%2 %3) не является эвакуационной "
                                             "кнопкой поэтому возврат кнопки обратно игнорируется")
                                  .arg(button->deviceName(), idText(buttonId),
                                       typeKey(button->deviceType()));
        return;
    }
    std::shared_ptr<TarnCheckPointDevice> device;
    const auto checkPoint = buttonCheckPoint(buttonId, button->deviceName(), &device);
    if (!checkPoint)
        return;
    // Ends any evacuation of the check point, also one started another way.
    const auto record = makeNewCheckPointJournalRecord(device->id(), checkPoint, {}, {});
    appendAdditionData(record, QStringLiteral("device_name"), button->deviceName(),
                       Tarn::EvacuationFinishedEvent);
    sendCheckPointJournalEvent(record);
    // The last device id is written back unchanged, so closing does not make the button's device
    // the last one used, whereas a press does store the button's device.
    checkPoint->setLastPassageState(Tarn::ClosedPassageState, checkPoint->lastCheckPointDeviceId(),
                                    now());
    setControllerState(device, Tarn::ClosedPassageState);
}

void TarnCheckPointController::onDoorOpenedByButton(const QUuid &buttonId)
{
    // The text is passed with its placeholders open, because the button's name, id and type are
    // known only after the lookup in recordButtonEvent.
    recordButtonEvent(buttonId, Tarn::ExitButtonDevice,
                      QStringLiteral("Пришло событие открытия двери по кнопке, но %1 - %2 (%3) не "
                                     "является кнопкой для выхода"),
                      Tarn::ExitByButtonEvent);
}

void TarnCheckPointController::onEvacuationStartedByButton(const QUuid &buttonId)
{
    recordButtonEvent(
        buttonId, Tarn::EvacuationButtonDevice,
        QStringLiteral("Пришло событие начала эвакуации по кнопке, но %1 - %2 (%3) не "
                       "является эвакуационной кнопкой"),
        Tarn::EvacuationStartedEvent);
}

void TarnCheckPointController::onEvacuationFinishedByButton(const QUuid &buttonId)
{
    recordButtonEvent(
        buttonId, Tarn::EvacuationButtonDevice,
        QStringLiteral("Пришло событие окончания эвакуации по кнопке, но %1 - %2 (%3) "
                       "не является эвакуационной кнопкой"),
        Tarn::EvacuationFinishedEvent);
}

// A button event the controller handled itself: only recorded.
void TarnCheckPointController::recordButtonEvent(const QUuid &buttonId,
                                                 Tarn::DeviceType expectedType,
                                                 const QString &wrongTypeText,
                                                 Tarn::CheckPointEventType eventType)
{
    // Neither the check point's passage state nor the lock is commanded from here: the controller
    // has already acted, and a second command would repeat its work.
    QMutexLocker locker(&m_mutex);
    const auto button = TarnDevicesCache::globalInstance()->deviceById(buttonId);
    if (!button) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найдено устройство для кнопки %1").arg(idText(buttonId));
        return;
    }
    if (button->deviceType() != expectedType) {
        // A type mismatch is a warning and not an end: the event is still recorded under the type
        // the controller reported. The three values are filled in by one arg call, so a "%2"
        // inside a device name is not taken for a placeholder.
        qCWarning(lcPassage).noquote() << wrongTypeText.arg(button->deviceName(), idText(buttonId),
                                                  typeKey(button->deviceType()));
    }
    const auto device = checkPointDeviceByDeviceId(buttonId);
    if (!device) {
        qCCritical(lcPassage).noquote() << QStringLiteral(
                                     "Не найдено устройство на проходной для кнопки %1 - %2")
                                     .arg(button->deviceName(), idText(buttonId));
        return;
    }
    const auto checkPoint = m_model->checkPoint(device->checkPointId());
    if (!checkPoint) {
        qCWarning(lcPassage).noquote() << QStringLiteral(
                                    "Для кнопки %1 - %2 не найдена проходная для управления")
                                    .arg(button->deviceName(), idText(buttonId));
        return;
    }
    const auto record = makeNewCheckPointJournalRecord(device->id(), checkPoint, {}, {});
    if (!record)
        return;
    // The controller reports just that the door was opened. Where the device confirms passes, the
    // journal event is changed to the waiting one, the same choice onButtonDown makes. Evacuation
    // events pass through unchanged.
    if (eventType == Tarn::ExitByButtonEvent && device->getIsConfirmPass())
        eventType = Tarn::ExitButtonWaitingPassEvent;
    record->setCheckPointEventTypeId(eventType);
    sendCheckPointJournalEvent(record);
}

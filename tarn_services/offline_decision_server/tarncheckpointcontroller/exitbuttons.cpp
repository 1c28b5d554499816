// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "exitbuttons.h"

#include "checkpointinfoprivate.h"
#include "checkpointmodel.h"
#include "devicecommands.h"
#include "logtext.h"
#include "passagejournal.h"

#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarndevices.h>
#include <tarncore/tarndevicescache.h>

#include <QDebug>

// Turns button events from the device controllers into journal records and, for presses and
// returns handled here, into a new passage state and a direct call to the lock. Every path looks
// the button up in the global device cache, then finds its check-point device and check point in
// the model, and stops with a log line when a link is missing. buttonDown and buttonUp change the
// state that later presses and card reads test, while the three ByButton methods share
// recordButtonEvent, which leaves passage state and lock alone. Model, journal and commands are
// held by reference and must outlive this object.
ExitButtons::ExitButtons(const CheckPointModel &model, const PassageJournal &journal,
                         DeviceCommands &commands)
    : m_model(model), m_journal(journal), m_commands(commands)
{
}

// The check point whose device the button is, with that device; null, logged, when either is
// not served.
std::shared_ptr<CheckPointInfoPrivate>
ExitButtons::buttonCheckPoint(const QUuid &buttonId, const QString &buttonName,
                              std::shared_ptr<TarnCheckPointDevice> *device) const
{
    *device = m_model.deviceByDeviceId(buttonId);
    // *device is written before the check point is looked up, so it may be set even when the
    // result is null. Callers go by the result: non-null means that both were found.
    if (!*device) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найдено устройство на проходной кнопки %1 %2")
                   .arg(idText(buttonId), buttonName);
        return nullptr;
    }
    const auto checkPoint = m_model.checkPoint((*device)->checkPointId());
    if (!checkPoint) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найдена проходная %1").arg(idText((*device)->checkPointId()));
    }
    return checkPoint;
}

// Works in three stages: turn away what is not a served exit or evacuation button, choose the
// passage state and its event, then journal them, store the state and drive the lock.
void ExitButtons::buttonDown(const QUuid &buttonId)
{
    const auto button = TarnDevicesCache::globalInstance()->deviceById(buttonId);
    if (!button) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найдена кнопка %1").arg(idText(buttonId));
        return;
    }
    const Tarn::DeviceType type = button->deviceType();
    // The id of a reader or a lock passed here ends at this test, before a record is made or a
    // state changed.
    if (type != Tarn::ExitButtonDevice && type != Tarn::EvacuationButtonDevice) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Устройство %1 (%2 %3) не является кнопкой выхода "
                              "или эвакуационной кнопкой")
                   .arg(button->deviceName(), idText(buttonId), enumKey(type));
        return;
    }
    std::shared_ptr<TarnCheckPointDevice> device;
    const auto checkPoint = buttonCheckPoint(buttonId, button->deviceName(), &device);
    if (!checkPoint)
        return;
    // An evacuation outranks every press, a second one of the evacuation button included. Without
    // this test an exit press would replace the evacuation state with an ordinary opening.
    if (checkPoint->lastPassageState() == Tarn::EvacuationPassageState) {
        qCInfo(lcPassage).noquote()
            << QStringLiteral("Попытка нажать кнопку на проходной %1, но проходная в "
                              "режиме эвакуации. Сообщение игнорируется.")
                   .arg(device->checkPointName());
        return;
    }
    Tarn::PassageStateType state = Tarn::ExitButtonOpenedPassageState;
    Tarn::CheckPointEventType event = Tarn::ExitByButtonEvent;
    // The evacuation button is tested first, so it starts an evacuation even where the device asks
    // for a confirmed passage. An exit button on such a device gives the waiting state, in which
    // IdentificationRoad ignores reads; on other devices it gives a plain opening.
    if (type == Tarn::EvacuationButtonDevice) {
        state = Tarn::EvacuationPassageState;
        event = Tarn::EvacuationStartedEvent;
    } else if (device->getIsConfirmPass()) {
        state = Tarn::AllowedWaitingPassageState;
        event = Tarn::ExitButtonWaitingPassEvent;
    }
    // A second press of the same button while its passage is awaited extends the record.
    auto record = checkPoint->lastJournalRecord();
    // Read once, so that the window test and the stored state use the same instant.
    const QDateTime now = m_model.now();
    // With a wait interval of 5000 ms and a press at 10:00:00.000, a press at 10:00:05.000 still
    // joins the record and one at 10:00:05.001 gets a new one. Device and state must match as
    // well, so a confirmation setting changed in between also starts a new record. An evacuation
    // press does not join one, because a check point already in that state has returned above.
    const bool reuse = record &&
                       checkPoint->lastPassageTime().addMSecs(
                           m_model.settings()->maxPassageWaitInterval()) >= now &&
                       checkPoint->lastCheckPointDeviceId() == device->id() &&
                       checkPoint->lastPassageState() == state;
    if (!reuse)
        record = m_journal.makeRecord(device->id(), checkPoint, {}, {});
    m_journal.append(record, QStringLiteral("device_name"), button->deviceName(), event);
    m_journal.send(record);
    checkPoint->setLastPassageState(state, device->id(), now);
    // Only the lock call depends on the locking controller being served; by now the record is sent
    // and the state stored in either case.
    if (m_model.controllerObjects().contains(device->lockingControllerId())) {
        m_commands.setState(device, state);
    } else {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найден контроллер запирающего устройства %1")
                   .arg(idText(device->lockingControllerId()));
    }
}

// Only an evacuation button has a return that matters. The release of an exit button ends at the
// type test with a debug line, and the opening it caused stays as it is.
void ExitButtons::buttonUp(const QUuid &buttonId)
{
    const auto button = TarnDevicesCache::globalInstance()->deviceById(buttonId);
    if (!button) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найдена кнопка %1").arg(idText(buttonId));
        return;
    }
    if (button->deviceType() != Tarn::EvacuationButtonDevice) {
        qCDebug(lcPassage).noquote()
            << QStringLiteral("Устройство %1 (%2 %3) не является эвакуационной "
                              "кнопкой поэтому возврат кнопки обратно игнорируется")
                   .arg(button->deviceName(), idText(buttonId), enumKey(button->deviceType()));
        return;
    }
    std::shared_ptr<TarnCheckPointDevice> device;
    const auto checkPoint = buttonCheckPoint(buttonId, button->deviceName(), &device);
    if (!checkPoint)
        return;
    // Ends any evacuation of the check point, also one started another way.
    const auto record = m_journal.makeRecord(device->id(), checkPoint, {}, {});
    m_journal.append(record, QStringLiteral("device_name"), button->deviceName(),
                     Tarn::EvacuationFinishedEvent);
    m_journal.send(record);
    // Hands the stored device id back unchanged, so the button's device does not take the place of
    // the one behind the last passage.
    checkPoint->setLastPassageState(Tarn::ClosedPassageState, checkPoint->lastCheckPointDeviceId(),
                                    m_model.now());
    // The lock is closed through the button's own device, which may differ from the device id kept
    // in the state above.
    m_commands.setState(device, Tarn::ClosedPassageState);
}

void ExitButtons::doorOpenedByButton(const QUuid &buttonId)
{
    // The text has three places, which recordButtonEvent fills in this order: button name, id, key
    // of the device type. The event given here may still become the waiting one there.
    recordButtonEvent(buttonId, Tarn::ExitButtonDevice,
                      QStringLiteral("Пришло событие открытия двери по кнопке, но %1 - %2 (%3) не "
                                     "является кнопкой для выхода"),
                      Tarn::ExitByButtonEvent);
}

void ExitButtons::evacuationStartedByButton(const QUuid &buttonId)
{
    recordButtonEvent(
        buttonId, Tarn::EvacuationButtonDevice,
        QStringLiteral("Пришло событие начала эвакуации по кнопке, но %1 - %2 (%3) не "
                       "является эвакуационной кнопкой"),
        Tarn::EvacuationStartedEvent);
}

void ExitButtons::evacuationFinishedByButton(const QUuid &buttonId)
{
    recordButtonEvent(
        buttonId, Tarn::EvacuationButtonDevice,
        QStringLiteral("Пришло событие окончания эвакуации по кнопке, но %1 - %2 (%3) "
                       "не является эвакуационной кнопкой"),
        Tarn::EvacuationFinishedEvent);
}

// A button event the controller handled itself: only recorded.
void ExitButtons::recordButtonEvent(const QUuid &buttonId, Tarn::DeviceType expectedType,
                                    const QString &wrongTypeText,
                                    Tarn::CheckPointEventType eventType)
{
    const auto button = TarnDevicesCache::globalInstance()->deviceById(buttonId);
    if (!button) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найдено устройство для кнопки %1").arg(idText(buttonId));
        return;
    }
    // A wrong type is only warned about. The controller reports something that has already
    // happened, so it is recorded all the same, under the event the caller named.
    if (button->deviceType() != expectedType) {
        qCWarning(lcPassage).noquote() << wrongTypeText.arg(button->deviceName(), idText(buttonId),
                                                            enumKey(button->deviceType()));
    }
    const auto device = m_model.deviceByDeviceId(buttonId);
    if (!device) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найдено устройство на проходной для кнопки %1 - %2")
                   .arg(button->deviceName(), idText(buttonId));
        return;
    }
    const auto checkPoint = m_model.checkPoint(device->checkPointId());
    if (!checkPoint) {
        qCWarning(lcPassage).noquote()
            << QStringLiteral("Для кнопки %1 - %2 не найдена проходная для управления")
                   .arg(button->deviceName(), idText(buttonId));
        return;
    }
    const auto record = m_journal.makeRecord(device->id(), checkPoint, {}, {});
    if (!record)
        return;
    // The same choice as in buttonDown: where the device asks for a confirmed passage, the button
    // has only allowed it and the event says that the passage is awaited. Evacuation events go
    // through unchanged.
    if (eventType == Tarn::ExitByButtonEvent && device->getIsConfirmPass())
        eventType = Tarn::ExitButtonWaitingPassEvent;
    record->setCheckPointEventTypeId(eventType);
    m_journal.send(record);
}

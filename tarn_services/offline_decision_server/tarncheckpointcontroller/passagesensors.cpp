// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "passagesensors.h"

#include "checkpointinfoprivate.h"
#include "checkpointmodel.h"
#include "devicecommands.h"
#include "logtext.h"
#include "passagejournal.h"

#include <tarncore/tarncheckpoint.h>
#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarndevices.h>
#include <tarncore/tarndevicescache.h>

#include <QDebug>

namespace {

// "<id> <device name>", without the blank when the cache does not know the device.
QString idAndName(const QUuid &deviceId)
{
    const auto device = TarnDevicesCache::globalInstance()->deviceById(deviceId);
    // Both values go in with one arg() call, so a percent sign and digit inside a device name are
    // not taken for a placeholder.
    return QStringLiteral("%1 %2")
        .arg(idText(deviceId), device ? device->deviceName() : QString())
        .trimmed();
}

} // namespace

// The model, the journal and the commands are kept by reference and must outlive this object.
PassageSensors::PassageSensors(const CheckPointModel &model, const PassageJournal &journal,
                               DeviceCommands &commands)
    : m_model(model), m_journal(journal), m_commands(commands)
{
}

// What a pass sensor's message means depends on the check point's state. After an allowance it
// completes the passage; after an operator's opening it completes that one; during a search or an
// evacuation it is ignored; in the remaining states somebody passed without identification, and a
// record of its own is made for that.
void PassageSensors::passageConfirmed(const QUuid &sensorId)
{
    const auto device = m_model.deviceByConfirmPassSensorId(sensorId);
    if (!device) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найдено устройство на проходной для датчика "
                              "прохода %1")
                   .arg(idAndName(sensorId));
        return;
    }
    const auto checkPoint = m_model.checkPoint(device->checkPointId());
    if (!checkPoint)
        return;
    const Tarn::PassageStateType state = checkPoint->lastPassageState();
    if (state == Tarn::AllowedWaitingPassageState) {
        // On a mismatch the check point stays in its waiting state, so the right sensor can still
        // confirm the passage.
        if (!passSensorDeviceMatches(checkPoint, device))
            return;
        confirmAllowedPassage(checkPoint, device);
    } else {
        const QString name = device->checkPointName();
        // Time since the last state change, in milliseconds. With a minimum of 3000, a message 800
        // ms after the passage was confirmed is ignored, while one after exactly 3000 ms is
        // handled. This keeps a repeated sensor message from being journalled as a second passage.
        // An allowed passage does not come this way, so a quick one still counts.
        const qint64 elapsed = checkPoint->lastPassageTime().msecsTo(m_model.now());
        if (elapsed < qint64(m_model.settings()->minConfirmedInterval())) {
            qCInfo(lcPassage).noquote()
                << QStringLiteral("Попытка подтвердить проход на проходной %1, но "
                                  "проходная %2 с %3. Сообщение игнорируется.")
                       .arg(name, enumKey(state),
                            checkPoint->lastPassageTime().toString(
                                QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")));
            return;
        }
        // The state must not move here: PassageDecision::decide() treats an answer as late once
        // the check point has left the waiting state, and the client would not be let in.
        if (state == Tarn::WaitingClientSearchPassageState) {
            qCInfo(lcPassage).noquote()
                << QStringLiteral("Попытка подтвердить проход на проходной %1, но "
                                  "проходная ожидает результата поиске клиента. "
                                  "Сообщение игнорируется.")
                       .arg(name);
            return;
        }
        // Evacuation must outlast single passages; going on would set the check point to closed.
        if (state == Tarn::EvacuationPassageState) {
            qCInfo(lcPassage).noquote()
                << QStringLiteral("Попытка подтвердить проход на проходной %1, но "
                                  "проходная в режиме эвакуации. Сообщение "
                                  "игнорируется.")
                       .arg(name);
            return;
        }
        if (state == Tarn::OperatorOpenedPassageState) {
            // Without a record, append() and send() do nothing, and only the state and the device
            // move on.
            const auto record = checkPoint->lastJournalRecord();
            m_journal.append(record, QStringLiteral("security_confirmed_estimate"), double(elapsed),
                             Tarn::OperatorOpenedPassedEvent);
            m_journal.send(record);
            // The check point itself goes straight to closed, while the device is told of the
            // passage.
            checkPoint->setLastPassageState(Tarn::ClosedPassageState, device->id(), m_model.now());
            m_commands.setState(device, Tarn::PassedPassageState);
        } else {
            // Taken in the states not handled above, among them closed, forbidden and passed. No
            // command goes to the device here.
            checkPoint->setLastPassageState(Tarn::ClosedPassageState, device->id(), m_model.now());
            // The check point takes the new record as its latest, and the clearing at the end of
            // the method releases it again. It is null when the model does not serve the device;
            // the state has changed nevertheless.
            const auto record = m_journal.makeRecord(device->id(), checkPoint, {}, {});
            if (record) {
                // Set directly, because makeRecord() starts every record as an identification in
                // progress and there is no further entry to append.
                record->setCheckPointEventTypeId(Tarn::PassageWithoutIdentificationEvent);
                m_journal.send(record);
            }
        }
    }
    // Finds nothing to do when confirmAllowedPassage() has already released the record, and leaves
    // that of a guest group still in progress.
    PassageJournal::clearUnlessGuestGroup(*checkPoint,
                                          QStringLiteral("Запись журнала на проходной %1 очищена "
                                                         "после подтверждения прохода"));
}

// The sensor's device against the device that was allowed at the check point.
bool PassageSensors::passSensorDeviceMatches(
    const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
    const std::shared_ptr<TarnCheckPointDevice> &device) const
{
    // Refuses only on a proven contradiction. If no device was used before, or the cache does not
    // know the last one, there is nothing to compare with and the message is accepted.
    const QUuid lastId = checkPoint->lastCheckPointDeviceId();
    if (lastId.isNull() || lastId == device->id())
        return true;
    const auto last = TarnCheckPointDeviceCache::globalInstance()->checkPointDeviceById(lastId);
    if (!last)
        return true;
    // A passage at one check point must not use up an allowance that was given at another.
    if (last->checkPointId() != device->checkPointId()) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Пришло сообщение от датчика прохода %1 (проходная "
                              "%2), но в проходной последний используемый замок "
                              "%3 (проходная %4). Не совпадает проходная!!! "
                              "Сообщение игнорируется.")
                   .arg(device->confirmPassSensorName(), device->checkPointName(),
                        last->lockingDeviceName(), last->checkPointName());
        return false;
    }
    // Another device of the same check point will do if the direction agrees. After an allowance
    // at an entrance, the sensor of a second entrance device confirms it; the sensor of an exit
    // device does not.
    if (last->deviceDirectionId() == device->deviceDirectionId()) {
        qCInfo(lcPassage).noquote()
            << QStringLiteral("Пришло сообщение от датчика прохода: %1, но в "
                              "проходной последний используемый замок: %2 (должен "
                              "быть датчик прохода: %3). Устройство не меняем, т.к. "
                              "направление прохода не изменилось.")
                   .arg(device->confirmPassSensorName(), last->lockingDeviceName(),
                        last->confirmPassSensorName());
        return true;
    }
    qCInfo(lcPassage).noquote() << QStringLiteral(
                                       "Пришло сообщение от датчика прохода %1 (направление %2), "
                                       "но в проходной последний используемый замок %3 "
                                       "(направление прохода %4). А должен быть датчик прохода "
                                       "%5. Сообщение игнорируется.")
                                       .arg(device->confirmPassSensorName(),
                                            enumKey(device->deviceDirectionId()),
                                            last->lockingDeviceName(),
                                            enumKey(last->deviceDirectionId()),
                                            last->confirmPassSensorName());
    // Opposite directions: the caller drops the message, and the allowance remains open.
    return false;
}

// Completes an allowed passage in the order state, record, device. For a single client the record
// is finished and released; for a guest group one more guest is counted, and the record goes only
// with the last.
void PassageSensors::confirmAllowedPassage(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                                           const std::shared_ptr<TarnCheckPointDevice> &device)
{
    // From the allowance, read before the state moves on.
    const qint64 waited = checkPoint->lastPassageTime().msecsTo(m_model.now());
    checkPoint->setLastPassageState(Tarn::PassedPassageState, device->id(), m_model.now());
    const auto record = checkPoint->lastJournalRecord();
    // The passage did take place, so the state stays passed and the device is told, even though
    // there is nothing to journal.
    if (!record) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Попытка подтвердить проход. при этом проходная %1 "
                              "в состоянии %2, но нет записи для журнала!")
                   .arg(device->checkPointName(), enumKey(Tarn::AllowedWaitingPassageState));
        m_commands.setState(device, Tarn::PassedPassageState);
        return;
    }
    // Kept from before append(), which may change the type. The choice of the group's end event
    // below relies on this value too.
    const Tarn::CheckPointEventType type = record->checkPointEventTypeId();
    // The waiting types map to their completed ones: ExitButtonWaitingPassEvent becomes
    // ExitByButtonEvent, and a type not listed becomes PassedEvent. On a group's record append()
    // disregards the result.
    const Tarn::CheckPointEventType event =
        type == Tarn::ExitButtonWaitingPassEvent       ? Tarn::ExitByButtonEvent
        : type == Tarn::OperatorOpenedWaitingPassEvent ? Tarn::OperatorOpenedPassedEvent
                                                       : Tarn::PassedEvent;
    // In a group's record each guest adds a value: confirmed_estimate, then confirmed_estimate1
    // and so on.
    m_journal.append(record, QStringLiteral("confirmed_estimate"), double(waited), event);
    if (record->guestGroupId().isNull()) {
        m_journal.send(record);
    } else {
        // Read only after append(), since setAdditionData() below replaces the whole object and
        // would otherwise lose the estimate just added.
        QJsonObject data = record->additionData();
        const int expected = data.value(QStringLiteral("guest_count")).toInt();
        // With guest_count 5 and four guests counted, the fifth makes passed equal to expected and
        // ends the group. A missing guest_count reads as 0 and ends it with the first guest.
        const int passed = record->guestGroupRealCount() + 1;
        data.insert(QStringLiteral("real_guest_count"), passed);
        record->setGuestGroupRealCount(passed);
        record->setAdditionData(data);
        // Must follow setAdditionData(): append() starts from the record's current data and so
        // keeps the new count.
        if (passed >= expected) {
            const QString time = m_model.now().toString(Qt::ISODateWithMs);
            if (type == Tarn::GuestGroupEnteringEvent)
                m_journal.append(record, QStringLiteral("group_entered"), time,
                                 Tarn::GuestGroupEnteredEvent);
            else if (type == Tarn::GuestGroupLeavingEvent)
                m_journal.append(record, QStringLiteral("group_exited"), time,
                                 Tarn::GuestGroupLeftEvent);
        }
        // One send covers both the running count and, for the last guest, the end event.
        m_journal.send(record);
        if (passed >= expected) {
            checkPoint->clearLastJournalRecord();
            qCInfo(lcPassage).noquote()
                << QStringLiteral("Запись журнала на проходной %1 очищена т.к. вошло "
                                  "нужное число гостей")
                       .arg(checkPoint->name());
            // The command is addressed to the whole check point, not just to the device whose
            // sensor reported.
            m_commands.addForCheckPoint(checkPoint->checkPointId(),
                                        TarnCheckPointCommand::ForbidCommand);
        }
    }
    // Releases a single client's record. An unfinished group's stays for the next guest, and a
    // finished group's is already gone.
    PassageJournal::clearUnlessGuestGroup(
        *checkPoint, QStringLiteral("Запись журнала на проходной %1 очищена "
                                    "после подтверждения прохода при состоянии "
                                    "Allowed"));
    m_commands.setState(device, Tarn::PassedPassageState);
}

// A lock's report matters only while a passage is awaited. If the lock then closes or forbids, the
// allowance has ended without a confirmed passage, and the record is published as a timeout.
void PassageSensors::passageStateChanged(const QUuid &lockId, Tarn::PassageStateType state)
{
    const auto device = m_model.deviceByLockingDeviceId(lockId);
    if (!device) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найдено устройство на проходной для замка %1")
                   .arg(idAndName(lockId));
        return;
    }
    const auto checkPoint = m_model.checkPoint(device->checkPointId());
    if (!checkPoint || checkPoint->lastPassageState() != Tarn::AllowedWaitingPassageState)
        return;
    // The lock merely repeats the state already held, so the waiting time must not start anew.
    if (state == Tarn::AllowedWaitingPassageState)
        return;
    // Other states do not end the waiting; they are only logged.
    if (state != Tarn::ClosedPassageState && state != Tarn::ForbiddenPassageState) {
        qCDebug(lcPassage) << "LastPassageState was" << checkPoint->lastPassageState() << "but now"
                           << state << "but not changed";
        return;
    }
    if (const auto record = checkPoint->lastJournalRecord()) {
        // Counted from the allowance, since that was the last change of state.
        const qint64 waited = checkPoint->lastPassageTime().msecsTo(m_model.now());
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Ожидание прохода %1 мс, но пришло сообщение о "
                              "закрытии (%2)")
                   .arg(waited)
                   .arg(enumKey(state));
        m_journal.sendPassageTimeout(record, waited);
        // A group keeps its record after a missed passage, so its next guest can still be counted.
        if (record->guestGroupId().isNull()) {
            checkPoint->clearLastJournalRecord();
            qCInfo(lcPassage).noquote()
                << QStringLiteral("Запись журнала на проходной %1 очищена т.к. "
                                  "пришло сообщение со статусом %2, а проходная была "
                                  "в статусе %3")
                       .arg(checkPoint->name(), enumKey(state),
                            enumKey(checkPoint->lastPassageState()));
        }
    }
    // Comes last because the waiting time and the log lines above need the former time and state.
    // It also happens without a record. The last used device is kept, and no command is sent, as
    // the lock itself reported this state.
    checkPoint->setLastPassageState(state, checkPoint->lastCheckPointDeviceId(), m_model.now());
}

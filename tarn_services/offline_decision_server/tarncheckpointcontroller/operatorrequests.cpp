// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "operatorrequests.h"

#include "checkpointinfoprivate.h"
#include "checkpointmodel.h"
#include "devicecommands.h"
#include "logtext.h"
#include "passagejournal.h"

#include <tarncore/tarncheckpoint.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarnclientpermissionscache.h>

#include <QDebug>

// Carries out operators' requests by writing journal records and queueing device commands; no
// device is called from here. Each request runs its checks first and then makes, fills and sends
// its record. The check point's last journal record links the methods: startGuestGroup puts the
// group's record there, IdentificationRoad adds reads to it meanwhile, and stopGuestGroup clears
// it if it still belongs to the same group. openCheckPoint puts its own record there and sets the
// passage state too. Model, journal and commands are held by reference and must outlive this
// object.
OperatorRequests::OperatorRequests(const CheckPointModel &model, const PassageJournal &journal,
                                   DeviceCommands &commands)
    : m_model(model), m_journal(journal), m_commands(commands)
{
}

// A person named by the request must be a client of the site; nobody may act under an id
// that names no one.
bool OperatorRequests::knownPerson(const QUuid &personId, const QUuid &checkPointId,
                                   const char *role) const
{
    // A null id passes, as it names nobody. startGuestGroup has already refused a null responsible
    // person by then, while openCheckPoint does accept a request without an operator.
    if (personId.isNull() ||
        TarnClientPermissionsCache::globalInstance()->clientPermissionsById(personId))
        return true;
    qCWarning(lcPassage).noquote()
        << QStringLiteral("Отказ: %1 %2 не найден среди клиентов, проходная %3")
               .arg(QString::fromLatin1(role), idText(personId), idText(checkPointId));
    return false;
}

bool OperatorRequests::startGuestGroup(const QUuid &checkPointId, const QUuid &responsibleId,
                                       const QUuid &guestGroupId, int guestCount, bool entering)
{
    if (checkPointId.isNull() || responsibleId.isNull() || guestGroupId.isNull())
        return false;
    const auto checkPoint = m_model.checkPoint(checkPointId);
    if (!checkPoint) {
        qCDebug(lcPassage) << "not find" << checkPointId;
        return false;
    }
    // A group may not start while a client is being searched for or an allowed passage is awaited,
    // because its record would take the place of the one that passage still uses.
    const Tarn::PassageStateType state = checkPoint->lastPassageState();
    if (state == Tarn::WaitingClientSearchPassageState ||
        state == Tarn::AllowedWaitingPassageState) {
        qCDebug(lcPassage) << "bad passage state"
                           << QMetaEnum::fromType<Tarn::PassageStateType>().valueToKey(state);
        return false;
    }
    if (!knownPerson(responsibleId, checkPointId, "ответственный"))
        return false;
    const Tarn::DirectionType direction = entering ? Tarn::EnterDirection : Tarn::ExitDirection;
    // A device for the direction is not required: without one the record carries a null device id
    // and the group still starts.
    const auto device = m_model.deviceForDirection(checkPointId, direction);
    const auto record = m_journal.makeRecord(device ? device->id() : QUuid(), checkPoint,
                                             responsibleId, guestGroupId);
    if (!record)
        return false;
    const Tarn::CheckPointEventType event =
        entering ? Tarn::GuestGroupEnteringEvent : Tarn::GuestGroupLeavingEvent;
    record->setCheckPointEventTypeId(event);
    m_journal.append(record, QStringLiteral("guest_count"), guestCount, event);
    // From here on the group is under way: reads at this check point join this record and are
    // counted at the device of the group's direction, until the last record is cleared or
    // replaced.
    checkPoint->setLastJournalRecord(record);
    m_journal.send(record);
    // Queued for the whole check point, not just the device of the group's direction.
    m_commands.addForCheckPoint(checkPointId, TarnCheckPointCommand::ForbidCommand);
    qCInfo(lcPassage).noquote() << QStringLiteral(
                                       "Начат проход группы гостей %1, проходная %2, направление "
                                       "%3, ответственный %4, гостей %5")
                                       .arg(idText(guestGroupId), checkPoint->name())
                                       .arg(int(direction))
                                       .arg(idText(responsibleId))
                                       .arg(guestCount);
    return true;
}

bool OperatorRequests::stopGuestGroup(const QUuid &checkPointId, const QUuid &guestGroupId,
                                      bool entering)
{
    if (checkPointId.isNull() || guestGroupId.isNull())
        return false;
    const auto checkPoint = m_model.checkPoint(checkPointId);
    if (!checkPoint) {
        qCDebug(lcPassage) << "not find" << checkPointId;
        return false;
    }
    const Tarn::DirectionType direction = entering ? Tarn::EnterDirection : Tarn::ExitDirection;
    auto record = checkPoint->lastJournalRecord();
    // Tells whether the group to be stopped is the one now passing. If group A is passing and the
    // request names group B, the end of B is journalled in a record of its own, and A's record and
    // the devices are left alone.
    const bool current = record && record->guestGroupId() == guestGroupId;
    if (!current) {
        const auto device = m_model.deviceForDirection(checkPointId, direction);
        record = m_journal.makeRecord(device ? device->id() : QUuid(), nullptr, {}, guestGroupId);
        if (!record)
            return false;
    }
    // The value is the time of the end, as ISO text with milliseconds. For the current group it is
    // added to the same record that startGuestGroup opened and the reads were joined to.
    m_journal.append(record,
                     entering ? QStringLiteral("group_entered") : QStringLiteral("group_exited"),
                     m_model.now().toString(Qt::ISODateWithMs),
                     entering ? Tarn::GuestGroupEnteredEvent : Tarn::GuestGroupLeftEvent);
    m_journal.send(record);
    qCInfo(lcPassage).noquote() << QStringLiteral("Закончен проход группы гостей %1, проходная %2, "
                                                  "направление %3")
                                       .arg(idText(guestGroupId), checkPoint->name())
                                       .arg(int(direction));
    if (!current)
        return true;
    // Ends the special treatment of reads: the next one is counted at its own device and gets a
    // new record. The local pointer is not used after this.
    checkPoint->clearLastJournalRecord();
    qCInfo(lcPassage).noquote()
        << (entering ? QStringLiteral("Запись журнала на проходной %1 очищена по "
                                      "команде что группа вошла")
                     : QStringLiteral("Запись журнала на проходной %1 очищена по "
                                      "команде окончания выхода гостей"))
               .arg(checkPoint->name());
    m_commands.addForCheckPoint(checkPointId, TarnCheckPointCommand::ForbidCommand);
    return true;
}

bool OperatorRequests::openCheckPoint(const QUuid &checkPointId, const QUuid &securityId,
                                      Tarn::DirectionType direction, const QUuid &clientId)
{
    if (checkPointId.isNull())
        return false;
    const auto checkPoint = m_model.checkPoint(checkPointId);
    if (!checkPoint) {
        qCDebug(lcPassage) << "not find" << checkPointId;
        return false;
    }
    const auto device = m_model.deviceForDirection(checkPointId, direction);
    // Unlike a group's start, an opening needs a device, since both the stored state and the
    // queued command refer to it.
    if (!device) {
        qCWarning(lcPassage).noquote()
            << QStringLiteral("Не найдено устройство для открытия прохода");
        return false;
    }
    if (!knownPerson(securityId, checkPointId, "охранник"))
        return false;
    const auto record = m_journal.makeRecord(device->id(), nullptr, securityId, {});
    if (!record)
        return false;
    // Where the device asks for a confirmed passage, the opening is journalled as awaiting one;
    // otherwise the person counts as passed at once.
    m_journal.append(record, QStringLiteral("security open checkpoint"),
                     m_model.now().toString(Qt::ISODateWithMs),
                     device->getIsConfirmPass() ? Tarn::OperatorOpenedWaitingPassEvent
                                                : Tarn::OperatorOpenedPassedEvent);
    // The client is optional and is set before the record is sent, so that the sent record names
    // them.
    if (!clientId.isNull())
        record->setClientId(clientId);
    m_journal.send(record);
    checkPoint->setLastJournalRecord(record);
    checkPoint->setLastPassageState(Tarn::OperatorOpenedPassageState, device->id(), m_model.now());
    // Only the device of the requested direction is opened, while the guest group requests address
    // the whole check point. The state above is stored now; the command waits in the queue until
    // it is run.
    m_commands.add({device, TarnCheckPointCommand::OpenCommand});
    qCInfo(lcPassage).noquote() << QStringLiteral(
                                       "Открыта проходная %1 оператором %2, направление %3")
                                       .arg(checkPoint->name(), idText(securityId))
                                       .arg(int(direction));
    return true;
}

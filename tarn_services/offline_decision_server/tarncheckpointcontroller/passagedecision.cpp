// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "passagedecision.h"

#include "checkpointinfoprivate.h"
#include "checkpointmodel.h"
#include "clientqueries.h"
#include "devicecommands.h"
#include "logtext.h"
#include "passagejournal.h"

#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarncard.h>
#include <tarncore/tarncardcache.h>
#include <tarncore/tarncheckpoint.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarncheckpointjournaleventtype.h>
#include <tarncore/tarncheckpointjournaleventtypecache.h>
#include <tarncore/tarnclientpermissions.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarndevices.h>

#include <QDebug>

// Turns the client finder's answer into a passage outcome. decide() goes from the query to its
// journal record, from there to the check point and on to the device last used there; then the
// guest group rule may refuse, or decideFound() or decideNotFound() takes over. Those two extend
// the record and, while it is still the one the check point is waiting on, move the check point's
// state and command the device. decide() sends the record once they return, so the published row
// holds what they appended, and its own shared pointer keeps the record alive after the check
// point has let go of it.
static void logCleared(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                       const QString &text)
{
    qCInfo(lcPassage).noquote() << text.arg(checkPoint->name());
}

// The check point is dereferenced, so it must not be null. False means either that there was no
// record or that it belongs to a guest group; decideFound() tells the two apart itself.
static bool clearUnlessGuestGroup(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                                  const QString &text)
{
    return PassageJournal::clearUnlessGuestGroup(*checkPoint, text);
}

PassageDecision::PassageDecision(const CheckPointModel &model, const PassageJournal &journal,
                                 ClientQueries &queries, DeviceCommands &commands,
                                 CardClosed cardClosed)
    : m_model(model), m_journal(journal), m_queries(queries), m_commands(commands),
      m_cardClosed(std::move(cardClosed))
{
}

// Goes through decide() with null client and identity ids. The second flag leads decideNotFound()
// to record AllowedClientNotFoundEvent instead of IdentificationFailedEvent.
void PassageDecision::allowedClientNotFound(Tarn::IdentityType identityType, const QUuid &queryId,
                                            const QJsonObject &additionData)
{
    if (!m_queries.contains(queryId))
        return;
    decide(false, true, QUuid(), QUuid(), identityType, queryId, additionData);
}

// A failed search changes the journal record only: the check point keeps its state and the device
// gets no command. Without a record for the query, the log line is all that remains.
void PassageDecision::finderError(const QUuid &queryId, const QString &error)
{
    qCCritical(lcPassage).noquote()
        << QStringLiteral("Ошибка поиска клиента: %1").arg(error) << queryId;
    const auto record = m_queries.record(queryId);
    if (!record)
        return;
    record->setErrorText(error);
    m_journal.send(record);
}

// isNotAllowedFounded is read only when isFounded is false. Each lookup below depends on the one
// before, and a missing link ends the call with a log line before anything has been changed.
void PassageDecision::decide(bool isFounded, bool isNotAllowedFounded, const QUuid &clientId,
                             const QUuid &identityId, Tarn::IdentityType identityType,
                             const QUuid &queryId, const QJsonObject &additionData)
{
    qCDebug(lcPassage) << "processClientFindEvent" << queryId;
    if (!m_queries.contains(queryId))
        return;
    const auto record = m_queries.record(queryId);
    if (!record) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не корректная запись журнала для запроса %1").arg(idText(queryId));
        return;
    }
    const QUuid checkPointId = record->checkPointId();
    if (checkPointId.isNull()) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не указана проходная в записи журнала для "
                              "запроса %1")
                   .arg(idText(queryId));
        return;
    }
    const auto checkPoint = m_model.checkPoint(checkPointId);
    if (!checkPoint) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найдена проходная %1").arg(idText(checkPointId));
        return;
    }
    // This is the device last used at the check point, not one looked up from the record. The
    // state changes and commands below go to it.
    const auto device = m_model.device(checkPoint->lastCheckPointDeviceId());
    if (!device) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найдено устройство на проходной для запроса %1")
                   .arg(idText(queryId));
        return;
    }
    // An answer may move the check point only if its record is still the latest one there. Say
    // record A is being searched for when record B becomes the latest: A's answer is then written
    // to A's journal entry, and B's passage is left alone.
    const auto currentRecord = checkPoint->lastJournalRecord();
    bool current = currentRecord && currentRecord->id() == record->id();
    const Tarn::PassageStateType state = checkPoint->lastPassageState();
    // Second condition: the check point must still be waiting for the search. If it has gone to
    // ClosedPassageState meanwhile, the answer is journalled and the state stays closed.
    if (state != Tarn::WaitingClientSearchPassageState) {
        qCInfo(lcPassage).noquote()
            << QStringLiteral("Завершен поиск клиента, но состояние проходной %1. "
                              "Состояние проходной не будет изменено.")
                   .arg(QString::fromLatin1(
                       QMetaEnum::fromType<Tarn::PassageStateType>().valueToKey(state)));
        current = false;
    }
    // Comes before the first write to the record. When the rule refuses, the group's own record
    // gets neither this person's identity nor a new entry, and it is not sent.
    if (applyResponsibleRule(checkPoint, device, record, queryId, clientId, identityId,
                             identityType, additionData))
        return;

    record->setIdentityTypeId(identityType);
    // A null id leaves the identity already in the record.
    if (!identityId.isNull())
        record->setIdentityId(identityId);
    // Milliseconds from the record's creation to the first answer. A guest group's record can be
    // answered again and again; without the contains() test append() would add wait_estimate1,
    // wait_estimate2 and so on. Passing the record's own event type leaves that type unchanged.
    if (current && !record->additionData().contains(QStringLiteral("wait_estimate"))) {
        m_journal.append(record, QStringLiteral("wait_estimate"),
                         double(record->eventDate().msecsTo(m_model.now())),
                         record->checkPointEventTypeId());
    }
    if (isFounded)
        decideFound(checkPoint, device, record, current, clientId, identityId, identityType,
                    additionData);
    else
        decideNotFound(checkPoint, device, record, current, isNotAllowedFounded, identityType,
                       additionData);
    m_journal.send(record);
    // Reached only by answers that went through one of the two branches; the early returns above
    // skip it.
    m_queries.removeExpired();
}

// The keys are numbered by append() when taken, so the second answer on one guest group record is
// stored as client_id1, identity_id1 and identity_type1 beside the first.
void PassageDecision::appendFindings(const std::shared_ptr<TarnCheckPointJournal> &record,
                                     const QUuid &clientId, const QUuid &identityId,
                                     Tarn::IdentityType identityType,
                                     Tarn::CheckPointEventType eventType) const
{
    m_journal.append(record, QStringLiteral("client_id"), idText(clientId), eventType);
    m_journal.append(record, QStringLiteral("identity_id"), idText(identityId), eventType);
    m_journal.append(record, QStringLiteral("identity_type"), int(identityType), eventType);
}

// Anyone but the responsible person of a guest group in progress is refused, from any state:
// the rule fails closed. True when it applied.
bool PassageDecision::applyResponsibleRule(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                                           const std::shared_ptr<TarnCheckPointDevice> &device,
                                           const std::shared_ptr<TarnCheckPointJournal> &record,
                                           const QUuid &queryId, const QUuid &clientId,
                                           const QUuid &identityId, Tarn::IdentityType identityType,
                                           const QJsonObject &additionData)
{
    // The rule applies only if the query belongs to the very record of the group in progress. No
    // record, a record without a group, the responsible person, or an answer to some other record
    // all leave the decision to decide().
    const auto group = checkPoint->lastJournalRecord();
    if (!group || group->guestGroupId().isNull() || group->responsibleId() == clientId ||
        group->id() != record->id())
        return false;
    // The null check point keeps makeRecord() from storing the refusal as the latest record. The
    // group's record stays in place, so the group is still in progress after the refusal.
    const auto refusal = m_journal.makeRecord(device->id(), nullptr, QUuid(), QUuid());
    // True even though nothing could be journalled: decide() then stops, and the person is not let
    // in.
    if (!refusal)
        return true;
    refusal->setAdditionData(additionData);
    refusal->setClientId(clientId);
    m_queries.add(queryId, refusal);
    // The refusal carries no guest group id, so append() really sets this event type; on the
    // group's own record it would be held back.
    appendFindings(refusal, clientId, identityId, identityType,
                   Tarn::NotGuestGroupResponsibleEvent);
    refusal->setIdentityTypeId(identityType);
    if (!identityId.isNull())
        refusal->setIdentityId(identityId);
    m_journal.send(refusal);
    checkPoint->setLastPassageState(Tarn::ForbiddenPassageState, device->id(), m_model.now());
    m_commands.setState(device, Tarn::ForbiddenPassageState);
    return true;
}

// The journal key carries the kind of identity, and its prefix tells whether the search was for an
// allowed client or for a client as such. On a guest group's record the entry is added but the
// event type stays as it was.
void PassageDecision::decideNotFound(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                                     const std::shared_ptr<TarnCheckPointDevice> &device,
                                     const std::shared_ptr<TarnCheckPointJournal> &record,
                                     bool current, bool isNotAllowedFounded,
                                     Tarn::IdentityType identityType,
                                     const QJsonObject &additionData)
{
    const QString name = Tarn::identityTypeName(identityType);
    if (isNotAllowedFounded)
        m_journal.append(record, QStringLiteral("not_find_client_allowed_") + name, additionData,
                         Tarn::AllowedClientNotFoundEvent);
    else
        m_journal.append(record, QStringLiteral("not_find_client_") + name, additionData,
                         Tarn::IdentificationFailedEvent);
    // A late answer ends here: it has its journal entry, while the check point and its device may
    // already be serving somebody else.
    if (!current)
        return;
    checkPoint->setLastPassageState(Tarn::ForbiddenPassageState, device->id(), m_model.now());
    m_commands.setState(device, Tarn::ForbiddenPassageState);
    // A guest group's record survives, so one failed identification does not end the group.
    clearUnlessGuestGroup(checkPoint,
                          isNotAllowedFounded
                              ? QStringLiteral("Запись журнала на проходной %1 очищена после "
                                               "отказа из-за того что не нашли клиента с правами")
                              : QStringLiteral("Запись журнала на проходной %1 очищена т.к. клиент "
                                               "не найден"));
}

// Four outcomes: allowed but too late, allowed with a passage still to be confirmed, allowed and
// counted as passed at once, and refused. A late answer, allowed or refused, only reaches the
// journal.
void PassageDecision::decideFound(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                                  const std::shared_ptr<TarnCheckPointDevice> &device,
                                  const std::shared_ptr<TarnCheckPointJournal> &record,
                                  bool current, const QUuid &clientId, const QUuid &identityId,
                                  Tarn::IdentityType identityType, const QJsonObject &additionData)
{
    // A group's record stands for several people, so its client field is not overwritten by each
    // one; the ids still go into the additional data through appendFindings().
    if (record->guestGroupId().isNull())
        record->setClientId(clientId);
    appendFindings(record, clientId, identityId, identityType, record->checkPointEventTypeId());
    const QDateTime eventDate = record->eventDate();
    // Rights are checked for the moment the record was made, not for the moment the answer came.
    // For a record of 17:59:58 answered at 18:00:01, the rule is asked about 17:59:58. The current
    // time serves only when the record has no valid date.
    const auto [allowed, eventType, text, ruleData] =
        checkClientPermissions(clientId, identityType, identityId, checkPoint->checkPointId(),
                               device->deviceId(), eventDate.isValid() ? eventDate : m_model.now());
    if (!ruleData.isEmpty())
        m_journal.append(record, QStringLiteral("check_rule_data"), ruleData,
                         record->checkPointEventTypeId());
    const QString findKey = QStringLiteral("find_client_") + Tarn::identityTypeName(identityType);
    // The client has the right to pass, but the check point has moved on. Opening now would let
    // through whoever stands there, so the find is journalled and no command is given.
    if (allowed && !current) {
        const auto last = checkPoint->lastJournalRecord();
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Найден клиент %1 с правом доступа на проходную %2, "
                              "но уже другой клиент на проходной (в журнале %3, а "
                              "в проходной %4)!!!")
                   .arg(idText(clientId), idText(checkPoint->checkPointId()), idText(record->id()),
                        last ? idText(last->id()) : QStringLiteral("пусто"));
        m_journal.append(record, findKey, additionData, record->checkPointEventTypeId());
        return;
    }
    if (allowed) {
        // With confirmation the check point waits for its pass sensor, and
        // PassageSensors::passageConfirmed() completes the record. Without it nothing further will
        // report the passage, so it counts as made here.
        if (device->getIsConfirmPass()) {
            m_journal.append(record, findKey, additionData, Tarn::AllowedWaitingPassEvent);
            checkPoint->setLastPassageState(Tarn::AllowedWaitingPassageState, device->id(),
                                            m_model.now());
        } else {
            m_journal.append(record, findKey, additionData, Tarn::PassedEvent);
            checkPoint->setLastPassageState(Tarn::PassedPassageState, device->id(), m_model.now());
            // clearUnlessGuestGroup() returns false both for a group and for no record at all. The
            // second test rules out the latter, since countGuest() uses the latest record
            // unchecked.
            if (!clearUnlessGuestGroup(
                    checkPoint, QStringLiteral("Запись журнала на проходной %1 очищена после "
                                               "подтверждения прав клиента для проходной без "
                                               "подтверждения прохода")) &&
                checkPoint->lastJournalRecord())
                countGuest(checkPoint);
        }
        const auto reader = device->device();
        // The device gets the allowed state in both cases, even where the check point is already
        // marked as passed. The order of the tests matters: the card is closed only after the
        // allowance was set, the identity proved to be a card, the reader is a collector and
        // collectCard() returned true. If any of these fails, the card keeps its end date.
        if (m_commands.setState(device, Tarn::AllowedWaitingPassageState) &&
            identityType == Tarn::CardIdentity && reader &&
            reader->deviceType() == Tarn::CardCollectorDevice && m_commands.collectCard(device))
            closeCollectedCard(identityId);
    } else {
        // The rule's own text, when there is one, becomes the record's error text; an empty one
        // leaves the field alone.
        if (!text.isEmpty())
            record->setErrorText(text);
        m_journal.append(record, findKey, additionData, eventType);
        if (!current)
            return;
        checkPoint->setLastPassageState(Tarn::ForbiddenPassageState, device->id(), m_model.now());
        m_commands.setState(device, Tarn::ForbiddenPassageState);
        clearUnlessGuestGroup(checkPoint, QStringLiteral("Запись журнала на проходной %1 очищена "
                                                         "после отказа из-за отсутствия прав у "
                                                         "клиента"));
    }
    // Only a diagnostic: the state and the commands above have been dealt with by now, and a
    // missing controller object undoes none of them.
    if (!m_model.controllerObject(device->lockingControllerId())) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найден объект контроллера %1, для устройства "
                              "%2, проходная %3.")
                   .arg(device->lockingControllerName(), device->deviceName(), checkPoint->name());
    }
}

// One more guest of the group passed at a device without a pass sensor.
void PassageDecision::countGuest(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint)
{
    // The caller must have made sure that there is a latest record. With guest_count 3 and two
    // guests already counted, passed becomes 3 and the group is finished. A missing guest_count
    // reads as 0, so the first guest finishes the group.
    const auto group = checkPoint->lastJournalRecord();
    QJsonObject data = group->additionData();
    const int expected = data.value(QStringLiteral("guest_count")).toInt();
    const int passed = group->guestGroupRealCount() + 1;
    // Inserted directly because this replaces the former count; append() would leave the old value
    // and add a numbered key.
    data.insert(QStringLiteral("real_guest_count"), passed);
    group->setGuestGroupRealCount(passed);
    group->setAdditionData(data);
    // Sent for each guest, so the journal shows the running count before the group is complete.
    m_journal.send(group);
    if (passed < expected)
        return;
    const QString now = m_model.now().toString(Qt::ISODateWithMs);
    // Only these two end events get through append() on a group's record. A record of any other
    // type gets no closing entry but is sent and released all the same.
    if (group->checkPointEventTypeId() == Tarn::GuestGroupEnteringEvent)
        m_journal.append(group, QStringLiteral("group_entered"), now, Tarn::GuestGroupEnteredEvent);
    else if (group->checkPointEventTypeId() == Tarn::GuestGroupLeavingEvent)
        m_journal.append(group, QStringLiteral("group_exited"), now, Tarn::GuestGroupLeftEvent);
    m_journal.send(group);
    // From here on the check point no longer belongs to the group, and the next passage is not
    // counted for it.
    checkPoint->clearLastJournalRecord();
    logCleared(checkPoint, QStringLiteral("Запись журнала на проходной %1 очищена после прохода "
                                          "нужного количества гостей"));
}

void PassageDecision::closeCollectedCard(const QUuid &cardId)
{
    const auto card = TarnCardCache::globalInstance()->cardById(cardId);
    if (!card) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найдена карта по идентификатору %1").arg(idText(cardId));
        return;
    }
    // Yesterday rather than today, so that the end date already lies in the past: a card collected
    // on 10 March ends on 9 March.
    card->setCardDateEnd(QDate::currentDate().addDays(-1));
    // A null id until setServiceId() has been called.
    card->setCardEraserId(m_serviceId);
    card->setDateTimeMod(m_model.now());
    // The callback may be empty; then the changed card is not passed on.
    if (m_cardClosed)
        m_cardClosed(QStringLiteral("cards"), card->toVariantHash());
}

// Asks the permissions cache and builds, beside its verdict, the JSON explanation that
// decideFound() stores under check_rule_data. is_allowed is always present; the event type is left
// out when the rule names none.
PassageDecision::RuleResult
PassageDecision::checkClientPermissions(const QUuid &clientId, Tarn::IdentityType identityType,
                                        const QUuid &identityId, const QUuid &checkPointId,
                                        const QUuid &deviceId, const QDateTime &time) const
{
    auto *cache = TarnClientPermissionsCache::globalInstance();
    const TarnPermissionCheckResult result = cache->checkClientPermissions(
        clientId, identityType, identityId, checkPointId, deviceId, time);
    qCDebug(lcPassage) << "checkClientPermissions" << result.allowed << result.eventType
                       << result.text;
    QJsonObject data{{QStringLiteral("is_allowed"), result.allowed}};
    if (result.eventType != Tarn::NoCheckPointEvent)
        data.insert(QStringLiteral("event_type_id"), int(result.eventType));
    if (!result.text.isEmpty()) {
        data.insert(QStringLiteral("event_type"), result.text);
    } else if (result.eventType != Tarn::NoCheckPointEvent) {
        // Without the rule's text the journal's codifier names the event type.
        const auto type =
            TarnCheckPointJournalEventTypeCache::globalInstance()->eventTypeById(result.eventType);
        if (type)
            data.insert(QStringLiteral("event_type"), type->name());
    }
    // The client's rights are written out only for a refusal, to show what it was based on. They
    // are taken for the day of the passage, not for today.
    if (!result.allowed) {
        if (const auto permissions = cache->clientPermissionsById(clientId)) {
            data.insert(QStringLiteral("client_permissions"),
                        permissions->clientPermissionJsonInfo(time.date()));
            data.insert(QStringLiteral("client_check_point_info"),
                        cache->clientCheckPointInfoJsonObject(clientId, time.date(), checkPointId,
                                                              deviceId));
        } else {
            data.insert(
                QStringLiteral("client_permissions"),
                QStringLiteral("Не найдено описание прав на клиента %1").arg(idText(clientId)));
        }
    }
    // The order must match RuleResult and the structured binding in decideFound().
    return {result.allowed, result.eventType, result.text, data};
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The client finder's answers: the access decision and what it does at the check point.
#include "tarncheckpointcontroller.h"

#include "checkpointinfoprivate.h"
#include "checkpointmodel.h"
#include "clientqueries.h"
#include "logtext.h"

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
#include <QMetaEnum>

// Takes the client finder's answer for an open search, decides on access and carries the decision
// to the journal record, the check point's state, the lock and, for a collected card, the card
// itself. The finder's slots lead to processClientFindEvent, which finds the record by query id,
// applies the guest group rule first and then branches into found or not found. An answer that no
// longer belongs to the check point's current search still completes its own record but opens
// nothing. The steps below the entry points rely on the mutex the entry point holds, and the
// record is sent once the branch has filled it.
static void logCleared(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                       const QString &text)
{
    qCInfo(lcPassage).noquote() << text.arg(checkPoint->name());
}

// After a decision the check point's record goes, unless it is a guest group's. True when it
// went.
static bool clearUnlessGuestGroup(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                                  const QString &text)
{
    // False has two meanings: there was no record at all, or the record belongs to a guest group
    // and stays for the next guest. A caller that needs the difference has to ask for
    // lastJournalRecord() again, as decideFound does before counting a guest.
    const auto last = checkPoint->lastJournalRecord();
    if (!last || !last->guestGroupId().isNull())
        return false;
    checkPoint->clearLastJournalRecord();
    logCleared(checkPoint, text);
    return true;
}

void TarnCheckPointController::onClientFindFinished(bool isFounded, const QUuid &clientId,
                                                    const QUuid &identityId,
                                                    Tarn::IdentityType identityType,
                                                    const QUuid &queryId,
                                                    const QJsonObject &additionData)
{
    // No lock is taken here because processClientFindEvent takes it and drops answers to queries
    // that are not open.
    processClientFindEvent(isFounded, false, clientId, identityId, identityType, queryId,
                           additionData);
}

void TarnCheckPointController::onAllowedClientNotFounded(Tarn::IdentityType identityType,
                                                         const QUuid &queryId, const QUuid &,
                                                         const QJsonObject &additionData)
{
    // The mutex is recursive, so processClientFindEvent can lock it again in the same thread.
    // Holding it across both calls keeps the query from being closed between the check and the
    // handling. The null client and identity ids mark that nobody was identified.
    QMutexLocker locker(&m_mutex);
    if (!m_queries->contains(queryId))
        return;
    processClientFindEvent(false, true, QUuid(), QUuid(), identityType, queryId, additionData);
}

void TarnCheckPointController::onClientFinderError(const QUuid &queryId, const QString &error)
{
    qCCritical(lcPassage).noquote() << QStringLiteral("Ошибка поиска клиента: %1").arg(error) << queryId;
    QMutexLocker locker(&m_mutex);
    // The error goes to the journal record of the search and no decision is made: this handler
    // neither sets a passage state nor commands a device. An error for a query without a record
    // ends with the log line above.
    const auto record = m_queries->record(queryId);
    if (!record)
        return;
    record->setErrorText(error);
    sendCheckPointJournalEvent(record);
}

void TarnCheckPointController::processClientFindEvent(bool isFounded, bool isNotAllowedFounded,
                                                      const QUuid &clientId,
                                                      const QUuid &identityId,
                                                      Tarn::IdentityType identityType,
                                                      const QUuid &queryId,
                                                      const QJsonObject &additionData)
{
    QMutexLocker locker(&m_mutex);
    qCDebug(lcPassage) << "processClientFindEvent" << queryId;
    // An answer can arrive after its search has been dropped. Such an answer is ignored silently,
    // so it can neither reopen a passage nor alter a finished record.
    if (!m_queries->contains(queryId))
        return;
    const auto record = m_queries->record(queryId);
    if (!record) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не корректная запись журнала для запроса %1")
                                     .arg(idText(queryId));
        return;
    }
    // The check point comes from the record and not from the answer, which carries only the query
    // id. This and the following lookups return before anything is changed, so a failed one leaves
    // record, state and devices as they were.
    const QUuid checkPointId = record->checkPointId();
    if (checkPointId.isNull()) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не указана проходная в записи журнала для "
                                                "запроса %1")
                                     .arg(idText(queryId));
        return;
    }
    const auto checkPoint = m_model->checkPoint(checkPointId);
    if (!checkPoint) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не найдена проходная %1").arg(idText(checkPointId));
        return;
    }
    const auto device = m_model->device(checkPoint->lastCheckPointDeviceId());
    if (!device) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не найдено устройство на проходной для запроса %1")
                                     .arg(idText(queryId));
        return;
    }
    const auto currentRecord = checkPoint->lastJournalRecord();
    // An answer may move the check point only if its record is still the check point's last one
    // and the state is still waiting for the search. Suppose a read opened record A and a later
    // one replaced it with record B: the answer for A has current false, so it is written into A
    // while the state and the lock keep following B.
    bool current = currentRecord && currentRecord->id() == record->id();
    const Tarn::PassageStateType state = checkPoint->lastPassageState();
    if (state != Tarn::WaitingClientSearchPassageState) {
        qCInfo(lcPassage).noquote() << QStringLiteral("Завершен поиск клиента, но состояние проходной %1. "
                                            "Состояние проходной не будет изменено.")
                                 .arg(QString::fromLatin1(
                                     QMetaEnum::fromType<Tarn::PassageStateType>().valueToKey(state)));
        current = false;
    }
    // This must run before the record is touched. When the rule applies, the record is the guest
    // group's own, and the findings of a stranger must not be written into it. The refusal has its
    // own record, already sent, so the rest of the decision is skipped.
    if (applyResponsibleRule(checkPoint, device, record, queryId, clientId, identityId,
                             identityType, additionData))
        return;

    record->setIdentityTypeId(identityType);
    if (!identityId.isNull())
        record->setIdentityId(identityId);
    // The wait is the number of milliseconds from the event to the answer: an event at
    // 10:00:00.000 answered at 10:00:01.250 gives 1250. It is stored once, so a further answer on
    // the same record, as with a guest group, keeps the first value. Passing the record's own
    // event type leaves that type as it is.
    if (current && !record->additionData().contains(QStringLiteral("wait_estimate"))) {
        appendAdditionData(record, QStringLiteral("wait_estimate"),
                           double(record->eventDate().msecsTo(now())),
                           record->checkPointEventTypeId());
    }
    if (isFounded)
        decideFound(checkPoint, device, record, current, clientId, identityId, identityType,
                    additionData);
    else
        decideNotFound(checkPoint, device, record, current, isNotAllowedFounded, identityType,
                       additionData);
    // Both branches may have cleared the check point's last record by now. The shared pointer held
    // here keeps the record alive, so it can still be sent with everything the branch added.
    sendCheckPointJournalEvent(record);
    m_queries->removeExpired();
}

static void appendFindings(TarnCheckPointController *controller,
                           const std::shared_ptr<TarnCheckPointJournal> &record,
                           const QUuid &clientId, const QUuid &identityId,
                           Tarn::IdentityType identityType, Tarn::CheckPointEventType eventType)
{
    // Ids are stored as text and the identity type as its number. The caller picks the event type,
    // so the same three fields serve an ordinary answer and a refusal.
    controller->appendAdditionData(record, QStringLiteral("client_id"), idText(clientId), eventType);
    controller->appendAdditionData(record, QStringLiteral("identity_id"), idText(identityId),
                                   eventType);
    controller->appendAdditionData(record, QStringLiteral("identity_type"), int(identityType),
                                   eventType);
}

// Anyone but the responsible person of a guest group in progress is refused, from any state:
// the rule fails closed. True when it applied.
bool TarnCheckPointController::applyResponsibleRule(
    const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
    const std::shared_ptr<TarnCheckPointDevice> &device,
    const std::shared_ptr<TarnCheckPointJournal> &record, const QUuid &queryId,
    const QUuid &clientId, const QUuid &identityId, Tarn::IdentityType identityType,
    const QJsonObject &additionData)
{
    // The rule needs a group record that is also the record of this very search. The responsible
    // person passes on to the normal decision. A search that found nobody has a null client id,
    // which differs from a set responsible id, so it is refused here as well and does not reach
    // decideNotFound.
    const auto group = checkPoint->lastJournalRecord();
    if (!group || group->guestGroupId().isNull() || group->responsibleId() == clientId ||
        group->id() != record->id())
        return false;
    // The refusal is made without the check point, responsible person or group, which keeps it
    // apart from the group's record. If it cannot be made, the result is still true: the answer
    // then stops here and no access is granted.
    const auto refusal = makeNewCheckPointJournalRecord(device->id(), nullptr, QUuid(), QUuid());
    if (!refusal)
        return true;
    refusal->setAdditionData(additionData);
    refusal->setClientId(clientId);
    m_queries->add(queryId, refusal);
    appendFindings(this, refusal, clientId, identityId, identityType,
                   Tarn::NotGuestGroupResponsibleEvent);
    refusal->setIdentityTypeId(identityType);
    if (!identityId.isNull())
        refusal->setIdentityId(identityId);
    sendCheckPointJournalEvent(refusal);
    // The state is set without looking at whether the search is current. The group's record is not
    // cleared, so the responsible person can still identify and continue the group afterwards.
    checkPoint->setLastPassageState(Tarn::ForbiddenPassageState, device->id(), now());
    setControllerState(device, Tarn::ForbiddenPassageState);
    return true;
}

void TarnCheckPointController::decideNotFound(
    const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
    const std::shared_ptr<TarnCheckPointDevice> &device,
    const std::shared_ptr<TarnCheckPointJournal> &record, bool current, bool isNotAllowedFounded,
    Tarn::IdentityType identityType, const QJsonObject &additionData)
{
    const QString name = Tarn::identityTypeName(identityType);
    // The two cases differ in both key and event: somebody may have been found without the right
    // to pass, or nobody at all. The identity type's name ends the key, so the journal shows which
    // kind of identifier failed.
    if (isNotAllowedFounded)
        appendAdditionData(record, QStringLiteral("not_find_client_allowed_") + name, additionData,
                           Tarn::AllowedClientNotFoundEvent);
    else
        appendAdditionData(record, QStringLiteral("not_find_client_") + name, additionData,
                           Tarn::IdentificationFailedEvent);
    // A late answer ends with its record filled in. Going on would forbid a passage that by now
    // belongs to somebody else.
    if (!current)
        return;
    checkPoint->setLastPassageState(Tarn::ForbiddenPassageState, device->id(), now());
    setControllerState(device, Tarn::ForbiddenPassageState);
    clearUnlessGuestGroup(checkPoint,
                          isNotAllowedFounded
                              ? QStringLiteral("Запись журнала на проходной %1 очищена после "
                                               "отказа из-за того что не нашли клиента с правами")
                              : QStringLiteral("Запись журнала на проходной %1 очищена т.к. клиент "
                                               "не найден"));
}

void TarnCheckPointController::decideFound(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                                           const std::shared_ptr<TarnCheckPointDevice> &device,
                                           const std::shared_ptr<TarnCheckPointJournal> &record,
                                           bool current, const QUuid &clientId,
                                           const QUuid &identityId,
                                           Tarn::IdentityType identityType,
                                           const QJsonObject &additionData)
{
    // In a guest group the record stands for the whole group, so its client is left alone. The
    // person found is still visible through the findings appended next.
    if (record->guestGroupId().isNull())
        record->setClientId(clientId);
    appendFindings(this, record, clientId, identityId, identityType,
                   record->checkPointEventTypeId());
    // The rule is checked for the moment of the read, not of the answer. A card read at 17:59:58
    // and answered at 18:00:01 is judged at 17:59:58, so a slow search cannot push a client out of
    // a permitted period. The current time serves only when the record has no valid date.
    const QDateTime eventDate = record->eventDate();
    const auto [allowed, eventType, text, ruleData] =
        checkClientPermissions(clientId, identityType, identityId, checkPoint->checkPointId(),
                               device->deviceId(),
                               eventDate.isValid() ? eventDate : now());
    if (!ruleData.isEmpty())
        appendAdditionData(record, QStringLiteral("check_rule_data"), ruleData,
                           record->checkPointEventTypeId());
    const QString findKey = QStringLiteral("find_client_") + Tarn::identityTypeName(identityType);
    // The right alone does not open the passage once another record or state has taken over the
    // check point. The finding is kept with the record's event type unchanged, so the journal does
    // not claim a pass, and no device is commanded.
    if (allowed && !current) {
        const auto last = checkPoint->lastJournalRecord();
        qCCritical(lcPassage).noquote() << QStringLiteral("Найден клиент %1 с правом доступа на проходную %2, "
                                                "но уже другой клиент на проходной (в журнале %3, а "
                                                "в проходной %4)!!!")
                                     .arg(idText(clientId), idText(checkPoint->checkPointId()),
                                          idText(record->id()),
                                          last ? idText(last->id()) : QStringLiteral("пусто"));
        appendAdditionData(record, findKey, additionData, record->checkPointEventTypeId());
        return;
    }
    if (allowed) {
        // With confirmation the client has only been let through, so the state waits and the
        // record stays on the check point. Without it the permission itself counts as the pass,
        // and the record is cleared at once or, for a guest group, counted.
        if (device->getIsConfirmPass()) {
            appendAdditionData(record, findKey, additionData, Tarn::AllowedWaitingPassEvent);
            checkPoint->setLastPassageState(Tarn::AllowedWaitingPassageState, device->id(), now());
        } else {
            appendAdditionData(record, findKey, additionData, Tarn::PassedEvent);
            checkPoint->setLastPassageState(Tarn::PassedPassageState, device->id(), now());
            // The second condition separates the two meanings of false: only a record that is
            // still there, which is then a guest group's, may be counted. countGuest reads it
            // without a null check.
            if (!clearUnlessGuestGroup(checkPoint,
                                       QStringLiteral("Запись журнала на проходной %1 очищена после "
                                                      "подтверждения прав клиента для проходной без "
                                                      "подтверждения прохода")) &&
                checkPoint->lastJournalRecord())
                countGuest(checkPoint);
        }
        const auto reader = device->device();
        // The lock gets the waiting state in both cases, even where the check point is already
        // marked as passed, because the door still has to open. The order of the conditions
        // matters: the lock command always runs, the card is collected only if that command
        // succeeded and the reader is a card collector, and it is closed only after it was
        // collected.
        if (setControllerState(device, Tarn::AllowedWaitingPassageState) &&
            identityType == Tarn::CardIdentity && reader &&
            reader->deviceType() == Tarn::CardCollectorDevice && collectCard(device))
            closeCollectedCard(identityId);
    } else {
        if (!text.isEmpty())
            record->setErrorText(text);
        // The refusal is recorded with the event type the rule returned, before the check for a
        // late answer, so the journal keeps the reason even when the check point is left alone.
        appendAdditionData(record, findKey, additionData, eventType);
        if (!current)
            return;
        checkPoint->setLastPassageState(Tarn::ForbiddenPassageState, device->id(), now());
        setControllerState(device, Tarn::ForbiddenPassageState);
        clearUnlessGuestGroup(checkPoint, QStringLiteral("Запись журнала на проходной %1 очищена "
                                                         "после отказа из-за отсутствия прав у "
                                                         "клиента"));
    }
    // Reached only for a current answer, after the state and the journal data are set. A missing
    // controller object is reported with names for the operator but does not undo the decision.
    if (!m_model->controllerObject(device->lockingControllerId())) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не найден объект контроллера %1, для устройства "
                                                "%2, проходная %3.")
                                     .arg(device->lockingControllerName(), device->deviceName(),
                                          checkPoint->name());
    }
}

// One more guest of the group passed at a device without a pass sensor.
void TarnCheckPointController::countGuest(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint)
{
    const auto group = checkPoint->lastJournalRecord();
    // This is a local copy, so the new count reaches the record only through setAdditionData
    // below. That has to happen before any appendAdditionData call, or writing the copy back would
    // lose the appended key.
    QJsonObject data = group->additionData();
    const int expected = data.value(QStringLiteral("guest_count")).toInt();
    const int passed = group->guestGroupRealCount() + 1;
    data.insert(QStringLiteral("real_guest_count"), passed);
    group->setGuestGroupRealCount(passed);
    group->setAdditionData(data);
    sendCheckPointJournalEvent(group);
    // With 3 guests expected and 2 counted, this pass makes 3 and the group is complete; with 1
    // counted it makes 2 and the record stays for the next guest. A missing guest_count reads as
    // 0, so the first pass already completes the group.
    if (passed < expected)
        return;
    const QString now = this->now().toString(Qt::ISODateWithMs);
    if (group->checkPointEventTypeId() == Tarn::GuestGroupEnteringEvent)
        appendAdditionData(group, QStringLiteral("group_entered"), now, Tarn::GuestGroupEnteredEvent);
    else if (group->checkPointEventTypeId() == Tarn::GuestGroupLeavingEvent)
        appendAdditionData(group, QStringLiteral("group_exited"), now, Tarn::GuestGroupLeftEvent);
    sendCheckPointJournalEvent(group);
    // Clearing comes after the last use through the check point. The local pointer still holds the
    // record, and the next read no longer meets a group in progress here.
    checkPoint->clearLastJournalRecord();
    logCleared(checkPoint, QStringLiteral("Запись журнала на проходной %1 очищена после прохода "
                                          "нужного количества гостей"));
}

void TarnCheckPointController::closeCollectedCard(const QUuid &cardId)
{
    const auto card = TarnCardCache::globalInstance()->cardById(cardId);
    if (!card) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не найдена карта по идентификатору %1")
                                     .arg(idText(cardId));
        return;
    }
    // The end date becomes yesterday, so that today is already outside the card's period: closed
    // on 15 May, the card ends on 14 May. The change is made on the object from the card cache.
    card->setCardDateEnd(QDate::currentDate().addDays(-1));
    card->setCardEraserId(m_serviceId);
    card->setDateTimeMod(now());
    // The hash is taken after all three fields are set, so listeners get the closed card. The
    // signal is emitted with the mutex held, so a directly connected slot runs inside the lock and
    // must not wait for another thread that needs it.
    Q_EMIT newCardClosedEvent(QStringLiteral("cards"), card->toVariantHash());
}

TarnCheckPointController::RuleResult
TarnCheckPointController::checkClientPermissions(const QUuid &clientId,
                                                 Tarn::IdentityType identityType,
                                                 const QUuid &identityId, const QUuid &checkPointId,
                                                 const QUuid &deviceId, const QDateTime &time) const
{
    // No lock is needed here: the method uses its arguments and the global caches, and touches
    // none of the controller's members.
    auto *cache = TarnClientPermissionsCache::globalInstance();
    const TarnPermissionCheckResult result = cache->checkClientPermissions(
        clientId, identityType, identityId, checkPointId, deviceId, time);
    qCDebug(lcPassage) << "checkClientPermissions" << result.allowed << result.eventType << result.text;
    // The verdict always goes in, so the object is never empty and decideFound stores it for
    // allowed and refused clients alike. The event type is left out when the rule named none.
    QJsonObject data{{QStringLiteral("is_allowed"), result.allowed}};
    if (result.eventType != Tarn::NoCheckPointEvent)
        data.insert(QStringLiteral("event_type_id"), int(result.eventType));
    // The rule's own text takes precedence because it can be more exact than the general name of
    // the event type.
    if (!result.text.isEmpty()) {
        data.insert(QStringLiteral("event_type"), result.text);
    } else if (result.eventType != Tarn::NoCheckPointEvent) {
        // Without the rule's text the journal's codifier names the event type.
        const auto type =
            TarnCheckPointJournalEventTypeCache::globalInstance()->eventTypeById(result.eventType);
        // An event type the codifier does not know leaves the name out, while its number is still
        // in event_type_id.
        if (type)
            data.insert(QStringLiteral("event_type"), type->name());
    }
    // The permission details explain a refusal, so an allowed client's record is spared them. They
    // are taken for the date of the checked time, which may be the day before when a search runs
    // over midnight. For a client without a cache entry, client_permissions holds a text instead
    // of the details.
    if (!result.allowed) {
        if (const auto permissions = cache->clientPermissionsById(clientId)) {
            data.insert(QStringLiteral("client_permissions"),
                        permissions->clientPermissionJsonInfo(time.date()));
            data.insert(QStringLiteral("client_check_point_info"),
                        cache->clientCheckPointInfoJsonObject(clientId, time.date(), checkPointId,
                                                              deviceId));
        } else {
            data.insert(QStringLiteral("client_permissions"),
                        QStringLiteral("Не найдено описание прав на клиента %1").arg(idText(clientId)));
        }
    }
    // The order is fixed by RuleResult, and decideFound unpacks it by position: verdict, event
    // type, text, data.
    return {result.allowed, result.eventType, result.text, data};
}


// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnaccessrule.h"

#include "tarncardcache.h"
#include "tarnclientpermissionscache.h"
#include "tarnclientskudgroupscache.h"
#include "tarnfingercache.h"
#include "tarnschedulecache.h"
#include "tarnscheduledetailcache.h"
#include "tarnskudgroupscache.h"
#include "tarnskudrolescache.h"
#include "tarnskudrulescache.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QMetaEnum>

namespace {

// Decides from the in-memory caches whether a client may pass a check point. check() goes through
// the client's permissions, block and end date, then the presented identifier, then the VIP mark,
// and last the rules of the client's groups with their schedules; the first failure before the
// rules ends it with its own event type. checkPointInfo() walks the same groups and rules but
// reports them instead of deciding. Both share ruleApplies() and effectiveScheduleId(), so the
// report and the decision agree on which rules and schedules count.
TarnPermissionCheckResult refusal(Tarn::CheckPointEventType eventType, const char *text)
{
    return {false, eventType, QCoreApplication::translate("TarnAccessRule", text)};
}

// The identifier must be the client's and in force on the date.
TarnPermissionCheckResult checkIdentifier(const QUuid &clientId, Tarn::IdentityType identityType,
                                          const QUuid &identityId, const QDate &date,
                                          bool lockCardsIfBiometricsPresented)
{
    if (identityType == Tarn::CardIdentity) {
        const auto card = TarnCardCache::globalInstance()->cardById(identityId);
        // An unknown card and another client's card get the same refusal, before any validity is
        // looked at.
        if (!card || card->clientId() != clientId)
            return refusal(Tarn::IdentificationFailedEvent, "Карта не принадлежит клиенту");
        // The two inactive states lead to different events: a card not yet valid is inactive, an
        // ended one is expired.
        switch (card->activity(date)) {
        case TarnCard::NotYetValid:
            return refusal(Tarn::IdentifierInactiveEvent, "Карта ещё не действует");
        case TarnCard::Ended:
            return refusal(Tarn::IdentifierExpiredEvent, "Истёк срок действия карты");
        case TarnCard::Active:
            break;
        }
        // Reached only by a card in force. All template types are passed, so the lock does not
        // depend on what one kind of device can read.
        if (TarnAccessRule::areCardsLocked(lockCardsIfBiometricsPresented, clientId,
                                           TarnAccessRule::serviceTemplateTypes()))
            return refusal(Tarn::IdentifierInactiveEvent,
                           "Карты клиента не действуют: у клиента есть отпечатки пальцев");
        return {true, Tarn::NoCheckPointEvent, QString()};
    }
    if (identityType == Tarn::FingerprintIdentity) {
        const auto finger = TarnFingerCache::globalInstance()->fingerById(identityId);
        if (!finger || finger->clientId() != clientId)
            return refusal(Tarn::IdentificationFailedEvent, "Отпечаток не принадлежит клиенту");
        // Unlike a card, a fingerprint is asked for its state without the date of the passage.
        if (!finger->isActive())
            return refusal(Tarn::IdentifierInactiveEvent, "Отпечаток пальца не действует");
        return {true, Tarn::NoCheckPointEvent, QString()};
    }
    return refusal(Tarn::IdentificationFailedEvent, "Неизвестный тип идентификатора");
}

// A rule counts only with a role and a group that exist: the devices get access groups
// made of roles.
bool ruleApplies(const TarnClientSkudGroupData &link, const TarnSkudRuleData &rule)
{
    // The null test comes first and spares the role look-up for a rule without a role.
    return !rule.roleId.isNull() && TarnSkudRolesCache::globalInstance()->roleById(rule.roleId) &&
           TarnSkudGroupsCache::globalInstance()->groupById(link.groupId);
}

// Gives an empty array when the schedule has no ranges on the date.
QJsonArray scheduleRanges(const QUuid &scheduleId, const QDate &date)
{
    QJsonArray ranges;
    const auto details =
        TarnScheduleDetailCache::globalInstance()->scheduleDetailDataList(scheduleId, date);
    for (const TarnScheduleDetailData &detail : details) {
        ranges.append(QJsonObject{
            {QStringLiteral("begin"), detail.rangeBegin.toString(QStringLiteral("hh:mm:ss"))},
            {QStringLiteral("end"), detail.rangeEnd.toString(QStringLiteral("hh:mm:ss"))}});
    }
    return ranges;
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

QList<std::shared_ptr<TarnCard>> TarnAccessRule::activeCards(const QUuid &clientId,
                                                             const QDate &date)
{
    QList<std::shared_ptr<TarnCard>> cards = TarnCardCache::globalInstance()->cardList(clientId);
    // Works on the local list, so the card cache keeps its cards.
    cards.removeIf(
        [&date](const std::shared_ptr<TarnCard> &card) { return !card->isActive(date); });
    return cards;
}

QList<std::shared_ptr<TarnFinger>>
TarnAccessRule::activeFingers(const QUuid &clientId, const QSet<Tarn::TemplateType> &types)
{
    return TarnFingerCache::globalInstance()->activeFingerList(clientId, types);
}

bool TarnAccessRule::areCardsLocked(bool lockCardsIfBiometricsPresented, const QUuid &clientId,
                                    const QSet<Tarn::TemplateType> &types)
{
    // Without the client's flag the fingerprints are not looked up at all. The types given by the
    // caller decide which fingerprints can lock the cards.
    return lockCardsIfBiometricsPresented && !activeFingers(clientId, types).isEmpty();
}

QSet<Tarn::TemplateType> TarnAccessRule::serviceTemplateTypes()
{
    // Read from the enum's meta-object, so a type added to the enum is included without a change
    // here.
    const QMetaEnum types = QMetaEnum::fromType<Tarn::TemplateType>();
    QSet<Tarn::TemplateType> set;
    for (int i = 0; i < types.keyCount(); ++i)
        set.insert(Tarn::TemplateType(types.value(i)));
    return set;
}

QUuid TarnAccessRule::effectiveScheduleId(const QUuid &linkScheduleId, const QUuid &ruleScheduleId)
{
    // The schedule of the client's group link wins over the rule's. With both null the result is
    // null, which scheduleCovers() takes as no time limit.
    return linkScheduleId.isNull() ? ruleScheduleId : linkScheduleId;
}

bool TarnAccessRule::scheduleCovers(const QUuid &scheduleId, const QDateTime &time)
{
    if (scheduleId.isNull())
        return true;
    // An id without a schedule refuses, while a null id allows: a lost schedule must not turn into
    // unlimited access.
    if (!TarnScheduleCache::globalInstance()->scheduleById(scheduleId))
        return false;
    const QTime now = time.time();
    // Milliseconds are cut off because ranges count in whole seconds: with an end of 18:00:00, a
    // passage at 18:00:00.700 would otherwise be too late.
    const QTime second(now.hour(), now.minute(), now.second());
    const auto details =
        TarnScheduleDetailCache::globalInstance()->scheduleDetailDataList(scheduleId, time.date());
    for (const TarnScheduleDetailData &detail : details) {
        // Both ends belong to the range: with 09:00:00 to 18:00:00, 18:00:00 passes and 18:00:01
        // does not. One matching range is enough.
        if (detail.rangeBegin <= second && second <= detail.rangeEnd)
            return true;
    }
    return false;
}

TarnPermissionCheckResult TarnAccessRule::check(const QUuid &clientId,
                                                Tarn::IdentityType identityType,
                                                const QUuid &identityId, const QUuid &checkPointId,
                                                const QDateTime &time, bool useSchedule)
{
    // The date of the passage, not today's, is used for the pass, the card and the schedule, so a
    // past or future moment can be checked too.
    const QDate date = time.date();
    TarnClientPermissionData client;
    if (!TarnClientPermissionsCache::globalInstance()->clientPermissionData(clientId, &client))
        return refusal(Tarn::ClientPermissionsNotFoundEvent, "Не найдены права клиента");
    if (client.isBlocked) {
        TarnPermissionCheckResult result = refusal(Tarn::ClientBlockedEvent, "Клиент заблокирован");
        if (!client.blockReason.isEmpty())
            result.text += QStringLiteral(": ") + client.blockReason;
        return result;
    }
    // The last day still counts: a pass ending on the 31st works that day and is refused on the
    // 1st. An invalid date means no end.
    if (client.dateEnd.isValid() && date > client.dateEnd)
        return refusal(Tarn::ClientExpiredEvent, "Истёк срок действия пропуска клиента");
    // Checked before the VIP mark, so a VIP client also needs a valid identifier of their own.
    const TarnPermissionCheckResult identifier = checkIdentifier(
        clientId, identityType, identityId, date, client.lockCardsIfBiometricsPresented);
    if (!identifier.allowed)
        return identifier;
    // Skips groups, rules and schedules, but none of the checks above.
    if (client.isVipPerson)
        return {true, Tarn::NoCheckPointEvent,
                QCoreApplication::translate("TarnAccessRule", "VIP-клиент")};

    // Tells the two final refusals apart: a rule existed but its time did not fit, or there was no
    // rule at all.
    bool hasRule = false;
    const auto links =
        TarnClientSkudGroupsCache::globalInstance()->clientSkudGroupDataList(clientId);
    for (const TarnClientSkudGroupData &link : links) {
        // Skipped before hasRule can be set, so a client with only inactive links is denied access
        // rather than reported as out of schedule.
        if (!link.isGroupActive)
            continue;
        const auto rules =
            TarnSkudRulesCache::globalInstance()->ruleDataList(link.groupId, checkPointId);
        for (const TarnSkudRuleData &rule : rules) {
            if (!ruleApplies(link, rule))
                continue;
            hasRule = true;
            // The first fitting rule allows the passage. A rule outside its schedule does not
            // refuse, as a later rule or group may still fit. With useSchedule false any
            // applicable rule is enough.
            if (!useSchedule ||
                scheduleCovers(effectiveScheduleId(link.groupScheduleId, rule.scheduleId), time))
                return {true, Tarn::NoCheckPointEvent, QString()};
        }
    }
    if (hasRule)
        return refusal(Tarn::OutOfScheduleEvent, "Проход вне расписания");
    return refusal(Tarn::AccessDeniedEvent, "Нет доступа через эту проходную");
}

QJsonObject TarnAccessRule::checkPointInfo(const QUuid &clientId, const QDate &date,
                                           const QUuid &checkPointId)
{
    QJsonObject info{{QStringLiteral("client_id"), uuidText(clientId)},
                     {QStringLiteral("check_point_id"), uuidText(checkPointId)},
                     {QStringLiteral("date"), date.toString(Qt::ISODate)}};
    TarnClientPermissionData client;
    if (!TarnClientPermissionsCache::globalInstance()->clientPermissionData(clientId, &client)) {
        // Without permissions the answer ends here, with no block, VIP or group entries.
        info.insert(QStringLiteral("is_found"), false);
        return info;
    }
    info.insert(QStringLiteral("is_found"), true);
    info.insert(QStringLiteral("is_blocked"), client.isBlocked);
    info.insert(QStringLiteral("is_vip_person"), client.isVipPerson);
    // The key is left out when the pass has no end date.
    if (client.dateEnd.isValid())
        info.insert(QStringLiteral("date_end"), client.dateEnd.toString(Qt::ISODate));
    QJsonArray groups;
    const auto links =
        TarnClientSkudGroupsCache::globalInstance()->clientSkudGroupDataList(clientId);
    for (const TarnClientSkudGroupData &link : links) {
        // Inactive groups and rules that do not apply are listed too, marked by is_group_active
        // and is_applied, so a reader can see why they had no effect. A group without rules for
        // this check point gets an empty array.
        QJsonArray rules;
        const auto ruleList =
            TarnSkudRulesCache::globalInstance()->ruleDataList(link.groupId, checkPointId);
        for (const TarnSkudRuleData &rule : ruleList) {
            const QUuid scheduleId = effectiveScheduleId(link.groupScheduleId, rule.scheduleId);
            QJsonObject ruleInfo{{QStringLiteral("role_id"), uuidText(rule.roleId)},
                                 {QStringLiteral("is_applied"), ruleApplies(link, rule)}};
            // No schedule_id means no time limit; a schedule_id with empty ranges means no passage
            // by this rule on that date.
            if (!scheduleId.isNull()) {
                ruleInfo.insert(QStringLiteral("schedule_id"), uuidText(scheduleId));
                ruleInfo.insert(QStringLiteral("ranges"), scheduleRanges(scheduleId, date));
            }
            rules.append(ruleInfo);
        }
        groups.append(QJsonObject{{QStringLiteral("group_id"), uuidText(link.groupId)},
                                  {QStringLiteral("is_group_active"), link.isGroupActive},
                                  {QStringLiteral("rules"), rules}});
    }
    info.insert(QStringLiteral("groups"), groups);
    return info;
}

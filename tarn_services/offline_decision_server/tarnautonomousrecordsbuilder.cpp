// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnautonomousrecordsbuilder.h"

#include <tarncore/tarnabstractautonomouscontroller.h>
#include <tarncore/tarnallowedcheckpointinfo.h>
#include <tarncore/tarncardcache.h>
#include <tarncore/tarnclientpermissions.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnclientskudgroupscache.h>
#include <tarncore/tarnfingercache.h>
#include <tarncore/tarnschedule.h>
#include <tarncore/tarnscheduledetailcache.h>
#include <tarncore/tarnskudgroups.h>
#include <tarncore/tarnskudroles.h>

#include <QCoreApplication>

// Turns the cached clients, cards, fingerprints, access groups and schedules into the records a
// device is given. makeUsers() passes each cached client to makeUser(), which filters him and his
// credentials and then attaches either the run's VIP group or the groups that makeGroups()
// collects through linkGroups() and datedSchedule(). Those last two remember their results, so one
// builder reflects the caches as first read and must not be shared between threads. Dates count
// from the first day fixed at construction. The local tr() uses the updater's translation context,
// since the builder is not a QObject.
static QString tr(const char *text)
{
    return QCoreApplication::translate("TarnAutonomousControllersUpdater", text);
}

// The VIP group takes the VIP schedule as its argument, so m_vipSchedule must stay declared before
// m_vipGroup in the class: members are initialised in declaration order.
TarnAutonomousRecordsBuilder::TarnAutonomousRecordsBuilder(const QDate &firstDay)
    : m_firstDay(firstDay), m_vipSchedule(makeVipSchedule(firstDay)),
      m_vipGroup(makeVipGroup(m_vipSchedule))
{
}

std::shared_ptr<TarnAutonomousSchedule>
TarnAutonomousRecordsBuilder::makeVipSchedule(const QDate &firstDay)
{
    auto schedule = std::make_shared<TarnAutonomousSchedule>();
    schedule->id = vipId;
    // A fixed uuid, like that of the VIP group, makes VIP records from different builders count as
    // the same one when the updater removes duplicates.
    schedule->uuid = QStringLiteral("1b8db904-9ef5-4a28-8fe6-6e103fdf8071");
    schedule->name = tr("VIP расписание (служебное)");
    schedule->days.reserve(scheduleDays);
    // One entry per day, the first day included: starting on 1 January 2025, the last is 364 days
    // later, 31 December 2025. The range ends at 23:59:59 because QTime cannot express 24:00.
    for (int day = 0; day < scheduleDays; ++day)
        schedule->days.append({firstDay.addDays(day), {{QTime(0, 0), QTime(23, 59, 59)}}});
    return schedule;
}

std::shared_ptr<TarnAutonomousUserGroup>
TarnAutonomousRecordsBuilder::makeVipGroup(const std::shared_ptr<TarnAutonomousSchedule> &schedule)
{
    auto group = std::make_shared<TarnAutonomousUserGroup>();
    group->id = vipId;
    group->uuid = QStringLiteral("ac60ea42-d11e-4a81-9950-45e4856e19bd");
    group->name = tr("VIP группа доступа (служебное)");
    group->schedule = schedule;
    return group;
}

QList<std::shared_ptr<TarnAutonomousUser>>
TarnAutonomousRecordsBuilder::makeUsers(TarnAbstractAutonomousController *autonomic,
                                        const QSet<QUuid> &checkPointIds)
{
    QList<std::shared_ptr<TarnAutonomousUser>> users;
    // makeUser() would refuse every client in these cases, so the walk over the whole cache is
    // spared.
    if (!autonomic || checkPointIds.isEmpty())
        return users;
    const auto clients = TarnClientPermissionsCache::globalInstance()->clientPermissionsHash();
    for (const auto &permissions : clients) {
        if (auto user = makeUser(permissions, autonomic, checkPointIds))
            users.append(user);
    }
    return users;
}

// Checks run from the client himself to his credentials and then his groups, so groups are not
// built for someone with nothing to present. A null result has consequences: updateClient()
// removes a known client from the device on it.
std::shared_ptr<TarnAutonomousUser>
TarnAutonomousRecordsBuilder::makeUser(const std::shared_ptr<TarnClientPermissions> &permissions,
                                       TarnAbstractAutonomousController *autonomic,
                                       const QSet<QUuid> &checkPointIds)
{
    // The client, and the cards below, are judged for the first day alone, not for the whole
    // period the schedules cover. Someone who comes into force later is left out until a run on or
    // after that day.
    if (!permissions || permissions->isBlocked() || !permissions->isClientActual(m_firstDay) ||
        !autonomic || checkPointIds.isEmpty())
        return {};
    const QUuid clientId = permissions->id();
    auto user = std::make_shared<TarnAutonomousUser>();
    user->id = quint32(permissions->numericId());
    user->clientId = clientId;
    user->lockCardsIfBiometricsPresented = permissions->lockCardsIfBiometricsPresented();
    const auto cards = TarnCardCache::globalInstance()->cardList(clientId);
    for (const auto &card : cards) {
        if (card && card->isActive(m_firstDay))
            user->cards.append(card);
    }
    // A device that reports no template types gets no fingerprints, and the fingerprint cache is
    // not asked. Otherwise only templates of a type it supports are sent.
    const QSet<Tarn::TemplateType> types = autonomic->supportedFingerprintsTemplateTypes();
    if (!types.isEmpty()) {
        const auto fingers = TarnFingerCache::globalInstance()->fingerList(clientId);
        for (const auto &finger : fingers) {
            if (finger && finger->isActive() && types.contains(finger->templateType()))
                user->fingers.append(finger);
        }
    }
    if (user->cards.isEmpty() && user->fingers.isEmpty())
        return {};
    // A VIP gets just the service group, and his own group links are not looked at.
    if (permissions->isVipPerson())
        user->groups = {m_vipGroup};
    else
        user->groups = makeGroups(clientId, checkPointIds);
    return user->groups.isEmpty() ? nullptr : user;
}

QList<std::shared_ptr<TarnAutonomousUserGroup>>
TarnAutonomousRecordsBuilder::makeGroups(const QUuid &clientId, const QSet<QUuid> &checkPointIds)
{
    // The remembered link groups hold for one set of check points, so they are dropped when the
    // builder moves on to a controller with another set. m_schedules is kept, because a dated
    // schedule depends only on its id and the first day. The new set must be stored before
    // linkGroups() runs, as that method reads it from the member.
    if (checkPointIds != m_groupCheckPoints) {
        m_groupCheckPoints = checkPointIds;
        m_linkGroups.clear();
    }
    QList<std::shared_ptr<TarnAutonomousUserGroup>> groups;
    const auto links = TarnClientSkudGroupsCache::globalInstance()->clientSkudGroupList(clientId);
    for (const auto &link : links) {
        if (link && link->isGroupActive())
            groups.append(linkGroups(*link));
    }
    return groups;
}

// One group per role of every rule of the group at each of the check points.
QList<std::shared_ptr<TarnAutonomousUserGroup>>
TarnAutonomousRecordsBuilder::linkGroups(const TarnClientSkudGroups &link)
{
    const QUuid groupScheduleId = link.groupScheduleId();
    // Both ids are needed in the key because both select the rules below: members of one group
    // whose links carry different schedules must not share a list.
    const auto key = std::make_pair(link.skudGroupId(), groupScheduleId);
    // Looked up by iterator so that a remembered empty list counts as known and is not worked out
    // again.
    const auto known = m_linkGroups.constFind(key);
    if (known != m_linkGroups.constEnd())
        return known.value();
    QList<std::shared_ptr<TarnAutonomousUserGroup>> groups;
    const auto skudGroup = link.group();
    // A missing group gives an empty set, so every check point is skipped and skudGroup is not
    // dereferenced below.
    const QSet<QUuid> allowed = skudGroup ? skudGroup->allowedCheckPointIdSet() : QSet<QUuid>();
    for (const QUuid &checkPointId : std::as_const(m_groupCheckPoints)) {
        if (!allowed.contains(checkPointId))
            continue;
        const auto infos = skudGroup->allowedCheckPointInfoList(checkPointId, groupScheduleId);
        for (const auto &info : infos) {
            const auto role = info ? info->role() : nullptr;
            if (!role)
                continue;
            auto group = std::make_shared<TarnAutonomousUserGroup>();
            group->id = quint32(role->numericId());
            group->uuid = role->id().toString(QUuid::WithoutBraces);
            group->name = role->name();
            // A rule without a schedule id gets the all-day VIP schedule. If an id is set but its
            // schedule cannot be found, the group goes out with no schedule instead of all-day
            // access.
            if (info->scheduleId().isNull())
                group->schedule = m_vipSchedule;
            else if (const auto schedule = info->schedule())
                group->schedule = datedSchedule(schedule);
            groups.append(group);
        }
    }
    m_linkGroups.insert(key, groups);
    return groups;
}

// Expands a schedule into dated entries once per builder, so clients and groups that use it share
// one record. Changing that record later would change it for all of them.
std::shared_ptr<TarnAutonomousSchedule>
TarnAutonomousRecordsBuilder::datedSchedule(const std::shared_ptr<TarnSchedule> &schedule)
{
    const QUuid id = schedule->id();
    if (const auto built = m_schedules.value(id))
        return built;
    auto dated = std::make_shared<TarnAutonomousSchedule>();
    dated->id = quint32(schedule->numericId());
    dated->uuid = id.toString(QUuid::WithoutBraces);
    dated->name = schedule->name();
    const auto *details = TarnScheduleDetailCache::globalInstance();
    for (int day = 0; day < scheduleDays; ++day) {
        const QDate date = m_firstDay.addDays(day);
        // A day without details gets no entry, and each range gets an entry of its own: 09:00 to
        // 13:00 and 14:00 to 18:00 on one date become two entries with that date. Only the times
        // are taken from the detail; the date comes from the loop.
        const auto ranges = details->scheduleDetailList(id, date);
        for (const auto &detail : ranges) {
            if (detail)
                dated->days.append(
                    {date, {{detail->rangeBegin().time(), detail->rangeEnd().time()}}});
        }
    }
    m_schedules.insert(id, dated);
    return dated;
}

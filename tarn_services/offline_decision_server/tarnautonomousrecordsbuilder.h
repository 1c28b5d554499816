// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarndecisionworkers_export.h"

#include <tarncore/tarnautonomousschedule.h>
#include <tarncore/tarnautonomoususer.h>
#include <tarncore/tarnautonomoususergroup.h>

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <memory>

class TarnAbstractAutonomousController;
class TarnClientPermissions;
class TarnClientSkudGroups;
class TarnSchedule;

// Builds, from the entity caches, the users, access groups and schedules one update run writes
// into autonomous devices, with every schedule dated from the run's first day over the coming
// 365 days. One builder serves one run in one thread: it keeps the schedules it built, so
// clients sharing a schedule share its record.
class TARNDECISIONWORKERS_EXPORT TarnAutonomousRecordsBuilder
{
public:
    static constexpr int scheduleDays = 365;
    static constexpr quint32 vipId = 999999;

    explicit TarnAutonomousRecordsBuilder(const QDate &firstDay);

    QDate firstDay() const { return m_firstDay; }
    // The service's VIP schedule (every day, all day) and group of this run.
    std::shared_ptr<TarnAutonomousSchedule> vipSchedule() const { return m_vipSchedule; }
    std::shared_ptr<TarnAutonomousUserGroup> vipGroup() const { return m_vipGroup; }
    static std::shared_ptr<TarnAutonomousSchedule> makeVipSchedule(const QDate &firstDay);
    static std::shared_ptr<TarnAutonomousUserGroup>
    makeVipGroup(const std::shared_ptr<TarnAutonomousSchedule> &schedule);

    // Every client allowed at one of the check points, not blocked and in force on the first
    // day; empty without an autonomous part or check points.
    QList<std::shared_ptr<TarnAutonomousUser>>
    makeUsers(TarnAbstractAutonomousController *autonomic, const QSet<QUuid> &checkPointIds);
    // Null when the client may not pass there, or has no card or fingerprint the device takes.
    std::shared_ptr<TarnAutonomousUser>
    makeUser(const std::shared_ptr<TarnClientPermissions> &permissions,
             TarnAbstractAutonomousController *autonomic, const QSet<QUuid> &checkPointIds);

private:
    QList<std::shared_ptr<TarnAutonomousUserGroup>> makeGroups(const QUuid &clientId,
                                                               const QSet<QUuid> &checkPointIds);
    QList<std::shared_ptr<TarnAutonomousUserGroup>> linkGroups(const TarnClientSkudGroups &link);
    std::shared_ptr<TarnAutonomousSchedule>
    datedSchedule(const std::shared_ptr<TarnSchedule> &schedule);

    QDate m_firstDay;
    std::shared_ptr<TarnAutonomousSchedule> m_vipSchedule;
    std::shared_ptr<TarnAutonomousUserGroup> m_vipGroup;
    QHash<QUuid, std::shared_ptr<TarnAutonomousSchedule>> m_schedules;
    // The groups a group link gives at m_groupCheckPoints, by (group, link schedule): members
    // of one group share them.
    QSet<QUuid> m_groupCheckPoints;
    QHash<std::pair<QUuid, QUuid>, QList<std::shared_ptr<TarnAutonomousUserGroup>>> m_linkGroups;
};

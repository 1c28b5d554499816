// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnallowedcheckpointinfo.h"

#include "tarnschedulecache.h"
#include "tarnskudrolescache.h"

// Keeps the three ids as given and looks the role and the schedule up in their global caches on
// each call, holding no record itself.
TarnAllowedCheckPointInfo::TarnAllowedCheckPointInfo(const QUuid &checkPointId, const QUuid &roleId,
                                                     const QUuid &scheduleId)
    : m_checkPointId(checkPointId), m_roleId(roleId), m_scheduleId(scheduleId)
{
}

std::shared_ptr<TarnSkudRoles> TarnAllowedCheckPointInfo::role() const
{
    if (m_roleId.isNull())
        return {};
    return TarnSkudRolesCache::globalInstance()->roleById(m_roleId);
}

std::shared_ptr<TarnSchedule> TarnAllowedCheckPointInfo::schedule() const
{
    // A null id means all day, so a null result alone cannot tell that from a schedule missing in
    // the cache; scheduleId() can.
    if (m_scheduleId.isNull())
        return {};
    return TarnScheduleCache::globalInstance()->scheduleById(m_scheduleId);
}

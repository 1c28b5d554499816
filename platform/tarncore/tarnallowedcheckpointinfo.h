// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QUuid>

#include <memory>

class TarnSchedule;
class TarnSkudRoles;

// One way an access group lets its members through a check point: a rule of the group for the
// check point, with the role it names and the schedule that applies (the group link's own
// schedule when it has one, else the rule's; null: all day). The role and the schedule are
// looked up in their caches when asked, so the answer is always the current record.
class TARNCORE_EXPORT TarnAllowedCheckPointInfo
{
public:
    TarnAllowedCheckPointInfo(const QUuid &checkPointId, const QUuid &roleId,
                              const QUuid &scheduleId);

    QUuid checkPointId() const { return m_checkPointId; }
    QUuid roleId() const { return m_roleId; }
    QUuid scheduleId() const { return m_scheduleId; }
    // Null when the rule names no role or the role is not in the cache.
    std::shared_ptr<TarnSkudRoles> role() const;
    // Null when there is no schedule or it is not in the cache.
    std::shared_ptr<TarnSchedule> schedule() const;

private:
    QUuid m_checkPointId;
    QUuid m_roleId;
    QUuid m_scheduleId;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnskudgroups.h"

#include "tarnaccessrule.h"
#include "tarnallowedcheckpointinfo.h"
#include "tarnrowcolumns.h"
#include "tarnskudrulescache.h"

// Represents an access group and answers which check points it allows. Name and sort order are
// mapped to the row by a column table, after the base class's columns. The allowed check points
// are not part of the record: both queries take the group's rules from the rules cache on each
// call, so their answers follow that cache.
TarnSkudGroups::TarnSkudGroups(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnSkudGroups::~TarnSkudGroups() = default;

QString TarnSkudGroups::entityName() const
{
    return QStringLiteral("skud_groups");
}

const TarnSkudGroups::Columns &TarnSkudGroups::columns()
{
    static const Columns table = [] {
        Columns columns;
        columns.add("name", &TarnSkudGroups::m_name).add("sort", &TarnSkudGroups::m_sort);
        return columns;
    }();
    return table;
}

void TarnSkudGroups::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnSkudGroups::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

QSet<QUuid> TarnSkudGroups::allowedCheckPointIdSet() const
{
    QSet<QUuid> ids;
    const auto rules = TarnSkudRulesCache::globalInstance()->rulesByGroup(id());
    for (const auto &rule : rules) {
        // Rules that name no check point are passed over, and several rules for one check point
        // give a single id.
        if (rule && !rule->checkPointId().isNull())
            ids.insert(rule->checkPointId());
    }
    return ids;
}

QList<std::shared_ptr<TarnAllowedCheckPointInfo>>
TarnSkudGroups::allowedCheckPointInfoList(const QUuid &checkPointId,
                                          const QUuid &groupScheduleId) const
{
    QList<std::shared_ptr<TarnAllowedCheckPointInfo>> list;
    const auto rules = TarnSkudRulesCache::globalInstance()->rulesByGroup(id());
    for (const auto &rule : rules) {
        if (!rule || rule->checkPointId() != checkPointId)
            continue;
        // One entry for each matching rule, without merging: two rules for the same check point
        // with different roles give two entries. The schedule of an entry is worked out from the
        // caller's group schedule and the rule's own, so the result depends on the argument as
        // well as on the rules.
        list.append(std::make_shared<TarnAllowedCheckPointInfo>(
            checkPointId, rule->skudRoleId(),
            TarnAccessRule::effectiveScheduleId(groupScheduleId, rule->scheduleId())));
    }
    return list;
}

#include "moc_tarnskudgroups.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnskudrulescache.h"

// Caches the access rules and answers which rules belong to a group, or to a group at one check
// point. Beside the records it works with a small struct of four ids per rule, from which two
// indexes take their keys. Queries hold the read lock while they look up keys in an index and turn
// them into records or id structs.
TarnSkudRulesCache::TarnSkudRulesCache(QObject *parent) : TarnRecordCache(parent) {}

TarnSkudRulesCache::~TarnSkudRulesCache() = default;

TarnSkudRulesCache *TarnSkudRulesCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnSkudRulesCache>();
}

QString TarnSkudRulesCache::staticEntityName()
{
    return QStringLiteral("skud_rules");
}

QString TarnSkudRulesCache::entityName() const
{
    return staticEntityName();
}

TarnSkudRuleData TarnSkudRuleData::fromRow(const QVariantHash &row)
{
    // The values fill the struct by position and all have one type, so a changed order here or in
    // the struct would compile and mix up the ids.
    return {TarnRowValues::uuid(row, QStringLiteral("skud_group_id")),
            TarnRowValues::uuid(row, QStringLiteral("skud_role_id")),
            TarnRowValues::uuid(row, QStringLiteral("check_point_id")),
            TarnRowValues::uuid(row, QStringLiteral("schedule_id"))};
}

void TarnSkudRuleIndex::insert(const QUuid &key, const TarnSkudRuleData &data)
{
    byGroup.add(data.groupId, key);
    byGroupAndCheckPoint.add({data.groupId, data.checkPointId}, key);
}

void TarnSkudRuleIndex::remove(const QUuid &key, const TarnSkudRuleData &data)
{
    // The index keys are computed from the data, so this must get the same group and check point
    // as insert() did, or the old entries stay behind.
    byGroup.remove(data.groupId, key);
    byGroupAndCheckPoint.remove({data.groupId, data.checkPointId}, key);
}

QList<std::shared_ptr<TarnSkudRules>> TarnSkudRulesCache::rulesByGroup(const QUuid &groupId) const
{
    // The lock spans both the key lookup and the fetch, so the index and the records are read in
    // one state.
    QReadLocker locker(&m_lock);
    return recordsOfLocked(m_index.byGroup.keys(groupId));
}

QList<TarnSkudRuleData> TarnSkudRulesCache::ruleDataList(const QUuid &groupId,
                                                         const QUuid &checkPointId) const
{
    QReadLocker locker(&m_lock);
    // The pair is group first, check point second, as in insert(); swapped ids would compile but
    // look up a different key.
    return dataOfLocked(m_index.byGroupAndCheckPoint.keys({groupId, checkPointId}));
}

#include "moc_tarnskudrulescache.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnmultiindex.h"
#include "tarnrecordcache.h"
#include "tarnskudrules.h"

#include <QPair>

// What the access rule reads of a rule.
struct TARNCORE_EXPORT TarnSkudRuleData
{
    QUuid groupId;
    QUuid roleId;
    QUuid checkPointId;
    QUuid scheduleId;
    static TarnSkudRuleData fromRow(const QVariantHash &row);
};

struct TARNCORE_EXPORT TarnSkudRuleIndex
{
    void insert(const QUuid &key, const TarnSkudRuleData &data);
    void remove(const QUuid &key, const TarnSkudRuleData &data);
    TarnMultiIndex<QUuid> byGroup;
    TarnMultiIndex<QPair<QUuid, QUuid>> byGroupAndCheckPoint;
};

// The access rules ("skud_rules"): a group allows a check point with a role and a schedule.
class TARNCORE_EXPORT TarnSkudRulesCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnSkudRules,
                             TarnSkudRuleData, TarnSkudRuleIndex>
{
    Q_OBJECT
public:
    explicit TarnSkudRulesCache(QObject *parent = nullptr);
    ~TarnSkudRulesCache() override;

    static TarnSkudRulesCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnSkudRules> ruleById(const QUuid &id) const { return recordById(id); }
    QList<std::shared_ptr<TarnSkudRules>> rulesList() const { return recordList(); }
    QList<std::shared_ptr<TarnSkudRules>> rulesByGroup(const QUuid &groupId) const;
    QList<std::shared_ptr<TarnSkudRules>> rulesByGroupId(const QUuid &groupId) const
    {
        return rulesByGroup(groupId);
    }
    // The rules of a group for one check point, as the access rule reads them.
    QList<TarnSkudRuleData> ruleDataList(const QUuid &groupId, const QUuid &checkPointId) const;
};

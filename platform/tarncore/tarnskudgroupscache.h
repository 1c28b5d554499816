// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnrecordcache.h"
#include "tarnskudgroups.h"

// The access groups ("skud_groups"); what a group allows is in TarnSkudRulesCache.
class TARNCORE_EXPORT TarnSkudGroupsCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnSkudGroups>
{
    Q_OBJECT
public:
    explicit TarnSkudGroupsCache(QObject *parent = nullptr);
    ~TarnSkudGroupsCache() override;

    static TarnSkudGroupsCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnSkudGroups> groupById(const QUuid &id) const { return recordById(id); }
    QList<std::shared_ptr<TarnSkudGroups>> groupsList() const { return recordList(); }
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnclientskudgroups.h"
#include "tarnmultiindex.h"
#include "tarnrecordcache.h"

#include <QSet>

// What the access rule reads of a link.
struct TARNCORE_EXPORT TarnClientSkudGroupData
{
    QUuid clientId;
    QUuid groupId;
    QUuid groupScheduleId;
    bool isGroupActive = false;
    static TarnClientSkudGroupData fromRow(const QVariantHash &row);
};

using TarnClientSkudGroupIndex =
    TarnFieldIndex<TarnClientSkudGroupData, &TarnClientSkudGroupData::clientId>;

// The access groups of the clients ("client_skud_groups"): one link per client and group.
class TARNCORE_EXPORT TarnClientSkudGroupsCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnClientSkudGroups,
                             TarnClientSkudGroupData, TarnClientSkudGroupIndex>
{
    Q_OBJECT
public:
    explicit TarnClientSkudGroupsCache(QObject *parent = nullptr);
    ~TarnClientSkudGroupsCache() override;

    static TarnClientSkudGroupsCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnClientSkudGroups> clientSkudGroupById(const QUuid &id) const
    {
        return recordById(id);
    }
    QList<std::shared_ptr<TarnClientSkudGroups>> clientSkudGroupsList() const
    {
        return recordList();
    }
    // Adds a link row written by this service, or replaces the record of its id, so that the
    // change counts before the local database's notification reaches the cache.
    void putClientSkudGroup(const QVariantHash &row) { applyRow(row, true); }
    QList<std::shared_ptr<TarnClientSkudGroups>> clientSkudGroupList(const QUuid &clientId) const;
    // The client's links as the access rule reads them.
    QList<TarnClientSkudGroupData> clientSkudGroupDataList(const QUuid &clientId) const;
};

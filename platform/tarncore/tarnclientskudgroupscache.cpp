// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnclientskudgroupscache.h"

// Gives a client's group links either as shared records or as plain data for the access rule. Both
// look-ups start from the same index by client id.
TarnClientSkudGroupsCache::TarnClientSkudGroupsCache(QObject *parent) : TarnRecordCache(parent) {}

TarnClientSkudGroupsCache::~TarnClientSkudGroupsCache() = default;

TarnClientSkudGroupsCache *TarnClientSkudGroupsCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnClientSkudGroupsCache>();
}

QString TarnClientSkudGroupsCache::staticEntityName()
{
    return QStringLiteral("client_skud_groups");
}

QString TarnClientSkudGroupsCache::entityName() const
{
    return staticEntityName();
}

TarnClientSkudGroupData TarnClientSkudGroupData::fromRow(const QVariantHash &row)
{
    // The values are matched to the fields by position, so their order must follow the struct.
    // Three are UUIDs, and swapping two would still compile.
    return {TarnRowValues::uuid(row, QStringLiteral("client_id")),
            TarnRowValues::uuid(row, QStringLiteral("skud_group_id")),
            TarnRowValues::uuid(row, QStringLiteral("group_schedule_id")),
            TarnRowValues::boolean(row, QStringLiteral("is_group_active"))};
}

QList<std::shared_ptr<TarnClientSkudGroups>>
TarnClientSkudGroupsCache::clientSkudGroupList(const QUuid &clientId) const
{
    QReadLocker locker(&m_lock);
    return recordsOfLocked(m_index.by.keys(clientId));
}

QList<TarnClientSkudGroupData>
TarnClientSkudGroupsCache::clientSkudGroupDataList(const QUuid &clientId) const
{
    QReadLocker locker(&m_lock);
    // Links with isGroupActive false are not filtered out here; the caller has to look at the
    // flag.
    return dataOfLocked(m_index.by.keys(clientId));
}

#include "moc_tarnclientskudgroupscache.cpp"

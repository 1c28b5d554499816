// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnclientskudgroups.h"

#include "tarnrowcolumns.h"
#include "tarnskudgroupscache.h"

// Maps a client's group membership to and from its row, with one column table for both directions.
// The link stores just the group's id, and group() fetches the group from its own cache at each
// call.
TarnClientSkudGroups::TarnClientSkudGroups(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnClientSkudGroups::~TarnClientSkudGroups() = default;

QString TarnClientSkudGroups::entityName() const
{
    return QStringLiteral("client_skud_groups");
}

const TarnClientSkudGroups::Columns &TarnClientSkudGroups::columns()
{
    static const Columns table = [] {
        Columns columns;
        columns.add("client_id", &TarnClientSkudGroups::m_clientId)
            .add("skud_group_id", &TarnClientSkudGroups::m_skudGroupId)
            .add("group_schedule_id", &TarnClientSkudGroups::m_groupScheduleId)
            .add("is_group_active", &TarnClientSkudGroups::m_isGroupActive);
        return columns;
    }();
    return table;
}

void TarnClientSkudGroups::readColumns(const QVariantHash &row)
{
    // The base class reads its part of the row first; the table below covers just the four columns
    // of this class.
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnClientSkudGroups::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

std::shared_ptr<TarnSkudGroups> TarnClientSkudGroups::group() const
{
    // Read once, so that the null test and the look-up use the same id. A link without a group
    // gives null without asking the cache.
    const QUuid id = skudGroupId();
    return id.isNull() ? nullptr : TarnSkudGroupsCache::globalInstance()->groupById(id);
}

#include "moc_tarnclientskudgroups.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnzones.h"

#include "tarnrowcolumns.h"
#include "tarnzonescache.h"

// Maps a zone to and from a row of column values and finds the zones below it. Loading and storing
// go through one shared column table after the base class. The tree itself is not stored in the
// objects: childList() rebuilds it on each call from the parent ids in TarnZonesCache.
TarnZones::TarnZones(const QUuid &id, QObject *parent) : TarnAbstractUuidDataObject(id, parent) {}

TarnZones::~TarnZones() = default;

QString TarnZones::entityName() const
{
    return QStringLiteral("zones");
}

const TarnZones::Columns &TarnZones::columns()
{
    static const Columns table = [] {
        Columns columns;
        columns.add("ladder", &TarnZones::m_ladder)
            .add("has_children", &TarnZones::m_hasChildren)
            .add("parent_id", &TarnZones::m_parentId)
            .add("name", &TarnZones::m_name)
            .add("sort", &TarnZones::m_sort)
            .add("zone_type_id", &TarnZones::m_zoneTypeId)
            .add("maximum_days_in_zone", &TarnZones::m_maximumDaysInZone);
        return columns;
    }();
    return table;
}

void TarnZones::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnZones::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

QList<std::shared_ptr<TarnZones>> TarnZones::childList(bool recursive) const
{
    const QList<std::shared_ptr<TarnZones>> zones = TarnZonesCache::globalInstance()->zonesList();
    // Maps a parent's id to the ids of its direct children; zones without a parent are left out,
    // as they are below nothing.
    QMultiHash<QUuid, QUuid> children;
    for (const auto &zone : zones) {
        if (zone && !zone->parentId().isNull())
            children.insert(zone->parentId(), zone->id());
    }
    // A broken tree (a zone below itself) must not loop.
    QSet<QUuid> below;
    // The walk starts from the id alone, so this zone need not be in the cache itself.
    QList<QUuid> pending = {id()};
    while (!pending.isEmpty()) {
        const QList<QUuid> next = children.values(pending.takeFirst());
        for (const QUuid &child : next) {
            // Skips the start zone and zones already found, so each id is queued at most once and
            // the loop ends.
            if (child == id() || below.contains(child))
                continue;
            below.insert(child);
            // With A above B and B above C, a call on A queues B only when recursive and so finds
            // B and C; otherwise the loop ends after one round with B.
            if (recursive)
                pending.append(child);
        }
    }
    QList<std::shared_ptr<TarnZones>> result;
    // Going over the cache list again gives the result in that list's order, not in tree order.
    for (const auto &zone : zones) {
        if (zone && below.contains(zone->id()))
            result.append(zone);
    }
    return result;
}

#include "moc_tarnzones.cpp"

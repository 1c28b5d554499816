// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnzones.h"

#include "tarnrowcolumns.h"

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

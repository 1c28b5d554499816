// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnskudgroups.h"

#include "tarnrowcolumns.h"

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

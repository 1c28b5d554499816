// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncheckpointtype.h"

#include "tarnrowcolumns.h"

// Reads and writes a check-point type as a database row, adding an icon name to what the
// integer-keyed base handles. Both directions go through one column table, base columns first.
TarnCheckPointType::TarnCheckPointType(qint64 id, QObject *parent)
    : TarnAbstractIntDataObject(id, parent)
{
}

TarnCheckPointType::~TarnCheckPointType() = default;

QString TarnCheckPointType::entityName() const
{
    return QStringLiteral("check_point_type");
}

// The table is built on the first call and then shared; a further column needs only one more add
// here.
const TarnCheckPointType::Columns &TarnCheckPointType::columns()
{
    static const Columns table = [] {
        Columns columns;
        columns.add("icon_name", &TarnCheckPointType::m_iconName);
        return columns;
    }();
    return table;
}

void TarnCheckPointType::readColumns(const QVariantHash &row)
{
    TarnAbstractIntDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnCheckPointType::writeColumns(QVariantHash &row) const
{
    TarnAbstractIntDataObject::writeColumns(row);
    columns().write(*this, row);
}

#include "moc_tarncheckpointtype.cpp"

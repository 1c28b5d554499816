// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnskudroles.h"

#include "tarnrowcolumns.h"

// Maps an access role to and from a row of column values. A single table pairs column names with
// members, and readColumns() and writeColumns() both run over it after calling the base class, so
// a field added to the table is covered in both directions.
TarnSkudRoles::TarnSkudRoles(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnSkudRoles::~TarnSkudRoles() = default;

QString TarnSkudRoles::entityName() const
{
    return QStringLiteral("skud_roles");
}

const TarnSkudRoles::Columns &TarnSkudRoles::columns()
{
    // Built on the first call and then shared by all roles; C++ guarantees that this
    // initialisation runs once even when threads race to it.
    static const Columns table = [] {
        Columns columns;
        columns.add("name", &TarnSkudRoles::m_name)
            .add("sort", &TarnSkudRoles::m_sort)
            .add("numeric_id", &TarnSkudRoles::m_numericId);
        return columns;
    }();
    return table;
}

void TarnSkudRoles::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnSkudRoles::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

#include "moc_tarnskudroles.cpp"

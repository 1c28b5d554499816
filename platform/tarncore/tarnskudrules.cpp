// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnskudrules.h"

#include "tarnrowcolumns.h"

// Maps an access rule to and from a row of column values. The four ids that make up a rule are
// paired with their columns in one shared table, which readColumns() and writeColumns() apply
// after the base class.
TarnSkudRules::TarnSkudRules(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnSkudRules::~TarnSkudRules() = default;

QString TarnSkudRules::entityName() const
{
    return QStringLiteral("skud_rules");
}

const TarnSkudRules::Columns &TarnSkudRules::columns()
{
    static const Columns table = [] {
        Columns columns;
        // TarnSkudRuleData::fromRow() reads the same four columns by name, so a renamed column
        // must be changed there too.
        columns.add("skud_group_id", &TarnSkudRules::m_skudGroupId)
            .add("skud_role_id", &TarnSkudRules::m_skudRoleId)
            .add("check_point_id", &TarnSkudRules::m_checkPointId)
            .add("schedule_id", &TarnSkudRules::m_scheduleId);
        return columns;
    }();
    return table;
}

void TarnSkudRules::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnSkudRules::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

#include "moc_tarnskudrules.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnschedule.h"

#include "tarnrowcolumns.h"

// Maps a schedule to and from its row. One column table drives both directions, and each direction
// handles the base class's columns before the table's own.
TarnSchedule::TarnSchedule(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnSchedule::~TarnSchedule() = default;

QString TarnSchedule::entityName() const
{
    return QStringLiteral("schedule");
}

const TarnSchedule::Columns &TarnSchedule::columns()
{
    // Built on the first call, and once even if several threads make that call together, as C++
    // guarantees for a local static.
    static const Columns table = [] {
        Columns columns;
        columns.add("name", &TarnSchedule::m_name).add("numeric_id", &TarnSchedule::m_numericId);
        return columns;
    }();
    return table;
}

void TarnSchedule::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnSchedule::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

#include "moc_tarnschedule.cpp"

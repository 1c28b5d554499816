// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnscheduledetail.h"

#include "tarnrowcolumns.h"

// Maps one dated time range of a schedule to and from its row, using one column table for both
// directions after the base class has handled its own columns.
TarnScheduleDetail::TarnScheduleDetail(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnScheduleDetail::~TarnScheduleDetail() = default;

QString TarnScheduleDetail::entityName() const
{
    return QStringLiteral("schedule_detail");
}

const TarnScheduleDetail::Columns &TarnScheduleDetail::columns()
{
    static const Columns table = [] {
        Columns columns;
        // TarnScheduleDetailData::fromRow reads these same four columns by name, so a renamed
        // column has to change there as well.
        columns.add("schedule_id", &TarnScheduleDetail::m_scheduleId)
            .add("schedule_date", &TarnScheduleDetail::m_scheduleDate)
            .add("range_begin", &TarnScheduleDetail::m_rangeBegin)
            .add("range_end", &TarnScheduleDetail::m_rangeEnd);
        return columns;
    }();
    return table;
}

void TarnScheduleDetail::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnScheduleDetail::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

#include "moc_tarnscheduledetail.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"

#include <QDate>
#include <QDateTime>

#include <memory>

// Holds one time range of a schedule as a record: the owning schedule's id, the date, and both
// ends as full date-times. The accessors use the base class's read and write, and the column table
// is only declared here.
template <class Record> class TarnRowColumns;

// One allowed time range of a schedule on one date (entity "schedule_detail").
class TARNCORE_EXPORT TarnScheduleDetail : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnScheduleDetail(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnScheduleDetail() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnScheduleDetail> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnScheduleDetail>(row);
    }
    QString entityName() const override;

    QUuid scheduleId() const { return read(m_scheduleId); }
    void setScheduleId(const QUuid &id) { write(m_scheduleId, id); }
    // Gives the column as it was read, so it can be invalid even when rangeBegin is set. The
    // cache's index data falls back to the date of rangeBegin in that case, so a range can be
    // found under a day that this getter does not report.
    QDate scheduleDate() const { return read(m_scheduleDate); }
    void setScheduleDate(const QDate &date) { write(m_scheduleDate, date); }
    QDateTime rangeBegin() const { return read(m_rangeBegin); }
    void setRangeBegin(const QDateTime &time) { write(m_rangeBegin, time); }
    QDateTime rangeEnd() const { return read(m_rangeEnd); }
    void setRangeEnd(const QDateTime &time) { write(m_rangeEnd, time); }

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnScheduleDetail>;
    static const Columns &columns();

    QUuid m_scheduleId;
    QDate m_scheduleDate;
    QDateTime m_rangeBegin;
    QDateTime m_rangeEnd;
};

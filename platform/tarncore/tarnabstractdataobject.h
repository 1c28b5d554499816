// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QDateTime>
#include <QObject>
#include <QReadWriteLock>
#include <QUuid>
#include <QVariantHash>

#include <memory>

// Base of the data records: one row of an entity, with the columns every synchronised row
// carries. Records are shared by std::shared_ptr between the caches and the threads that read
// them. A cache publishes a record filled once and replaces it whole; the members that callers
// change on a published record (a card closed, a journal record being written) are guarded by
// the record's lock, so reading and writing them from different threads is safe.
class TARNCORE_EXPORT TarnAbstractDataObject : public QObject
{
    Q_OBJECT
public:
    explicit TarnAbstractDataObject(QObject *parent = nullptr);
    ~TarnAbstractDataObject() override;

    // The entity whose row this record is ("cards", "check_point", ...).
    virtual QString entityName() const = 0;

    // Fills the record from a row (column name -> value); missing or unreadable columns give
    // empty values.
    void fromVariantHash(const QVariantHash &row);
    // The row of the record: every column of the entity, empty values as null.
    QVariantHash toVariantHash() const;

    QDateTime dateVnesInf() const { return read(m_dateVnesInf); }
    void setDateVnesInf(const QDateTime &time) { write(m_dateVnesInf, time); }
    QDateTime dateTimeMod() const { return read(m_dateTimeMod); }
    void setDateTimeMod(const QDateTime &time) { write(m_dateTimeMod, time); }
    QUuid operatorId() const { return read(m_operatorId); }
    void setOperatorId(const QUuid &id) { write(m_operatorId, id); }

protected:
    // A new record of type T filled from the row; null when the row's "id" is no key of T.
    template <class T> static std::shared_ptr<T> makeFromRow(const QVariantHash &row)
    {
        if (!T::isKey(row.value(QStringLiteral("id"))))
            return {};
        auto record = std::make_shared<T>();
        record->fromVariantHash(row);
        return record;
    }

    // The columns of the derived classes; called with the record's lock held, so they touch
    // the members directly.
    virtual void readColumns(const QVariantHash &row);
    virtual void writeColumns(QVariantHash &row) const;

    template <class T> T read(const T &field) const
    {
        QReadLocker locker(&m_lock);
        return field;
    }
    template <class T> void write(T &field, const T &value)
    {
        QWriteLocker locker(&m_lock);
        field = value;
    }
    QReadWriteLock &lock() const { return m_lock; }

private:
    mutable QReadWriteLock m_lock;
    QDateTime m_dateVnesInf;
    QDateTime m_dateTimeMod;
    QUuid m_operatorId;
};

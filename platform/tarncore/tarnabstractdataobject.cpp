// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnabstractdataobject.h"

#include "tarnrowvalues.h"

using namespace TarnRowValues;

// Converts a record to and from a row of named columns, in two steps under the record's lock: the
// base handles the shared columns, then a virtual hook handles those of the derived class.
TarnAbstractDataObject::TarnAbstractDataObject(QObject *parent) : QObject(parent) {}

TarnAbstractDataObject::~TarnAbstractDataObject() = default;

void TarnAbstractDataObject::fromVariantHash(const QVariantHash &row)
{
    QWriteLocker locker(&m_lock);
    m_dateVnesInf = dateTime(row, QStringLiteral("date_vnes_inf"));
    m_dateTimeMod = dateTime(row, QStringLiteral("date_time_mod"));
    m_operatorId = uuid(row, QStringLiteral("operator_id"));
    // The write lock is still held and is not recursive, so a hook that calls read(), write() or a
    // getter built on them would deadlock.
    readColumns(row);
}

QVariantHash TarnAbstractDataObject::toVariantHash() const
{
    QReadLocker locker(&m_lock);
    QVariantHash row;
    row.insert(QStringLiteral("date_vnes_inf"), fromDateTime(m_dateVnesInf));
    row.insert(QStringLiteral("date_time_mod"), fromDateTime(m_dateTimeMod));
    row.insert(QStringLiteral("obj_name"), entityName());
    row.insert(QStringLiteral("operator_id"), fromUuid(m_operatorId));
    // Runs after the shared columns, so a hook that inserts one of their names replaces the value.
    writeColumns(row);
    return row;
}

void TarnAbstractDataObject::readColumns(const QVariantHash &) {}

void TarnAbstractDataObject::writeColumns(QVariantHash &) const {}

#include "moc_tarnabstractdataobject.cpp"

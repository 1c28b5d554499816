// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnabstractintdataobject.h"

#include "tarnrowvalues.h"

using namespace TarnRowValues;

// Maps the shared columns of number-keyed records to fields and back. readColumns() and
// writeColumns() use the same six column names, so a change to one belongs in the other.
TarnAbstractIntDataObject::TarnAbstractIntDataObject(qint64 id, QObject *parent)
    : TarnAbstractDataObject(parent), m_id(id)
{
}

TarnAbstractIntDataObject::~TarnAbstractIntDataObject() = default;

// The number 7 and the text "7" are keys, "abc" and an invalid value are not; 0 is accepted.
bool TarnAbstractIntDataObject::isKey(const QVariant &value)
{
    bool ok = false;
    value.toLongLong(&ok);
    return ok;
}

// The id is overwritten as well, so the one given to the constructor lasts until a row is read.
void TarnAbstractIntDataObject::readColumns(const QVariantHash &row)
{
    m_id = bigint(row, QStringLiteral("id"));
    m_name = text(row, QStringLiteral("name"));
    m_code = text(row, QStringLiteral("code"));
    m_sort = integer(row, QStringLiteral("sort"));
    m_dateBegin = date(row, QStringLiteral("date_begin"));
    m_dateEnd = date(row, QStringLiteral("date_end"));
}

void TarnAbstractIntDataObject::writeColumns(QVariantHash &row) const
{
    row.insert(QStringLiteral("id"), m_id);
    row.insert(QStringLiteral("name"), fromText(m_name));
    row.insert(QStringLiteral("code"), fromText(m_code));
    row.insert(QStringLiteral("sort"), m_sort);
    row.insert(QStringLiteral("date_begin"), fromDate(m_dateBegin));
    row.insert(QStringLiteral("date_end"), fromDate(m_dateEnd));
}

#include "moc_tarnabstractintdataobject.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QTime>
#include <QUuid>
#include <QVariant>
#include <QVariantHash>

// Column values of an entity row in the types of the records, and back. Rows come from SQLite
// (text for dates, UUIDs, arrays and JSON), from PostgreSQL (native types) and from JSON
// notifications, so every reader accepts all these forms. A missing, null or unreadable value
// gives the type's empty value (null UUID, 0, false, invalid date, empty list).
namespace TarnRowValues {

TARNCORE_EXPORT QUuid uuid(const QVariantHash &row, const QString &column);
TARNCORE_EXPORT QString text(const QVariantHash &row, const QString &column);
TARNCORE_EXPORT int integer(const QVariantHash &row, const QString &column);
TARNCORE_EXPORT qint64 bigint(const QVariantHash &row, const QString &column);
TARNCORE_EXPORT bool boolean(const QVariantHash &row, const QString &column);
TARNCORE_EXPORT QDate date(const QVariantHash &row, const QString &column);
TARNCORE_EXPORT QDateTime dateTime(const QVariantHash &row, const QString &column);
TARNCORE_EXPORT QTime time(const QVariantHash &row, const QString &column);
TARNCORE_EXPORT QByteArray bytes(const QVariantHash &row, const QString &column);
TARNCORE_EXPORT QJsonObject jsonObject(const QVariantHash &row, const QString &column);
// Array columns: a list, a string list, array text "{a,b}" or a JSON array text.
TARNCORE_EXPORT QList<QUuid> uuidList(const QVariantHash &row, const QString &column);
// A change stamp ("date_time_mod") as a number that two reads of the same stamp share,
// without parsing a date: the digits of a text (at most 18), the milliseconds of a date and
// time; 0 when there is none or it does not fit.
TARNCORE_EXPORT qint64 modStamp(const QVariant &value);
TARNCORE_EXPORT QSet<QUuid> uuidSet(const QVariantHash &row, const QString &column);

// Row values: empty values become null so that they are written as NULL.
TARNCORE_EXPORT QVariant fromUuid(const QUuid &value);
TARNCORE_EXPORT QVariant fromText(const QString &value);
TARNCORE_EXPORT QVariant fromDate(const QDate &value);
TARNCORE_EXPORT QVariant fromDateTime(const QDateTime &value);
TARNCORE_EXPORT QVariant fromTime(const QTime &value);
TARNCORE_EXPORT QVariant fromBytes(const QByteArray &value);
TARNCORE_EXPORT QVariant fromJsonObject(const QJsonObject &value);
TARNCORE_EXPORT QVariant fromUuidList(const QList<QUuid> &value);
TARNCORE_EXPORT QVariant fromUuidSet(const QSet<QUuid> &value);

// The same for the column tables of the records (TarnRowColumns).
inline void read(const QVariantHash &row, const QString &column, QUuid &value)
{
    value = uuid(row, column);
}
inline void read(const QVariantHash &row, const QString &column, QString &value)
{
    value = text(row, column);
}
inline void read(const QVariantHash &row, const QString &column, int &value)
{
    value = integer(row, column);
}
inline void read(const QVariantHash &row, const QString &column, qint64 &value)
{
    value = bigint(row, column);
}
inline void read(const QVariantHash &row, const QString &column, bool &value)
{
    value = boolean(row, column);
}
inline void read(const QVariantHash &row, const QString &column, QDate &value)
{
    value = date(row, column);
}
inline void read(const QVariantHash &row, const QString &column, QDateTime &value)
{
    value = dateTime(row, column);
}
inline void read(const QVariantHash &row, const QString &column, QTime &value)
{
    value = time(row, column);
}
inline void read(const QVariantHash &row, const QString &column, QByteArray &value)
{
    value = bytes(row, column);
}
inline void read(const QVariantHash &row, const QString &column, QJsonObject &value)
{
    value = jsonObject(row, column);
}
inline void read(const QVariantHash &row, const QString &column, QList<QUuid> &value)
{
    value = uuidList(row, column);
}
inline void read(const QVariantHash &row, const QString &column, QSet<QUuid> &value)
{
    value = uuidSet(row, column);
}

inline QVariant rowValue(const QUuid &value)
{
    return fromUuid(value);
}
inline QVariant rowValue(const QString &value)
{
    return fromText(value);
}
inline QVariant rowValue(int value)
{
    return value;
}
inline QVariant rowValue(qint64 value)
{
    return value;
}
inline QVariant rowValue(bool value)
{
    return value;
}
inline QVariant rowValue(const QDate &value)
{
    return fromDate(value);
}
inline QVariant rowValue(const QDateTime &value)
{
    return fromDateTime(value);
}
inline QVariant rowValue(const QTime &value)
{
    return fromTime(value);
}
inline QVariant rowValue(const QByteArray &value)
{
    return fromBytes(value);
}
inline QVariant rowValue(const QJsonObject &value)
{
    return fromJsonObject(value);
}
inline QVariant rowValue(const QList<QUuid> &value)
{
    return fromUuidList(value);
}
inline QVariant rowValue(const QSet<QUuid> &value)
{
    return fromUuidSet(value);
}

} // namespace TarnRowValues

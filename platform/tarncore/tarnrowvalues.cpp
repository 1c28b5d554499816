// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnrowvalues.h"

#include <krcore/variantops.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace TarnRowValues {

// Converts between the loosely typed columns of a row and the C++ types of the records. The
// readers look a column up, branch on the type the variant really holds, and give an empty, zero
// or invalid value for a column that is missing, NULL or unreadable, so a caller cannot tell these
// cases apart. The from... functions go the other way and turn such an empty value into an invalid
// QVariant, which stands for NULL. modStamp() is separate: it yields the number by which
// TarnRecordCache recognises an unchanged row. No state is kept between calls.
static bool isEmptyValue(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}

// Takes a UUID or its text, with surrounding blanks allowed. Other types, such as a number, and
// text that does not parse give the null UUID, which callers treat as no value.
static QUuid uuidFromVariant(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QUuid>())
        return value.toUuid();
    if (value.metaType() == QMetaType::fromType<QByteArray>())
        return QUuid::fromString(QString::fromLatin1(value.toByteArray()).trimmed());
    if (value.metaType() == QMetaType::fromType<QString>())
        return QUuid::fromString(value.toString().trimmed());
    return QUuid();
}

QUuid uuid(const QVariantHash &row, const QString &column)
{
    return uuidFromVariant(row.value(column));
}

// NULL gives a null string while an empty text stays empty but not null; fromText() relies on this
// difference to write each back as it was.
QString text(const QVariantHash &row, const QString &column)
{
    const QVariant value = row.value(column);
    if (isEmptyValue(value))
        return QString();
    return value.toString();
}

qint64 bigint(const QVariantHash &row, const QString &column)
{
    const QVariant value = row.value(column);
    if (isEmptyValue(value))
        return 0;
    bool ok = false;
    // Tried before the double, which holds whole numbers exactly only up to 2^53; a larger id
    // would lose its last digits.
    const qint64 number = value.toLongLong(&ok);
    if (ok)
        return number;
    // Text such as "12.0" or a double read from JSON.
    const double real = value.toDouble(&ok);
    // The bounds lie just inside the qint64 range, since converting a double beyond it is
    // undefined. The text "12.7" is cut to 12, while "1e19" and NaN end as 0.
    if (ok && real >= -9.2e18 && real <= 9.2e18)
        return qint64(real);
    return 0;
}

// A number that does not fit gives 0 instead of wrapping: 3000000000 would otherwise turn into
// -1294967296.
int integer(const QVariantHash &row, const QString &column)
{
    const qint64 number = bigint(row, column);
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return 0;
    return int(number);
}

bool boolean(const QVariantHash &row, const QString &column)
{
    const QVariant value = row.value(column);
    if (isEmptyValue(value))
        return false;
    if (value.metaType() == QMetaType::fromType<bool>())
        return value.toBool();
    if (value.metaType() == QMetaType::fromType<QString>() ||
        value.metaType() == QMetaType::fromType<QByteArray>()) {
        // Text is compared with a list of words because QVariant::toBool() takes nearly any text
        // for true, including "f", PostgreSQL's short form of false. Words outside the list count
        // as false.
        const QString word = value.toString().trimmed().toLower();
        return word == QLatin1String("true") || word == QLatin1String("t") ||
               word == QLatin1String("1") || word == QLatin1String("yes");
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && number != 0;
}

QDateTime dateTime(const QVariantHash &row, const QString &column)
{
    const QVariant value = row.value(column);
    if (value.metaType() == QMetaType::fromType<QDateTime>())
        return value.toDateTime();
    if (value.metaType() == QMetaType::fromType<QDate>())
        return value.toDate().startOfDay();
    if (value.metaType() != QMetaType::fromType<QString>() &&
        value.metaType() != QMetaType::fromType<QByteArray>())
        return QDateTime();
    QString textValue = value.toString().trimmed();
    // In "YYYY-MM-DD hh:mm:ss" the date fills positions 0 to 9, so position 10 is the separator,
    // which ISO 8601 writes as T.
    if (textValue.size() > 10 && textValue.at(10) == QLatin1Char(' '))
        textValue[10] = QLatin1Char('T');
    QDateTime result = QDateTime::fromString(textValue, Qt::ISODateWithMs);
    // Ten characters are a bare date. It becomes the start of that day, just as a QDate value does
    // above.
    if (!result.isValid() && textValue.size() == 10)
        result = QDate::fromString(textValue, Qt::ISODate).startOfDay();
    return result;
}

QDate date(const QVariantHash &row, const QString &column)
{
    const QVariant value = row.value(column);
    if (value.metaType() == QMetaType::fromType<QDate>())
        return value.toDate();
    if (value.metaType() == QMetaType::fromType<QDateTime>())
        return value.toDateTime().date();
    if (value.metaType() != QMetaType::fromType<QString>() &&
        value.metaType() != QMetaType::fromType<QByteArray>())
        return QDate();
    // The first ten characters are the date, so the text of a full date-time is accepted and its
    // time part dropped.
    return QDate::fromString(value.toString().trimmed().left(10), Qt::ISODate);
}

QTime time(const QVariantHash &row, const QString &column)
{
    const QVariant value = row.value(column);
    if (value.metaType() == QMetaType::fromType<QTime>())
        return value.toTime();
    if (value.metaType() == QMetaType::fromType<QDateTime>())
        return value.toDateTime().time();
    if (value.metaType() != QMetaType::fromType<QString>() &&
        value.metaType() != QMetaType::fromType<QByteArray>())
        return QTime();
    return QTime::fromString(value.toString().trimmed(), Qt::ISODateWithMs);
}

QByteArray bytes(const QVariantHash &row, const QString &column)
{
    const QVariant value = row.value(column);
    if (isEmptyValue(value))
        return QByteArray();
    if (value.metaType() == QMetaType::fromType<QByteArray>())
        return value.toByteArray();
    if (value.metaType() == QMetaType::fromType<QString>()) {
        // PostgreSQL's text form of bytea.
        const QString textValue = value.toString();
        // The two characters of the prefix are skipped and the rest is decoded as hex: \x4142
        // gives the two bytes "AB". Text without the prefix is kept as its UTF-8 bytes.
        if (textValue.startsWith(QLatin1String("\\x")))
            return QByteArray::fromHex(textValue.mid(2).toLatin1());
        return textValue.toUtf8();
    }
    return QByteArray();
}

// Accepts an object in any of the forms below or as JSON text. Broken text and JSON that is not an
// object, such as an array, both give an empty object.
QJsonObject jsonObject(const QVariantHash &row, const QString &column)
{
    const QVariant value = row.value(column);
    if (isEmptyValue(value))
        return QJsonObject();
    const QMetaType type = value.metaType();
    if (type == QMetaType::fromType<QJsonObject>())
        return value.toJsonObject();
    if (type == QMetaType::fromType<QVariantMap>())
        return QJsonObject::fromVariantMap(value.toMap());
    if (type == QMetaType::fromType<QVariantHash>())
        return QJsonObject::fromVariantHash(value.toHash());
    if (type == QMetaType::fromType<QJsonValue>())
        return value.toJsonValue().toObject();
    if (type == QMetaType::fromType<QByteArray>() || type == QMetaType::fromType<QString>()) {
        const QByteArray data = type == QMetaType::fromType<QByteArray>()
                                    ? value.toByteArray()
                                    : value.toString().toUtf8();
        return QJsonDocument::fromJson(data).object();
    }
    return QJsonObject();
}

// Brings each accepted form to a list of variants first and then converts the items in one place.
// Order and duplicates are kept; items that are no UUID are dropped without notice.
QList<QUuid> uuidList(const QVariantHash &row, const QString &column)
{
    const QVariant value = row.value(column);
    if (isEmptyValue(value))
        return {};
    QVariantList items;
    const QMetaType type = value.metaType();
    if (type == QMetaType::fromType<QString>() || type == QMetaType::fromType<QByteArray>()) {
        const QString textValue = value.toString().trimmed();
        if (textValue.startsWith(QLatin1Char('['))) {
            items = QJsonDocument::fromJson(textValue.toUtf8()).array().toVariantList();
        } else {
            const QStringList parts = kr::variantops::parseStringToArray(textValue);
            for (const QString &part : parts)
                items.append(part);
        }
    } else if (type == QMetaType::fromType<QJsonArray>()) {
        items = value.toJsonArray().toVariantList();
    } else if (type == QMetaType::fromType<QList<QUuid>>()) {
        for (const QUuid &id : value.value<QList<QUuid>>())
            items.append(id);
    } else if (value.canConvert<QVariantList>()) {
        items = value.toList();
    } else {
        // A single value, such as one QUuid, is treated as a list of one.
        items.append(value);
    }
    QList<QUuid> result;
    result.reserve(items.size());
    for (const QVariant &item : std::as_const(items)) {
        // A QJsonValue is unwrapped first, because uuidFromVariant() does not know that type and
        // the item would be dropped.
        const QUuid id = uuidFromVariant(item.metaType() == QMetaType::fromType<QJsonValue>()
                                             ? item.toJsonValue().toVariant()
                                             : item);
        if (!id.isNull())
            result.append(id);
    }
    return result;
}

QSet<QUuid> uuidSet(const QVariantHash &row, const QString &column)
{
    const QList<QUuid> list = uuidList(row, column);
    if (list.isEmpty())
        return {}; // no table allocated for an empty set: most rows have none
    return QSet<QUuid>(list.cbegin(), list.cend());
}

// Returns 0 when there is no usable stamp, and the cache then builds the record anew. The marker
// bits keep a real stamp from being 0, and bit 62 is never set in a stamp made from text, so the
// two forms never compare equal.
qint64 modStamp(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDateTime>()) {
        const QDateTime time = value.toDateTime();
        return time.isValid() ? time.toMSecsSinceEpoch() | (qint64(1) << 62) : 0;
    }
    if (value.metaType() != QMetaType::fromType<QString>())
        return 0;
    // The fields of a stamp have fixed widths, so its digits name it.
    const QString text = value.toString();
    qint64 stamp = 0;
    int digits = 0;
    for (const QChar c : text) {
        if (!c.isDigit())
            continue;
        // Eighteen digits stay below 10^18, which is less than 2^60, so the sum cannot overflow or
        // reach the marker bit 61. A date and time with milliseconds has 17 digits and fits; with
        // microseconds it has 20 and counts as no stamp.
        if (++digits > 18)
            return 0;
        stamp = stamp * 10 + c.digitValue();
    }
    return digits == 0 ? 0 : stamp | (qint64(1) << 61);
}

QVariant fromUuid(const QUuid &value)
{
    return value.isNull() ? QVariant() : QVariant(value);
}

QVariant fromText(const QString &value)
{
    return value.isNull() ? QVariant() : QVariant(value);
}

QVariant fromDate(const QDate &value)
{
    return value.isValid() ? QVariant(value) : QVariant();
}

QVariant fromDateTime(const QDateTime &value)
{
    return value.isValid() ? QVariant(value) : QVariant();
}

// Midnight is a valid QTime and is kept; only an invalid time becomes NULL.
QVariant fromTime(const QTime &value)
{
    return value.isValid() ? QVariant(value) : QVariant();
}

QVariant fromBytes(const QByteArray &value)
{
    return value.isNull() ? QVariant() : QVariant(value);
}

// Gives compact JSON text, which jsonObject() reads back. An empty object is written as NULL, so
// the two are not distinguished after a round trip.
QVariant fromJsonObject(const QJsonObject &value)
{
    if (value.isEmpty())
        return QVariant();
    return QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact));
}

// An empty list is written as NULL, which uuidList() reads as an empty list again.
QVariant fromUuidList(const QList<QUuid> &value)
{
    if (value.isEmpty())
        return QVariant();
    return kr::variantops::uuidListToVariantList(value);
}

QVariant fromUuidSet(const QSet<QUuid> &value)
{
    QList<QUuid> list(value.cbegin(), value.cend());
    // A stable order, so that an unchanged set gives an unchanged row.
    std::sort(list.begin(), list.end(),
              [](const QUuid &a, const QUuid &b) { return a.toString() < b.toString(); });
    return fromUuidList(list);
}

} // namespace TarnRowValues

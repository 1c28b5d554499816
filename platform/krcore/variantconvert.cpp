// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Conversions of stored values to field values, arrays and value comparison.
#include "variantlinktype_p.h"
#include "variantops.h"
#include "variantsequence_p.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSequentialIterable>
#include <QTime>

#include <cmath>
#include <limits>

namespace kr::variantops {

// Converts stored values to the type a field expects and compares values of differing types.
// castVariant picks a helper by FieldType; for arrays it hands over to variantToArray, which
// splits text with parseStringToArray and calls castVariant back for the items with isArray off,
// so the recursion ends. variantEqually brings its two sides together with the same casts through
// comparable. The scalar helpers for numbers, dates, times, booleans and ids report unconvertible
// input as an invalid QVariant, not as zero or false. The one state kept between calls is the
// per-thread cache in parseDateTime.
static QVariant toBoolValue(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::Bool)
        return value;
    const QString text = value.toString().trimmed().toLower();
    static const QStringList yes = {QStringLiteral("true"), QStringLiteral("t"),
                                    QStringLiteral("1"),    QStringLiteral("yes"),
                                    QStringLiteral("y"),    QStringLiteral("on")};
    static const QStringList no = {QStringLiteral("false"), QStringLiteral("f"),
                                   QStringLiteral("0"),     QStringLiteral("no"),
                                   QStringLiteral("n"),     QStringLiteral("off")};
    if (yes.contains(text))
        return true;
    if (no.contains(text))
        return false;
    // Other numbers count by being non-zero: "2" is true and "0.00" is false. Text such as "maybe"
    // gives an invalid QVariant, so an unknown value does not pass for false.
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (ok)
        return number != 0.0;
    return QVariant();
}

static QDateTime parseDateTimeText(const QString &raw);

// Rows read back carry the same few stamps over and over (a row's change time next to its
// entry and event times), and each local-time conversion checks the time-zone file: the last
// texts of the thread are kept with their values.
static QDateTime parseDateTime(const QString &raw)
{
    constexpr int kept = 8;
    struct Recent
    {
        QString texts[kept];
        QDateTime values[kept];
        int next = 0; // the slot taken by the next new text
    };
    // One cache per thread, so no lock is needed.
    thread_local Recent recent;
    // Unused slots hold empty texts, so an empty input would match one of them; it goes past the
    // cache instead.
    if (raw.isEmpty())
        return parseDateTimeText(raw);
    for (int i = 0; i < kept; ++i) {
        if (recent.texts[i] == raw)
            return recent.values[i];
    }
    // Slots are reused in a ring: after slot 7 comes slot 0, so the ninth distinct text replaces
    // the first, however recently that one was read. Failed parses are kept as well, which spares
    // parsing the same bad text again.
    const int slot = recent.next;
    recent.next = (slot + 1) % kept;
    recent.values[slot] = parseDateTimeText(raw);
    recent.texts[slot] = raw;
    return recent.values[slot];
}

static QDateTime parseDateTimeText(const QString &raw)
{
    QString text = raw.trimmed();
    // A database stamp has a space after its ten-character date. The T gives the ISO form and is
    // also what the offset test below looks for.
    if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    // PostgreSQL writes short offsets ("+03"): make them ISO.
    if (text.size() > 3) {
        // "2024-05-01T10:00:00+03" has its sign third from the end and becomes
        // "2024-05-01T10:00:00+03:00". A bare "2024-05-01" also has a minus there with a digit
        // before it; requiring the T keeps it from turning into "2024-05-01:00".
        const QChar sign = text.at(text.size() - 3);
        if ((sign == QLatin1Char('+') || sign == QLatin1Char('-')) &&
            text.indexOf(QLatin1Char('T')) > 0 && text.at(text.size() - 4).isDigit())
            text += QLatin1String(":00");
    }
    QDateTime result = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!result.isValid())
        result = QDateTime::fromString(text, QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    if (!result.isValid()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        // startOfDay gives the first moment of the date, which is not 00:00 where a clock change
        // skips midnight.
        if (date.isValid())
            result = date.startOfDay();
    }
    // Text with an offset is brought to local time, so 10:00+03 read at UTC+1 becomes 08:00. Text
    // without an offset is already taken as local and keeps its clock time.
    if (result.isValid() && result.timeSpec() != Qt::LocalTime)
        result = result.toLocalTime();
    return result;
}

static QVariant toDateTimeValue(const QVariant &value)
{
    switch (value.metaType().id()) {
    // A QDateTime passes through with its own time specification; only parsed text is converted to
    // local time.
    case QMetaType::QDateTime:
        return value;
    case QMetaType::QDate:
        return value.toDate().startOfDay();
    default: {
        const QDateTime result = parseDateTime(value.toString());
        return result.isValid() ? QVariant(result) : QVariant();
    }
    }
}

static QVariant toDateValue(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QDate:
        return value;
    case QMetaType::QDateTime:
        return value.toDateTime().date();
    default: {
        const QString text = value.toString().trimmed();
        // Just the first ten characters are read, so a time part is ignored and an offset cannot
        // shift the day: "2024-05-01T00:30:00+03" gives 1 May in any time zone.
        QDate date = QDate::fromString(text.left(10), Qt::ISODate);
        if (!date.isValid())
            date = QDate::fromString(text.left(10), QStringLiteral("dd.MM.yyyy"));
        return date.isValid() ? QVariant(date) : QVariant();
    }
    }
}

static QVariant toTimeValue(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QTime:
        return value;
    case QMetaType::QDateTime:
        return value.toDateTime().time();
    default: {
        QString text = value.toString().trimmed();
        // Drops a leading date: "2024-05-01 10:20:30" leaves "10:20:30". The separator test
        // protects a long plain time such as "10:20:30.123", whose character at index 10 is a
        // digit.
        if (text.size() > 10 &&
            (text.at(10) == QLatin1Char('T') || text.at(10) == QLatin1Char(' ')))
            text = text.mid(11);
        QTime time = QTime::fromString(text, Qt::ISODateWithMs);
        if (!time.isValid())
            time = QTime::fromString(text, Qt::ISODate);
        return time.isValid() ? QVariant(time) : QVariant();
    }
    }
}

static QVariant toUuidValue(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QUuid)
        return value;
    // Sixteen bytes are taken as the binary form of an id; a byte array of another size is read as
    // text below.
    if (value.metaType().id() == QMetaType::QByteArray && value.toByteArray().size() == 16)
        return QVariant::fromValue(QUuid::fromRfc4122(value.toByteArray()));
    // fromString returns a null QUuid for unreadable text, so a null id spelled out in text also
    // ends as an invalid QVariant.
    const QUuid id = QUuid::fromString(value.toString().trimmed());
    return id.isNull() ? QVariant() : QVariant::fromValue(id);
}

static QVariant toByteArrayValue(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QByteArray)
        return value;
    const QString text = value.toString();
    // PostgreSQL writes bytea in hex after this prefix: "\x4142" gives the two bytes "AB". Other
    // text is stored as its UTF-8 bytes.
    if (text.startsWith(QLatin1String("\\x")))
        return QByteArray::fromHex(text.mid(2).toLatin1());
    return text.toUtf8();
}

// The converter reports success through ok, since its return value alone cannot tell "abc" from
// "0"; a failure becomes an invalid QVariant.
template <typename Number, typename Convert>
static QVariant toNumber(const QVariant &value, Convert convert)
{
    bool ok = false;
    const Number number = convert(value, &ok);
    return ok ? QVariant::fromValue(number) : QVariant();
}

QVariant castVariant(const QVariant &rawValue, kr::FieldType type, bool isArray,
                     const QString &linkClass, const QString &linkClassField)
{
    // Unwrapped first because the null test and the type tests below need the value inside, not
    // the QJsonValue around it.
    const QVariant value = rawValue.metaType().id() == QMetaType::QJsonValue
                               ? rawValue.toJsonValue().toVariant()
                               : rawValue;
    if (isArray)
        return variantToArray(value, type, linkClass, linkClassField);
    if (isNullValue(value))
        return QVariant();
    switch (type) {
    case FieldTypeString:
        return value.toString();
    case FieldTypeInteger:
        return toNumber<int>(value, [](const QVariant &v, bool *ok) {
            // "7.0" from a numeric column is still the integer 7.
            const double d = v.toDouble(ok);
            // The value must be whole and within int's range before int(d), as converting a double
            // outside it is undefined. "7.5" goes on to toInt, which rejects the text, so the
            // result is invalid.
            if (*ok && d == std::floor(d) && d >= std::numeric_limits<int>::min() &&
                d <= std::numeric_limits<int>::max())
                return int(d);
            return v.toInt(ok);
        });
    case FieldTypeSmallInt:
        return toNumber<int>(value, [](const QVariant &v, bool *ok) { return v.toInt(ok); });
    case FieldTypeBigInt:
        return toNumber<qlonglong>(value,
                                   [](const QVariant &v, bool *ok) { return v.toLongLong(ok); });
    case FieldTypeDouble:
    case FieldTypeFloat:
        return toNumber<double>(value, [](const QVariant &v, bool *ok) { return v.toDouble(ok); });
    case FieldTypeBoolean:
        return toBoolValue(value);
    case FieldTypeDate:
        return toDateValue(value);
    case FieldTypeDateTime:
        return toDateTimeValue(value);
    case FieldTypeTime:
        return toTimeValue(value);
    case FieldTypeUuid:
        return toUuidValue(value);
    case FieldTypeByteArray:
        return toByteArrayValue(value);
    case FieldTypeLink: {
        // A link holds the key of its target, so the value is cast to that key's type.
        // FieldTypeLink is excluded because the call would land in this same case again, and
        // FieldTypeNone because it names no type to cast to.
        const FieldType target = linkTargetType(linkClass, linkClassField);
        if (target != FieldTypeLink && target != FieldTypeNone)
            return castVariant(value, target, false, QString(), QString());
        // With no usable target type the value is tried as a UUID and otherwise kept as it came,
        // so the link "42" stays "42".
        const QVariant id = toUuidValue(value);
        return id.isNull() ? value : id;
    }
    case FieldTypeJson:
        // Text that does not parse as a JSON document is kept unchanged: {"a":1} becomes a map,
        // while hello stays a string.
        if (value.metaType().id() == QMetaType::QString) {
            const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
            return document.isNull() ? value : document.toVariant();
        }
        return value;
    default:
        return value;
    }
}

// Splits a PostgreSQL array literal: {1,NULL,"a,b"} gives 1, a null QString and a,b. A null
// QString stands for SQL NULL and differs from an empty element; variantToArray relies on this
// through isNull(). Null input and {} both give an empty list.
QStringList parseStringToArray(const QVariant &value)
{
    QStringList result;
    if (isNullValue(value))
        return result;
    if (isSequence(value)) {
        const QVariantList items = sequenceItems(value);
        for (const QVariant &item : items)
            result.append(isNullValue(item) ? QString() : item.toString());
        return result;
    }
    const QString text = value.toString().trimmed();
    // Text without the braces is one element, not an error: abc gives a list holding abc.
    if (text.size() < 2 || !text.startsWith(QLatin1Char('{')) || !text.endsWith(QLatin1Char('}')))
        return text.isEmpty() ? result : QStringList{text};
    // Index of the closing brace; the scans below stop before it, so it does not end up in an
    // item.
    const qsizetype end = text.size() - 1;
    qsizetype i = 1;
    if (i == end)
        return result;
    for (;;) {
        QString item;
        bool quoted = false;
        int depth = 0;
        while (i < end && text.at(i).isSpace())
            ++i;
        if (i < end && text.at(i) == QLatin1Char('"')) {
            quoted = true;
            ++i;
            while (i < end && text.at(i) != QLatin1Char('"')) {
                // The backslash is skipped and the next character taken as it is. An escaped quote
                // is thus appended before the loop condition can see it as the end: "a\"b" gives
                // a"b.
                if (text.at(i) == QLatin1Char('\\') && i + 1 < end)
                    ++i;
                item.append(text.at(i++));
            }
            ++i; // closing quote
            // Moves to the separator, dropping whatever stands between the closing quote and the
            // comma.
            while (i < end && text.at(i) != QLatin1Char(','))
                ++i;
        } else {
            // The depth count keeps the commas of nested arrays inside their item: {{1,2},{3,4}}
            // gives the two items {1,2} and {3,4}.
            while (i < end && (depth > 0 || text.at(i) != QLatin1Char(','))) {
                const QChar c = text.at(i);
                if (c == QLatin1Char('{'))
                    ++depth;
                else if (c == QLatin1Char('}'))
                    --depth;
                if (c == QLatin1Char('\\') && i + 1 < end)
                    ++i;
                item.append(text.at(i++));
            }
            item = item.trimmed();
        }
        // Unquoted NULL in any letter case is the SQL null, whereas "NULL" in quotes is a
        // four-letter text. An item to which nothing was appended is a null QString as well, so it
        // is exchanged for a non-null one to keep the two apart.
        if (!quoted && item.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0)
            result.append(QString());
        else
            result.append(item.isNull() ? QString(QLatin1String("")) : item);
        // Tested after the item is added, so {a,} yields a second, empty item. An unclosed quote
        // leaves i one past end, hence the comparison with >= and not ==.
        if (i >= end)
            break;
        ++i; // comma
    }
    return result;
}

QVariant variantToArray(const QVariant &value, kr::FieldType type, const QString &linkClass,
                        const QString &linkClassField)
{
    if (isNullValue(value))
        return QVariant();
    QVariantList items;
    if (isSequence(value)) {
        items = sequenceItems(value);
    } else {
        const QStringList texts = parseStringToArray(value);
        for (const QString &text : texts)
            items.append(text.isNull() ? QVariant() : QVariant(text));
    }
    QVariantList result;
    result.reserve(items.size());
    // An item that cannot be cast stays in place as an invalid QVariant, so positions and size are
    // kept: {1,x,3} as integers gives 1, invalid, 3. FieldTypeNone skips the cast, which
    // variantEqually uses to get the bare items.
    for (const QVariant &item : items)
        result.append(type == FieldTypeNone
                          ? item
                          : castVariant(item, type, false, linkClass, linkClassField));
    return result;
}

// Wider than isNullValue: an empty string and an empty sequence count too, but 0 and false do not.
static bool isEmptyValue(const QVariant &value)
{
    if (isNullValue(value))
        return true;
    if (value.metaType().id() == QMetaType::QString)
        return value.toString().isEmpty();
    if (isSequence(value))
        return sequenceItems(value).isEmpty();
    return false;
}

static bool isNumeric(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// A common comparable form of a scalar: the value cast to the type of the other side.
static QVariant comparable(const QVariant &value, const QVariant &other)
{
    switch (other.metaType().id()) {
    case QMetaType::QUuid:
        return castVariant(value, FieldTypeUuid);
    case QMetaType::QDateTime:
        return castVariant(value, FieldTypeDateTime);
    case QMetaType::QDate:
        return castVariant(value, FieldTypeDate);
    case QMetaType::QTime:
        return castVariant(value, FieldTypeTime);
    case QMetaType::Bool:
        return castVariant(value, FieldTypeBoolean);
    default:
        if (isNumeric(other))
            return castVariant(value, FieldTypeDouble);
        return value;
    }
}

bool variantEqually(const QVariant &a, const QVariant &b, bool strictType, bool nullEqualsEmpty)
{
    const bool aNull = nullEqualsEmpty ? isEmptyValue(a) : isNullValue(a);
    const bool bNull = nullEqualsEmpty ? isEmptyValue(b) : isNullValue(b);
    // A missing value equals only another missing one. With nullEqualsEmpty, null therefore equals
    // both an empty string and an empty list.
    if (aNull || bNull)
        return aNull == bNull;
    // Strict comparison needs the same type as well, so an int 1 and a qlonglong 1 differ. The
    // item comparison below can pass false because strict calls have already returned.
    if (strictType)
        return a.metaType() == b.metaType() && a == b;
    // Text facing a sequence is parsed as an array, so "{1,2}" equals the list 1, 2: each "1"
    // meets its number in the recursive call. Order counts, and {2,1} does not match.
    if (isSequence(a) || isSequence(b)) {
        const QVariantList left =
            isSequence(a) ? sequenceItems(a) : variantToArray(a, FieldTypeNone).toList();
        const QVariantList right =
            isSequence(b) ? sequenceItems(b) : variantToArray(b, FieldTypeNone).toList();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (!variantEqually(left.at(i), right.at(i), false, nullEqualsEmpty))
                return false;
        }
        return true;
    }
    // qFuzzyCompare is not usable when one side is 0.0; adding 1.0 to both moves them off zero. So
    // 0 and 1e-13 count as equal, while 0 and 1 do not.
    if (isNumeric(a) && isNumeric(b))
        return qFuzzyCompare(1.0 + a.toDouble(), 1.0 + b.toDouble());
    // Both directions are needed because text leaves its partner as it is. For a QUuid and its
    // text, left stays a QUuid and right is parsed into one; for 5 and "5.0", right becomes the
    // double 5.
    const QVariant left = comparable(a, b);
    const QVariant right = comparable(b, a);
    if (isNumeric(left) && isNumeric(right))
        return qFuzzyCompare(1.0 + left.toDouble(), 1.0 + right.toDouble());
    // Two failed casts, as for a QUuid against a QDate, are both invalid and share a type. The
    // isValid() test keeps them from counting as equal and leaves the decision to the texts below.
    if (left.metaType() == right.metaType() && left.isValid())
        return left == right;
    return a.toString() == b.toString();
}

} // namespace kr::variantops

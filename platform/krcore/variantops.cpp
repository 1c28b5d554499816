// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "variantops.h"
#include "variantsequence_p.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QSequentialIterable>
#include <QTime>

#include <cmath>

namespace kr::variantops {

namespace {

constexpr char dateFormat[] = "yyyy-MM-dd";
constexpr char timeFormat[] = "HH:mm:ss.zzz";
// The text carries no zone or offset, so a value has to be brought to local time before it is
// formatted with this.
constexpr char dateTimeFormat[] = "yyyy-MM-ddTHH:mm:ss.zzz";

} // namespace

// JSON values are unwrapped so that they render as what they carry.
static QVariant unwrapped(const QVariant &value)
{
    // Callers do this first because the checks after it go by type id: a list held in a QJsonValue
    // has the id of QJsonValue and would not be taken for a list.
    if (value.metaType().id() == QMetaType::QJsonValue)
        return value.toJsonValue().toVariant();
    return value;
}

// Null also covers the values that read as null in Qt 5: a null text or byte array, an invalid
// date or time and the null uuid.
bool isNullValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return true;
    // The contained value is asked as well, because the variant can be non-null while its content
    // is null. An empty text that is not null, such as QString(""), remains a value and is written
    // as ''.
    switch (value.metaType().id()) {
    case QMetaType::Nullptr:
        return true;
    case QMetaType::QString:
        return value.toString().isNull();
    case QMetaType::QByteArray:
        return value.toByteArray().isNull();
    case QMetaType::QDate:
        return !value.toDate().isValid();
    case QMetaType::QTime:
        return !value.toTime().isValid();
    case QMetaType::QDateTime:
        return !value.toDateTime().isValid();
    case QMetaType::QUuid:
        return value.toUuid().isNull();
    default:
        return false;
    }
}

bool isSequence(const QVariant &value)
{
    const int id = value.metaType().id();
    // Texts and byte arrays hold characters and maps hold pairs, so they are ruled out before the
    // general container test and go to the scalar path as one value.
    if (id == QMetaType::QString || id == QMetaType::QByteArray || id == QMetaType::QVariantMap ||
        id == QMetaType::QVariantHash || id == QMetaType::QJsonObject ||
        id == QMetaType::QJsonDocument)
        return false;
    if (id == QMetaType::QStringList || id == QMetaType::QVariantList ||
        id == QMetaType::QJsonArray)
        return true;
    return QMetaType::canView(value.metaType(), QMetaType::fromType<QSequentialIterable>());
}

QVariantList sequenceItems(const QVariant &value)
{
    // Expects a value that passed isSequence. The items come back as they are, possibly still
    // wrapped in JSON values; arrayText and variantToSql unwrap each one themselves.
    if (value.metaType().id() == QMetaType::QJsonArray)
        return value.toJsonArray().toVariantList();
    QVariantList list;
    const QSequentialIterable iterable = value.value<QSequentialIterable>();
    for (const QVariant &item : iterable)
        list.append(item);
    return list;
}

static QString quoteText(const QString &text, bool postgresForm)
{
    QString escaped = text;
    // Doubling apostrophes serves both databases: O'Neil becomes 'O''Neil'. For PostgreSQL a\b
    // also becomes E'a\\b'; SQLite has no backslash escapes, so there the text keeps its single
    // backslash.
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    // The E'' form reads backslashes the same way whatever standard_conforming_strings says.
    if (postgresForm && escaped.contains(QLatin1Char('\\'))) {
        escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        return QLatin1String("E'") + escaped + QLatin1Char('\'');
    }
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

static QString doubleText(double number)
{
    // The shortest digits that read back as the same double: 0.1 stays "0.1" and 2.0 becomes "2".
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

// Text of a scalar value as it stands inside quotes (or bare, for numbers).
struct ScalarText
{
    QString text;
    // False for booleans and finite numbers, whose text is a complete literal without apostrophes.
    bool quoted = true;
    // Type name put after "::" when casts are wanted; null means that no cast is added. It points
    // at string literals, so nothing has to be freed.
    const char *cast = nullptr;
};

static QString jsonText(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QJsonObject:
        return QString::fromUtf8(
            QJsonDocument(value.toJsonObject()).toJson(QJsonDocument::Compact));
    case QMetaType::QJsonDocument:
        return QString::fromUtf8(value.toJsonDocument().toJson(QJsonDocument::Compact));
    // Reached for QVariantMap and QVariantHash, both of which go through toMap().
    default:
        return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(value.toMap()))
                                     .toJson(QJsonDocument::Compact));
    }
}

// A batch of rows carries the same few stamps over and over (a row's entry, change and event
// times), and formatting one costs more than the rest of the row: the last local texts of the
// thread are kept by their local date and time, which alone make the text.
static QString localDateTimeText(const QDateTime &value)
{
    // A value in another zone or in UTC bypasses the kept texts: its own date and time differ from
    // the local ones that make the text, so they cannot serve as the key.
    if (value.timeSpec() != Qt::LocalTime)
        return value.toLocalTime().toString(QLatin1String(dateTimeFormat));
    constexpr int kept = 4;
    struct Recent
    {
        QDate dates[kept];
        QTime times[kept];
        QString texts[kept];
        int next = 0; // the slot taken by the next new stamp
    };
    // One set of slots for each thread, so no lock is needed.
    thread_local Recent recent;
    const QDate date = value.date();
    const QTime time = value.time();
    for (int i = 0; i < kept; ++i) {
        // A null text marks a slot that has not been filled yet.
        if (!recent.texts[i].isNull() && recent.dates[i] == date && recent.times[i] == time)
            return recent.texts[i];
    }
    const int slot = recent.next;
    // Slots are filled in the order 0, 1, 2, 3, 0, so the longest-kept stamp is replaced. A hit
    // does not change this order.
    recent.next = (slot + 1) % kept;
    recent.dates[slot] = date;
    recent.times[slot] = time;
    recent.texts[slot] = value.toString(QLatin1String(dateTimeFormat));
    return recent.texts[slot];
}

static ScalarText scalarText(const QVariant &value, bool postgresForm)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        // PostgreSQL does not take a bare 1 as a boolean value, while SQLite stores booleans as
        // integers.
        if (postgresForm)
            return {value.toBool() ? QStringLiteral("true") : QStringLiteral("false"), false,
                    nullptr};
        return {value.toBool() ? QStringLiteral("1") : QStringLiteral("0"), false, nullptr};
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return {value.toString(), false, nullptr};
    case QMetaType::Char:
        // Written as a number like the other integer types, so 'A' gives 65 and not the letter.
        return {QString::number(value.toInt()), false, nullptr};
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // NaN and the infinities have no bare numeric literal, so they are written as quoted words
        // with a float8 cast.
        if (std::isnan(number))
            return {QStringLiteral("NaN"), true, "float8"};
        if (std::isinf(number))
            return {number > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity"), true,
                    "float8"};
        return {doubleText(number), false, nullptr};
    }
    case QMetaType::QUuid:
        return {value.toUuid().toString(QUuid::WithoutBraces), true, "uuid"};
    case QMetaType::QDate:
        return {value.toDate().toString(QLatin1String(dateFormat)), true, "date"};
    case QMetaType::QTime:
        return {value.toTime().toString(QLatin1String(timeFormat)), true, "time"};
    case QMetaType::QDateTime:
        return {localDateTimeText(value.toDateTime()), true, "timestamp"};
    case QMetaType::QByteArray:
        // The hex input form of PostgreSQL: bytes 01 FF give \x01ff, which quoteText turns into
        // E'\\x01ff'. The SQLite paths handle byte arrays before they call this function.
        return {QLatin1String("\\x") + QString::fromLatin1(value.toByteArray().toHex()), true,
                "bytea"};
    case QMetaType::QJsonObject:
    case QMetaType::QJsonDocument:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return {jsonText(value), true, "jsonb"};
    default:
        return {value.toString(), true, nullptr};
    }
}

static bool needsArrayQuotes(const QString &text)
{
    // Without quotes an empty text would leave no element, and the text "NULL" would be read as a
    // null. arrayText writes real nulls bare, so the quotes are what tells the two apart.
    if (text.isEmpty() || text.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0)
        return true;
    for (const QChar c : text) {
        if (c == QLatin1Char('{') || c == QLatin1Char('}') || c == QLatin1Char(',') ||
            c == QLatin1Char('"') || c == QLatin1Char('\\') || c.isSpace())
            return true;
    }
    return false;
}

// The inner text of an array "{...}", in the array text format both databases read.
static QString arrayText(const QVariantList &list, bool postgresForm)
{
    QStringList items;
    items.reserve(list.size());
    for (const QVariant &raw : list) {
        const QVariant item = unwrapped(raw);
        if (isNullValue(item)) {
            items.append(QStringLiteral("NULL"));
            continue;
        }
        if (isSequence(item)) {
            // The inner array goes in without quotes so that its braces stay structure:
            // [[1,2],[3]] gives {{1,2},{3}}.
            items.append(arrayText(sequenceItems(item), postgresForm));
            continue;
        }
        // For SQLite the bytes go in as plain hex, without the \x mark.
        QString text = item.metaType().id() == QMetaType::QByteArray && !postgresForm
                           ? QString::fromLatin1(item.toByteArray().toHex())
                           : scalarText(item, postgresForm).text;
        if (needsArrayQuotes(text)) {
            // Backslashes go first; in the other order the ones added before the quotes would be
            // doubled too. The text a"b\c becomes "a\"b\\c".
            text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
            text.replace(QLatin1Char('"'), QLatin1String("\\\""));
            text = QLatin1Char('"') + text + QLatin1Char('"');
        }
        items.append(text);
    }
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

static QString arrayLiteral(const QVariantList &list, bool postgresForm, const QString &arrayOpen,
                            const QString &arrayClose)
{
    // The array marks bring their own braces ("'{" and "}'"): strip ours.
    QString inner = arrayText(list, postgresForm);
    inner = inner.mid(1, inner.size() - 2);
    const bool inString = arrayOpen.startsWith(QLatin1Char('\''));
    const bool hasBraces = arrayOpen.endsWith(QLatin1Char('{'));
    // Open marks that end in a brace already supply it. For others it is put back, so for the list
    // 1, 2 both "'{" with "}'" and "'" with "'" give '{1,2}'.
    if (!hasBraces)
        inner = QLatin1Char('{') + inner + QLatin1Char('}');
    if (!inString)
        return arrayOpen + inner + arrayClose;
    inner.replace(QLatin1Char('\''), QLatin1String("''"));
    // This is a second level of escaping on top of the one in arrayText. The item a\b is "a\\b" in
    // the array text and has four backslashes in the E'' literal; PostgreSQL undoes the string
    // level first, then the array level.
    if (postgresForm && inner.contains(QLatin1Char('\\'))) {
        inner.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        return QLatin1Char('E') + arrayOpen + inner + arrayClose;
    }
    return arrayOpen + inner + arrayClose;
}

QString variantToSql(const QVariant &rawValue, const QString &nullText, bool postgresForm,
                     const QString &arrayOpen, const QString &arrayClose, bool withCast)
{
    const QVariant value = unwrapped(rawValue);
    if (isNullValue(value))
        return nullText;
    if (isSequence(value))
        return arrayLiteral(sequenceItems(value), postgresForm, arrayOpen, arrayClose);
    // A blob literal, needed here because scalarText would give the PostgreSQL hex text.
    if (!postgresForm && value.metaType().id() == QMetaType::QByteArray)
        return QLatin1String("X'") + QString::fromLatin1(value.toByteArray().toHex()) +
               QLatin1Char('\'');
    const ScalarText scalar = scalarText(value, postgresForm);
    QString literal = scalar.quoted ? quoteText(scalar.text, postgresForm) : scalar.text;
    // Nulls and lists have returned by now, so they never get a cast, and plain texts and ordinary
    // numbers have none to add.
    if (withCast && postgresForm && scalar.cast)
        literal += QLatin1String("::") + QLatin1String(scalar.cast);
    return literal;
}

QString variantToSqliteSql(const QVariant &value, const QString &nullText)
{
    return variantToSql(value, nullText, false, QStringLiteral("'{"), QStringLiteral("}'"), false);
}

QVariant variantToSqliteValue(const QVariant &rawValue)
{
    const QVariant value = unwrapped(rawValue);
    if (isNullValue(value))
        return QVariant();
    // The same array text as in the literal, but without apostrophes or their doubling, since a
    // bound value is not parsed as SQL.
    if (isSequence(value))
        return QVariant(arrayText(sequenceItems(value), false));
    if (value.metaType().id() == QMetaType::QByteArray)
        return value;
    const ScalarText scalar = scalarText(value, false);
    if (scalar.quoted)
        return QVariant(scalar.text);
    // An unquoted literal is read by SQLite as an integer when it has no point or exponent.
    bool isInteger = false;
    // A double of 2.0 has the text "2" and is bound as the integer 2, just as the literal would be
    // read. 1e+20, or an unsigned value above the signed 64-bit range, fails here and is bound as
    // a real. Booleans arrive as "1" or "0" and become integers.
    const qlonglong integer = scalar.text.toLongLong(&isInteger);
    if (isInteger)
        return QVariant(integer);
    return QVariant(scalar.text.toDouble());
}

QString variantToSqlForExp(const QVariant &rawValue, const QString &nullText, bool postgresForm)
{
    const QVariant value = unwrapped(rawValue);
    if (isNullValue(value) || !isSequence(value))
        return variantToSql(value, nullText, postgresForm, QStringLiteral("'{"),
                            QStringLiteral("}'"), false);
    // An empty null text would leave "()" behind: inside a list a null is always NULL.
    const QString itemNull = nullText.isEmpty() ? QStringLiteral("NULL") : nullText;
    QStringList items;
    const QVariantList list = sequenceItems(value);
    // A list inside the list becomes an array literal, as only the outer level turns into
    // parentheses: [1,[2,3]] gives (1,'{2,3}').
    for (const QVariant &item : list)
        items.append(variantToSql(item, itemNull, postgresForm, QStringLiteral("'{"),
                                  QStringLiteral("}'"), false));
    // PostgreSQL rejects IN (), while IN (NULL) is valid and matches no row.
    if (items.isEmpty())
        items.append(QStringLiteral("NULL"));
    return QLatin1Char('(') + items.join(QLatin1Char(',')) + QLatin1Char(')');
}

QString quotedIdentStr(const QString &identifier, bool force)
{
    if (!force) {
        // An empty name and one with a leading digit need quotes. So do upper-case letters,
        // because PostgreSQL folds unquoted names to lower case and would look for a different
        // one.
        bool plain = !identifier.isEmpty() && !(identifier.at(0) >= QLatin1Char('0') &&
                                                identifier.at(0) <= QLatin1Char('9'));
        for (const QChar c : identifier) {
            if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                  (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_')))
                plain = false;
        }
        if (plain)
            return identifier;
    }
    QString escaped = identifier;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QVariantList uuidListToVariantList(const QList<QUuid> &list)
{
    QVariantList result;
    result.reserve(list.size());
    for (const QUuid &id : list)
        result.append(QVariant::fromValue(id));
    return result;
}

} // namespace kr::variantops

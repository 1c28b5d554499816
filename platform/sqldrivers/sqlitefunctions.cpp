// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlitefunctions.h"

#include "pgarrayliteral.h"

#include <krcore/variantops.h>

#include <QDateTime>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>

static QString argumentText(sqlite3_value *value)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    return QString::fromUtf8(text, sqlite3_value_bytes(value));
}

static void resultText(sqlite3_context *context, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_result_text(context, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

static bool anyNull(int argc, sqlite3_value **argv)
{
    return std::any_of(argv, argv + argc,
                       [](sqlite3_value *v) { return sqlite3_value_type(v) == SQLITE_NULL; });
}

// Reads an array argument; on failure the statement gets an SQL error naming the function.
static bool arrayArgument(sqlite3_context *context, sqlite3_value *value,
                          PgArrayLiteral::Elements *elements)
{
    QString error;
    if (PgArrayLiteral::parse(argumentText(value), elements, &error))
        return true;
    const QString message =
        QStringLiteral("%1: malformed array literal: %2")
            .arg(QString::fromUtf8(static_cast<const char *>(sqlite3_user_data(context))), error);
    sqlite3_result_error(context, message.toUtf8().constData(), -1);
    return false;
}

// Ids are stored in more than one spelling (braces, letter case); equal ids are equal elements.
static bool sameElement(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    const auto looksLikeUuid = [](const QString &s) { return s.size() == 36 || s.size() == 38; };
    if (!looksLikeUuid(a) || !looksLikeUuid(b))
        return false;
    const QUuid ua = QUuid::fromString(a);
    return !ua.isNull() && ua == QUuid::fromString(b);
}

static bool holds(const PgArrayLiteral::Elements &elements, const std::optional<QString> &value)
{
    if (!value)
        return false; // NULL equals nothing, as in PostgreSQL
    return std::any_of(elements.cbegin(), elements.cend(), [&value](const auto &element) {
        return element && sameElement(*element, *value);
    });
}

static void uuidGenerateV4(sqlite3_context *context, int, sqlite3_value **)
{
    resultText(context, QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// Local time in the form Qt's SQLite driver writes bound date-times, so that defaults and
// values written by the application compare as text.
static void now(sqlite3_context *context, int, sqlite3_value **)
{
    resultText(context, QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
}

// True when the array holds the value. A value that is itself array text (a list of one id,
// as callers pass it) is held when every one of its elements is.
static void arrayContains(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(context);
    PgArrayLiteral::Elements elements;
    if (!arrayArgument(context, argv[0], &elements))
        return;
    const QString value = argumentText(argv[1]);
    bool found = holds(elements, value);
    PgArrayLiteral::Elements wanted;
    if (!found && value.startsWith(u'{') && PgArrayLiteral::parse(value, &wanted)) {
        found = std::all_of(wanted.cbegin(), wanted.cend(),
                            [&elements](const auto &w) { return holds(elements, w); });
    }
    sqlite3_result_int(context, found ? 1 : 0);
}

// True when the two arrays share an element.
static void arrayIntersects(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(context);
    PgArrayLiteral::Elements a;
    PgArrayLiteral::Elements b;
    if (!arrayArgument(context, argv[0], &a) || !arrayArgument(context, argv[1], &b))
        return;
    const bool shared =
        std::any_of(b.cbegin(), b.cend(), [&a](const auto &element) { return holds(a, element); });
    sqlite3_result_int(context, shared ? 1 : 0);
}

template <QString (QString::*fold)() const &>
static void foldCase(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(context);
    resultText(context, (argumentText(argv[0]).*fold)());
}

static void normalizeFioStrings(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(context);
    resultText(context, kr::variantops::normalizeFioString(argumentText(argv[0])));
}

namespace {
struct Function
{
    const char *name;
    int argc;
    bool deterministic;
    void (*call)(sqlite3_context *, int, sqlite3_value **);
};
} // namespace

bool SqliteFunctions::install(sqlite3 *db, QString *error)
{
    static const Function functions[] = {
        {"uuid_generate_v4", 0, false, uuidGenerateV4},
        {"now", 0, false, now},
        {"array_contains", 2, true, arrayContains},
        {"array_intersects", 2, true, arrayIntersects},
        {"upper", 1, true, foldCase<&QString::toUpper>},
        {"lower", 1, true, foldCase<&QString::toLower>},
        {"normalize_fio_strings", 1, true, normalizeFioStrings},
    };
    for (const Function &f : functions) {
        // Innocuous: the functions have no side effects, so views, triggers and column
        // defaults may call them even where the schema is not trusted.
        const int flags =
            SQLITE_UTF8 | SQLITE_INNOCUOUS | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
        const int rc =
            sqlite3_create_function_v2(db, f.name, f.argc, flags, const_cast<char *>(f.name),
                                       f.call, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            if (error) {
                *error = QStringLiteral("cannot add SQL function %1: %2")
                             .arg(QLatin1String(f.name), QString::fromUtf8(sqlite3_errmsg(db)));
            }
            return false;
        }
    }
    return true;
}

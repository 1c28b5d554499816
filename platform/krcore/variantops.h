// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "fieldtype.h"
#include "krcore_export.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

// Value conversions between Qt values and SQL text. Every literal maker quotes and escapes
// what it writes, so a value can never change the statement it is pasted into.
namespace kr::variantops {

// SQL literal of a value. postgresForm selects PostgreSQL (true) or SQLite (false); a list
// becomes an array text "{...}" between arrayOpen and arrayClose (apostrophes inside it are
// doubled when arrayOpen opens a string literal); withCast adds PostgreSQL type casts
// (::uuid, ::timestamp, ...). A null value gives nullText.
KRCORE_EXPORT QString variantToSql(const QVariant &value,
                                   const QString &nullText = QStringLiteral("NULL"),
                                   bool postgresForm = true,
                                   const QString &arrayOpen = QStringLiteral("'{"),
                                   const QString &arrayClose = QStringLiteral("}'"),
                                   bool withCast = false);
// SQLite literal: variantToSql(value, nullText, false, "'{", "}'", false).
KRCORE_EXPORT QString variantToSqliteSql(const QVariant &value,
                                         const QString &nullText = QStringLiteral("NULL"));
// The value to bind to a SQLite statement so that it stores what the literal of
// variantToSqliteSql stores: the same text for dates, uuids, lists and maps, 1/0 for
// booleans, an integer or a real where the literal is an unquoted number, a blob for bytes,
// and an invalid variant (NULL) for every null value.
KRCORE_EXPORT QVariant variantToSqliteValue(const QVariant &value);
// For use inside expressions: a list becomes a parenthesised list of literals that can
// follow IN ("(NULL)" for an empty list); any other value is its literal.
KRCORE_EXPORT QString variantToSqlForExp(const QVariant &value,
                                         const QString &nullText = QStringLiteral("NULL"),
                                         bool postgresForm = true);
// An identifier between double quotes (quotes inside doubled). With force false a plain
// lower-case identifier stays unquoted.
KRCORE_EXPORT QString quotedIdentStr(const QString &identifier, bool force = true);

// A stored value converted to the value of a field of the given type; a list of such values
// when isArray. The link class and field name the target of a link field (type 8). A value
// that cannot be converted gives a null QVariant.
KRCORE_EXPORT QVariant castVariant(const QVariant &value, kr::FieldType type, bool isArray = false,
                                   const QString &linkClass = QString(),
                                   const QString &linkClassField = QString());
// Element texts of an array value: a list, or an array text "{a,"b,c",NULL}" (a NULL element
// gives a null QString). Nested arrays stay as their text.
KRCORE_EXPORT QStringList parseStringToArray(const QVariant &value);
// An array value (list or array text) as a QVariantList of elements cast to the type.
KRCORE_EXPORT QVariant variantToArray(const QVariant &value, kr::FieldType type,
                                      const QString &linkClass = QString(),
                                      const QString &linkClassField = QString());
// Whether two values count as equal. Without strictType numbers compare by value, texts of
// UUIDs, dates and numbers by what they stand for; with nullEqualsEmpty a null value equals
// an empty text or list.
KRCORE_EXPORT bool variantEqually(const QVariant &a, const QVariant &b, bool strictType = false,
                                  bool nullEqualsEmpty = true);
KRCORE_EXPORT QVariantList uuidListToVariantList(const QList<QUuid> &list);

// Human-readable texts.
KRCORE_EXPORT QString fileSizePretty(qint64 bytes);
KRCORE_EXPORT QString timeSecondsPretty(qint64 seconds);
// Normalised form of a person's name or document text for tolerant comparisons: upper case,
// "Ё" as "Е", every character that is not a letter, a digit, '%' or '_' as a blank, blanks
// collapsed and trimmed. The SQL function normalize_fio_strings uses the same algorithm.
KRCORE_EXPORT QString normalizeFioString(const QString &text);
// Each word with its first letter in upper case and the rest in lower case.
KRCORE_EXPORT QString initCap(const QString &text);

template <typename T> QSet<T> variantListToValueSet(const QVariantList &list)
{
    QSet<T> result;
    for (const QVariant &value : list) {
        if (!value.isNull())
            result.insert(value.value<T>());
    }
    return result;
}

} // namespace kr::variantops

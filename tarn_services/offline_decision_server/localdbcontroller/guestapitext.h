// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QVariantHash>

class QSqlRecord;

// Texts shared by the guest API answers and searches.
namespace GuestApiText {

// "Иванов П.С.": the surname, a blank and the initials of name and patronymic, each followed
// by a point; a part of fewer than two characters is taken whole, a null part left out.
QString shortName(const QVariant &surname, const QVariant &name, const QVariant &patromic);

// "/photo/<id>.png"; empty for a null id.
QString photoPath(const QVariant &photoId);
// "/guest_memo_image/<memo id>.jpeg".
QString memoImagePath(const QUuid &memoId);

// A parameter as text: a string as it is, a number in its decimal form (HTTP query values that
// look like numbers arrive as numbers), anything else empty.
QString valueText(const QJsonValue &value);

// A table name for a local (SQLite) or central (PostgreSQL) statement.
QString table(bool local, const char *schema, const char *name);

// The responsible employee's columns of the memo reads, from the client alias r1 and the photo
// alias p1.
QString responsibleColumns();

// The memo with its purpose, building, card, person, document and responsible employee, up to
// the join of the card valid on the day given as the first '?'; withImage adds the stored image
// as "memo_image".
QString memoSelectText(bool local, bool withImage);

// The non-null columns of the record.
QVariantHash rowHash(const QSqlRecord &record);

// One member per non-null column of the record, named as the column, except the skipped ones.
QJsonObject recordObject(const QSqlRecord &record, const QStringList &skipped = {});

// A caller's name or document text as a LIKE pattern that matches the normalised column text
// literally: normalised like normalize_fio_strings, then '%', '_' and '!' escaped for
// "LIKE ? ESCAPE '!'" (a backslash would be taken for a string escape by some drivers).
QString likePattern(const QString &text);

} // namespace GuestApiText

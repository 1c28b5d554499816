// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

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

// One member per non-null column of the record, named as the column, except the skipped ones.
QJsonObject recordObject(const QSqlRecord &record, const QStringList &skipped = {});

// A caller's name or document text as a LIKE pattern that matches the normalised column text
// literally: normalised like normalize_fio_strings, then '%', '_' and '!' escaped for
// "LIKE ? ESCAPE '!'" (a backslash would be taken for a string escape by some drivers).
QString likePattern(const QString &text);

} // namespace GuestApiText

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "templaterows.h"

#include <QHash>
#include <QList>
#include <QString>

// Rows of the country classifier, read from a public source: the countries of ISO 3166 from
// Debian's iso-codes data (names in Russian from its translation catalogue where it has one).
namespace ClassifierRows {

// The messages of a GNU gettext catalogue (.mo): original -> translation. Empty when the file
// cannot be read or is no catalogue.
QHash<QString, QString> gettextCatalogue(const QString &path);

// One "oksm" row per country of iso_3166-1.json: id its numeric code, alfa2, alfa3, name the
// official name and short_name the common name (each translated when the catalogue has it).
// False with the reason when the file cannot be read.
bool countries(const QString &isoJson, const QHash<QString, QString> &translations,
               QList<TemplateRow> *rows, QString *error);

} // namespace ClassifierRows

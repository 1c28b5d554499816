// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "templaterows.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>

// Rows of the address classifiers, read from public sources: the countries of ISO 3166 from
// Debian's iso-codes data (names in Russian from its translation catalogue where it has one),
// the federal districts and regions from a data file of this repository.
namespace ClassifierRows {

// The messages of a GNU gettext catalogue (.mo): original -> translation. Empty when the file
// cannot be read or is no catalogue.
QHash<QString, QString> gettextCatalogue(const QString &path);

// One "oksm" row per country of iso_3166-1.json: id its numeric code, alfa2, alfa3, name the
// official name and short_name the common name (each translated when the catalogue has it).
// False with the reason when the file cannot be read.
bool countries(const QString &isoJson, const QHash<QString, QString> &translations,
               QList<TemplateRow> *rows, QString *error);

// The "okrug" and "region" tables (model entries) and rows of the data file; false with the
// reason when it cannot be read.
bool regions(const QString &dataFile, QJsonArray *tables, QList<TemplateRow> *rows, QString *error);

} // namespace ClassifierRows

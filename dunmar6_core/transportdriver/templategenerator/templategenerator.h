// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

// Where the rows from outside the model come from: Debian's iso-codes (the countries of ISO
// 3166 and their Russian names) and the rights seed script.
struct TemplateSources
{
    QString isoCountries;
    QString isoCatalogue;
    // The seed script of a new database's rights (user.sql): its protected objects stay its own.
    QString rightsSeed;
};

// Builds the template databases of a new local folder from the entity model: empty.db (every
// table of the main file with its seed rows: the protected objects and restored entities of
// the model among them), one file per separately stored schema (fias.db with the countries,
// the federal districts and the subjects of the address register) and logs.db with one
// sample deletion.
class TemplateGenerator
{
public:
    explicit TemplateGenerator(const TemplateSources &sources) : m_sources(sources) {}

    // Writes the templates into outputFolder; false with the reason in *error.
    bool generate(const QString &outputFolder, QString *error);

private:
    TemplateSources m_sources;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

// Builds the template databases of a new local folder from the entity model: empty.db (every
// table of the main file with its seed rows), one file per separately stored schema and logs.db.
class TemplateGenerator
{
public:
    // Writes the templates into outputFolder; false with the reason in *error.
    bool generate(const QString &outputFolder, QString *error);
};

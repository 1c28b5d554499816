// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QString>

namespace kr {

class KoDbStruct;

// The schema files of the configuration: one XML file per entity in "<config path>/schema",
// holding the descriptions of its fields. The model loader applies them over the model file,
// so a change made to the model at run time survives a restart.
class KRCORE_EXPORT XmlEntitiesServiceFunctions
{
public:
    // Larger files are not read.
    static constexpr qint64 maxFileSize = 4 * 1024 * 1024;

    // "<config path>/schema/<entityName>.xml"; empty when the name is no plain file name.
    static QString schemaFileName(const QString &entityName);
    // Writes the fields of the entity as the model holds them now, creating the file's folder.
    // The file is replaced through a temporary file and a rename, and is writable by its owner
    // only. With overwrite false an existing file is left alone; withInheritedFields also writes
    // the fields the entity inherits from its base. False with the reason in *error.
    static bool saveToFile(const QString &entityName, const QString &fileName, bool overwrite,
                           bool withInheritedFields, QString *error = nullptr);
    // Applies a schema file of the entity: each field it describes replaces the entity's
    // description of that field; a field the entity lacks is skipped with a warning. False
    // with the reason, the entity unchanged, when the file cannot be read, is larger than
    // maxFileSize, belongs to another entity or describes a field wrongly.
    static bool loadFromFile(const QString &fileName, KoDbStruct *entity, QString *error);
};

} // namespace kr

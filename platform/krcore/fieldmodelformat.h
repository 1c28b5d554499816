// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "fielddata.h"
#include "krcore_export.h"

#include <QJsonObject>
#include <QString>

namespace kr {

// One field of an entity as the model writes it (the keys of a "fields" entry), read into its
// complete description and written back; the model file and the schema files share it.
class KRCORE_EXPORT FieldModelFormat
{
public:
    // The field of `entityName` described by `entry`; false with the reason in *error.
    static bool read(const QJsonObject &entry, const QString &entityName, FieldData *description,
                     QString *error);
    // Every key of the description, so that read() gives the same field back.
    static QJsonObject write(const FieldData &description);
    // Keys whose values are true or false.
    static bool isFlag(const QString &key);
};

} // namespace kr

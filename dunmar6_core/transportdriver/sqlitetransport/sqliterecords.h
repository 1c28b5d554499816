// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QHash>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

namespace kr {

class DataObject;

// An object as a row of the local driver and back, by the object's entity in the model.
class SqliteRecords
{
public:
    // The object's fields as a row: all of them with their types only when allFields, else the
    // changeable ones with their values, array fields left out into *arrays (entity field ->
    // distinct elements) and the empty change stamps set to now.
    static QSqlRecord fromObject(const kr::DataObject &object, QHash<QString, QStringList> &arrays,
                                 bool allFields);
    // The key field and, when set, obj_name.
    static QSqlRecord keyOf(const kr::DataObject &object);
    // Fills the object from a stored row: dates read back from their text, arrays from "{a,b}".
    static void toObject(const QSqlRecord &record, kr::DataObject *object);
};

} // namespace kr

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqliterecords.h"

#include <krcore/dataobject.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDateTime>
#include <QDebug>
#include <QSqlField>

namespace kr {

// Turns an object into a row for the local driver and a stored row back into an object, with the
// entity description of the object's class telling which fields are arrays or dates. A row with
// values hands its array elements over separately, while a types-only row carries no values at
// all. The two directions agree on time text: change stamps go out as ISO text inside single
// quotes, and reading strips such quotes before parsing. Nothing is kept between calls, so their
// order is free.
QSqlRecord SqliteRecords::fromObject(const kr::DataObject &object,
                                     QHash<QString, QStringList> &arrays, bool allFields)
{
    const QStringList names = allFields ? object.fieldList() : object.modifiableFieldList();
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object.className());
    QSqlRecord record;
    for (const QString &name : names) {
        const QVariant value = object.fieldData(name);
        QSqlField field(name, value.metaType());
        if (allFields) {
            record.append(field);
            continue;
        }
        // Without a description every field is a plain one.
        const kr::ObjectField description = entity ? entity->field(name) : kr::ObjectField();
        if (description.isArray()) {
            // Elements a, b, a become a, b, as the first of equal elements keeps its place. An
            // empty list is still entered, so the caller can tell an emptied array from a field
            // that is no array.
            QStringList elements = kr::variantops::parseStringToArray(value);
            elements.removeDuplicates();
            arrays.insert(description.name(), elements);
            continue;
        }
        field.setValue(value);
        record.append(field);
    }
    const QString stamp =
        QLatin1Char('\'') + QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char('\'');
    // Only a stamp that is already in the row and null is filled, so a class without these fields
    // gets no extra column.
    for (const char *name : {"date_vnes_inf", "date_time_mod"}) {
        if (record.contains(QLatin1String(name)) && record.value(QLatin1String(name)).isNull())
            record.setValue(QLatin1String(name), stamp);
    }
    return record;
}

QSqlRecord SqliteRecords::keyOf(const kr::DataObject &object)
{
    QSqlRecord record;
    // An object without a key field gives an empty row, which a caller must expect before building
    // a condition from it.
    if (object.idField().isEmpty())
        return record;
    QSqlField key(object.idField(), object.idValue().metaType());
    key.setValue(object.idValue());
    record.append(key);
    const QVariant name = object.fieldData(QStringLiteral("obj_name"));
    if (!name.isNull()) {
        QSqlField field(QStringLiteral("obj_name"), name.metaType());
        field.setValue(name);
        record.append(field);
    }
    return record;
}

void SqliteRecords::toObject(const QSqlRecord &record, kr::DataObject *object)
{
    // Names only: rows of users carry password digests.
    QStringList names;
    for (int i = 0; i < record.count(); ++i)
        names.append(record.fieldName(i));
    qDebug().noquote() << "Received record being parsed:\n" << names.join(QLatin1String(", "));
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    if (!entity)
        return;
    QMap<QString, QVariant> values;
    for (const kr::DataNode &node : entity->fieldList(false)) {
        const kr::ObjectField field = node.toObjectField();
        QVariant value = record.value(field.name());
        if (field.type() == kr::FieldTypeDate || field.type() == kr::FieldTypeDateTime) {
            QString text = value.toString();
            // An empty date is left out of the values rather than handed over as an invalid time.
            if (text.isEmpty())
                continue;
            // The size check keeps a lone quote from counting as both the opening and the closing
            // one.
            if (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) &&
                text.endsWith(QLatin1Char('\''))) {
                text = text.mid(1, text.size() - 2);
            }
            value = QDateTime::fromString(text, Qt::ISODate);
        }
        if (field.isArray())
            value = kr::variantops::variantToArray(value, kr::FieldTypeNone, QString(), QString());
        values.insert(field.name(), value);
    }
    object->initObjectData(values);
}

} // namespace kr

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "dataobject.h"
#include "dataconnection.h"
#include "dbstructcollection.h"
#include "variantops.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kr {

// Keeps one record as a map of field values plus a set of names marked as changed, and asks the
// model's description of its class for table, key and field details. The description is looked up
// on each call, so a new class name takes effect at once; where there is none, the methods fall
// back to empty results, "id" or the uncast value. Reading and writing the stored row is left to
// the connection passed in.
DataObject::DataObject(const QString &className) : m_className(className) {}

const KoDbStruct *DataObject::entity() const
{
    return m_className.isEmpty() ? nullptr : DbStructCollection::init(m_className);
}

QString DataObject::schemaName() const
{
    const KoDbStruct *description = entity();
    return description ? description->schemaName() : QString();
}

QString DataObject::tableName() const
{
    const KoDbStruct *description = entity();
    return description ? description->tableName() : QString();
}

QHash<QString, QVariant> DataObject::fieldsData() const
{
    QHash<QString, QVariant> all;
    all.reserve(m_values.size());
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        all.insert(it.key(), it.value());
    return all;
}

QString DataObject::idField() const
{
    const KoDbStruct *description = entity();
    if (description && !description->pKeyField().isEmpty())
        return description->pKeyField();
    return QStringLiteral("id");
}

void DataObject::setFieldData(const QString &name, const QVariant &value, bool markChanged,
                              bool castToType)
{
    QVariant stored = value;
    if (castToType) {
        // The cast needs a description that knows the field; otherwise the value is stored as it
        // came.
        if (const KoDbStruct *description = entity()) {
            const ObjectField field = description->field(name);
            if (!field.isNull())
                stored = variantops::castVariant(value, field.type(), field.isArray(),
                                                 field.linkClass(), field.linkClassField());
        }
    }
    m_values.insert(name, stored);
    // Marks are only added here: storing with markChanged false leaves an earlier mark on the
    // field in place.
    if (markChanged)
        m_changed.insert(name);
}

void DataObject::initObjectData(const QMap<QString, QVariant> &values)
{
    m_values = values;
    m_changed.clear();
}

QStringList DataObject::searchExchangeFieldList() const
{
    const KoDbStruct *description = entity();
    return description ? description->searchExchangeFieldList() : QStringList();
}

QStringList DataObject::modifiableFieldList() const
{
    const KoDbStruct *description = entity();
    if (!description)
        return fieldList();
    QStringList names;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        // A field computed in the view only has no column to write.
        const FieldData field = description->completeFieldDescription(it.key());
        if (!field.isNull() && field.hasOwnColumn())
            names.append(it.key());
    }
    return names;
}

QString DataObject::toString() const
{
    QJsonObject object;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return m_className + QLatin1Char(' ') +
           QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool DataObject::load(const QVariant &id, QString *error, DataConnection connection)
{
    // The record is read into a separate object, so a failed load leaves this one's values and
    // change marks untouched.
    DataObject loaded(m_className);
    if (!connection.loadObject(&loaded, id)) {
        if (error)
            *error = connection.lastError().text();
        return false;
    }
    m_values = loaded.m_values;
    m_changed.clear();
    return true;
}

bool DataObject::save(const QVariant &id, QString *error, DataConnection connection, bool reload,
                      bool skipExchange)
{
    // The id is set, and marked as changed, before the save, so it stays on the object even if
    // saving fails. Insert or update depends on the argument alone: with a null id, an object that
    // already holds an id value is still saved as an insert.
    if (!id.isNull())
        setIdValue(id);
    if (connection.saveObject(this, id.isNull(), reload, skipExchange))
        return true;
    if (error)
        *error = connection.isValid() ? connection.lastError().text()
                                      : QStringLiteral("no connection to save %1").arg(m_className);
    return false;
}

} // namespace kr

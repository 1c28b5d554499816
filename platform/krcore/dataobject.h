// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kr {

class DataConnection;
class KoDbStruct;

// One record of an entity: its class (entity name) and its field values.
class KRCORE_EXPORT DataObject
{
public:
    explicit DataObject(const QString &className = QString());

    QString className() const { return m_className; }
    void setClassName(const QString &className) { m_className = className; }
    // The entity description of the class, null when the model has none.
    const KoDbStruct *entity() const;

    // The entity's schema and table, empty when the model has no such class.
    QString schemaName() const;
    QString tableName() const;

    // The identifier field: the entity's primary key, "id" when unknown.
    QString idField() const;
    QVariant idValue() const { return fieldData(idField()); }
    void setIdValue(const QVariant &value) { setFieldData(idField(), value); }

    QVariant fieldData(const QString &name) const { return m_values.value(name); }
    // Sets a value; markChanged records the field as changed, castToType converts the value
    // to the field's type first.
    void setFieldData(const QString &name, const QVariant &value, bool markChanged = true,
                      bool castToType = false);
    bool containsField(const QString &name) const { return m_values.contains(name); }
    QStringList fieldList() const { return m_values.keys(); }
    QMap<QString, QVariant> values() const { return m_values; }
    // All field values, name to value.
    QHash<QString, QVariant> fieldsData() const;
    // Replaces all values.
    void initObjectData(const QMap<QString, QVariant> &values);
    QSet<QString> changedFields() const { return m_changed; }
    void clearChanged() { m_changed.clear(); }

    // The entity's search-exchange fields.
    QStringList searchExchangeFieldList() const;
    // The fields a save writes: the object's fields that are stored columns of its entity
    // (all of its fields when the class has no description).
    QStringList modifiableFieldList() const;

    // A person record (an entity with a "number" field) without a number gets the next free
    // one: one more than the highest number stored on the connection.
    void setPersonNumber(const DataConnection &connection);
    // A multi-group row: its position columns (row_number, is_first_row, is_last_row) as its
    // group's stored rows, ordered by the primary date, give them.
    void setAdditionMultyGroupFields(const DataConnection &connection);
    // Recomputes and stores the position columns of every row of the group that parentId (this
    // object's parent link when null) owns. withFirstLast also rewrites is_first_row and
    // is_last_row. False when the group cannot be read or written.
    bool saveAdditionMultyGroupFields(const DataConnection &connection, const QVariant &parentId,
                                      bool withFirstLast);
    // Replaces the values with the stored record of the class whose identifier is id, read
    // through the connection; false with the connection's error text in *error (when given).
    bool load(const QVariant &id, QString *error, DataConnection connection);
    // Stores the record through the connection as the one identified by id: an update of that
    // stored record, an insert when id is null. reload reads the stored row back (the new id
    // among it); skipExchange writes the row as it is, without matching a stored record by
    // the search fields. False with the connection's error text in *error (when given).
    bool save(const QVariant &id, QString *error, DataConnection connection, bool reload = true,
              bool skipExchange = true);
    // Folds the records `ids` (a list; the survivor among them is skipped) of the entity into
    // the survivor: every link to them, scalar or within a list, is pointed at the survivor,
    // then they are deleted, all through the connection and in one transaction where its
    // driver has one. False with the reason in *error; what failed is rolled back with it.
    static bool merge(const QString &entity, const QVariant &survivor, const QVariant &ids,
                      QString *error, DataConnection connection);
    QString toString() const;
    bool isNull() const { return m_className.isEmpty(); }

private:
    QString m_className;
    QMap<QString, QVariant> m_values;
    QSet<QString> m_changed;
};

} // namespace kr

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Person numbers and the position columns of multi-group rows, read and written through a
// framework connection.
#include "dataconnection.h"
#include "dataobject.h"
#include "dataquery.h"
#include "dataresult.h"
#include "dbstructcollection.h"
#include "kodbstruct.h"

#include <QUuid>

#include <memory>

namespace kr {

// Derives values of a record from the other rows stored beside it: the next person number from all
// numbers of the entity, and a row's place from the ordered keys of its group. One method sets the
// place on the object in memory, the other writes it for the whole group; both take the order from
// the same key query and the values from the same column rule, so they agree on stored rows.
static const char personNumberField[] = "number";

void DataObject::setPersonNumber(const DataConnection &connection)
{
    const KoDbStruct *description = entity();
    if (!description || !description->containsField(QLatin1String(personNumberField)) ||
        !fieldData(QLatin1String(personNumberField)).isNull()) {
        return;
    }
    DataConnection handle = connection;
    DataQuery query(m_className);
    query.addField(ObjectField(QLatin1String(personNumberField)));
    std::unique_ptr<DataResult> result(handle.createResult(query));
    if (!result)
        return;
    // Numbers are stored as text: the highest is found by value, not by text order.
    qlonglong highest = 0;
    // Text that is no whole number is skipped. With "9", "10" and "A7" stored, the highest is 10
    // and the new number "11", where text order would have picked "9". With no rows the result is
    // "1".
    while (result->fetchNext()) {
        bool isNumber = false;
        const qlonglong number = result->record().value(0).toString().toLongLong(&isNumber);
        if (isNumber && number > highest)
            highest = number;
    }
    setFieldData(QLatin1String(personNumberField), QString::number(highest + 1));
}

// The group's row keys in position order: by the primary date, then by key.
static QVariantList groupRowKeys(DataConnection connection, const KoDbStruct &group,
                                 const QVariant &parentId, bool *ok)
{
    DataQuery query(group.entityName());
    const ObjectField key(group.pKeyField());
    query.addField(key);
    query.append(DataQuery::formEqCondition(ObjectField(group.linkParentGroupField()), parentId));
    if (!group.primaryDateName().isEmpty())
        query.addOrderBy(DataOrderBy(ObjectField(group.primaryDateName())));
    // The key as last criterion settles equal dates; without it such rows could swap places
    // between two reads.
    query.addOrderBy(DataOrderBy(key));
    std::unique_ptr<DataResult> result(connection.createResult(query));
    *ok = result != nullptr;
    // An empty list with *ok true means a group without rows; a failed query also gives an empty
    // list, but with *ok false.
    QVariantList keys;
    while (result && result->fetchNext())
        keys.append(result->record().value(0));
    return keys;
}

// A key as the stored text: uuids without braces.
static QString keyText(const QVariant &key)
{
    if (key.metaType() == QMetaType::fromType<QUuid>())
        return key.toUuid().toString(QUuid::WithoutBraces);
    return key.toString();
}

static QVariant positionValue(const QString &column, int position, int count)
{
    // Positions count from 0 and row_number from 1. For position 2 of 3 the values are 3, false
    // and true; a single row is both first and last. A name other than the first two gets the
    // last-row answer.
    if (column == QLatin1String("row_number"))
        return position + 1;
    if (column == QLatin1String("is_first_row"))
        return position == 0;
    return position == count - 1;
}

void DataObject::setAdditionMultyGroupFields(const DataConnection &connection)
{
    const KoDbStruct *group = entity();
    if (!group || !group->isFromMultyGroup())
        return;
    const QVariant parentId = fieldData(group->linkParentGroupField());
    if (parentId.isNull())
        return;
    bool ok = false;
    QVariantList keys = groupRowKeys(connection, *group, parentId, &ok);
    if (!ok)
        return;
    int position = -1;
    for (int i = 0; i < keys.size(); ++i) {
        if (keyText(keys.at(i)) == keyText(idValue()))
            position = i;
    }
    // A row not stored yet goes to the end, whatever its date. With two stored rows it gets
    // position 2 of 3: row_number 3, not first, last.
    if (position < 0) {
        keys.append(idValue());
        position = int(keys.size()) - 1;
    }
    for (const QString &column : group->listAdditionMultyGroupFields())
        setFieldData(column, positionValue(column, position, int(keys.size())));
}

bool DataObject::saveAdditionMultyGroupFields(const DataConnection &connection,
                                              const QVariant &parentId, bool withFirstLast)
{
    const KoDbStruct *group = entity();
    if (!group || !group->isFromMultyGroup())
        return false;
    const QVariant owner = parentId.isNull() ? fieldData(group->linkParentGroupField()) : parentId;
    if (owner.isNull())
        return false;
    bool ok = false;
    const QVariantList keys = groupRowKeys(connection, *group, owner, &ok);
    if (!ok)
        return false;
    DataConnection handle = connection;
    for (const QString &column : group->listAdditionMultyGroupFields()) {
        if (!withFirstLast && column != QLatin1String("row_number"))
            continue;
        // Each column is sent as one map from key text to value, in a call of its own. No
        // transaction is opened here, so a false result can follow columns that were already sent.
        QMap<QString, QVariant> values;
        for (int i = 0; i < keys.size(); ++i)
            values.insert(keyText(keys.at(i)), positionValue(column, i, int(keys.size())));
        if (!handle.updateObjectFieldData(group->entityName(), column, values))
            return false;
    }
    return true;
}

} // namespace kr

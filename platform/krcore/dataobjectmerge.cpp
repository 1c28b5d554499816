// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Folding duplicated records into one: references moved to the survivor, the rest deleted.
#include "dataconnection.h"
#include "dataobject.h"
#include "dataresult.h"
#include "dbstructcollection.h"
#include "transportdriver.h"
#include "variantops.h"

#include <QSet>
#include <QUuid>

#include <memory>

namespace kr {

namespace {

// One text per identifier, whatever form (text, uuid, braces) it comes in.
QString idText(const QVariant &value)
{
    // Text that parses as a uuid is rewritten in one form, so braces and letter case no longer
    // matter when ids are compared. Other text, such as "7", is returned unchanged.
    const QString text = value.toString();
    const QUuid uuid(text);
    return uuid.isNull() ? text : uuid.toString(QUuid::WithoutBraces);
}

// The referring rows of one link field, with the new value of the field; false when they
// cannot be read.
bool repointedRows(DataConnection &connection, const KoDbStruct &referring, const QString &field,
                   const QSet<QString> &merged, const QVariant &survivor,
                   QMap<QString, QVariant> *values)
{
    const ObjectField link = referring.field(field);
    const QString key =
        referring.pKeyField().isEmpty() ? QStringLiteral("id") : referring.pKeyField();
    DataQuery query(referring.entityName(), QStringLiteral("a"));
    query.setDistinct(false);
    // The key comes first and the link second, because the loop reads the record by position. The
    // query has no condition: all rows are read and matched here, where ids can be compared in
    // their common form.
    query.addField(ObjectField(key, query.alias()), QString());
    query.addField(ObjectField(field, query.alias()), QString());
    std::unique_ptr<DataResult> result(connection.createResult(query));
    // No result means the read failed; a result without rows is a success that leaves the map
    // empty.
    if (!result)
        return false;
    const QString survivorText = idText(survivor);
    while (result->fetchNext()) {
        const QVariant rowKey = result->record().value(0);
        const QVariant value = result->record().value(1);
        if (value.isNull())
            continue;
        if (!link.isArray()) {
            if (merged.contains(idText(value)))
                values->insert(idText(rowKey), survivor);
            continue;
        }
        // Elements are written back in the saver's form: ids as plain text, a uuid without
        // braces (the loader hands them as QUuid, whose own text has braces).
        const QStringList elements = variantops::parseStringToArray(value);
        // The list is rebuilt in its old order. With survivor 1 and merged 2 and 3, the list 2, 5,
        // 1, 3 becomes 1, 5: the first 2 turns into 1, and the later 1 and 3 are dropped as
        // repeats. Null elements are kept, as are repeats of other ids.
        QVariantList changed;
        bool touched = false;
        bool survivorListed = false;
        for (const QString &element : elements) {
            if (element.isNull()) {
                changed.append(QVariant());
                continue;
            }
            const bool replace = merged.contains(idText(element));
            touched = touched || replace;
            const QString text = replace ? survivorText : idText(element);
            // A list that named the survivor and a merged record names it once.
            if (text == survivorText) {
                if (survivorListed)
                    continue;
                survivorListed = true;
            }
            changed.append(text);
        }
        // A list naming no merged record is not written, even if the rebuilt copy lost a repeated
        // survivor.
        if (touched)
            values->insert(idText(rowKey), changed);
    }
    return true;
}

} // namespace

bool DataObject::merge(const QString &entity, const QVariant &survivor, const QVariant &ids,
                       QString *error, DataConnection connection)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const KoDbStruct *description = DbStructCollection::init(entity);
    if (!description)
        return fail(QStringLiteral("entity %1 no found").arg(entity));
    if (!connection.isValid() || survivor.isNull())
        return fail(QStringLiteral("nothing to merge %1 into").arg(entity));
    const QString survivorText = idText(survivor);
    QSet<QString> merged;
    QVariantList mergedIds;
    const QVariantList list = ids.toList();
    for (const QVariant &id : list) {
        const QString text = idText(id);
        // Drops nulls, the survivor and repeats: survivor 1 with ids 1, 2, 2 and null leaves just
        // 2. Comparison uses the text form, while mergedIds keeps each id as it was given, for
        // loading.
        if (!id.isNull() && text != survivorText && !merged.contains(text)) {
            merged.insert(text);
            mergedIds.append(id);
        }
    }
    if (merged.isEmpty())
        return true;
    TransportDriver *driver = connection.driver();
    // Without a driver, or if it starts no transaction, the merge goes on, and rollBack then only
    // reports the error.
    const bool inTransaction = driver && driver->beginTransaction();
    auto rollBack = [&](const QString &text) {
        if (inTransaction)
            driver->rollbackTransaction();
        return fail(text);
    };
    // References are moved before anything is deleted; in the other order, links would point at
    // records already gone.
    const auto references = DbStructCollection::referencesFromAll(entity);
    for (const auto &[referringName, field] : references) {
        const KoDbStruct *referring = DbStructCollection::init(referringName);
        // Views are passed over, so only entities that are not views have their links rewritten.
        if (!referring || referring->isView())
            continue;
        QMap<QString, QVariant> values;
        if (!repointedRows(connection, *referring, field, merged, survivor, &values) ||
            !connection.updateObjectFieldData(referringName, field, values))
            return rollBack(connection.lastError().text());
    }
    for (const QVariant &id : std::as_const(mergedIds)) {
        DataObject record(entity);
        QString loadError;
        // The record is loaded first so that the delete gets an object with its values. An id that
        // cannot be loaded ends the whole merge, undoing the moved references when a transaction
        // is open.
        if (!record.load(id, &loadError, connection))
            return rollBack(loadError);
        if (!connection.delObject(&record, true))
            return rollBack(connection.lastError().text());
    }
    // The commit runs on the driver, so its error text is taken from there and not from the
    // connection.
    if (inTransaction && !driver->commitTransaction())
        return rollBack(driver->lastError().text());
    return true;
}

} // namespace kr

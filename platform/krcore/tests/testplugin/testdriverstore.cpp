// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The test driver as a fake remote database: objects, deletions and queries in memory.
#include "testdriver.h"

#include <krcore/dataobject.h>
#include <krcore/dataquery.h>
#include <krcore/dataresult.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QUuid>

namespace {

// Rows in memory behind the result interface.
class MemoryResult : public kr::DataResult
{
public:
    // The cursor starts at -1, before the first row, so the first fetchNext lands on row 0.
    explicit MemoryResult(QList<kr::DataRecord> rows) : m_rows(std::move(rows)) {}

    bool fetch(int row) override { return move(row); }
    bool fetchFirst() override { return move(0); }
    bool fetchLast() override { return move(int(m_rows.size()) - 1); }
    bool fetchNext() override { return move(m_position + 1); }
    bool fetchPrevious() override { return move(m_position - 1); }
    bool hasNext() override { return m_position + 1 < m_rows.size(); }
    kr::TransportError lastError() const override { return kr::TransportError(); }
    int count() override { return int(m_rows.size()); }
    // Before a successful fetch the position is -1 and value() gives an empty record.
    kr::DataRecord record() override { return m_rows.value(m_position); }

private:
    // A target out of range leaves the cursor where it was: after the last row fetchNext returns
    // false and record() still gives that last row. With no rows, fetchLast asks for -1 and fails
    // the same way.
    bool move(int row)
    {
        if (row < 0 || row >= m_rows.size())
            return false;
        m_position = row;
        return true;
    }

    QList<kr::DataRecord> m_rows;
    int m_position = -1;
};

} // namespace

// The common text form of an id, used for the store's keys and for comparisons, so that a QUuid
// and its text find the same row. Text is taken as it stands: one written with braces does not
// match the form without them.
static QString idText(const QVariant &id)
{
    if (id.metaType().id() == QMetaType::QUuid)
        return id.toUuid().toString(QUuid::WithoutBraces);
    return id.toString();
}

// Gives -1, 0 or 1. The type of the given value decides: against a date-time the stored value is
// converted first, so a date stored as text compares by time and not by letters. Values that
// cannot be ordered also give 0.
static int compare(const QVariant &stored, const QVariant &given)
{
    if (given.metaType().id() == QMetaType::QDateTime)
        return stored.toDateTime() < given.toDateTime() ? -1
                                                        : stored.toDateTime() > given.toDateTime();
    return QVariant::compare(stored, given) == QPartialOrdering::Less
               ? -1
               : QVariant::compare(stored, given) == QPartialOrdering::Greater;
}

void TestDriver::count(const char *operation)
{
    const QString name = QString::fromLatin1(operation);
    m_calls.insert(name, m_calls.value(name).toInt() + 1);
}

// The checks run before the store is touched, so a refused save leaves the stored rows as they
// were. Without asNew an existing row is replaced.
bool TestDriver::saveObject(kr::DataObject *object, bool asNew, bool, QMap<QString, QString> *,
                            bool, bool, QMap<QString, QString> *)
{
    count("saveObject");
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    if (!entity) {
        m_lastError =
            kr::TransportError(QStringLiteral("entity %1 no found").arg(object->className()));
        return false;
    }
    // The new id is set on the object itself, so the caller learns it.
    if (object->idValue().isNull())
        object->setIdValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString id = idText(object->idValue());
    if (!m_failingSaveId.isEmpty() && id == m_failingSaveId) {
        m_lastError = kr::TransportError(QStringLiteral("save of %1 refused").arg(id));
        return false;
    }
    // A new object is inserted, as the central database does: a stored id is a duplicate key.
    if (asNew && m_store.value(object->className()).contains(id)) {
        m_lastError = kr::TransportError(QStringLiteral("duplicate key %1").arg(id));
        return false;
    }
    // Stamped as the central database's triggers stamp them.
    const QString modified = QStringLiteral("date_time_mod");
    // The stamp goes onto the object as well as into the row, so a later delObject with the same
    // object carries a date equal to the stored one.
    if (object->fieldData(modified).isNull())
        object->setFieldData(modified, QDateTime::currentDateTime(), false, false);
    const QString className = QStringLiteral("obj_name");
    if (!entity->field(className).isNull() && object->fieldData(className).isNull())
        object->setFieldData(className, object->className(), false, false);
    // Taken only now, so the row includes the date and class name filled in above. The key is
    // inserted separately, so it is present under the model's key name whatever values() holds.
    QVariantMap row = object->values();
    row.insert(entity->pKeyField(), object->idValue());
    m_store[object->className()].insert(id, row);
    return true;
}

// Returns false only for the id set to fail. A missing row, an object without a valid date and a
// stored row that is newer all give true with nothing removed or logged.
bool TestDriver::delObject(const kr::DataObject *object, bool)
{
    count("delObject");
    const QString id = idText(object->idValue());
    if (!m_failingDeleteId.isEmpty() && id == m_failingDeleteId) {
        m_lastError = kr::TransportError(QStringLiteral("delete of %1 refused").arg(id));
        return false;
    }
    auto &rows = m_store[object->className()];
    const auto row = rows.constFind(id);
    if (row == rows.cend())
        return true;
    // With 12:00 stored, an object dated 11:00 leaves the row in place, while one dated 12:00
    // removes it.
    const QDateTime given = object->fieldData(QStringLiteral("date_time_mod")).toDateTime();
    if (!given.isValid() || row->value(QStringLiteral("date_time_mod")).toDateTime() > given)
        return true;
    // Logged before the removal because row points into the map and is invalid once its entry is
    // gone.
    m_deletions.append(
        {object->className(), row->value(object->idField()), QDateTime::currentDateTime()});
    rows.remove(id);
    return true;
}

bool TestDriver::loadObject(kr::DataObject *object, const QVariant &id)
{
    count("loadObject");
    const QVariantMap row = m_store.value(object->className()).value(idText(id));
    if (row.isEmpty()) {
        m_lastError = kr::TransportError(QStringLiteral("Данные не найдены!"));
        return false;
    }
    // Only fields present in the stored row are set; others on the object keep their values.
    for (auto it = row.cbegin(); it != row.cend(); ++it)
        object->setFieldData(it.key(), it.value(), false, false);
    return true;
}

bool TestDriver::getEntityLog(const QString &entity, const QDateTime &from,
                              kr::LOG_TYPE_OPERATION kind, QList<QVariant> *out)
{
    count("getEntityLog");
    // Noted before the failure switch is looked at, so refused reads are listed too.
    m_readEntities.append(entity);
    if (m_logUnavailable) {
        m_lastError = kr::TransportError(QStringLiteral("log unavailable"));
        return false;
    }
    // Other kinds succeed with nothing added to out.
    if (kind != kr::LOG_TYPE_DELETE)
        return true;
    for (const Deletion &deletion : std::as_const(m_deletions)) {
        // The bound is inclusive: a deletion logged exactly at from is answered. Ids are appended,
        // so what out already held remains.
        if (deletion.entity == entity && deletion.at >= from)
            out->append(deletion.id);
    }
    return true;
}

// Walks the condition tree recursively. *supported is only ever cleared here, so the caller must
// set it to true beforehand.
bool TestDriver::matches(const QVariantMap &row, const kr::DataNode &node, bool *supported)
{
    if (node.isCondition()) {
        // A group stops at the first child that decides it: a true one for OR, a false one for
        // AND. If none does, the result is the opposite, so an empty AND group holds and an empty
        // OR group does not. Text other than OR counts as AND.
        const bool any = node.text().compare(QLatin1String("OR"), Qt::CaseInsensitive) == 0;
        const kr::DataNodeList children = node.childList();
        for (const kr::DataNode &child : children) {
            if (matches(row, child, supported) == any)
                return any;
        }
        return !any;
    }
    const kr::DataNodeList operands = node.childList();
    if (!node.isExpression() || operands.size() != 2) {
        *supported = false;
        return false;
    }
    const bool fieldFirst = operands.at(0).isObjectField();
    const kr::DataNode field = fieldFirst ? operands.at(0) : operands.at(1);
    const kr::DataNode literal = fieldFirst ? operands.at(1) : operands.at(0);
    if (!field.isObjectField() || !literal.isLiteral()) {
        *supported = false;
        return false;
    }
    const QVariant stored = row.value(field.toObjectField().name());
    const QVariant given = literal.value();
    const QString op = node.text().toLower();
    // Compared as id text, so a list of QUuid values matches ids stored as text. An empty list
    // matches nothing.
    if (op == QLatin1String("in")) {
        const QVariantList values = given.toList();
        for (const QVariant &value : values) {
            if (idText(value) == idText(stored))
                return true;
        }
        return false;
    }
    // The operator reads field-op-literal; written the other way round it is turned over.
    const int order = fieldFirst ? compare(stored, given) : -compare(stored, given);
    // Equality goes by id text rather than by order, since compare also gives 0 for values that
    // cannot be ordered.
    if (op == QLatin1String("="))
        return idText(stored) == idText(given);
    if (op == QLatin1String(">"))
        return order > 0;
    // For "5 < field" with 7 stored, compare gives 1 and order becomes -1, so the condition holds.
    if (op == QLatin1String("<"))
        return order < 0;
    *supported = false;
    return false;
}

// Answers in two passes: the first looks for an "in" list over the key to narrow the rows, the
// second matches each remaining condition and copies the asked fields. Failure is a null result
// with m_lastError set.
kr::DataResult *TestDriver::createResult(const kr::DataQuery &query)
{
    count("createResult");
    m_readEntities.append(query.className());
    if (m_execFails) {
        m_lastError = kr::TransportError(QStringLiteral("query failed"));
        return nullptr;
    }
    const kr::DataNodeList conditions = query.conditions();
    const QMap<QString, QVariantMap> stored = m_store.value(query.className());
    // An "in" over the key picks its rows by id (in store order) instead of a scan; the rows
    // it picked are not matched against its list again.
    QList<QVariantMap> rows;
    bool picked = false;
    // -1 equals no index, so without a pick every condition is matched in the second pass.
    qsizetype pickedBy = -1;
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(query.className());
    for (qsizetype i = 0; i < conditions.size(); ++i) {
        const kr::DataNode &node = conditions.at(i);
        if (!node.isExpression() || node.text().toLower() != QLatin1String("in"))
            continue;
        // The list is read from the second operand; value(1) gives an empty node, and so an empty
        // list, when there is none. Its size is recorded with duplicates, and for lists over other
        // fields too.
        const QVariantList values = node.childList().value(1).value().toList();
        m_inListSizes.append(values.size());
        // Only the first "in" over the key picks rows; later ones are matched like other
        // conditions.
        if (picked || !entity ||
            node.childList().value(0).toObjectField().name() != entity->pKeyField())
            continue;
        QStringList ids;
        for (const QVariant &value : values)
            ids.append(idText(value));
        // Sorting gives the same order as a scan of the map, and dropping duplicates keeps a row
        // from appearing twice: the list b, a, b yields a, then b.
        ids.sort();
        ids.removeDuplicates();
        for (const QString &id : std::as_const(ids)) {
            if (stored.contains(id))
                rows.append(stored.value(id));
        }
        // Set even when no id was found, so an empty or unmatched list gives no rows instead of
        // falling back to all of them.
        picked = true;
        pickedBy = i;
    }
    if (!picked)
        rows = stored.values();
    QList<kr::DataRecord> records;
    for (const QVariantMap &row : std::as_const(rows)) {
        // Both flags start afresh for each row. Once a condition fails, the && skips matching the
        // rest for that row.
        bool supported = true;
        bool selected = true;
        for (qsizetype i = 0; i < conditions.size(); ++i) {
            if (i != pickedBy)
                selected = selected && matches(row, conditions.at(i), &supported);
        }
        if (!supported) {
            m_lastError = kr::TransportError(QStringLiteral("condition not understood"));
            return nullptr;
        }
        if (!selected)
            continue;
        kr::DataRecord record;
        const kr::DataNodeList fields = query.fields();
        for (const kr::DataNode &node : fields) {
            // A field the row lacks is still added under its name, with an invalid value, so the
            // records of one query share the same columns. A query without fields gives empty
            // records, but their count still tells how many rows matched.
            const QString name = node.toObjectField().name();
            record.append(name, row.value(name));
        }
        records.append(record);
    }
    // The driver keeps no pointer to the result, which holds its own records, so later saves and
    // deletes do not change it.
    return new MemoryResult(records);
}

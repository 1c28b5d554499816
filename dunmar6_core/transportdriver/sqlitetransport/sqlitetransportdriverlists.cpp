// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The SQLite driver's saves of more than one object: a list in one transaction, and records
// of base entities matched against stored twins instead of duplicated.
#include "sqlitesqltext.h"
#include "sqlitetransportdriver.h"

#include <krcore/dataconnection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace kr {

// A framework connection on this driver's own folder, for the object's framework calls
// (person numbers, group positions); closed and removed with the handle.
class FolderConnection
{
public:
    FolderConnection(const QString &name, const QString &folder) : m_name(name)
    {
        // For this connection type the database parameter is the driver's folder.
        kr::DataConnection::Parameters parameters;
        parameters.database = folder;
        m_connection = kr::DataConnection::addDatabase(QStringLiteral("local"), name, parameters);
        m_connection.open();
    }
    ~FolderConnection() { kr::DataConnection::removeDatabase(m_name); }
    // A copy would remove the same named connection a second time, while the first handle may
    // still be using it.
    FolderConnection(const FolderConnection &) = delete;
    FolderConnection &operator=(const FolderConnection &) = delete;

    const kr::DataConnection &connection() const { return m_connection; }

private:
    QString m_name;
    kr::DataConnection m_connection;
};

// Saves all objects or none, then, unless rawSave is set, runs a second pass over the rows that
// belong to multi-record groups. The caller's list is not changed: both passes work on copies.
bool SqliteTransportDriver::saveObjectList(QList<kr::DataObject> &objects, bool asNew, bool reload,
                                           QMap<QString, QString> *idMap, bool rawSave,
                                           bool keepMatched, QMap<QString, QString> *tableMap)
{
    QSqlDatabase db = connection();
    // Inside a transaction the caller holds, the list is a savepoint of it.
    const bool nested = m_inTransaction;
    QSqlQuery query(db);
    if (nested ? !query.exec(QStringLiteral("SAVEPOINT save_object_list")) : !db.transaction()) {
        m_lastError = kr::TransportError(nested ? query.lastError() : db.lastError());
        return false;
    }
    // Nested, only this list's changes are undone and the caller's transaction stays open.
    // ROLLBACK TO keeps the savepoint, hence the RELEASE after it.
    auto undo = [&]() {
        if (!nested) {
            db.rollback();
            return;
        }
        query.exec(QStringLiteral("ROLLBACK TO save_object_list"));
        query.exec(QStringLiteral("RELEASE save_object_list"));
    };
    for (const kr::DataObject &object : std::as_const(objects)) {
        kr::DataObject copy = object;
        if (!saveObject(&copy, asNew, reload, idMap, rawSave, keepMatched, tableMap)) {
            // The first object that fails takes back those saved before it. The error text is left
            // to saveObject.
            undo();
            return false;
        }
    }
    if (nested ? !query.exec(QStringLiteral("RELEASE save_object_list")) : !db.commit()) {
        m_lastError = kr::TransportError(nested ? query.lastError() : db.lastError());
        qWarning().noquote() << "cannot commit the saved list:" << m_lastError.text();
        undo();
        return false;
    }
    if (rawSave)
        return true;
    // Checked first so that a list without group rows does not open a second connection.
    const bool hasGroupRows =
        std::any_of(objects.cbegin(), objects.cend(), [](const kr::DataObject &object) {
            const kr::KoDbStruct *entity = kr::DbStructCollection::init(object.className());
            return entity && entity->isFromMultyGroup();
        });
    if (!hasGroupRows)
        return true;
    // The second pass starts after the commit or release, so it is not covered by undo() and does
    // not alter the result. The suffix keeps the name apart from the driver's own: main becomes
    // main1.
    FolderConnection clone(connectionName() + QLatin1Char('1'), m_folder);
    for (const kr::DataObject &object : std::as_const(objects)) {
        kr::DataObject copy = object;
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(copy.className());
        if (!entity || !entity->isFromMultyGroup())
            continue;
        // The parent link is tested only after this call, on the same copy; a row whose link is
        // null at that point is not saved further.
        copy.setAdditionMultyGroupFields(clone.connection());
        if (!copy.fieldData(entity->linkParentGroupField()).isNull())
            copy.saveAdditionMultyGroupFields(clone.connection(), QVariant(), true);
    }
    return true;
}

// Merges the id maps of the single saves; for an id that occurs twice the later entry wins. No ok
// flag is passed, so an object whose look-up failed simply adds nothing to the map.
QMap<QString, QString>
SqliteTransportDriver::saveBaseEntityObjectList(QList<kr::DataObject> &objects, bool keepMatched,
                                                const QString &table)
{
    QMap<QString, QString> result;
    for (const kr::DataObject &object : std::as_const(objects)) {
        kr::DataObject copy = object;
        result.insert(saveBaseEntityObject(&copy, keepMatched, table));
    }
    return result;
}

// Looks for a stored twin, then updates it, keeps it or inserts a new row. The map returned leads
// from the incoming id to the stored one and is empty when no twin was found. The ok flag reports
// on the look-up only.
QMap<QString, QString> SqliteTransportDriver::saveBaseEntityObject(kr::DataObject *object,
                                                                   bool keepMatched,
                                                                   const QString &table, bool *ok)
{
    QMap<QString, QString> idMap;
    if (ok)
        *ok = true;
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    if (!entity)
        return idMap;
    const QStringList fields = object->modifiableFieldList();
    const QStringList searchFields = object->searchExchangeFieldList();
    const QString realTable =
        convTableRealName(entity->tableName(), entity->schemaName(), true, true);
    QStringList conditions;
    // A null value must be tested with IS NULL, because a comparison with = NULL matches no row in
    // SQL. So two records that both lack a value can still be twins here.
    for (const QString &name : searchFields) {
        const QVariant value = object->fieldData(name);
        const kr::ObjectField field = entity->field(name);
        const QString column = sqliteQuoted(name);
        conditions.append(value.isNull() ? column + QLatin1String(" IS NULL")
                                         : searchCondition(field, column, sqliteLiteral(value)));
    }
    // Without exchange fields the primary key alone decides, which also keeps the WHERE clause
    // from being empty.
    if (searchFields.isEmpty())
        conditions.append(sqliteQuoted(entity->pKeyField()) + QLatin1Char('=') +
                          sqliteLiteral(object->fieldData(entity->pKeyField())));
    QSqlQuery query(connection());
    // The table argument redirects only this look-up; the UPDATE and INSERT below go to the
    // entity's real table.
    const QString lookup = QStringLiteral("SELECT * FROM %1 WHERE ")
                               .arg(table.isEmpty() ? realTable : sqliteQuoted(table)) +
                           conditions.join(QLatin1String(" AND "));
    // A look-up that failed is no proof that there is no twin: nothing is inserted.
    if (!execQuery(&query, lookup, true)) {
        if (ok)
            *ok = false;
        return idMap;
    }
    if (query.next()) {
        // The first row found is taken as the twin, and its first column as its id, so the id has
        // to be the table's first column.
        const QString storedId = query.value(0).toString();
        idMap.insert(object->fieldData(QStringLiteral("id")).toString(), storedId);
        // The stored row stays as it is; the caller still gets the map to redirect links to it.
        if (keepMatched)
            return idMap;
        QStringList assignments;
        for (const QString &name : fields) {
            // The twin keeps its stored number.
            if (name == QLatin1String("number"))
                continue;
            const QVariant value = object->fieldData(name);
            // The map holds one pair at this point. If incoming A matched stored B, the id field
            // and any link with the value A are written as B, while a link with the value C finds
            // no entry and is written unchanged.
            const QString target = idMap.value(value.toString());
            const bool translate =
                (name == object->idField() || entity->field(name).isLink()) && !target.isEmpty();
            assignments.append(sqliteQuoted(name) + QLatin1Char('=') +
                               sqliteLiteral(translate ? QVariant(target) : value));
        }
        if (!execQuery(&query,
                       QStringLiteral("UPDATE %1 SET %2 WHERE %3=%4")
                           .arg(realTable, assignments.join(QLatin1Char(',')),
                                sqliteQuoted(object->idField()), sqliteLiteral(storedId)),
                       true)) {
            m_lastError = kr::TransportError(query.lastError());
        }
        return idMap;
    }
    {
        // The block ends the helper connection before the INSERT runs; only the number set on the
        // object is needed after it.
        FolderConnection clone(connectionName() + QLatin1String("_number"), m_folder);
        object->setPersonNumber(clone.connection());
    }
    QStringList columns;
    QStringList values;
    // The field list is asked for again instead of reusing the earlier one, so the INSERT reflects
    // the object as it is after setPersonNumber.
    for (const QString &name : object->modifiableFieldList()) {
        columns.append(sqliteQuoted(name));
        values.append(sqliteLiteral(object->fieldData(name)));
    }
    if (!execQuery(
            &query,
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(realTable, columns.join(QLatin1String(", ")), values.join(QLatin1Char(','))),
            true)) {
        m_lastError = kr::TransportError(query.lastError());
    }
    return idMap;
}

} // namespace kr

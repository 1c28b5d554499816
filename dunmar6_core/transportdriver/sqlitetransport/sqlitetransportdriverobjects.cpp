// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The SQLite driver's objects over its jobs: load, find, save, delete, field updates.
#include "sqlitedeletionlog.h"
#include "sqliteobjectdeletes.h"
#include "sqliteobjects.h"
#include "sqliterecords.h"
#include "sqlitetransportdriver.h"

namespace kr {

// Passes each object operation to a short-lived helper built for that one call, while the driver
// keeps what must last: the connection name, the folder, the session, the transaction flag and the
// last error. Most helpers report failures through the pointer to m_lastError. Saves and deletes
// also get callbacks into the driver, so an operation they start on a further object comes back
// through the same public methods.
bool SqliteTransportDriver::loadObject(kr::DataObject *object, const QVariant &id)
{
    return SqliteObjects(*this).load(object, id, &m_lastError);
}

QVariant SqliteTransportDriver::findObject(QVariant id, QString className,
                                           QMap<QString, QVariant> *values)
{
    return SqliteObjects(*this).find(id, className, values, &m_lastError);
}

bool SqliteTransportDriver::prepareObject(kr::DataObject *object, QVariant *formerParent)
{
    return SqliteObjects(*this).prepare(object, formerParent, &m_lastError);
}

// Bundles the driver's present state and callbacks for one save. The callbacks capture this and
// the helper holds pointers to driver members, so it must not outlive the driver; the callers here
// use it as a temporary.
SqliteObjectSaves SqliteTransportDriver::objectSaves()
{
    SqliteObjectSaves::Driver driver;
    driver.connectionName = connectionName();
    driver.folder = m_folder;
    // A copy of the flag, not a reference: a helper kept across the start or end of a transaction
    // would go on with the old value.
    driver.inTransaction = m_inTransaction;
    // A nested save goes through saveObject and so builds a new helper, which picks up the flag as
    // it is by then.
    driver.save = [this](kr::DataObject *object, bool isNew, bool reload,
                         QMap<QString, QString> *idMap, bool skipExchange, bool keepExisting,
                         QMap<QString, QString> *tableMap) {
        return saveObject(object, isNew, reload, idMap, skipExchange, keepExisting, tableMap);
    };
    driver.load = [this](kr::DataObject *object, const QVariant &id) {
        return loadObject(object, id);
    };
    // Shared by pointer, so its state carries over from one helper to the next, unlike the rest of
    // this structure.
    driver.upkeep = &m_treeUpkeep;
    return SqliteObjectSaves(*this, std::move(driver), &m_lastError);
}

bool SqliteTransportDriver::saveObject(kr::DataObject *object, bool isNew, bool reload,
                                       QMap<QString, QString> *idMap, bool skipExchange,
                                       bool keepExisting, QMap<QString, QString> *tableMap)
{
    return objectSaves().save(object, isNew, reload, idMap, skipExchange, keepExisting, tableMap);
}

// Single and list saves start from the same objectSaves() setup, so a change there affects both.
bool SqliteTransportDriver::saveObjectList(QList<kr::DataObject> &objects, bool asNew, bool reload,
                                           QMap<QString, QString> *idMap, bool rawSave,
                                           bool keepMatched, QMap<QString, QString> *tableMap)
{
    return objectSaves().saveList(objects, asNew, reload, idMap, rawSave, keepMatched, tableMap);
}

QMap<QString, QString> SqliteTransportDriver::saveBaseEntityObject(kr::DataObject *object,
                                                                   bool keepMatched,
                                                                   const QString &table, bool *ok)
{
    return objectSaves().saveBaseEntity(object, keepMatched, table, ok);
}

QMap<QString, QString>
SqliteTransportDriver::saveBaseEntityObjectList(QList<kr::DataObject> &objects, bool keepMatched,
                                                const QString &table)
{
    return objectSaves().saveBaseEntityList(objects, keepMatched, table);
}

QString SqliteTransportDriver::logConnectionName() const
{
    return SqliteDeletionLog::connectionNameOf(connectionName());
}

// The callback leads back here, so a twin's delete gets a helper of its own, and the skip argument
// decides whether that delete looks for a twin again.
bool SqliteTransportDriver::delObject(const kr::DataObject *object, bool skipExchangeMatch)
{
    return SqliteObjectDeletes(
               *this, connectionName(), m_folder, m_currentSession.userId(),
               [this](const kr::DataObject *twin, bool skip) { return delObject(twin, skip); })
        .remove(object, skipExchangeMatch, &m_lastError);
}

QMap<QString, QMap<QString, QString>>
SqliteTransportDriver::getDeletedObjects(const QString &entityName, const QDateTime &from,
                                         const QDateTime &to)
{
    // Reading the log needs neither a user nor a way to delete twins, so both are left empty; a
    // helper built like this is only for deleted(), not for remove().
    return SqliteObjectDeletes(*this, connectionName(), m_folder, QVariant(), {})
        .deleted(entityName, from, to, &m_lastError);
}

QSqlRecord SqliteTransportDriver::generatePkeyFieldRecord(const kr::DataObject *object) const
{
    // Depends on the object alone; neither the database nor the driver's state is consulted.
    return SqliteRecords::keyOf(*object);
}

bool SqliteTransportDriver::updateObjectFieldData(const QString &entityName, QString fieldName,
                                                  QMap<QString, QVariant> values)
{
    return SqliteObjects(*this).updateField(entityName, fieldName, values, &m_lastError);
}

} // namespace kr

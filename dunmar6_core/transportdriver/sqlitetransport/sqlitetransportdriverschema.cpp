// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Schema restore of the SQLite driver over its job.
#include "sqliterestore.h"
#include "sqliteschema.h"
#include "sqlitetransportdriver.h"
#include "util/movedfieldrestorer.h"

#include <krcore/dbstructcollection.h>

namespace kr {

// Hands schema restoring to a SqliteRestore job and direct table work to SqliteSchema. The job
// receives the driver's own steps as callbacks, including transactions and restoreClassScheme, and
// a pointer to m_lastError for its errors. Each call builds a new job; it must not outlive the
// driver, because the callbacks capture this.
SqliteRestore SqliteTransportDriver::restore()
{
    SqliteRestore::Driver driver;
    driver.restoreClass = [this](const QString &className) {
        return restoreClassScheme(className);
    };
    driver.begin = [this]() { return startTransaction(); };
    driver.commit = [this]() { return commit(); };
    driver.rollback = [this]() { return rollback(); };
    driver.restoreMovedFields = [this](const QString &className, const QList<QString> &added) {
        MovedFieldRestorer restorer(className, added, connectionName(), this);
        restorer.checkAndRestore();
    };
    driver.computedColumn = [this](const kr::ObjectField &field, const QString &alias) {
        return convCompField(field, alias);
    };
    return SqliteRestore(*this, std::move(driver), &m_lastError);
}

// Also the target of the job's restoreClass callback, so a class restored from within a job comes
// through here and gets a job of its own.
bool SqliteTransportDriver::restoreClassScheme(const QString &className)
{
    return restore().restoreClassScheme(className);
}

bool SqliteTransportDriver::restoreViewEntity(const kr::KoDbStruct &view)
{
    return restore().restoreViewEntity(view);
}

bool SqliteTransportDriver::restoreViewOver(const kr::KoDbStruct &view, const kr::KoDbStruct &base)
{
    return restore().restoreViewOver(view, base);
}

bool SqliteTransportDriver::refreshTableStruct(const QString &table, const QString &schema,
                                               kr::DataNodeList &fields, QList<QString> keyFields,
                                               const QString &className)
{
    return restore().refreshTableStruct(table, schema, fields, keyFields, className);
}

bool SqliteTransportDriver::isTableExists(const QString &table, const QString &schema)
{
    return SqliteSchema(*this).tableExists(table, schema);
}

bool SqliteTransportDriver::checkFieldWithNotNull(const kr::ObjectField &field,
                                                  const QString &table, const QString &schema)
{
    return SqliteSchema(*this).hasNullIn(field, table, schema);
}

// The new table takes its structure from the entity's description, so an unknown class stops
// before any table is created. m_lastError is filled here in that case and is otherwise passed on
// for copyStructure to fill.
bool SqliteTransportDriver::createTableCopyStruct(const QString &className, const QString &newTable)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(className);
    if (!entity) {
        m_lastError = kr::TransportError(tr("entity %1 no found").arg(className));
        return false;
    }
    return SqliteSchema(*this).copyStructure(*entity, newTable, &m_lastError);
}

} // namespace kr

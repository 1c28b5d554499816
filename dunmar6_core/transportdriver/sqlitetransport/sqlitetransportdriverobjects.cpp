// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The SQLite driver's single objects over its jobs: load, find, preparation before a save,
// delete, field updates.
#include "sqlitedeletionlog.h"
#include "sqliteobjectdeletes.h"
#include "sqliteobjects.h"
#include "sqliterecords.h"
#include "sqlitetransportdriver.h"

namespace kr {

bool SqliteTransportDriver::loadObject(kr::DataObject *object, const QVariant &id)
{
    return SqliteObjects(*this).load(object, id, &m_lastError);
}

QString SqliteTransportDriver::searchCondition(const kr::ObjectField &field, const QString &column,
                                               const QString &value)
{
    return SqliteObjects::searchCondition(field, column, value);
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

QString SqliteTransportDriver::logConnectionName() const
{
    return SqliteDeletionLog::connectionNameOf(connectionName());
}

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
    return SqliteObjectDeletes(*this, connectionName(), m_folder, QVariant(), {})
        .deleted(entityName, from, to, &m_lastError);
}

QSqlRecord SqliteTransportDriver::generatePkeyFieldRecord(const kr::DataObject *object) const
{
    return SqliteRecords::keyOf(*object);
}

bool SqliteTransportDriver::updateObjectFieldData(const QString &entityName, QString fieldName,
                                                  QMap<QString, QVariant> values)
{
    return SqliteObjects(*this).updateField(entityName, fieldName, values, &m_lastError);
}

} // namespace kr

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Table and column definitions of the SQLite driver, views, indexes and triggers.
#include "sqlitecolumns.h"
#include "sqliterestore.h"
#include "sqliteschema.h"
#include "sqlitetransportdriver.h"

#include <krcore/datasourcefunctioncollection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/kr.h>
#include <krcore/variantops.h>

#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>

namespace kr {

using kr::variantops::quotedIdentStr;

// Gives the driver's table, column, view, index and trigger operations, mostly by passing them on.
// SqliteColumns turns a field description into SQL text, SqliteSchema works on stored tables
// through the driver, and the job from restore() builds views, indexes and triggers. Only the
// computed column and the removal of a trigger have logic of their own here.
QString SqliteTransportDriver::typeToSql(const QString &dataType, bool asText) const
{
    return SqliteColumns::sqlType(dataType, asText);
}

QString SqliteTransportDriver::createDefaultValue(const kr::ObjectField &field, bool asClause)
{
    return SqliteColumns::defaultValue(field, asClause);
}

QString SqliteTransportDriver::createField(const kr::ObjectField &field,
                                           const QList<QString> &keyFields)
{
    return SqliteColumns::definition(field, keyFields);
}

bool SqliteTransportDriver::hasColumn(const kr::ObjectField &field)
{
    return SqliteColumns::hasColumn(field);
}

bool SqliteTransportDriver::createTable(const QString &table, const QString &schema,
                                        const kr::DataNodeList &fields,
                                        const QList<QString> &keyFields, bool temporary)
{
    return SqliteSchema(*this).createTable(table, schema, fields, keyFields, temporary,
                                           &m_lastError);
}

bool SqliteTransportDriver::copyData(const QString &fromTable, const QString &toTable,
                                     const kr::DataNodeList &fields)
{
    return SqliteSchema(*this).copyRows(fromTable, toTable, fields);
}

bool SqliteTransportDriver::restoreLastArrayData(const QString &table, const QString &schema,
                                                 kr::DataNodeList &fields, QList<QString> keyFields)
{
    return SqliteSchema(*this).restoreArrays(table, schema, fields, keyFields);
}

QString SqliteTransportDriver::trashName(const QString &table, const QString &schema) const
{
    return SqliteSchema::trashName(table, schema);
}

void SqliteTransportDriver::dropOldTriggers(const QString &table, const QString &schema)
{
    SqliteSchema(*this).dropOldTriggers(table, schema);
}

// Despite the name, this calls dropOldTrigger and puts nothing back. The entity is dereferenced
// without a check, so it must not be null.
bool SqliteTransportDriver::restoreOldTrigger(const kr::KoDbStruct *entity)
{
    return SqliteSchema(*this).dropOldTrigger(*entity);
}

// Looks through the connection passed in, not the driver's own, so the caller decides which
// database is examined.
bool SqliteTransportDriver::isColumnIndexed(const QSqlDatabase &db, const QString &table,
                                            const QString &column)
{
    return SqliteColumns::isIndexed(db, table, column);
}

// An empty text means that the field gets no column, and callers must leave it out. That happens
// when no function is registered for this class, field and driver type, or when writing the SQL
// throws. restore() hands this method to its job as the computedColumn callback.
QString SqliteTransportDriver::convCompField(const kr::ObjectField &field,
                                             const QString &alias) const
{
    if (!kr::DataSourceFunctionCollection::entityFieldFunction(field.className(), field.name(),
                                                               type())) {
        qDebug().noquote()
            << QStringLiteral("error get function for computed field %1").arg(field.name());
        return QString();
    }
    try {
        // Only exceptions derived from std::exception end in an empty text; any other thrown type
        // passes through to the caller.
        return computedFieldSQL(field, alias);
    } catch (const std::exception &error) {
        // A function the writer cannot put into SQL gives no column rather than a broken view.
        qWarning().noquote() << "computed field" << field.name() << "not written:" << error.what();
        return QString();
    }
}

// The last argument is accepted but not used: the view depends on the table, the schema and the
// fields alone.
bool SqliteTransportDriver::createDbView(const QString &table, const QString &schema,
                                         const kr::DataNodeList &fields, const QString &)
{
    return restore().createDbView(table, schema, fields);
}

bool SqliteTransportDriver::createIndex(const QString &table, const QString &schema,
                                        const QList<QString> &indexFields,
                                        const QList<QString> &keyFields)
{
    return restore().createIndex(table, schema, indexFields, keyFields);
}

bool SqliteTransportDriver::createTrigger(const kr::KoDbStruct *entity)
{
    return restore().createTrigger(entity);
}

// The table name serves only the warning, because SQLite finds a trigger by its own name and DROP
// TRIGGER takes no table. With IF EXISTS a trigger that is not there counts as dropped, so false
// means that the statement itself failed.
bool SqliteTransportDriver::dropTrigger(const QString &trigger, const QString &table)
{
    QSqlQuery query(connection());
    if (execQuery(&query, QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(quotedIdentStr(trigger)),
                  true))
        return true;
    qWarning().noquote() << "Failed remove old trigger " << trigger << " on " << table;
    return false;
}

} // namespace kr

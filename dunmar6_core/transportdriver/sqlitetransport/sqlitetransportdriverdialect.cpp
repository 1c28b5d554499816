// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// SQLite dialect of values and field expressions, and the contract operations that mean
// nothing on a local database.
#include "checks/checkextratables.h"
#include "checks/checknandata.h"
#include "sqlitetransportdriver.h"

#include <krcore/sqlitescriptwriter.h>

namespace kr {

// Turns queries, field names, expressions and values into SQLite text and answers the schema
// operations of the driver contract with fixed results. The casts, expressions and literals come
// from SqliteScriptWriter; the first two also receive this driver. The schema operations neither
// touch the database nor set m_lastError, so their results say nothing about what is stored.
QString SqliteTransportDriver::QueryToSQL(const kr::DataQuery &query) const
{
    return renderQuery(query);
}

QString SqliteTransportDriver::castFieldNameForExp(const QString &name, kr::FieldType type) const
{
    return kr::SqliteScriptWriter::sqliteCastFieldName(*this, name, type);
}

QString SqliteTransportDriver::buildExpression(const QList<QString> &fieldOperands,
                                               const QList<QString> &otherOperands,
                                               const QString &joinOperator, const QString &alias,
                                               QString &sideClause,
                                               const kr::DataExpression &expression,
                                               EnumState state) const
{
    return kr::SqliteScriptWriter::sqliteBuildExpression(
        *this, fieldOperands, otherOperands, joinOperator, alias, sideClause, expression, state);
}

// nullText is handed on as the text for a null value; removeFile, for one, passes NULL.
QString SqliteTransportDriver::variantToSqlForExp(const QVariant &value,
                                                  const QString &nullText) const
{
    return kr::SqliteScriptWriter::sqliteLiteral(value, nullText);
}

// The output list is left as it was.
bool SqliteTransportDriver::getEntityLog(const QString &, const QDateTime &, kr::LOG_TYPE_OPERATION,
                                         QList<QVariant> *)
{
    return false;
}

// Reports success without doing anything, unlike the create operations below, which report
// failure.
bool SqliteTransportDriver::restoreFunction(const kr::DataSourceFunction *)
{
    return true;
}

// The base class's checks come first, then the two SQLite ones. Each call allocates new check
// objects bound to this driver.
QList<IConflictFunction *> SqliteTransportDriver::getConflictFunctions()
{
    QList<IConflictFunction *> checks = kr::SqlBase::getConflictFunctions();
    checks << new CheckNanData(this) << new CheckExtraTables(this);
    return checks;
}

bool SqliteTransportDriver::createSchema(QString)
{
    return false;
}

bool SqliteTransportDriver::createTable(const kr::KoDbStruct *)
{
    return false;
}

bool SqliteTransportDriver::createColumn(const kr::KoDbStruct *, const kr::ObjectField *)
{
    return false;
}

bool SqliteTransportDriver::setColumn(const kr::KoDbStruct *, const kr::ObjectField *)
{
    return false;
}

// False here, as in tableExists and columnExists, does not mean that the thing is absent: no
// look-up is made.
bool SqliteTransportDriver::schemaExists(QString)
{
    return false;
}

bool SqliteTransportDriver::tableExists(const kr::KoDbStruct *)
{
    return false;
}

bool SqliteTransportDriver::columnExists(const kr::KoDbStruct *, QString)
{
    return false;
}

// An empty list likewise does not mean a table without columns.
QList<kr::ObjectField> SqliteTransportDriver::columnsFromBase(const kr::KoDbStruct *)
{
    return {};
}

bool SqliteTransportDriver::functionExists(kr::DataSourceFunction *)
{
    return false;
}

} // namespace kr

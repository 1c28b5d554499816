// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// SQLite dialect of values and field expressions, and the contract operations that mean
// nothing on a local database.
#include "sqlitetransportdriver.h"

#include <krcore/variantops.h>

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace kr {

QString SqliteTransportDriver::castFieldNameForExp(const QString &name, kr::FieldType type) const
{
    switch (type) {
    case kr::FieldTypeDate:
        return QStringLiteral("date(%1)").arg(name);
    case kr::FieldTypeDateTime:
        return QStringLiteral("datetime(%1)").arg(name);
    case kr::FieldTypeTime:
        return QStringLiteral("time(%1)").arg(name);
    default:
        return kr::SqlBase::castFieldNameForExp(name, type);
    }
}

QString SqliteTransportDriver::variantToSqlForExp(const QVariant &value,
                                                  const QString &nullText) const
{
    if (value.isNull())
        return nullText;
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toString();
    case QMetaType::QDate:
        return QStringLiteral("date('%1')").arg(value.toDate().toString(Qt::ISODate));
    case QMetaType::QTime:
        return QStringLiteral("time('%1')").arg(value.toTime().toString(Qt::ISODateWithMs));
    case QMetaType::QDateTime:
        return QStringLiteral("datetime('%1')").arg(value.toDateTime().toString(Qt::ISODateWithMs));
    default:
        return kr::variantops::variantToSqlForExp(value, nullText, false);
    }
}

bool SqliteTransportDriver::getEntityLog(const QString &, const QDateTime &, kr::LOG_TYPE_OPERATION,
                                         QList<QVariant> *)
{
    return false;
}

bool SqliteTransportDriver::restoreFunction(const kr::DataSourceFunction *)
{
    return true;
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

QList<kr::ObjectField> SqliteTransportDriver::columnsFromBase(const kr::KoDbStruct *)
{
    return {};
}

bool SqliteTransportDriver::functionExists(kr::DataSourceFunction *)
{
    return false;
}

} // namespace kr

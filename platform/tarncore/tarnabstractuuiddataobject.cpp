// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnabstractuuiddataobject.h"

#include "tarnrowvalues.h"

#include <krcore/dataconnection.h>
#include <krcore/dataobject.h>

// Ties a record to its UUID column and can fill it from a data connection. Conversions go through
// TarnRowValues, so key checks and row reads accept the same values.
TarnAbstractUuidDataObject::TarnAbstractUuidDataObject(const QUuid &id, QObject *parent)
    : TarnAbstractDataObject(parent), m_id(id)
{
}

TarnAbstractUuidDataObject::~TarnAbstractUuidDataObject() = default;

QUuid TarnAbstractUuidDataObject::uuidValue(const QVariantHash &row, const QString &column)
{
    return TarnRowValues::uuid(row, column);
}

QDate TarnAbstractUuidDataObject::dateValue(const QVariantHash &row, const QString &column)
{
    return TarnRowValues::date(row, column);
}

bool TarnAbstractUuidDataObject::isKey(const QVariant &value)
{
    // The value is wrapped in a one-column row to reuse the conversion of readColumns(). A null
    // UUID is no key.
    return !TarnRowValues::uuid({{QStringLiteral("id"), value}}, QStringLiteral("id")).isNull();
}

bool TarnAbstractUuidDataObject::fillById(const QUuid &id, const QString &connectionName)
{
    if (id.isNull())
        return false;
    kr::DataConnection connection = connectionName.isEmpty()
                                        ? kr::DataConnection::defaultConnection()
                                        : kr::DataConnection::database(connectionName);
    // A connection that is already open is used as it stands; only a closed one is opened.
    if (!connection.isValid() || (!connection.isOpen() && !connection.open()))
        return false;
    kr::DataObject object(entityName());
    // A load that reports success but leaves a null id counts as no row.
    if (!connection.loadObject(&object, id) || object.idValue().isNull())
        return false;
    const QMap<QString, QVariant> values = object.values();
    QVariantHash row;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        row.insert(it.key(), it.value());
    // The record is touched only here, after every check has passed, so a failure leaves its old
    // values.
    fromVariantHash(row);
    return true;
}

void TarnAbstractUuidDataObject::readColumns(const QVariantHash &row)
{
    m_id = TarnRowValues::uuid(row, QStringLiteral("id"));
}

void TarnAbstractUuidDataObject::writeColumns(QVariantHash &row) const
{
    row.insert(QStringLiteral("id"), TarnRowValues::fromUuid(m_id));
}

#include "moc_tarnabstractuuiddataobject.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnabstractuuiddataobject.h"

#include <QDate>
#include <QDateTime>

TarnAbstractUuidDataObject::TarnAbstractUuidDataObject(const QUuid &id, QObject *parent)
    : QObject(parent), m_id(id)
{
}

TarnAbstractUuidDataObject::~TarnAbstractUuidDataObject() = default;

QUuid TarnAbstractUuidDataObject::uuidValue(const QVariantHash &row, const QString &column)
{
    const QVariant value = row.value(column);
    if (value.metaType() == QMetaType::fromType<QUuid>())
        return value.toUuid();
    return QUuid::fromString(value.toString().trimmed());
}

QDate TarnAbstractUuidDataObject::dateValue(const QVariantHash &row, const QString &column)
{
    const QVariant value = row.value(column);
    if (value.metaType() == QMetaType::fromType<QDate>())
        return value.toDate();
    if (value.metaType() == QMetaType::fromType<QDateTime>())
        return value.toDateTime().date();
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return QDate();
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    return date;
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnskudservices.h"

#include <QJsonDocument>

static QJsonObject configValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QVariantMap>())
        return QJsonObject::fromVariantMap(value.toMap());
    if (value.metaType() == QMetaType::fromType<QJsonObject>())
        return value.toJsonObject();
    const QByteArray bytes = value.metaType() == QMetaType::fromType<QByteArray>()
                                 ? value.toByteArray()
                                 : value.toString().toUtf8();
    return QJsonDocument::fromJson(bytes).object();
}

TarnSkudServices::TarnSkudServices(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnSkudServices::~TarnSkudServices() = default;

std::shared_ptr<TarnSkudServices> TarnSkudServices::fromRow(const QVariantHash &row)
{
    const QUuid id = uuidValue(row, QStringLiteral("id"));
    if (id.isNull())
        return {};
    auto service = std::make_shared<TarnSkudServices>(id);
    service->m_serviceUuid = uuidValue(row, QStringLiteral("service_uuid"));
    service->m_apiKey = uuidValue(row, QStringLiteral("api_key"));
    service->m_name = row.value(QStringLiteral("name")).toString();
    service->m_serviceTypeId = row.value(QStringLiteral("service_type_id")).toInt();
    service->m_dateBegin = dateValue(row, QStringLiteral("date_begin"));
    service->m_dateEnd = dateValue(row, QStringLiteral("date_end"));
    service->m_config = configValue(row.value(QStringLiteral("config")));
    return service;
}

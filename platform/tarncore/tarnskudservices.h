// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

// One service record of the entity "skud_services". Read-only once built.
class TARNCORE_EXPORT TarnSkudServices : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnSkudServices(const QUuid &id, QObject *parent = nullptr);
    ~TarnSkudServices() override;

    // Columns: "id", "service_uuid", "api_key", "name", "service_type_id", "date_begin",
    // "date_end", "config" (JSON text, bytes or a map). Null when "id" is no UUID.
    static std::shared_ptr<TarnSkudServices> fromRow(const QVariantHash &row);

    QUuid serviceUuid() const { return m_serviceUuid; }
    void setServiceUuid(const QUuid &uuid) { m_serviceUuid = uuid; }
    QUuid apiKey() const { return m_apiKey; }
    void setApiKey(const QUuid &key) { m_apiKey = key; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    int serviceTypeId() const { return m_serviceTypeId; }
    void setServiceTypeId(int typeId) { m_serviceTypeId = typeId; }
    QDate dateBegin() const { return m_dateBegin; }
    void setDateBegin(const QDate &date) { m_dateBegin = date; }
    QDate dateEnd() const { return m_dateEnd; }
    void setDateEnd(const QDate &date) { m_dateEnd = date; }
    QJsonObject config() const { return m_config; }
    void setConfig(const QJsonObject &config) { m_config = config; }

    // Check points whose commands this service executes.
    QList<QUuid> managedCheckPointIds() const { return m_managedCheckPointIds; }
    void setManagedCheckPointIds(const QList<QUuid> &ids) { m_managedCheckPointIds = ids; }

private:
    QUuid m_serviceUuid;
    QUuid m_apiKey;
    QString m_name;
    int m_serviceTypeId = 0;
    QDate m_dateBegin;
    QDate m_dateEnd;
    QJsonObject m_config;
    QList<QUuid> m_managedCheckPointIds;
};

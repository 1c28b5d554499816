// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarncore/tarncameracache.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnskudservicescache.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

// The decision service's caches as a plate gate finds them: the registry holds the services
// and camera caches, whose rows arrive as the change listener's notifications.
namespace GateSite {

inline void registerCaches()
{
    auto *caches = TarnEntityDataCacheCollection::globalInstance();
    caches->setIsDatabaseConnection(false);
    caches->appendCache<TarnSkudServicesCache>();
    caches->appendCache<TarnCameraCache>();
}

// A TRASSIR service record with the configuration; returns its id.
inline QUuid addService(const QString &name, const QJsonObject &config,
                        const QUuid &id = QUuid::createUuid())
{
    TarnEntityDataCacheCollection::globalInstance()->processNotification(
        QStringLiteral("skud_services_changed"),
        {{QStringLiteral("id"), id},
         {QStringLiteral("name"), name},
         {QStringLiteral("service_uuid"), QUuid::createUuid()},
         {QStringLiteral("config"),
          QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))}});
    return id;
}

// A camera whose code is a TRASSIR channel id; returns its id.
inline QUuid addCamera(const QString &channel, const QUuid &id = QUuid::createUuid())
{
    TarnEntityDataCacheCollection::globalInstance()->processNotification(
        QStringLiteral("cameras_changed"), {{QStringLiteral("id"), id},
                                            {QStringLiteral("name"), channel},
                                            {QStringLiteral("camera_code"), channel}});
    return id;
}

// A plate-gate controller record's settings: the service, the gate and (camera, role) pairs.
inline QJsonObject controllerSettings(const QUuid &service, const QString &gate,
                                      const QList<std::pair<QUuid, int>> &cameras)
{
    QJsonArray devices;
    for (const auto &[camera, role] : cameras)
        devices.append(
            QJsonObject{{QStringLiteral("id"), camera.toString()}, {QStringLiteral("role"), role}});
    return {{QStringLiteral("connection"),
             QJsonObject{{QStringLiteral("service_id"), service.toString()}}},
            {QStringLiteral("gate_id"), gate},
            {QStringLiteral("complete_device_settings"), devices}};
}

} // namespace GateSite

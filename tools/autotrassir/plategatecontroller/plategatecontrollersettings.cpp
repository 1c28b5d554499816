// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "plategatecontrollersettings.h"

#include <tarncore/tarncamera.h>
#include <tarncore/tarncameracache.h>

#include <QDebug>
#include <QJsonArray>

// Turns a controller record's JSON into a service id, a gate id and a list of cameras resolved
// through the global camera cache, and builds from these the gate description handed to event
// sources. Cameras are resolved once, while the JSON is read, so the cache has to be filled before
// that call.
PlateGateControllerSettings::PlateGateControllerSettings() = default;

bool PlateGateControllerSettings::setControllerSettings(const QJsonObject &json)
{
    m_serviceId = QUuid::fromString(json.value(QStringLiteral("connection"))
                                        .toObject()
                                        .value(QStringLiteral("service_id"))
                                        .toString());
    m_gateId = json.value(QStringLiteral("gate_id")).toString();
    // Clearing first makes a second call replace the cameras instead of adding to them.
    m_cameras.clear();
    const QList<std::shared_ptr<TarnCamera>> known =
        TarnCameraCache::globalInstance()->camerasList();
    const QJsonArray devices = json.value(QStringLiteral("complete_device_settings")).toArray();
    for (const QJsonValue &value : devices) {
        const QJsonObject device = value.toObject();
        const QUuid id = QUuid::fromString(device.value(QStringLiteral("id")).toString());
        const auto found = std::find_if(
            known.cbegin(), known.cend(),
            [&id](const std::shared_ptr<TarnCamera> &camera) { return camera->id() == id; });
        if (found == known.cend()) {
            qCritical() << "Unknown camera with id:" << id;
            continue;
        }
        // Repeated ids are kept, so one camera can stand here twice with different roles; a
        // missing or fractional role such as 1.5 becomes 0.
        m_cameras.append(
            {*found, AutoTrassirCameraRole(device.value(QStringLiteral("role")).toInt())});
    }
    return true;
}

AutoTrassirGateInfo PlateGateControllerSettings::gateInfo() const
{
    AutoTrassirGateInfo info;
    info.gateId = m_gateId;
    // Role 0 cameras are listed too, and each entry must hold a non-null camera, which matters for
    // lists given to setCameras().
    for (const AutoTrassirCameraInfo &entry : m_cameras)
        info.channels.append(entry.camera->cameraCode());
    return info;
}

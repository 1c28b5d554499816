// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "trassirevents.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>

class TarnCamera;

// What a camera does at the gate, stored as an int. 0: it takes no part in the event
// conversion; every other value admits its channel.
enum AutoTrassirCameraRole : int { UnusedCameraRole = 0 };

struct PLATEGATECONTROLLER_EXPORT AutoTrassirCameraInfo
{
    std::shared_ptr<TarnCamera> camera;
    AutoTrassirCameraRole role = UnusedCameraRole;
};

// A plate-gate controller record's settings: the TRASSIR service record, the gate and the
// cameras with their roles. Filled once by setControllerSettings, then shared read-only.
class PLATEGATECONTROLLER_EXPORT PlateGateControllerSettings
{
public:
    PlateGateControllerSettings();

    // Reads the controller record's JSON; every missing or mistyped key gives its default and
    // cameras the camera cache does not hold are logged and left out. Always true.
    bool setControllerSettings(const QJsonObject &json);

    QUuid serviceId() const { return m_serviceId; }
    void setServiceId(const QUuid &id) { m_serviceId = id; }
    QString gateId() const { return m_gateId; }
    void setGateId(const QString &id) { m_gateId = id; }
    QList<AutoTrassirCameraInfo> cameras() const { return m_cameras; }
    void setCameras(const QList<AutoTrassirCameraInfo> &cameras) { m_cameras = cameras; }
    // The gate id and the camera codes of every camera entry, in list order.
    AutoTrassirGateInfo gateInfo() const;

private:
    QUuid m_serviceId;
    QString m_gateId;
    QList<AutoTrassirCameraInfo> m_cameras;
};

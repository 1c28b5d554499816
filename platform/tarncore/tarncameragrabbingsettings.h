// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QJsonObject>
#include <QList>
#include <QUuid>

// Camera snapshots taken around a passage ("camera_grabbing_settings" of the decision
// service's configuration; keys and defaults in SETTINGS.md). A plain value held by shared
// pointer.
class TARNCORE_EXPORT TarnCameraGrabbingSettings
{
public:
    void loadJson(const QJsonObject &json);
    QJsonObject toJson() const;

    // Check points whose cameras are grabbed.
    QList<QUuid> checkPointIdList() const { return m_checkPointIdList; }
    // Milliseconds of the grabbing window.
    int duration() const { return m_duration; }
    // Milliseconds between two snapshots of one camera.
    int frequency() const { return m_frequency; }

private:
    QList<QUuid> m_checkPointIdList;
    int m_duration = 5000;
    int m_frequency = 1000;
};

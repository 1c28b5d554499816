// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>

class TarnApiSettings;
class TarnCameraGrabbingSettings;
class TarnCheckPointControllerSettings;
class TarnClientFindSettings;

// The decision service's configuration object (keys and defaults in SETTINGS.md). Each
// loadJson() builds new part objects, so a part handed out earlier never changes under its
// holder; compare parts by their toJson(). Used from one thread.
class TARNCORE_EXPORT TarnDecisionServiceSettings
{
public:
    TarnDecisionServiceSettings();
    ~TarnDecisionServiceSettings();

    // Every value not given (or unusable) takes its default.
    void loadJson(const QJsonObject &json);

    // Null when the configuration has no "client_find_settings" object.
    std::shared_ptr<TarnClientFindSettings> clientFindSettings() const;
    QString localCacheDir() const;
    // Never null.
    std::shared_ptr<TarnCheckPointControllerSettings> checkPointControllerSettings() const;
    std::shared_ptr<TarnCameraGrabbingSettings> cameraGrabbingSettings() const;
    // Never null.
    std::shared_ptr<TarnApiSettings> apiSettings() const;
    QList<QUuid> checkPointDeviceIdList() const;
    QList<QUuid> buildingIdList() const;
    bool useSchedule() const;

    // "cache" next to the executable.
    static QString defaultLocalCacheDir();

private:
    std::shared_ptr<TarnClientFindSettings> m_clientFindSettings;
    QString m_localCacheDir;
    std::shared_ptr<TarnCheckPointControllerSettings> m_checkPointControllerSettings;
    std::shared_ptr<TarnCameraGrabbingSettings> m_cameraGrabbingSettings;
    std::shared_ptr<TarnApiSettings> m_apiSettings;
    QList<QUuid> m_checkPointDeviceIdList;
    QList<QUuid> m_buildingIdList;
    bool m_useSchedule = true;
};

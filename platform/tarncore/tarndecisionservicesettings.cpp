// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndecisionservicesettings.h"

#include "tarnapisettings.h"
#include "tarncameragrabbingsettings.h"
#include "tarncheckpointcontrollersettings.h"
#include "tarnclientfindsettings.h"
#include "tarnsettingsjson.h"
#include "tarnsettingskeys.h"

#include <QCoreApplication>
#include <QDir>

// A part object read from the sub-object under `key` (an absent or non-object value gives
// the defaults).
template <typename T> static std::shared_ptr<T> loadPart(const QJsonObject &json, const char *key)
{
    // A missing key yields an undefined value, and toObject() turns that or any non-object into an
    // empty object, so loadJson() still runs and the result is never null.
    auto part = std::make_shared<T>();
    part->loadJson(json.value(QLatin1String(key)).toObject());
    return part;
}

// The three parts are created here so that their getters return objects even before the first
// loadJson(). m_clientFindSettings stays null, which means "not configured".
TarnDecisionServiceSettings::TarnDecisionServiceSettings()
    : m_localCacheDir(defaultLocalCacheDir()),
      m_checkPointControllerSettings(std::make_shared<TarnCheckPointControllerSettings>()),
      m_cameraGrabbingSettings(std::make_shared<TarnCameraGrabbingSettings>()),
      m_apiSettings(std::make_shared<TarnApiSettings>())
{
}

TarnDecisionServiceSettings::~TarnDecisionServiceSettings() = default;

// Assigns every member anew, so nothing survives from an earlier load: a key that has gone from
// the JSON falls back to its default instead of keeping the old value.
void TarnDecisionServiceSettings::loadJson(const QJsonObject &json)
{
    namespace K = TarnSettingsKeys;
    // Tested separately because loadPart() cannot tell a missing object from an empty one. An
    // empty object {} gives a non-null part with defaults, while a missing key, null or a string
    // gives nullptr.
    const QJsonValue findSettings = json.value(QLatin1String(K::clientFindSettings));
    m_clientFindSettings = findSettings.isObject()
                               ? loadPart<TarnClientFindSettings>(json, K::clientFindSettings)
                               : nullptr;
    const QString cacheDir = TarnSettingsJson::text(json, K::localCacheDir, QString());
    // Trimming serves only the blank test: "  " selects the default, but " data " is stored with
    // its spaces.
    m_localCacheDir = cacheDir.trimmed().isEmpty() ? defaultLocalCacheDir() : cacheDir;
    m_checkPointControllerSettings =
        loadPart<TarnCheckPointControllerSettings>(json, K::checkPointControllerSettings);
    m_cameraGrabbingSettings =
        loadPart<TarnCameraGrabbingSettings>(json, K::cameraGrabbingSettings);
    m_apiSettings = loadPart<TarnApiSettings>(json, K::apiSettings);
    m_checkPointDeviceIdList = TarnSettingsJson::uuidList(json, K::checkPointDevices);
    m_buildingIdList = TarnSettingsJson::uuidList(json, K::buildings);
    m_useSchedule = TarnSettingsJson::boolean(json, K::useSchedule, true);
}

std::shared_ptr<TarnClientFindSettings> TarnDecisionServiceSettings::clientFindSettings() const
{
    return m_clientFindSettings;
}

QString TarnDecisionServiceSettings::localCacheDir() const
{
    return m_localCacheDir;
}

std::shared_ptr<TarnCheckPointControllerSettings>
TarnDecisionServiceSettings::checkPointControllerSettings() const
{
    return m_checkPointControllerSettings;
}

std::shared_ptr<TarnApiSettings> TarnDecisionServiceSettings::apiSettings() const
{
    return m_apiSettings;
}

std::shared_ptr<TarnCameraGrabbingSettings>
TarnDecisionServiceSettings::cameraGrabbingSettings() const
{
    return m_cameraGrabbingSettings;
}

QList<QUuid> TarnDecisionServiceSettings::checkPointDeviceIdList() const
{
    return m_checkPointDeviceIdList;
}

QList<QUuid> TarnDecisionServiceSettings::buildingIdList() const
{
    return m_buildingIdList;
}

bool TarnDecisionServiceSettings::useSchedule() const
{
    return m_useSchedule;
}

QString TarnDecisionServiceSettings::defaultLocalCacheDir()
{
    // applicationDirPath() needs an application object. Settings constructed before it exists
    // therefore take their default from the current directory.
    const QString base =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    // Only composes the path, for example /opt/app becomes /opt/app/cache; the directory is not
    // created here.
    return QDir(base).filePath(QStringLiteral("cache"));
}

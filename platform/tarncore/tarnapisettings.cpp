// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnapisettings.h"

#include "tarnsettingsjson.h"
#include "tarnsettingskeys.h"

#include <QMutex>

namespace {

// Carries the API settings to and from JSON and holds the one settings object the process shares.
// loadJson() fills an object, setCurrent() publishes it and current() hands it out as a shared
// pointer to const, the last two under one mutex. A caller keeps the object it was given even
// after a later setCurrent(), so values read through one pointer belong together.
QMutex currentMutex;
std::shared_ptr<const TarnApiSettings> currentSettings;

} // namespace

void TarnApiSettings::loadJson(const QJsonObject &json)
{
    // The fallbacks come from a fresh object, not from this one, so a value loaded earlier is not
    // offered as the fallback when loadJson() runs again. The numbers stand in the header's member
    // initialisers, such as 5 for m_pinMaxFailures.
    const TarnApiSettings defaults;
    m_cameraArchiveTimeoutMs = TarnSettingsJson::positiveInt(
        json, TarnSettingsKeys::cameraArchiveTimeoutMs, defaults.m_cameraArchiveTimeoutMs);
    m_cameraArchiveCaFile =
        TarnSettingsJson::text(json, TarnSettingsKeys::cameraArchiveCaFile, QString());
    m_clientFindWaitMs = TarnSettingsJson::positiveInt(json, TarnSettingsKeys::clientFindWaitMs,
                                                       defaults.m_clientFindWaitMs);
    m_pinMaxFailures = TarnSettingsJson::positiveInt(json, TarnSettingsKeys::pinMaxFailures,
                                                     defaults.m_pinMaxFailures);
    m_pinFailureWindowMs = TarnSettingsJson::positiveInt(json, TarnSettingsKeys::pinFailureWindowMs,
                                                         defaults.m_pinFailureWindowMs);
    m_pinLockMs =
        TarnSettingsJson::positiveInt(json, TarnSettingsKeys::pinLockMs, defaults.m_pinLockMs);
    m_maxRows = TarnSettingsJson::positiveInt(json, TarnSettingsKeys::maxRows, defaults.m_maxRows);
    m_maxListElements = TarnSettingsJson::positiveInt(json, TarnSettingsKeys::maxListElements,
                                                      defaults.m_maxListElements);
    m_visitEventGenerator = TarnSettingsJson::boolean(json, TarnSettingsKeys::visitEventGenerator,
                                                      defaults.m_visitEventGenerator);
}

QJsonObject TarnApiSettings::toJson() const
{
    // The keys are those loadJson() reads; a setting added to only one of the two is lost on the
    // way through JSON.
    return {{QLatin1String(TarnSettingsKeys::cameraArchiveTimeoutMs), m_cameraArchiveTimeoutMs},
            {QLatin1String(TarnSettingsKeys::cameraArchiveCaFile), m_cameraArchiveCaFile},
            {QLatin1String(TarnSettingsKeys::clientFindWaitMs), m_clientFindWaitMs},
            {QLatin1String(TarnSettingsKeys::pinMaxFailures), m_pinMaxFailures},
            {QLatin1String(TarnSettingsKeys::pinFailureWindowMs), m_pinFailureWindowMs},
            {QLatin1String(TarnSettingsKeys::pinLockMs), m_pinLockMs},
            {QLatin1String(TarnSettingsKeys::maxRows), m_maxRows},
            {QLatin1String(TarnSettingsKeys::maxListElements), m_maxListElements},
            {QLatin1String(TarnSettingsKeys::visitEventGenerator), m_visitEventGenerator}};
}

std::shared_ptr<const TarnApiSettings> TarnApiSettings::current()
{
    // The lock covers both the check and the creation, so two first calls cannot each build an
    // object of defaults.
    QMutexLocker locker(&currentMutex);
    if (!currentSettings)
        currentSettings = std::make_shared<const TarnApiSettings>();
    return currentSettings;
}

void TarnApiSettings::setCurrent(const std::shared_ptr<const TarnApiSettings> &settings)
{
    QMutexLocker locker(&currentMutex);
    // Storing a null pointer makes the next current() create defaults again, which keeps its
    // result from being null.
    currentSettings = settings;
}

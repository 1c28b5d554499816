// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdprelaysettings.h"

#include "osdpsensorsettings.h"

// Converts the settings of a lock relay between JSON and typed fields. Loading fills in a default
// for each missing key, and relaySettings() leaves out values that loading would restore by
// itself, which keeps the saved JSON short. The two therefore have to agree: a default changed in
// setRelaySettings() must change in relaySettings() too. The lock sensor is a nested object with
// its own JSON, compared as a whole with its default.
static const QString outputKey = QStringLiteral("output_no");
static const QString codeKey = QStringLiteral("control_code");
static const QString timerKey = QStringLiteral("timer_count");
static const QString autoCloseKey = QStringLiteral("is_auto_close");
static const QString useLockSensorKey = QStringLiteral("is_use_lock_sensor");
static const QString lockSensorKey = QStringLiteral("lock_sensor_settings");
static const QString evacuationKey = QStringLiteral("is_open_relay_by_evacuation_down");

OsdpRelaySettings::OsdpRelaySettings(const QJsonObject &json)
{
    setRelaySettings(json);
}

// Keeps the given sensor pointer itself, not a copy; it may be null.
OsdpRelaySettings::OsdpRelaySettings(quint8 outputNo, quint8 controlCode, quint16 timerCount,
                                     bool isAutoClose, bool isUseLockSensor,
                                     const std::shared_ptr<OsdpSensorSettings> &lockSensorSettings,
                                     bool isOpenRelayByEvacuationDown)
    : m_outputNo(outputNo), m_controlCode(controlCode), m_timerCount(timerCount),
      m_isAutoClose(isAutoClose), m_isUseLockSensor(isUseLockSensor),
      m_lockSensorSettings(lockSensorSettings),
      m_isOpenRelayByEvacuationDown(isOpenRelayByEvacuationDown)
{
}

QJsonObject OsdpRelaySettings::defaultLockSensorSettings()
{
    static const QJsonObject json = OsdpSensorSettings(1, 0, 1).sensorSettings();
    return json;
}

void OsdpRelaySettings::setRelaySettings(const QJsonObject &json)
{
    // Values that do not fit keep their low bits, as the protocol fields do.
    m_outputNo = static_cast<quint8>(json.value(outputKey).toInt(0));
    // 256 is cut to 0, which relaySettings() then treats as no relay settings at all.
    m_controlCode = static_cast<quint8>(json.value(codeKey).toInt(0));
    // 70000 becomes 70000 - 65536 = 4464.
    m_timerCount = static_cast<quint16>(json.value(timerKey).toInt(0));
    m_isAutoClose = json.value(autoCloseKey).toBool(true);
    m_isUseLockSensor = json.value(useLockSensorKey).toBool(true);
    const QJsonObject lockSensor = json.contains(lockSensorKey)
                                       ? json.value(lockSensorKey).toObject()
                                       : defaultLockSensorSettings();
    // Makes a new sensor, so one passed to the constructor earlier is not altered.
    m_lockSensorSettings = std::make_shared<OsdpSensorSettings>(lockSensor);
    m_isOpenRelayByEvacuationDown = json.value(evacuationKey).toBool(true);
}

QJsonObject OsdpRelaySettings::relaySettings() const
{
    // Code 0 drops everything, including the output number and timer, which read back as 0.
    if (m_controlCode == 0)
        return {};
    QJsonObject json{{outputKey, int(m_outputNo)}, {codeKey, int(m_controlCode)}};
    if (m_timerCount != 0)
        json.insert(timerKey, int(m_timerCount));
    if (!m_isAutoClose)
        json.insert(autoCloseKey, false);
    // An unused lock sensor loses its own settings here and gets the defaults on the next load.
    if (!m_isUseLockSensor) {
        json.insert(useLockSensorKey, false);
    } else if (m_lockSensorSettings) {
        const QJsonObject lockSensor = m_lockSensorSettings->sensorSettings();
        if (lockSensor != defaultLockSensorSettings())
            json.insert(lockSensorKey, lockSensor);
    }
    if (!m_isOpenRelayByEvacuationDown)
        json.insert(evacuationKey, false);
    return json;
}

// Gives the sensor's JSON even when it equals the default or the sensor is unused, cases that
// relaySettings() leaves out.
QJsonObject OsdpRelaySettings::lockSensorJsonSettings() const
{
    return m_lockSensorSettings ? m_lockSensorSettings->sensorSettings() : QJsonObject();
}

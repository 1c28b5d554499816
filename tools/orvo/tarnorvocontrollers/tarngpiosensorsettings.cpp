// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarngpiosensorsettings.h"

#include <QMutexLocker>

// Holds one sensor's id, kind and check interval, and moves them between JSON and members. The id
// is settled on load: an absent or unreadable one is replaced by a random one, so hasId() has to
// be asked about the JSON itself, before loading, to learn whether an id was given. The setters
// share one mutex.
static const QLatin1String sensorIdKey("sensor_id");
static const QLatin1String typeKey("sensor_type");
static const QLatin1String intervalKey("check_sensor_interval");
static constexpr int defaultSensorInterval = 100;

TarnGpioSensorSettings::TarnGpioSensorSettings() = default;

TarnGpioSensorSettings::TarnGpioSensorSettings(const QUuid &id, Tarn::DeviceType type, int interval)
    : m_sensorId(id), m_sensorType(type), m_checkSensorInterval(interval)
{
}

TarnGpioSensorSettings::TarnGpioSensorSettings(const QJsonObject &json)
{
    loadJson(json, Tarn::PassSensorDevice);
}

void TarnGpioSensorSettings::setSensorId(const QUuid &id)
{
    QMutexLocker locker(&m_mutex);
    m_sensorId = id;
}

void TarnGpioSensorSettings::setSensorType(Tarn::DeviceType type)
{
    QMutexLocker locker(&m_mutex);
    m_sensorType = type;
}

void TarnGpioSensorSettings::setCheckSensorInterval(int interval)
{
    QMutexLocker locker(&m_mutex);
    m_checkSensorInterval = interval;
}

void TarnGpioSensorSettings::setDeviceNumber(int deviceNumber)
{
    QMutexLocker locker(&m_mutex);
    m_deviceNumber = deviceNumber;
}

bool TarnGpioSensorSettings::hasId(const QJsonObject &json)
{
    // QUuid::fromString() gives a nil id for text it can't parse, so missing, malformed and
    // all-zero ids are one case.
    return !QUuid::fromString(json.value(sensorIdKey).toString()).isNull();
}

void TarnGpioSensorSettings::loadJson(const QJsonObject &json, Tarn::DeviceType defaultType)
{
    m_sensorId = QUuid::fromString(json.value(sensorIdKey).toString());
    if (m_sensorId.isNull())
        m_sensorId = QUuid::createUuid();
    // An absent or non-numeric interval becomes 100, which is why json() can leave that value out.
    m_checkSensorInterval = json.value(intervalKey).toInt(defaultSensorInterval);
    m_sensorType = Tarn::DeviceType(json.value(typeKey).toInt(int(defaultType)));
}

QJsonObject TarnGpioSensorSettings::json() const
{
    QJsonObject json{{sensorIdKey, m_sensorId.toString(QUuid::WithoutBraces)},
                     {typeKey, int(m_sensorType)}};
    // An interval of 0 or less is left out as well, so it reads back as 100, while 250 is written
    // and kept.
    if (m_checkSensorInterval > 0 && m_checkSensorInterval != defaultSensorInterval)
        json.insert(intervalKey, m_checkSensorInterval);
    return json;
}

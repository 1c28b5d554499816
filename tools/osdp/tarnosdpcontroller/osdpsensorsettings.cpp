// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpsensorsettings.h"

// Converts one input-bit description between JSON and three integers, with the same three keys for
// both directions.
static const QString inputTypeKey = QStringLiteral("input_type");
static const QString bitNumberKey = QStringLiteral("bit_number");
static const QString onStateKey = QStringLiteral("on_state");

OsdpSensorSettings::OsdpSensorSettings(const QJsonObject &json)
{
    setSensorSettings(json);
}

OsdpSensorSettings::OsdpSensorSettings(int inputType, int bitNumber, int onBitState)
    : m_inputType(inputType), m_bitNumber(bitNumber), m_onBitState(onBitState)
{
}

void OsdpSensorSettings::setSensorSettings(const QJsonObject &json)
{
    // A missing or non-integer value falls back to 0 here but to -1 for the other two, so an empty
    // object gives 0, -1, -1, which sensorSettings() turns back into an empty object.
    m_inputType = json.value(inputTypeKey).toInt(0);
    m_bitNumber = json.value(bitNumberKey).toInt(-1);
    m_onBitState = json.value(onStateKey).toInt(-1);
}

QJsonObject OsdpSensorSettings::sensorSettings() const
{
    if (m_inputType < 0 || m_bitNumber < 0 || m_onBitState < 0)
        return {};
    return {{inputTypeKey, m_inputType}, {bitNumberKey, m_bitNumber}, {onStateKey, m_onBitState}};
}

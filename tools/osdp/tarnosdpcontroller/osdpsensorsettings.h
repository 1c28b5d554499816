// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnosdpcontroller_export.h"

#include <QJsonObject>

// One input bit of a peripheral: which status report carries it, its index there and the
// value that counts as active. Negative values mean "not set".
class TARNOSDPCONTROLLER_EXPORT OsdpSensorSettings
{
public:
    OsdpSensorSettings() = default;
    explicit OsdpSensorSettings(const QJsonObject &json);
    OsdpSensorSettings(int inputType, int bitNumber, int onBitState);

    void setSensorSettings(const QJsonObject &json);
    // Empty when any value is negative.
    QJsonObject sensorSettings() const;

    int inputType() const { return m_inputType; }
    void setInputType(int value) { m_inputType = value; }
    int bitNumber() const { return m_bitNumber; }
    void setBitNumber(int value) { m_bitNumber = value; }
    int onBitState() const { return m_onBitState; }
    void setOnBitState(int value) { m_onBitState = value; }
    bool isOnTrueState() const { return m_onBitState == 1; }

private:
    int m_inputType = 0;
    int m_bitNumber = -1;
    int m_onBitState = -1;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnosdpcontroller_export.h"

#include <QJsonObject>

#include <memory>

class OsdpSensorSettings;

// The relay output that works a lock: its OSDP output, the control code that opens it, the
// opening's timer and how the lock's own sensor and the evacuation opening are treated.
class TARNOSDPCONTROLLER_EXPORT OsdpRelaySettings
{
public:
    OsdpRelaySettings() = default;
    explicit OsdpRelaySettings(const QJsonObject &json);
    OsdpRelaySettings(quint8 outputNo, quint8 controlCode, quint16 timerCount, bool isAutoClose,
                      bool isUseLockSensor,
                      const std::shared_ptr<OsdpSensorSettings> &lockSensorSettings,
                      bool isOpenRelayByEvacuationDown);

    void setRelaySettings(const QJsonObject &json);
    // Only what differs from the reading defaults; the empty object for control code 0.
    QJsonObject relaySettings() const;
    static QJsonObject defaultLockSensorSettings();

    quint8 outputNo() const { return m_outputNo; }
    void setOutputNo(quint8 value) { m_outputNo = value; }
    quint8 controlCode() const { return m_controlCode; }
    void setControlCode(quint8 value) { m_controlCode = value; }
    quint16 timerCount() const { return m_timerCount; }
    void setTimerCount(quint16 value) { m_timerCount = value; }
    bool isAutoClose() const { return m_isAutoClose; }
    void setIsAutoClose(bool value) { m_isAutoClose = value; }
    bool isUseLockSensor() const { return m_isUseLockSensor; }
    void setIsUseLockSensor(bool value) { m_isUseLockSensor = value; }
    bool isOpenRelayByEvacuationDown() const { return m_isOpenRelayByEvacuationDown; }
    void setIsOpenRelayByEvacuationDown(bool value) { m_isOpenRelayByEvacuationDown = value; }
    std::shared_ptr<OsdpSensorSettings> lockSensorSettings() const { return m_lockSensorSettings; }
    void setLockSensorSettings(const std::shared_ptr<OsdpSensorSettings> &settings)
    {
        m_lockSensorSettings = settings;
    }
    // Empty when there is no lock sensor object.
    QJsonObject lockSensorJsonSettings() const;

private:
    quint8 m_outputNo = 0;
    quint8 m_controlCode = 0;
    quint16 m_timerCount = 0;
    bool m_isAutoClose = true;
    bool m_isUseLockSensor = true;
    std::shared_ptr<OsdpSensorSettings> m_lockSensorSettings;
    bool m_isOpenRelayByEvacuationDown = true;
};

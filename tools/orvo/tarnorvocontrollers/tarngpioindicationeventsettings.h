// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonObject>
#include <QMutex>

// What one indication shows on a device's LEDs and beeper, and for how long (0 or less: until
// the next indication).
class TarnGpioIndicationEventSettings
{
public:
    TarnGpioIndicationEventSettings();
    explicit TarnGpioIndicationEventSettings(const QJsonObject &json);
    TarnGpioIndicationEventSettings(bool redLedOn, bool greenLedOn, bool beeperOn, int duration);

    bool redLedOn() const { return m_redLedOn; }
    void setRedLedOn(bool on);
    bool greenLedOn() const { return m_greenLedOn; }
    void setGreenLedOn(bool on);
    bool beeperOn() const { return m_beeperOn; }
    void setBeeperOn(bool on);
    int duration() const { return m_duration; }
    void setDuration(int duration);

    void loadJson(const QJsonObject &json);
    QJsonObject json() const;

private:
    mutable QMutex m_mutex; // guards the values while they are read or written as JSON
    bool m_redLedOn = false;
    bool m_greenLedOn = false;
    bool m_beeperOn = false;
    int m_duration = 0;
};

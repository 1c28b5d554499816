// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonObject>
#include <QMutex>

// One pin of the gpio tool and the levels that mean on and off. A negative pin is unset.
class TarnGpioPinSettings
{
public:
    TarnGpioPinSettings();
    explicit TarnGpioPinSettings(const QJsonObject &json);
    TarnGpioPinSettings(int pin, int onValue, int offValue);

    int pin() const { return m_pin; }
    void setPin(int pin);
    int onValue() const { return m_onValue; }
    void setOnValue(int value);
    int offValue() const { return m_offValue; }
    void setOffValue(int value);
    // A pin is present when it is set: a negative number never reaches a command line.
    bool isSet() const { return m_pin >= 0; }

    void loadJson(const QJsonObject &json);
    QJsonObject json() const;

private:
    mutable QMutex m_mutex; // guards the values while they are read or written as JSON
    int m_pin = -1;
    int m_onValue = 1;
    int m_offValue = 0;
};

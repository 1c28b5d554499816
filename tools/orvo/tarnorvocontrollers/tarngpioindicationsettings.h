// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarngpioindicationeventsettings.h"
#include "tarngpiopinsettings.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>

#include <memory>

// The indicators of one GPIO device (red LED, green LED, beeper) and the three indications
// they show.
class TarnGpioIndicationSettings
{
public:
    enum IndicationEventType { BackgroundEvent = 0, AllowedEvent = 1, ForbiddenEvent = 2 };

    TarnGpioIndicationSettings();
    explicit TarnGpioIndicationSettings(const QJsonObject &json);

    // Unset pins and the three default indications.
    void init();
    void loadJson(const QJsonObject &json);
    QJsonObject json() const;
    void fillDefaultPins(int deviceNumber);

    std::shared_ptr<TarnGpioPinSettings> ledRedPin() const;
    std::shared_ptr<TarnGpioPinSettings> ledGreenPin() const;
    std::shared_ptr<TarnGpioPinSettings> beeperPin() const;
    void setLedRedPin(const std::shared_ptr<TarnGpioPinSettings> &pin);
    void setLedGreenPin(const std::shared_ptr<TarnGpioPinSettings> &pin);
    void setBeeperPin(const std::shared_ptr<TarnGpioPinSettings> &pin);

    // The table's entry; everything off and no duration when there is none.
    std::shared_ptr<TarnGpioIndicationEventSettings>
    eventIndication(IndicationEventType type) const;
    // The table's entry; the type's default when there is none.
    std::shared_ptr<TarnGpioIndicationEventSettings> allowedEventIndication() const;
    std::shared_ptr<TarnGpioIndicationEventSettings> forbiddenEventIndication() const;
    std::shared_ptr<TarnGpioIndicationEventSettings> backgroundIndication() const;
    void setAllowedEventIndication(const std::shared_ptr<TarnGpioIndicationEventSettings> &event);
    void setForbiddenEventIndication(const std::shared_ptr<TarnGpioIndicationEventSettings> &event);
    void setBackgroundIndication(const std::shared_ptr<TarnGpioIndicationEventSettings> &event);

    static std::shared_ptr<TarnGpioIndicationEventSettings> makeDefaultAllowedEventIndication();
    static std::shared_ptr<TarnGpioIndicationEventSettings> makeDefaultForbiddenEventIndication();
    static std::shared_ptr<TarnGpioIndicationEventSettings> makeDefaultBackgroundIndication();

private:
    void initUnlocked();
    std::shared_ptr<TarnGpioIndicationEventSettings>
    eventOrDefault(IndicationEventType type,
                   std::shared_ptr<TarnGpioIndicationEventSettings> (*makeDefault)()) const;
    void setEvent(IndicationEventType type,
                  const std::shared_ptr<TarnGpioIndicationEventSettings> &event);
    void setPin(std::shared_ptr<TarnGpioPinSettings> *member,
                const std::shared_ptr<TarnGpioPinSettings> &pin);

    mutable QMutex m_mutex; // guards the members below in setters and while reading JSON
    std::shared_ptr<TarnGpioPinSettings> m_ledRedPin;
    std::shared_ptr<TarnGpioPinSettings> m_ledGreenPin;
    std::shared_ptr<TarnGpioPinSettings> m_beeperPin;
    QHash<IndicationEventType, std::shared_ptr<TarnGpioIndicationEventSettings>> m_events;
};

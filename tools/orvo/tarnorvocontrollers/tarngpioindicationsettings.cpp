// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarngpioindicationsettings.h"

#include "tarngpiodefaultpins.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>

using EventPointer = std::shared_ptr<TarnGpioIndicationEventSettings>;

static const QLatin1String redPinKey("led_red_pin");
static const QLatin1String greenPinKey("led_green_pin");
static const QLatin1String beeperPinKey("beeper_pin");

// Ties an indication type to its JSON key. loadJson and json walk the same table, so an entry
// added there is both read and written, but its default has to be added in initUnlocked
// separately.
struct EventKey
{
    TarnGpioIndicationSettings::IndicationEventType type;
    QLatin1String key;
};

// In the order in which they are read and written.
static const EventKey eventKeys[] = {
    {TarnGpioIndicationSettings::AllowedEvent, QLatin1String("allowed_event")},
    {TarnGpioIndicationSettings::ForbiddenEvent, QLatin1String("forbidden_event")},
    {TarnGpioIndicationSettings::BackgroundEvent, QLatin1String("background_event")},
};

// Returns null for a missing value, a value that is not an object and an empty object alike, which
// lets loadJson keep the unset pin it already has.
static std::shared_ptr<TarnGpioPinSettings> pinFrom(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    if (object.isEmpty())
        return nullptr;
    return std::make_shared<TarnGpioPinSettings>(object);
}

TarnGpioIndicationSettings::TarnGpioIndicationSettings()
{
    init();
}

TarnGpioIndicationSettings::TarnGpioIndicationSettings(const QJsonObject &json)
{
    // loadJson performs the initialisation itself, so the pins and default events exist even when
    // the JSON is empty.
    loadJson(json);
}

void TarnGpioIndicationSettings::init()
{
    QMutexLocker locker(&m_mutex);
    initUnlocked();
}

// The caller must hold m_mutex. This is split from init because loadJson needs the same reset
// while it already holds the lock, and locking a non-recursive QMutex twice in one thread would
// deadlock.
void TarnGpioIndicationSettings::initUnlocked()
{
    m_ledRedPin = std::make_shared<TarnGpioPinSettings>();
    m_ledGreenPin = std::make_shared<TarnGpioPinSettings>();
    m_beeperPin = std::make_shared<TarnGpioPinSettings>();
    // New pins and events are created instead of resetting the old ones, so pointers handed out
    // earlier keep their former contents.
    m_events.clear();
    m_events.insert(AllowedEvent, makeDefaultAllowedEventIndication());
    m_events.insert(ForbiddenEvent, makeDefaultForbiddenEventIndication());
    m_events.insert(BackgroundEvent, makeDefaultBackgroundIndication());
}

void TarnGpioIndicationSettings::loadJson(const QJsonObject &json)
{
    QMutexLocker locker(&m_mutex);
    // The reset and the overrides happen under one lock, so other threads that go through the
    // locking getters do not see the defaults in between. Pins start unset here; the built-in pins
    // of a device come only from fillDefaultPins.
    initUnlocked();
    if (auto pin = pinFrom(json.value(redPinKey)))
        m_ledRedPin = pin;
    if (auto pin = pinFrom(json.value(greenPinKey)))
        m_ledGreenPin = pin;
    if (auto pin = pinFrom(json.value(beeperPinKey)))
        m_beeperPin = pin;
    for (const EventKey &entry : eventKeys) {
        const QJsonObject object = json.value(entry.key).toObject();
        // The stored event replaces the default as a whole. An allowed event given as {"duration":
        // 300} has both LEDs and the beeper off for 300, and does not inherit the green LED and
        // beeper of the default.
        if (!object.isEmpty())
            m_events.insert(entry.type, std::make_shared<TarnGpioIndicationEventSettings>(object));
    }
}

QJsonObject TarnGpioIndicationSettings::json() const
{
    QMutexLocker locker(&m_mutex);
    QJsonObject json;
    const std::pair<QLatin1String, std::shared_ptr<TarnGpioPinSettings>> pins[] = {
        {redPinKey, m_ledRedPin}, {greenPinKey, m_ledGreenPin}, {beeperPinKey, m_beeperPin}};
    for (const auto &[key, pin] : pins) {
        // Unset pins are left out, and loadJson turns a missing key back into an unset pin.
        if (pin && pin->isSet())
            json.insert(key, pin->json());
    }
    for (const EventKey &entry : eventKeys) {
        // QHash::value gives a null pointer for a type that has no entry, hence the check before
        // use.
        const EventPointer event = m_events.value(entry.type);
        if (event)
            json.insert(entry.key, event->json());
    }
    return json;
}

void TarnGpioIndicationSettings::fillDefaultPins(int deviceNumber)
{
    // This locks the object's own mutex, a different one from that of TarnGpioDevicePinSettings,
    // whose loadJson can reach this call with its lock held.
    QMutexLocker locker(&m_mutex);
    const TarnGpioDefaultPins *pins = tarnGpioDefaultPins(deviceNumber);
    // The check comes before any assignment, so an unknown number leaves all three pins as they
    // were.
    if (!pins) {
        qCritical().noquote() << QCoreApplication::translate(
                                     "TarnGpioIndicationSettings",
                                     "Нет стандартных пинов индикации для устройства GPIO №%1")
                                     .arg(deviceNumber);
        return;
    }
    // All three indicators are on at 1 and off at 0. The events are not touched, so indications
    // set earlier survive.
    m_ledRedPin = std::make_shared<TarnGpioPinSettings>(pins->ledRed, 1, 0);
    m_ledGreenPin = std::make_shared<TarnGpioPinSettings>(pins->ledGreen, 1, 0);
    m_beeperPin = std::make_shared<TarnGpioPinSettings>(pins->beeper, 1, 0);
}

std::shared_ptr<TarnGpioPinSettings> TarnGpioIndicationSettings::ledRedPin() const
{
    QMutexLocker locker(&m_mutex);
    // Only the pointer is copied under the lock; the caller shares the pin object, and a change
    // made through it shows up in json.
    return m_ledRedPin;
}

std::shared_ptr<TarnGpioPinSettings> TarnGpioIndicationSettings::ledGreenPin() const
{
    QMutexLocker locker(&m_mutex);
    return m_ledGreenPin;
}

std::shared_ptr<TarnGpioPinSettings> TarnGpioIndicationSettings::beeperPin() const
{
    QMutexLocker locker(&m_mutex);
    return m_beeperPin;
}

void TarnGpioIndicationSettings::setPin(std::shared_ptr<TarnGpioPinSettings> *member,
                                        const std::shared_ptr<TarnGpioPinSettings> &pin)
{
    // A null pin is ignored and does not clear the member; to unset a pin, pass a
    // default-constructed TarnGpioPinSettings.
    if (!pin)
        return;
    QMutexLocker locker(&m_mutex);
    *member = pin;
}

void TarnGpioIndicationSettings::setLedRedPin(const std::shared_ptr<TarnGpioPinSettings> &pin)
{
    setPin(&m_ledRedPin, pin);
}

void TarnGpioIndicationSettings::setLedGreenPin(const std::shared_ptr<TarnGpioPinSettings> &pin)
{
    setPin(&m_ledGreenPin, pin);
}

void TarnGpioIndicationSettings::setBeeperPin(const std::shared_ptr<TarnGpioPinSettings> &pin)
{
    setPin(&m_beeperPin, pin);
}

EventPointer TarnGpioIndicationSettings::eventIndication(IndicationEventType type) const
{
    QMutexLocker locker(&m_mutex);
    const EventPointer event = m_events.value(type);
    // An entry from the table is shared with the caller, but the fallback is a new object that is
    // not stored, so changes to it are lost.
    return event ? event : std::make_shared<TarnGpioIndicationEventSettings>();
}

// Common part of the three typed getters, which differ from eventIndication in their fallback.
// makeDefault is called only when the entry is missing and runs under the lock, so it must not
// lock this object; the static functions passed here do not.
EventPointer TarnGpioIndicationSettings::eventOrDefault(IndicationEventType type,
                                                        EventPointer (*makeDefault)()) const
{
    QMutexLocker locker(&m_mutex);
    const EventPointer event = m_events.value(type);
    return event ? event : makeDefault();
}

EventPointer TarnGpioIndicationSettings::allowedEventIndication() const
{
    return eventOrDefault(AllowedEvent, &makeDefaultAllowedEventIndication);
}

EventPointer TarnGpioIndicationSettings::forbiddenEventIndication() const
{
    return eventOrDefault(ForbiddenEvent, &makeDefaultForbiddenEventIndication);
}

EventPointer TarnGpioIndicationSettings::backgroundIndication() const
{
    return eventOrDefault(BackgroundEvent, &makeDefaultBackgroundIndication);
}

void TarnGpioIndicationSettings::setEvent(IndicationEventType type, const EventPointer &event)
{
    // Null is ignored, so an indication can be replaced but not removed from the table.
    if (!event)
        return;
    QMutexLocker locker(&m_mutex);
    m_events.insert(type, event);
}

void TarnGpioIndicationSettings::setAllowedEventIndication(const EventPointer &event)
{
    setEvent(AllowedEvent, event);
}

void TarnGpioIndicationSettings::setForbiddenEventIndication(const EventPointer &event)
{
    setEvent(ForbiddenEvent, event);
}

void TarnGpioIndicationSettings::setBackgroundIndication(const EventPointer &event)
{
    setEvent(BackgroundEvent, event);
}

EventPointer TarnGpioIndicationSettings::makeDefaultAllowedEventIndication()
{
    // The arguments are red LED, green LED, beeper and duration: green with a beep for 200.
    return std::make_shared<TarnGpioIndicationEventSettings>(false, true, true, 200);
}

EventPointer TarnGpioIndicationSettings::makeDefaultForbiddenEventIndication()
{
    // Red with a beep for 500, so it differs from the allowed event in both colour and length.
    return std::make_shared<TarnGpioIndicationEventSettings>(true, false, true, 500);
}

EventPointer TarnGpioIndicationSettings::makeDefaultBackgroundIndication()
{
    // Red without a beep; the duration of 0 keeps it on until another indication replaces it.
    return std::make_shared<TarnGpioIndicationEventSettings>(true, false, false, 0);
}

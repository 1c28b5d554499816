// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// What the peripherals report: card reads become card numbers, status bits become sensor
// and button events, notifications become connection states and errors.
#include "tarnosdpdevice.h"

#include "osdpcardreadersettings.h"
#include "osdpdevicesettings.h"
#include "osdprelaysettings.h"
#include "osdpsensorsettings.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>

namespace {

// The first 12 hexadecimal digits at most, as a number.
quint64 hexValue(const QString &hex)
{
    // Twelve digits are 48 bits, and the leading ones are kept: 123456789abcdef0 gives
    // 0x123456789abc. Text that is empty or not hexadecimal gives 0.
    return hex.left(12).toULongLong(nullptr, 16);
}

QString hexOf(quint64 number)
{
    // Leading zeros are not written, so the digit count depends on the value.
    return QString::number(number, 16);
}

} // namespace

// One row per kind of sensor, so that evaluateSensor can serve them all: which settings to read,
// which hash member holds the last known state, and the untranslated text for a bit number out of
// range.
struct TarnOsdpDevice::SensorRole
{
    OsdpDeviceSettings::Part part;
    QHash<QUuid, bool> TarnOsdpDevice::*states;
    const char *badBitMessage;
};

// Builds the card number in stages: raw bits, then optionally without the end bits, byte-reversed
// and trimmed, in that order. Each stage works on the hex text or number left by the one before,
// so the order affects the result.
int TarnOsdpDevice::processCardReadEvent(const std::shared_ptr<OsdpDeviceSettings> &settings,
                                         osdp_event *event)
{
    if (!settings || !event || !settings->cardReaderSettings())
        return 0;
    const OsdpCardReaderSettings &reader = *settings->cardReaderSettings();
    // The length counts bits, not bytes. Each byte adds eight binary digits, highest first, until
    // the length is reached; a 26-bit read takes four bytes, 32 digits, and is cut to 26.
    const int length = event->cardread.length;
    QString bits;
    for (int i = 0; i < OSDP_EVENT_CARDREAD_MAX_DATALEN && length > 0; ++i) {
        bits += QStringLiteral("%1").arg(uint(event->cardread.data[i]), 8, 2, QLatin1Char('0'));
        if (bits.size() >= length) {
            bits.truncate(length);
            break;
        }
    }
    // Unsigned: a 64-bit number with the top bit set is a card like any other.
    quint64 uid = 0;
    // More than 64 significant bits do not fit and give 0. The bit text itself is kept whole, so a
    // 66-bit read can still give a number once its two end bits are dropped below.
    QString hex = hexOf(bits.toULongLong(nullptr, 2));
    uid = hexValue(hex);
    qDebug() << "work16String" << hex << "workUid" << uid << "workBitString" << bits;
    // Serves only the debug output; the emitted number does not depend on it.
    QString last = bits;
    if (reader.isNeedMove()) {
        // Drops the first and the last bit, so 26 bits become 24. With two bits or fewer nothing
        // is left, the number becomes 0 and the read is discarded at the end.
        const QString moved = bits.mid(1, bits.size() - 2);
        uid = moved.toULongLong(nullptr, 2);
        hex = hexOf(uid);
        last = moved;
        qDebug() << "movedString" << hex << "movedUid" << uid << "movedBitString" << moved;
    }
    if (reader.isNeedReverce()) {
        const QString previous = hexOf(uid);
        QString reversed;
        // Prepending digit pairs reverses the byte order: 123456 becomes 563412.
        for (int i = 0; i < hex.size(); i += 2)
            reversed.prepend(hex.mid(i, 2));
        hex = reversed;
        uid = hexValue(hex);
        last = previous;
        qDebug() << "reverseString" << hex << "reverceUid" << uid << "reverceBitString" << previous;
    }
    if (reader.trimLength() > 0) {
        // The trim length is in bits and a hex digit holds four, so 24 keeps the first six digits:
        // 12345678 becomes 123456. A length of 1 to 3 keeps none, and the read is then discarded.
        hex = hex.left(reader.trimLength() / 4);
        uid = hexValue(hex);
        last = QString::number(uid, 2);
        qDebug() << "trimString" << hex << "trimUid" << uid << "trimBitString" << last;
    }
    qDebug() << "finally work16String" << hex << "workUid" << uid << "workBitString" << last;
    if (length <= 0 || hex.isEmpty() || uid == 0) {
        // Card 0 would be looked up as a card; a read that gives no number is no read.
        qWarning().noquote() << tr("Считывание карты на устройстве \"%1\" отброшено: номер не "
                                   "получен (длина %2 бит, после преобразования \"%3\")")
                                    .arg(settings->deviceName())
                                    .arg(length)
                                    .arg(hex.left(32));
        return 0;
    }
    Q_EMIT newCardReaded(settings->deviceId(), settings->readerDeviceId(), uid);
    return 0;
}

int TarnOsdpDevice::processStatusEvent(const std::shared_ptr<OsdpDeviceSettings> &settings,
                                       osdp_event *event)
{
    if (!settings || !event)
        return 0;
    // The count comes with the event; clamping keeps the loop inside the report array and the bit
    // array's size from going negative.
    const int entries = std::clamp(event->status.nr_entries, 0, OSDP_STATUS_REPORT_MAX_LEN);
    // Only a report value of exactly 1 sets a bit: 1, 0, 2 becomes 1, 0, 0.
    QBitArray status(entries);
    for (int i = 0; i < entries; ++i)
        status.setBit(i, event->status.report[i] == 1);
    setPinState(settings, int(event->status.type), status);
    return 0;
}

// Stores the raw report, then derives the sensor events from it, all under one lock.
void TarnOsdpDevice::setPinState(const std::shared_ptr<OsdpDeviceSettings> &deviceSettings,
                                 int inputType, const QBitArray &newStatus)
{
    if (!deviceSettings)
        return;
    QMutexLocker locker(&m_mutex);
    QMap<int, QBitArray> &reports = m_inputBits[deviceSettings->deviceId()];
    // Only pinStateChanged depends on a difference. The roles below are evaluated for an unchanged
    // report too, because a button release held back earlier can be reported only when a later
    // report repeats it.
    if (reports.value(inputType) != newStatus) {
        reports.insert(inputType, newStatus);
        Q_EMIT pinStateChanged(deviceSettings->deviceId(), inputType, newStatus);
    }
    // Rows are evaluated in this order. The door comes before the relay, so a door closing sees
    // the lock state recorded before the current report.
    static const SensorRole roles[] = {
        {OsdpDeviceSettings::DoorSensorPart, &TarnOsdpDevice::m_doorStates,
         QT_TR_NOOP("Не корректное значение бита для датчика двери для %1 (№ бита %2, а размер "
                    "статуса %3)")},
        {OsdpDeviceSettings::ButtonPart, &TarnOsdpDevice::m_buttonStates,
         QT_TR_NOOP("Не корректное значение бита для кнопки для %1 (№ бита %2, а размер статуса "
                    "%3)")},
        {OsdpDeviceSettings::EvacuationButtonPart, &TarnOsdpDevice::m_evacuationButtonStates,
         QT_TR_NOOP("Не корректное значение бита для кнопки эвакуации для %1 (№ бита %2, а "
                    "размер статуса %3)")},
        {OsdpDeviceSettings::ConfirmPassSensorPart, &TarnOsdpDevice::m_passSensorStates,
         QT_TR_NOOP("Не корректное значение бита для датчика прохода для %1 (№ бита %2, а "
                    "размер статуса %3)")},
        {OsdpDeviceSettings::TamperSensorPart, &TarnOsdpDevice::m_tamperStates,
         QT_TR_NOOP("Не корректное значение бита для датчика вскрытия для %1 (№ бита %2, а "
                    "размер статуса %3)")},
        {OsdpDeviceSettings::RelayPart, &TarnOsdpDevice::m_lockSensorStates,
         QT_TR_NOOP("Не корректное значение бита для датчика состояния замка для %1 (№ бита "
                    "%2, а размер статуса %3)")}};
    for (const SensorRole &role : roles)
        evaluateSensor(role, deviceSettings, inputType, newStatus);
}

// Called with the device lock held once.
void TarnOsdpDevice::evaluateSensor(const SensorRole &role,
                                    const std::shared_ptr<OsdpDeviceSettings> &device,
                                    int inputType, const QBitArray &newStatus)
{
    std::shared_ptr<OsdpSensorSettings> sensor;
    // The lock sensor belongs to the relay's settings, so both the relay and its lock sensor must
    // be in use; the other parts have one switch each.
    if (role.part == OsdpDeviceSettings::RelayPart) {
        const auto relay = device->relaySettings();
        if (device->isUseRelay() && relay && relay->isUseLockSensor())
            sensor = relay->lockSensorSettings();
    } else if (device->isUsed(role.part)) {
        sensor = device->sensorSettings(role.part);
    }
    // A role reacts only to the report type its sensor is wired to.
    if (!sensor || sensor->inputType() != inputType)
        return;
    // A bit outside the report leaves the last known state as it was.
    if (sensor->bitNumber() < 0 || sensor->bitNumber() >= newStatus.size()) {
        qCritical().noquote() << tr(role.badBitMessage)
                                     .arg(device->deviceName())
                                     .arg(sensor->bitNumber())
                                     .arg(newStatus.size());
        return;
    }
    // Turns the wiring polarity into one meaning: with isOnTrueState false, a 0 bit is active.
    const bool active = newStatus.testBit(sensor->bitNumber()) == sensor->isOnTrueState();
    QHash<QUuid, bool> &states = this->*role.states;
    const QUuid id = device->deviceId();
    // A state not yet recorded counts as inactive, so a first report of an inactive sensor emits
    // nothing.
    if (states.value(id, false) == active)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    // A release is reported only 2 s after the last reported change of that kind of button.
    const auto released = [&](QDateTime *last) {
        // True lets the release through. A button pressed at 10.0 s and reported up at 11.5 s
        // stays down; a report at 12.1 s releases it.
        return !(last->isValid() && last->msecsTo(now) < MIN_BUTTON_DOWNED_MS);
    };
    switch (role.part) {
    case OsdpDeviceSettings::DoorSensorPart: {
        states.insert(id, active);
        if (active) {
            Q_EMIT doorOpened(id, device->doorOpeningSensorId());
            break;
        }
        Q_EMIT doorClosed(id, device->doorOpeningSensorId());
        // With no lock state recorded, as when no lock sensor is used, the lock counts as unlocked
        // so that auto-close can still work.
        const bool unlocked = m_lockSensorStates.value(id, true);
        const int passage = m_passageStates.value(id, Tarn::NoPassageState);
        const auto relay = device->relaySettings();
        // Closes the passage behind the door only when auto-close is on and the passage state is
        // neither 7 nor 9.
        if (unlocked && passage != 9 && passage != 7 && relay && relay->isAutoClose()) {
            const QUuid lock = device->lockingDeviceId();
            // Queues the close command without holding the device lock. The mutex is recursive, so
            // one unlock frees it only if it was locked once. It must be locked again afterwards,
            // since the remaining roles and the caller's locker rely on it. Other threads may
            // change the state hashes in between, so do not use values read earlier after this
            // point.
            m_mutex.unlock();
            closePassage(lock);
            m_mutex.lock();
        }
        break;
    }
    case OsdpDeviceSettings::ButtonPart:
        // Leaving without recording keeps the button down, so the next report tries the release
        // again.
        if (!active && !released(&m_buttonTime))
            break;
        states.insert(id, active);
        // A press also restarts the interval, though presses themselves are never held back.
        m_buttonTime = now;
        if (active)
            Q_EMIT buttonDown(id, device->buttonDeviceId());
        else
            Q_EMIT buttonUp(id, device->buttonDeviceId());
        break;
    case OsdpDeviceSettings::EvacuationButtonPart:
        // Same rule as the ordinary button, but with its own timestamp, so the two kinds do not
        // delay each other.
        if (!active && !released(&m_evacuationButtonTime))
            break;
        states.insert(id, active);
        m_evacuationButtonTime = now;
        if (active)
            Q_EMIT evacuationButtonDown(id, device->evacuationButtonDeviceId());
        else
            Q_EMIT evacuationButtonUp(id, device->evacuationButtonDeviceId());
        break;
    case OsdpDeviceSettings::ConfirmPassSensorPart:
        // The return to inactive is recorded without a signal; without it the next pass would not
        // be seen as a change.
        states.insert(id, active);
        if (active)
            Q_EMIT passageConfirmed(id, device->confirmPassSensorId());
        break;
    case OsdpDeviceSettings::TamperSensorPart:
        states.insert(id, active);
        if (active)
            Q_EMIT autopsyEvent(id, device->tamperSensorId());
        break;
    // For the lock sensor, active means unlocked.
    case OsdpDeviceSettings::RelayPart:
        states.insert(id, active);
        if (active)
            Q_EMIT doorUnLocked(id, device->lockingDeviceId());
        else
            Q_EMIT doorLocked(id, device->lockingDeviceId());
        break;
    case OsdpDeviceSettings::PartCount:
        break;
    }
}

// Handles command results and connection changes of a known peripheral; other notifications are
// only logged.
int TarnOsdpDevice::processNotificationEvent(const std::shared_ptr<OsdpDeviceSettings> &settings,
                                             osdp_event *event)
{
    if (!event)
        return 0;
    const osdp_event_notification &notification = event->notif;
    if (settings && notification.type == OSDP_EVENT_NOTIFICATION_COMMAND) {
        processCommandNotification(settings, notification);
        return 0;
    }
    if (!settings || notification.type != OSDP_EVENT_NOTIFICATION_PD_STATUS) {
        qDebug() << "OSDP_EVENT_NOTIFICATION notif.type:" << int(notification.type)
                 << ", notif.arg0:" << notification.arg0 << ", notif.arg1:" << notification.arg1;
        return 0;
    }
    const bool online = notification.arg0 == 1;
    {
        QMutexLocker locker(&m_mutex);
        const auto known = m_connected.constFind(settings->deviceId());
        // A peripheral seen for the first time counts as changed, even when offline, so its first
        // state is always announced. Repeats end here and leave its error text alone.
        if (known != m_connected.cend() && known.value() == online)
            return 0;
        m_connected.insert(settings->deviceId(), online);
        Q_EMIT deviceConnectedStateChanged(settings->deviceId(), online);
    }
    setLastDeviceError(settings->deviceId(), online ? QString() : tr("Соединение потеряно"));
    qInfo().noquote() << QStringLiteral(
                             "osdp_event_notification_type::OSDP_EVENT_NOTIFICATION_PD_STATUS, "
                             "newState: ")
                      << (online ? "true" : "false");
    return 0;
}

// A command the library could not deliver is the peripheral's error, unless the peripheral
// is offline: then "connection lost" already explains it and stays visible.
void TarnOsdpDevice::processCommandNotification(const std::shared_ptr<OsdpDeviceSettings> &settings,
                                                const osdp_event_notification &notification)
{
    // Only a result of -1 is treated as a failure.
    if (notification.arg1 != -1)
        return;
    const QString text = sendErrorText(notification.arg0);
    // Commands for which sendErrorText has no text are passed over without an error.
    if (text.isEmpty())
        return;
    if (!deviceIsConnected(settings->deviceId())) {
        qWarning().noquote() << text << settings->deviceId().toString(QUuid::WithoutBraces);
        return;
    }
    setLastDeviceError(settings->deviceId(), text);
}

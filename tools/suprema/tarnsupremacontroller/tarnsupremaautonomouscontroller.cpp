// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnsupremaautonomouscontroller.h"

#include "supremaautonomousfilelogger.h"
#include "supremadevicebase.h"

// Passes user, group and schedule writes straight to the device and returns its answers, while
// keeping a second copy of its reported events in a file. A report from the device goes first to
// the file logger and then out as this object's own signal. A log query joins the device's log
// with the file's events for the same device id and time range. The logger is shared by all
// controllers of the process, so the device id is what separates their events.
TarnSupremaAutonomousController::TarnSupremaAutonomousController(SupremaDeviceBase *device,
                                                                 QObject *parent)
    : TarnAbstractAutonomousController(parent), m_device(device)
{
    connect(m_device, &SupremaDeviceBase::eventReceipt, this,
            &TarnSupremaAutonomousController::onEventReceipt);
}

Logging::SupremaAutonomousFileLogger *TarnSupremaAutonomousController::fileLogger()
{
    // Built on the first call and kept until the program ends, so every controller writes through
    // the same logger and the same open file.
    static Logging::SupremaAutonomousFileLogger logger;
    return &logger;
}

QUuid TarnSupremaAutonomousController::deviceId() const
{
    // The local pointer keeps the settings alive during the read. Without settings the id is null.
    const std::shared_ptr<SupremaDeviceSettings> settings = m_device->settings();
    return settings ? settings->deviceId() : QUuid();
}

void TarnSupremaAutonomousController::onEventReceipt(const TarnAutonomousControllerEvent &event)
{
    // The event is handed to the logger before it is announced, so a directly connected slot that
    // asks for the logs can already find it there.
    fileLogger()->addEvent(event);
    Q_EMIT eventReceipt(event);
}

bool TarnSupremaAutonomousController::writeUsers(
    const QList<std::shared_ptr<TarnAutonomousUser>> &users, bool withDependencies)
{
    return m_device->writeUsers(users, withDependencies);
}

bool TarnSupremaAutonomousController::changeUser(const std::shared_ptr<TarnAutonomousUser> &user,
                                                 bool withDependencies)
{
    return m_device->changeUser(user, withDependencies);
}

// The lowest number passed on is 3. A number such as 2147483648 turns negative when read as signed
// and is refused like 0, 1 and 2, without a call to the device.
bool TarnSupremaAutonomousController::removeUser(unsigned int userId)
{
    // Numbers below 3 (also read as signed) are the device's own users.
    if (qint32(userId) < 3)
        return false;
    return m_device->removeUser(userId);
}

bool TarnSupremaAutonomousController::writeUserGroups(
    const QList<std::shared_ptr<TarnAutonomousUserGroup>> &groups, bool withDependencies)
{
    return m_device->writeUserGroups(groups, withDependencies);
}

bool TarnSupremaAutonomousController::changeUserGroup(
    const std::shared_ptr<TarnAutonomousUserGroup> &group, bool withDependencies)
{
    return m_device->changeUserGroup(group, withDependencies);
}

bool TarnSupremaAutonomousController::removeUserGroup(unsigned int groupId)
{
    return m_device->removeUserGroup(groupId);
}

bool TarnSupremaAutonomousController::writeSchedules(
    const QList<std::shared_ptr<TarnAutonomousSchedule>> &schedules, bool withDependencies)
{
    return m_device->writeSchedules(schedules, withDependencies);
}

bool TarnSupremaAutonomousController::changeSchedule(
    const std::shared_ptr<TarnAutonomousSchedule> &schedule, bool withDependencies)
{
    return m_device->changeSchedule(schedule, withDependencies);
}

bool TarnSupremaAutonomousController::removeSchedule(unsigned int scheduleId)
{
    return m_device->removeSchedule(scheduleId);
}

QList<TarnAutonomousControllerEvent> TarnSupremaAutonomousController::getLogs()
{
    // Null times mean an open range on both sides for the event file.
    return getLogs(QDateTime(), QDateTime());
}

QList<TarnAutonomousControllerEvent> TarnSupremaAutonomousController::getLogs(const QDateTime &from,
                                                                              const QDateTime &to)
{
    const QList<TarnAutonomousControllerEvent> deviceEvents = m_device->getLogs(from, to);
    // Both sources get the same bounds, and each must return its events in time order, because the
    // merge does not sort.
    return concatLogsLists(deviceEvents, fileLogger()->getLogs(deviceId(), from, to));
}

bool TarnSupremaAutonomousController::clearLogs(bool onlyExpired)
{
    // Expiry works on the whole shared file, whichever device wrote the lines, while a full clear
    // removes only this device's lines. The device's own log is not touched by either.
    return onlyExpired ? fileLogger()->clearExpiredLogs() : fileLogger()->clearLogs(deviceId());
}

QSet<Tarn::TemplateType> TarnSupremaAutonomousController::supportedFingerprintsTemplateTypes()
{
    return {Tarn::SupremaTemplate};
}

QList<TarnAutonomousControllerEvent> TarnSupremaAutonomousController::concatLogsLists(
    const QList<TarnAutonomousControllerEvent> &deviceEvents,
    const QList<TarnAutonomousControllerEvent> &fileEvents)
{
    QList<TarnAutonomousControllerEvent> result;
    // The sum is the upper limit: each event found in both lists takes one place instead of two.
    result.reserve(deviceEvents.size() + fileEvents.size());
    qsizetype d = 0;
    qsizetype f = 0;
    // Each round takes the earlier of the two front events. With device times 10 and 20 and file
    // times 10 and 15, where both events at 10 have the same device and type, the result is 10,
    // 15, 20.
    while (d < deviceEvents.size() || f < fileEvents.size()) {
        // Once one list is used up, the rest of the other is copied in its own order. These two
        // checks also keep the element reads below within range.
        if (d == deviceEvents.size()) {
            result.append(fileEvents[f++]);
            continue;
        }
        if (f == fileEvents.size()) {
            result.append(deviceEvents[d++]);
            continue;
        }
        const TarnAutonomousControllerEvent &device = deviceEvents[d];
        const TarnAutonomousControllerEvent &file = fileEvents[f];
        // Both positions move on a match, which is what drops the file's copy. When the times are
        // equal but the device or type differs, the last branch takes the file's event first and
        // the device's event waits for the next round.
        if (device.dateTime == file.dateTime && device.deviceId == file.deviceId &&
            device.eventType == file.eventType) {
            result.append(device);
            ++d;
            ++f;
        } else if (device.dateTime < file.dateTime) {
            result.append(deviceEvents[d++]);
        } else {
            result.append(fileEvents[f++]);
        }
    }
    return result;
}

#include "moc_tarnsupremaautonomouscontroller.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "autotrassirautonomouscontroller.h"

#include "autotrassirserver.h"

// Implements the autonomous-controller interface for a device to which no users, groups or
// schedules are written. Each write, change and remove method ignores its arguments and reports
// success, and both log queries return an empty list. The only wiring is the connection made here,
// from the poller's eventsReceived to a handler that drops the list. The poller is dereferenced by
// that connection's setup and must not be null.
AutoTrassirAutonomousController::AutoTrassirAutonomousController(AutoTrassirServer *poller,
                                                                 QObject *parent)
    : TarnAbstractAutonomousController(parent), m_poller(poller)
{
    connect(m_poller, &AutoTrassirServer::eventsReceived, this,
            &AutoTrassirAutonomousController::onEventsReceived);
}

AutoTrassirAutonomousController::~AutoTrassirAutonomousController() = default;

bool AutoTrassirAutonomousController::writeUsers(const QList<std::shared_ptr<TarnAutonomousUser>> &,
                                                 bool)
{
    // True tells the caller the write is done, although neither the list nor the flag is looked
    // at; the other write, change and remove methods answer the same way.
    return true;
}

bool AutoTrassirAutonomousController::changeUser(const std::shared_ptr<TarnAutonomousUser> &, bool)
{
    return true;
}

bool AutoTrassirAutonomousController::removeUser(unsigned int)
{
    return true;
}

bool AutoTrassirAutonomousController::writeUserGroups(
    const QList<std::shared_ptr<TarnAutonomousUserGroup>> &, bool)
{
    return true;
}

bool AutoTrassirAutonomousController::changeUserGroup(
    const std::shared_ptr<TarnAutonomousUserGroup> &, bool)
{
    return true;
}

bool AutoTrassirAutonomousController::removeUserGroup(unsigned int)
{
    return true;
}

bool AutoTrassirAutonomousController::writeSchedules(
    const QList<std::shared_ptr<TarnAutonomousSchedule>> &, bool)
{
    return true;
}

bool AutoTrassirAutonomousController::changeSchedule(
    const std::shared_ptr<TarnAutonomousSchedule> &, bool)
{
    return true;
}

bool AutoTrassirAutonomousController::removeSchedule(unsigned int)
{
    return true;
}

QList<TarnAutonomousControllerEvent> AutoTrassirAutonomousController::getLogs()
{
    // An empty list stands for "no events", not for a failed read.
    return {};
}

QList<TarnAutonomousControllerEvent> AutoTrassirAutonomousController::getLogs(const QDateTime &,
                                                                              const QDateTime &)
{
    // The time range has no influence on the result.
    return {};
}

bool AutoTrassirAutonomousController::clearLogs(bool)
{
    // There is nothing to clear, so the request counts as fulfilled whatever the flag says.
    return true;
}

QSet<Tarn::TemplateType> AutoTrassirAutonomousController::supportedFingerprintsTemplateTypes()
{
    // The set holds the single value UnknownTemplate rather than being empty, so a caller that
    // iterates over it gets one entry.
    return {Tarn::UnknownTemplate};
}

// The events are not kept: the gate's decisions are TRASSIR's own.
void AutoTrassirAutonomousController::onEventsReceived(QList<TarnAutonomousControllerEvent>) {}

#include "moc_autotrassirautonomouscontroller.cpp"

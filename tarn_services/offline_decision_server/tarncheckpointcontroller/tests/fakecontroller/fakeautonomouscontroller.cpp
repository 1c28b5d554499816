// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "fakeautonomouscontroller.h"

#include <QMutexLocker>
#include <QThread>

// Stands in for a device's autonomous memory: write, change, remove and clear operations all pass
// through call(), which logs a text, sleeps for the set delay, then either stores the records or
// reports the prepared failure. The getters hand out copies taken under the same mutex, so a test
// can look while another thread is updating. The sleep and the error report happen with the mutex
// released.
FakeAutonomousController::FakeAutonomousController(std::function<void(const QString &)> reportError,
                                                   QObject *parent)
    : TarnAbstractAutonomousController(parent), m_reportError(std::move(reportError))
{
}

FakeAutonomousController::~FakeAutonomousController() = default;

QStringList FakeAutonomousController::callTexts() const
{
    QMutexLocker locker(&m_mutex);
    return m_calls;
}

// Forgets only what was recorded. Prepared failures, the delay and the supported types stay in
// force for the next calls.
void FakeAutonomousController::clearCalls()
{
    QMutexLocker locker(&m_mutex);
    m_calls.clear();
    m_writtenUsers.clear();
    m_changedUsers.clear();
    m_groups.clear();
    m_schedules.clear();
    m_removedUsers.clear();
}

QList<std::shared_ptr<TarnAutonomousUser>> FakeAutonomousController::writtenUsers() const
{
    // The list is a copy, but its pointers share the user objects with whoever wrote them.
    QMutexLocker locker(&m_mutex);
    return m_writtenUsers;
}

QList<std::shared_ptr<TarnAutonomousUser>> FakeAutonomousController::changedUsers() const
{
    QMutexLocker locker(&m_mutex);
    return m_changedUsers;
}

QHash<QString, std::shared_ptr<TarnAutonomousUserGroup>> FakeAutonomousController::groups() const
{
    QMutexLocker locker(&m_mutex);
    return m_groups;
}

QHash<QString, std::shared_ptr<TarnAutonomousSchedule>> FakeAutonomousController::schedules() const
{
    QMutexLocker locker(&m_mutex);
    return m_schedules;
}

QList<unsigned int> FakeAutonomousController::removedUsers() const
{
    QMutexLocker locker(&m_mutex);
    return m_removedUsers;
}

// The name must match the one passed to call() exactly, e.g. "changeUser". A call that is still
// sleeping is affected too, since it looks up its failure after the delay.
void FakeAutonomousController::failOperation(const QString &operation, const QString &errorText)
{
    QMutexLocker locker(&m_mutex);
    if (errorText.isEmpty())
        m_failures.remove(operation);
    else
        m_failures.insert(operation, errorText);
}

void FakeAutonomousController::setCallDelay(int ms)
{
    QMutexLocker locker(&m_mutex);
    // A call already sleeping keeps the delay it started with; zero or less means no sleep.
    m_delayMs = ms;
}

void FakeAutonomousController::setSupportedTypes(const QSet<Tarn::TemplateType> &types)
{
    QMutexLocker locker(&m_mutex);
    m_types = types;
}

int FakeAutonomousController::runningCalls() const
{
    QMutexLocker locker(&m_mutex);
    // Counts the calls between the two locked blocks of call(), so with a delay set a test can see
    // how many overlap.
    return m_running;
}

bool FakeAutonomousController::call(const QString &operation, const QString &argument,
                                    const std::function<void()> &store)
{
    int delay = 0;
    {
        QMutexLocker locker(&m_mutex);
        // Logged before the sleep and whatever the outcome, so a slow or failing call is visible
        // at once.
        m_calls.append(operation + QLatin1Char(' ') + argument);
        delay = m_delayMs;
        ++m_running;
    }
    // Sleeps without the mutex, otherwise parallel calls would queue up and the getters would
    // block.
    if (delay > 0)
        QThread::msleep(ulong(delay));
    QString failure;
    {
        QMutexLocker locker(&m_mutex);
        --m_running;
        // An operation with no entry gives an empty string, which means success. The store
        // function runs under this non-recursive lock, so it must touch the members directly and
        // not call the locking methods; a failed call stores nothing.
        failure = m_failures.value(operation);
        if (failure.isEmpty() && store)
            store();
    }
    if (failure.isEmpty())
        return true;
    // Called after unlocking, so the callback may use this object again.
    if (m_reportError)
        m_reportError(failure);
    return false;
}

bool FakeAutonomousController::writeUsers(const QList<std::shared_ptr<TarnAutonomousUser>> &users,
                                          bool)
{
    // Replaces the previous list, while changeUser appends and keeps repeated changes of one user.
    return call(QStringLiteral("writeUsers"), QString::number(users.size()),
                [this, users] { m_writtenUsers = users; });
}

bool FakeAutonomousController::changeUser(const std::shared_ptr<TarnAutonomousUser> &user, bool)
{
    // A null user is still logged, with an empty id, and stored as a null pointer.
    return call(QStringLiteral("changeUser"),
                user ? user->clientId.toString(QUuid::WithoutBraces) : QString(),
                [this, user] { m_changedUsers.append(user); });
}

bool FakeAutonomousController::removeUser(unsigned int userId)
{
    return call(QStringLiteral("removeUser"), QString::number(userId),
                [this, userId] { m_removedUsers.append(userId); });
}

bool FakeAutonomousController::writeUserGroups(
    const QList<std::shared_ptr<TarnAutonomousUserGroup>> &groups, bool)
{
    // Only the count is recorded; groups() is filled by changeUserGroup alone.
    return call(QStringLiteral("writeUserGroups"), QString::number(groups.size()));
}

bool FakeAutonomousController::changeUserGroup(
    const std::shared_ptr<TarnAutonomousUserGroup> &group, bool)
{
    const QString uuid = group ? group->uuid : QString();
    // A later change with the same uuid replaces the earlier one; a null group goes under the
    // empty key.
    return call(QStringLiteral("changeUserGroup"), uuid,
                [this, uuid, group] { m_groups.insert(uuid, group); });
}

bool FakeAutonomousController::removeUserGroup(unsigned int groupId)
{
    return call(QStringLiteral("removeUserGroup"), QString::number(groupId));
}

bool FakeAutonomousController::writeSchedules(
    const QList<std::shared_ptr<TarnAutonomousSchedule>> &schedules, bool)
{
    // As with groups, the bulk write leaves schedules() untouched.
    return call(QStringLiteral("writeSchedules"), QString::number(schedules.size()));
}

bool FakeAutonomousController::changeSchedule(
    const std::shared_ptr<TarnAutonomousSchedule> &schedule, bool)
{
    const QString uuid = schedule ? schedule->uuid : QString();
    return call(QStringLiteral("changeSchedule"), uuid,
                [this, uuid, schedule] { m_schedules.insert(uuid, schedule); });
}

bool FakeAutonomousController::removeSchedule(unsigned int scheduleId)
{
    return call(QStringLiteral("removeSchedule"), QString::number(scheduleId));
}

QList<TarnAutonomousControllerEvent> FakeAutonomousController::getLogs()
{
    // Reading logs is neither recorded, delayed nor made to fail.
    return {};
}

QList<TarnAutonomousControllerEvent> FakeAutonomousController::getLogs(const QDateTime &,
                                                                       const QDateTime &)
{
    return {};
}

bool FakeAutonomousController::clearLogs(bool)
{
    // The empty argument leaves a trailing space in the logged text: "clearLogs ".
    return call(QStringLiteral("clearLogs"), QString());
}

QSet<Tarn::TemplateType> FakeAutonomousController::supportedFingerprintsTemplateTypes()
{
    QMutexLocker locker(&m_mutex);
    return m_types;
}

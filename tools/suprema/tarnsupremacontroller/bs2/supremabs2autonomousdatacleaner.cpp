// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremabs2autonomousdatacleaner.h"

#include <QThread>
#include <QTimer>

namespace bs2 {

// Keeps shared ownership of arrays handed over after a device write and drops it later from a
// background thread. The remove methods all end in hold, which stamps the array with the current
// time and appends it to the list of its kind. A timer in the cleaner's own thread calls sweep,
// which lets go of entries past their hold time. The lists and the clock are shared between the
// callers' threads and the timer's, so m_mutex guards both.
SupremaBS2AutonomousDataCleaner *SupremaBS2AutonomousDataCleaner::getInstance()
{
    static SupremaBS2AutonomousDataCleaner instance;
    return &instance;
}

// The sweep runs in a thread of its own, so it never depends on the event loop of
// whichever thread happened to write first. The timer lives and dies in that thread.
SupremaBS2AutonomousDataCleaner::SupremaBS2AutonomousDataCleaner() : m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("SupremaDataCleaner"));
    // started is emitted from inside the new thread, and the direct connection runs the lambda
    // there. A queued one would run it in the thread that m_thread belongs to, and the timer would
    // be created in the wrong place.
    QObject::connect(
        m_thread, &QThread::started, m_thread,
        [this] {
            m_timer = new QTimer;
            QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { sweep(); });
            m_timer->start(SweepIntervalMs);
        },
        Qt::DirectConnection);
    QObject::connect(
        m_thread, &QThread::finished, m_thread,
        [this] {
            delete m_timer;
            m_timer = nullptr;
        },
        Qt::DirectConnection);
    m_thread->start();
}

SupremaBS2AutonomousDataCleaner::~SupremaBS2AutonomousDataCleaner()
{
    // wait must return before the members go: the finished handler still writes m_timer through
    // this.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void SupremaBS2AutonomousDataCleaner::removeAccessLevels(
    const std::shared_ptr<std::vector<BS2AccessLevel>> &levels)
{
    hold(AccessLevels, levels);
}

void SupremaBS2AutonomousDataCleaner::removeSchedules(
    const std::shared_ptr<std::vector<BS2Schedule>> &schedules)
{
    hold(Schedules, schedules);
}

void SupremaBS2AutonomousDataCleaner::removeAccessGroups(
    const std::shared_ptr<std::vector<BS2AccessGroup>> &groups)
{
    hold(AccessGroups, groups);
}

void SupremaBS2AutonomousDataCleaner::removeUsers(
    const std::shared_ptr<std::vector<BS2UserSmallBlob>> &userRecords,
    const QList<std::shared_ptr<std::vector<BS2Fingerprint>>> &fingerprintArrays,
    const QList<std::shared_ptr<std::vector<BS2CSNCard>>> &cardArrays)
{
    // One holding per write: the records point into the fingerprint and card arrays.
    auto all = std::make_shared<std::tuple<std::shared_ptr<std::vector<BS2UserSmallBlob>>,
                                           QList<std::shared_ptr<std::vector<BS2Fingerprint>>>,
                                           QList<std::shared_ptr<std::vector<BS2CSNCard>>>>>(
        userRecords, fingerprintArrays, cardArrays);
    hold(Users, std::move(all));
}

// The pointer to const void still carries the deleter of the original type, so one list type can
// hold any array and free it correctly. A null array leaves no entry.
void SupremaBS2AutonomousDataCleaner::hold(Kind kind, std::shared_ptr<const void> array)
{
    if (!array)
        return;
    QMutexLocker locker(&m_mutex);
    m_held[kind].append({now(), std::move(array)});
}

void SupremaBS2AutonomousDataCleaner::sweep()
{
    QList<Held> released; // freed outside the lock
    QMutexLocker locker(&m_mutex);
    const QDateTime current = now();
    for (QList<Held> &held : m_held) {
        for (auto it = held.begin(); it != held.end();) {
            // The limit is strict: an array aged 300 seconds stays and one aged 301 goes, at the
            // first sweep after that.
            if (it->time.secsTo(current) > HoldSeconds) {
                released.append(std::move(*it));
                it = held.erase(it);
            } else {
                ++it;
            }
        }
    }
    locker.unlock();
}

int SupremaBS2AutonomousDataCleaner::heldCount(Kind kind) const
{
    QMutexLocker locker(&m_mutex);
    return int(m_held[kind].size());
}

void SupremaBS2AutonomousDataCleaner::setClockForTesting(std::function<QDateTime()> clock)
{
    QMutexLocker locker(&m_mutex);
    m_clock = std::move(clock);
}

// Takes no lock itself, so callers must hold m_mutex, as hold and sweep do. A test clock therefore
// runs under the lock and must not call back into the cleaner.
QDateTime SupremaBS2AutonomousDataCleaner::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

} // namespace bs2

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremabs2safedevice.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThreadPool>

#include <algorithm>
#include <vector>

namespace bs2 {

// Wraps one device so that slow calls do not hold up the caller: four operations become tasks on a
// private thread pool, and the rest are forwarded in the caller's thread. The device's signals are
// relayed through this object, whichever thread emits them. Each task shares ownership of the
// device, so this object can go while a task is still running. Destruction waits briefly, cancels
// the device's calls if needed, and hands a pool that is still busy to a list shared by the whole
// process. That list is swept at each later destruction and emptied when the application object
// ends.
SupremaBS2SafeDevice::SupremaBS2SafeDevice(quint16 serverPort, QObject *parent)
    : ISupremaDeviceImplementation(parent),
      m_implementation(std::make_shared<SupremaBS2Device>(serverPort)), m_pool(new QThreadPool)
{
    // A signal emitted on a pool thread is queued to this object's thread, and a queued connection
    // copies its arguments through the meta-type system, so the type is registered before the
    // connections are made.
    qRegisterMetaType<std::shared_ptr<SupremaFingerprintScanResult>>();
    SupremaBS2Device *device = m_implementation.get();
    // These are automatic connections, resolved at each emit: a signal from a pool thread waits
    // for this object's event loop, while one from this object's own thread is relayed at once.
    connect(device, &ISupremaDeviceImplementation::connectFailed, this,
            &ISupremaDeviceImplementation::connectFailed);
    connect(device, &ISupremaDeviceImplementation::disconnectFailed, this,
            &ISupremaDeviceImplementation::disconnectFailed);
    connect(device, &ISupremaDeviceImplementation::currentTimeChanged, this,
            &ISupremaDeviceImplementation::currentTimeChanged);
    connect(device, &ISupremaDeviceImplementation::fingerScanned, this,
            &ISupremaDeviceImplementation::fingerScanned);
    connect(device, &ISupremaDeviceImplementation::error, this,
            &ISupremaDeviceImplementation::error);
}

namespace {

// Pools whose tasks (a connection or disconnection waiting on a silent device) outlived their
// device object: deleting one would wait for them, so each goes once it is idle. The process
// waits for those still busy as it ends (each task ends at its device time-out): a task still
// running while the process tears down finds its statics gone.
QMutex s_retiredMutex;
// Owns the pools it lists. Touched only under s_retiredMutex.
std::vector<QThreadPool *> s_retired;

// Runs as a post routine when the QCoreApplication is destroyed, which is normally before the
// statics are.
void waitForRetiredPools()
{
    std::vector<QThreadPool *> pools;
    {
        QMutexLocker locker(&s_retiredMutex);
        // Taking the whole list leaves it empty for others, so the long wait below runs without
        // the mutex and no pool can be deleted twice.
        pools.swap(s_retired);
    }
    for (QThreadPool *pool : pools) {
        // No time-out here: this blocks until the pool's last task has returned.
        pool->waitForDone();
        delete pool;
    }
}

// Takes ownership of pool, or accepts null, in which case it only sweeps out pools retired earlier
// that have since become idle.
void retirePool(QThreadPool *pool)
{
    QMutexLocker locker(&s_retiredMutex);
    // A local static is initialised once, even with several threads arriving together, so the post
    // routine is added a single time however many devices are destroyed.
    static const bool registered = [] {
        qAddPostRoutine(waitForRetiredPools);
        return true;
    }();
    Q_UNUSED(registered)
    if (pool)
        s_retired.push_back(pool);
    // waitForDone(0) only asks, without blocking. Busy pools move to the front and idle ones to
    // the back: with A busy, B idle and C busy, A and C come first and idle points at B. A retired
    // pool gets no new tasks, so one found idle stays idle.
    const auto idle = std::partition(s_retired.begin(), s_retired.end(),
                                     [](QThreadPool *p) { return !p->waitForDone(0); });
    std::for_each(idle, s_retired.end(), [](QThreadPool *p) { delete p; });
    // The tail now holds deleted pointers; it is cut off before the mutex is released, so nobody
    // else sees them.
    s_retired.erase(idle, s_retired.end());
}

} // namespace

SupremaBS2SafeDevice::~SupremaBS2SafeDevice()
{
    // A task still running keeps the device alive through its own reference; the signals
    // it emits no longer reach this object, and its pool goes once it is done.
    m_implementation->disconnect(this);
    // With PoolWaitMs at 100, the two waits together hold up the destroying thread for about 200
    // ms at most, plus the time cancelCalls() takes.
    bool done = m_pool->waitForDone(PoolWaitMs);
    if (!done) {
        // A disconnection still waiting is waiting on a silent device: its calls are cut
        // short rather than waited out, at the end of the process too.
        m_implementation->cancelCalls();
        done = m_pool->waitForDone(PoolWaitMs);
    }
    if (done) {
        // The pool is idle, so deleting it does not block. The null then tells retirePool() that
        // there is nothing to take over.
        delete m_pool;
        m_pool = nullptr;
    }
    // Called in both cases, so that each destruction also clears idle pools left by earlier
    // devices.
    retirePool(m_pool);
}

// Returns as soon as the task is queued. Tasks may run side by side, so nothing here keeps two of
// them in order.
void SupremaBS2SafeDevice::runOnPool(std::function<void(SupremaBS2Device *)> task)
{
    // The task captures this copy instead of the wrapper itself, which may be destroyed before the
    // task ends.
    std::shared_ptr<SupremaBS2Device> device = m_implementation;
    m_pool->start([device, task = std::move(task)] { task(device.get()); });
}

// The caller gets no result here. A disconnectFrom() issued right after this is a separate task
// and may overlap it.
void SupremaBS2SafeDevice::connectTo()
{
    runOnPool([](SupremaBS2Device *device) { device->connectTo(); });
}

void SupremaBS2SafeDevice::disconnectFrom()
{
    runOnPool([](SupremaBS2Device *device) {
        // Both steps share one task so that the preparation is finished before the disconnection
        // starts; as two tasks they could run at the same time.
        device->preparingForDisconnect();
        device->disconnectFrom();
    });
}

void SupremaBS2SafeDevice::loadCurrentTime()
{
    runOnPool([](SupremaBS2Device *device) { device->loadCurrentTime(); });
}

void SupremaBS2SafeDevice::startFingerScan(std::function<void()> onReadyToScan)
{
    // The task owns the callback until startFingerScan() returns. It is handed over on a pool
    // thread, so it must not rely on running in the caller's thread.
    runOnPool([onReadyToScan = std::move(onReadyToScan)](SupremaBS2Device *device) {
        device->startFingerScan(onReadyToScan);
    });
}

bool SupremaBS2SafeDevice::updateNetworkConfiguration(
    const std::shared_ptr<SupremaDeviceConfiguration> &wanted)
{
    // Forwarded in the caller's thread, like the other direct calls below, and possibly while a
    // pool task is using the same device.
    return m_implementation->updateNetworkConfiguration(wanted);
}

bool SupremaBS2SafeDevice::updateTimeConfiguration(
    const std::shared_ptr<SupremaDeviceConfiguration> &wanted)
{
    return m_implementation->updateTimeConfiguration(wanted);
}

void SupremaBS2SafeDevice::clearActions()
{
    m_implementation->clearActions();
}

unsigned int SupremaBS2SafeDevice::id() const
{
    return m_implementation->id();
}

QString SupremaBS2SafeDevice::lastError() const
{
    return m_implementation->lastError();
}

std::shared_ptr<SupremaDeviceConfiguration> SupremaBS2SafeDevice::configuration() const
{
    return m_implementation->configuration();
}

std::shared_ptr<SupremaFingerprintImage> SupremaBS2SafeDevice::getLastFingerprint()
{
    return m_implementation->getLastFingerprint();
}

SupremaUsersBase *SupremaBS2SafeDevice::users()
{
    // The raw pointer keeps nothing alive: whoever needs it beyond this object should hold
    // implementation() as well.
    return m_implementation->users();
}

void SupremaBS2SafeDevice::preparingForDisconnect()
{
    // disconnectFrom() runs this step itself, so a caller that also calls it directly makes it run
    // twice.
    m_implementation->preparingForDisconnect();
}

bool SupremaBS2SafeDevice::load(unsigned int deviceId, bool writeDefaults, QList<QString> *errors)
{
    // Blocks the caller until the load ends, which is why progress is asked for and the load
    // aborted from another thread.
    return m_implementation->load(deviceId, writeDefaults, errors);
}

bool SupremaBS2SafeDevice::startMonitoringLog()
{
    return m_implementation->startMonitoringLog();
}

bool SupremaBS2SafeDevice::stopMonitoringLog()
{
    return m_implementation->stopMonitoringLog();
}

bool SupremaBS2SafeDevice::unlockDoor(unsigned int doorId)
{
    return m_implementation->unlockDoor(doorId);
}

bool SupremaBS2SafeDevice::lockDoor(unsigned int doorId)
{
    return m_implementation->lockDoor(doorId);
}

bool SupremaBS2SafeDevice::releaseDoor(unsigned int doorId)
{
    return m_implementation->releaseDoor(doorId);
}

bool SupremaBS2SafeDevice::handleVerificationProcess(bool accept, unsigned short cardSequence,
                                                     unsigned short fingerSequence,
                                                     QList<QString> *errors,
                                                     const std::function<bool()> &stillAwaited)
{
    return m_implementation->handleVerificationProcess(accept, cardSequence, fingerSequence, errors,
                                                       stillAwaited);
}

bool SupremaBS2SafeDevice::writeUsers(
    const QList<std::shared_ptr<TarnAutonomousUser>> &users,
    const std::shared_ptr<SupremaDeviceConfiguration> &configuration, bool withGroups,
    QString *error)
{
    return m_implementation->writeUsers(users, configuration, withGroups, error);
}

bool SupremaBS2SafeDevice::changeUser(
    const std::shared_ptr<TarnAutonomousUser> &user,
    const std::shared_ptr<SupremaDeviceConfiguration> &configuration, bool withGroups,
    QString *error)
{
    return m_implementation->changeUser(user, configuration, withGroups, error);
}

bool SupremaBS2SafeDevice::removeUser(unsigned int userId, QString *error)
{
    return m_implementation->removeUser(userId, error);
}

bool SupremaBS2SafeDevice::writeUserGroups(
    const QList<std::shared_ptr<TarnAutonomousUserGroup>> &groups,
    const std::shared_ptr<SupremaDeviceConfiguration> &configuration, bool withSchedules,
    QString *error)
{
    return m_implementation->writeUserGroups(groups, configuration, withSchedules, error);
}

bool SupremaBS2SafeDevice::changeUserGroup(const std::shared_ptr<TarnAutonomousUserGroup> &group,
                                           bool withSchedule, QString *error)
{
    return m_implementation->changeUserGroup(group, withSchedule, error);
}

bool SupremaBS2SafeDevice::removeUserGroup(unsigned int groupId, QString *error)
{
    return m_implementation->removeUserGroup(groupId, error);
}

bool SupremaBS2SafeDevice::writeSchedules(
    const QList<std::shared_ptr<TarnAutonomousSchedule>> &schedules,
    const std::shared_ptr<SupremaDeviceConfiguration> &configuration, bool flag, QString *error)
{
    return m_implementation->writeSchedules(schedules, configuration, flag, error);
}

bool SupremaBS2SafeDevice::changeSchedule(const std::shared_ptr<TarnAutonomousSchedule> &schedule,
                                          bool flag, QString *error)
{
    return m_implementation->changeSchedule(schedule, flag, error);
}

bool SupremaBS2SafeDevice::removeSchedule(unsigned int scheduleId, QString *error)
{
    return m_implementation->removeSchedule(scheduleId, error);
}

QList<TarnAutonomousControllerEvent> SupremaBS2SafeDevice::getLogs(const QUuid &deviceUuid,
                                                                   const QDateTime &from,
                                                                   const QDateTime &to,
                                                                   QString *error)
{
    return m_implementation->getLogs(deviceUuid, from, to, error);
}

bool SupremaBS2SafeDevice::prepareDoors(SupremaDeviceDoors *doors)
{
    return m_implementation->prepareDoors(doors);
}

void SupremaBS2SafeDevice::updateSettings(const SupremaDeviceSettings *settings)
{
    m_implementation->updateSettings(settings);
}

unsigned int SupremaBS2SafeDevice::pendingId() const
{
    return m_implementation->pendingId();
}

bool SupremaBS2SafeDevice::loadTimedOut() const
{
    return m_implementation->loadTimedOut();
}

bool SupremaBS2SafeDevice::abortLoad()
{
    // Goes straight to the device and not through the pool, where it could wait behind queued
    // tasks while the load goes on.
    return m_implementation->abortLoad();
}

void SupremaBS2SafeDevice::cancelCalls()
{
    // Must stay off the pool too, since the calls to be cut short may be the very ones occupying
    // its threads.
    m_implementation->cancelCalls();
}

bool SupremaBS2SafeDevice::loadAborted() const
{
    return m_implementation->loadAborted();
}

} // namespace bs2

#include "moc_supremabs2safedevice.cpp"

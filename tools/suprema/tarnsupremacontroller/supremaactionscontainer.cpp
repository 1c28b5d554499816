// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremaactionscontainer.h"

#include <QThread>
#include <QTimer>

namespace {

// Action records wait in one list per device until a sweep finds them old enough or their device
// is removed. The map's mutex is taken before a device's mutex wherever both are held, so adding,
// counting and sweeping cannot deadlock. The constructor starts the sweep thread and the
// destructor joins it.
constexpr qint64 KeepMs = 30000;

// Runs the sweep timer in an event loop of its own: the thread that first uses the
// container may be a pool or SDK thread that never runs one.
class SweepThread : public QThread
{
public:
    explicit SweepThread(SupremaActionsContainer *container) : m_container(container) {}

    void setInterval(int milliseconds)
    {
        // Before run() has published the timer, storing the interval is enough, because run()
        // reads it at start. Afterwards the change is queued to the timer's own thread, since a
        // QTimer may not be started from another one.
        QMutexLocker lock(&m_mutex);
        m_interval = milliseconds;
        if (QTimer *timer = m_timer)
            QMetaObject::invokeMethod(
                timer, [timer, milliseconds] { timer->start(milliseconds); }, Qt::QueuedConnection);
    }

protected:
    void run() override
    {
        QTimer timer;
        QObject::connect(
            &timer, &QTimer::timeout, &timer, [this] { m_container->removeDated(); },
            Qt::DirectConnection);
        {
            // Reading the interval and publishing the timer under one lock means that a concurrent
            // setInterval() is either read here or posted to the timer, never lost.
            QMutexLocker lock(&m_mutex);
            timer.start(m_interval);
            m_timer = &timer;
        }
        exec();
        // Clears the pointer before the local timer dies, so setInterval() cannot post to a
        // destroyed object.
        QMutexLocker lock(&m_mutex);
        m_timer = nullptr;
    }

private:
    SupremaActionsContainer *m_container;
    QMutex m_mutex; // guards m_interval and m_timer
    int m_interval = 15000;
    QTimer *m_timer = nullptr;
};

} // namespace

SupremaActionsContainer *SupremaActionsContainer::getInstance()
{
    static SupremaActionsContainer instance;
    return &instance;
}

SupremaActionsContainer::SupremaActionsContainer()
{
    m_sweepThread = new SweepThread(this);
    m_sweepThread->start();
}

SupremaActionsContainer::~SupremaActionsContainer()
{
    m_sweepThread->quit();
    // A sweep under way must end before the map and mutexes it uses are destroyed.
    m_sweepThread->wait();
    delete m_sweepThread;
}

QDateTime SupremaActionsContainer::now()
{
    return m_now ? m_now() : QDateTime::currentDateTimeUtc();
}

// Call with m_mapMutex held, and use the result only while holding it: remove() may delete the
// entry afterwards.
SupremaActionsContainer::DeviceActions *SupremaActionsContainer::deviceActions(uint deviceId,
                                                                               bool create)
{
    auto it = m_devices.find(deviceId);
    if (it == m_devices.end()) {
        if (!create)
            return nullptr;
        it = m_devices.emplace(deviceId, std::make_unique<DeviceActions>()).first;
    }
    return it->second.get();
}

void SupremaActionsContainer::addAction(uint deviceId, BS2Action *action)
{
    std::unique_ptr<BS2Action> owned(action);
    if (!owned)
        return;
    QMutexLocker mapLock(&m_mapMutex);
    DeviceActions *device = deviceActions(deviceId, true);
    QMutexLocker lock(&device->mutex);
    device->actions.push_back({std::move(owned), now()});
}

void SupremaActionsContainer::remove(uint deviceId)
{
    // Declared outside the locked block, so the records are deleted after the map is free again
    // for other devices.
    std::unique_ptr<DeviceActions> removed;
    {
        QMutexLocker mapLock(&m_mapMutex);
        const auto it = m_devices.find(deviceId);
        if (it == m_devices.end())
            return;
        removed = std::move(it->second);
        m_devices.erase(it);
    }
    QMutexLocker lock(&removed->mutex);
    removed->actions.clear();
}

void SupremaActionsContainer::removeDated()
{
    QMutexLocker mapLock(&m_mapMutex);
    const QDateTime current = now();
    for (auto &entry : m_devices) {
        QMutexLocker lock(&entry.second->mutex);
        entry.second->actions.remove_if([&](const DeviceActions::ActionDatePair &pair) {
            // A record aged 29999 ms stays and goes at the next sweep, by default 15000 ms later.
            return pair.created.msecsTo(current) >= KeepMs;
        });
    }
}

int SupremaActionsContainer::count(uint deviceId)
{
    QMutexLocker mapLock(&m_mapMutex);
    DeviceActions *device = deviceActions(deviceId, false);
    if (!device)
        return 0;
    QMutexLocker lock(&device->mutex);
    return int(device->actions.size());
}

void SupremaActionsContainer::setClockForTesting(std::function<QDateTime()> now,
                                                 int sweepIntervalMs)
{
    {
        QMutexLocker mapLock(&m_mapMutex);
        m_now = std::move(now);
    }
    static_cast<SweepThread *>(m_sweepThread)->setInterval(sweepIntervalMs);
}

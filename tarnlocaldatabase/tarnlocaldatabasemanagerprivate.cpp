// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnlocaldatabasemanager_p.h"

#include "exchangelocalinfo.h"
#include "localnotifymaker.h"
#include "localrunconnection.h"
#include "tarnlocaldatabasemanager.h"
#include "tarnlocaldatabasemanagersettings.h"
#include "tarnlocaldatasaver.h"
#include "tarnremotedataloader.h"
#include "tarnremotedatasaver.h"

#include <krcore/dataconnection.h>
#include <tarncore/tarnpgsqlnotifier.h>

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QThread>

namespace {

// A thread that has emitted finished still has a few steps to run before it can be started
// again; this bounds that wait.
constexpr std::chrono::milliseconds finishingGrace{100};

} // namespace

// Builds the manager's workers around one shared settings object and one exchange plan, and routes
// their signals to the manager's slots. The rest ends the workers on destruction and runs the WAL
// clearing in steps, without blocking: beginWalClearing interrupts the running workers,
// workerFinished or giveUpWaiting empties m_stopping, and finishWalClearing reopens the
// connections, restarts the workers and hands over the loads that requestLoad held back. The lists
// of a clearing have no lock, so these methods belong on the manager's thread, where the queued
// hooks and the give-up timer also call them.
TarnLocalDatabaseManagerPrivate::TarnLocalDatabaseManagerPrivate(TarnLocalDatabaseManager *owner)
    : hiddenColumns(TarnLocalDatabaseManager::defaultOutsideHiddenColumns()), q(owner),
      m_settings(std::make_shared<TarnLocalDatabaseManagerSettings>()),
      m_exchangeInfo(std::make_shared<ExchangeLocalInfo>()),
      m_dataSaver(std::make_shared<TarnLocalDataSaver>()),
      m_notifyThread(std::make_shared<TarnPgsqlNotifier>()),
      m_dataLoader(std::make_shared<TarnRemoteDataLoader>()),
      m_remoteDataSaver(std::make_shared<TarnRemoteDataSaver>()),
      m_checkTimer(std::make_shared<QTimer>())
{
    m_dataSaver->setRemoteDataSaver(m_remoteDataSaver);
    m_checkTimer->setInterval(m_checkTimerPeriod);
    // Has to come before fillNotifyList(), which takes the channel names from the loading entities
    // of this plan.
    m_exchangeInfo->fillFromFile(QStringLiteral(":/exchange_settings.json"));
    m_dataSaver->setExchangeInfo(m_exchangeInfo);
    m_dataSaver->setServiceSettings(m_settings);
    m_dataLoader->setExchangeInfo(m_exchangeInfo);
    m_dataLoader->setServiceSettings(m_settings);
    m_dataLoader->setDataSaver(m_dataSaver);
    m_remoteDataSaver->setExchangeInfo(m_exchangeInfo);
    m_remoteDataSaver->setServiceSettings(m_settings);
    m_remoteDataSaver->setLocalDataSaver(m_dataSaver);
    fillNotifyList();

    // These connections are queued explicitly: the slots run from the event loop of q's thread, so
    // a handler is never entered inside the emitter's call, even when both are on the same thread.
    QObject::connect(m_notifyThread.get(), &TarnPgsqlNotifier::notification, q,
                     &TarnLocalDatabaseManager::onNewNotification, Qt::QueuedConnection);
    QObject::connect(m_notifyThread.get(), &TarnPgsqlNotifier::isConnectedChanged, q,
                     &TarnLocalDatabaseManager::onConnectedChanged, Qt::QueuedConnection);
    QObject::connect(m_checkTimer.get(), &QTimer::timeout, q,
                     &TarnLocalDatabaseManager::onTimerTimeout, Qt::QueuedConnection);
    QObject::connect(m_dataSaver.get(), &TarnLocalDataSaver::dataChanged, q,
                     &TarnLocalDatabaseManager::onDataChanged, Qt::QueuedConnection);
    QObject::connect(m_dataSaver.get(), &TarnLocalDataSaver::dataRemoved, q,
                     &TarnLocalDatabaseManager::onDataRemoved, Qt::QueuedConnection);

    m_giveUpTimer.setSingleShot(true);
    QObject::connect(&m_giveUpTimer, &QTimer::timeout, q, [this] { giveUpWaiting(); });
}

TarnLocalDatabaseManagerPrivate::~TarnLocalDatabaseManagerPrivate()
{
    // The stops below make running threads emit finished(); a hook left connected would queue a
    // call into this object while it is being destroyed.
    for (const QMetaObject::Connection &hook : std::as_const(m_finishedHooks))
        QObject::disconnect(hook);
    m_checkTimer->stop();
    // What subscribers were told of is stored, or left in the queue file for the next start.
    m_dataSaver->drainQueue(stopDrainTimeout);
    stopWorkers();
}

// Interrupts all workers before waiting for the first, so they wind down side by side. Each
// stopThread() call is given the whole workerStopTimeout, not the remainder of a shared one.
void TarnLocalDatabaseManagerPrivate::stopWorkers()
{
    const QList<Worker> workers = stoppingOrder();
    for (const Worker &worker : workers)
        worker.thread->requestInterruption();
    for (const Worker &worker : workers)
        worker.thread->stopThread(workerStopTimeout);
}

bool TarnLocalDatabaseManagerPrivate::setSettingsJson(const QJsonObject &json)
{
    return m_settings->applyServiceConfiguration(json);
}

void TarnLocalDatabaseManagerPrivate::fillNotifyList()
{
    QStringList names;
    const QList<LoadingEntityInfo> entities = m_exchangeInfo->loadingEntityList();
    for (const LoadingEntityInfo &entity : entities)
        names += LocalNotifyMaker::notifyNamesForEntity(entity.entityName());
    m_notifyThread->setNotifyList(names);
}

QList<TarnLocalDatabaseManagerPrivate::Worker>
TarnLocalDatabaseManagerPrivate::stoppingOrder() const
{
    return {
        {m_notifyThread.get(), TarnLocalDatabaseManager::tr("Уведомления из центральной БД")},
        {m_dataSaver.get(), TarnLocalDatabaseManager::tr("Работа с локальной БД")},
        {m_dataLoader.get(), TarnLocalDatabaseManager::tr("Получение данных из центральной БД")},
        {m_remoteDataSaver.get(),
         TarnLocalDatabaseManager::tr("Сохранение данных в центральной БД")}};
}

// Picks by position from stoppingOrder(): listener, loader, remote saver, then local saver.
// Reordering that list changes this one too.
QList<TarnLocalDatabaseManagerPrivate::Worker>
TarnLocalDatabaseManagerPrivate::restartingOrder() const
{
    const QList<Worker> stopping = stoppingOrder();
    return {stopping.at(0), stopping.at(2), stopping.at(3), stopping.at(1)};
}

void TarnLocalDatabaseManagerPrivate::requestLoad(const QString &entityName)
{
    if (!m_clearingWal) {
        m_dataLoader->appendNewEntityForLoad(entityName);
        return;
    }
    // Each name is kept once, in order of first request. The empty name is an entry like the
    // others: "client", "", "client" leaves "client" and "".
    if (!m_deferredLoads.contains(entityName))
        m_deferredLoads.append(entityName);
}

void TarnLocalDatabaseManagerPrivate::beginWalClearing(const QStringList &closedConnections)
{
    // Set before any worker is interrupted: from here requestLoad() defers, and a second
    // clearWalLogs() returns at once.
    m_clearingWal = true;
    m_closedConnections = closedConnections;
    m_checkTimer->stop();
    const QList<Worker> workers = stoppingOrder();
    // The hooks are queued, so workerFinished() cannot run before this method returns, and
    // m_stopping is complete by then. If a worker ends between the connect and the check, a call
    // already queued finds no entry in m_stopping and does nothing.
    for (const Worker &worker : workers) {
        // Hooked before the running check, so an end in between is not missed.
        const QMetaObject::Connection hook = QObject::connect(
            worker.thread, &QThread::finished, q,
            [this, thread = worker.thread] { workerFinished(thread); }, Qt::QueuedConnection);
        if (!worker.thread->isRunning()) {
            QObject::disconnect(hook);
            continue;
        }
        m_finishedHooks.append(hook);
        m_stopping.append(worker);
        worker.thread->requestInterruption();
    }
    // Idle workers keep their local connections between runs; the stopped ones close theirs.
    LocalRunConnection::closeParked();
    // With no worker running, no finished() will come to end the clearing, so it is completed
    // here.
    if (m_stopping.isEmpty()) {
        finishWalClearing();
        return;
    }
    m_giveUpTimer.start(workerStopTimeout);
}

void TarnLocalDatabaseManagerPrivate::workerFinished(TaskThread *thread)
{
    for (qsizetype i = 0; i < m_stopping.size(); ++i) {
        if (m_stopping.at(i).thread != thread)
            continue;
        qCInfo(lcManager).noquote()
            << TarnLocalDatabaseManager::tr("Для очистки wal логов остановлена служба \"%1\"")
                   .arg(m_stopping.at(i).displayName);
        // Recorded before the possible finishWalClearing() below, which reads m_finished to know
        // whom to wait for. The last worker to end triggers the restart: with three interrupted,
        // the third call does.
        m_finished.append(thread);
        m_stopping.removeAt(i);
        if (m_stopping.isEmpty())
            finishWalClearing();
        return;
    }
}

// Ends the wait with the workers that did stop. The others go to m_givenUp and are passed over in
// the restart, even if they end meanwhile; their late finished() no longer matches anything in
// m_stopping.
void TarnLocalDatabaseManagerPrivate::giveUpWaiting()
{
    for (const Worker &worker : std::as_const(m_stopping)) {
        qCWarning(lcManager).noquote()
            << TarnLocalDatabaseManager::tr("Служба \"%1\" не останавливается")
                   .arg(worker.displayName);
        m_givenUp.append(worker.thread);
    }
    m_stopping.clear();
    finishWalClearing();
}

void TarnLocalDatabaseManagerPrivate::finishWalClearing()
{
    // When the last worker ended in time the timer is still counting; left running, it would
    // finish the same clearing a second time.
    m_giveUpTimer.stop();
    for (const QMetaObject::Connection &hook : std::as_const(m_finishedHooks))
        QObject::disconnect(hook);
    m_finishedHooks.clear();
    const QStringList names = QSqlDatabase::connectionNames();
    if (!names.isEmpty()) {
        qCInfo(lcManager).noquote()
            << TarnLocalDatabaseManager::tr("После остановки служб осталось %1 соединений (%2)")
                   .arg(names.size())
                   .arg(names.join(QLatin1String(", ")));
    }
    for (const QString &name : std::as_const(m_closedConnections))
        kr::DataConnection::database(name, true);
    m_closedConnections.clear();

    const QList<Worker> workers = restartingOrder();
    for (const Worker &worker : workers) {
        if (m_givenUp.contains(worker.thread))
            continue;
        // finished() is emitted while the thread is still winding down, and QThread::start() does
        // nothing on a running thread. Without this wait the restart could be lost.
        if (m_finished.contains(worker.thread))
            worker.thread->wait(QDeadlineTimer(finishingGrace));
        if (worker.thread->isRunning())
            continue;
        worker.thread->start(QThread::InheritPriority);
        qCInfo(lcManager).noquote()
            << TarnLocalDatabaseManager::tr("После очистки wal логов запущена служба \"%1\"")
                   .arg(worker.displayName);
    }
    m_finished.clear();
    m_givenUp.clear();
    m_clearingWal = false;
    m_checkTimer->start();

    // The list is emptied before it is walked. The requests go straight to the loader, after the
    // restart loop, so they do not start it ahead of its turn.
    const QStringList deferred = std::exchange(m_deferredLoads, {});
    for (const QString &entityName : deferred)
        m_dataLoader->appendNewEntityForLoad(entityName);
}

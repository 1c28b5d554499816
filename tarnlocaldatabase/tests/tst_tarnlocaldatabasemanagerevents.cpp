// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <managersupport/managertestfixture.h>
#include <support/logcapture.h>
#include <support/tcprelay.h>
#include <support/testclasses.h>

#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>

#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/settingshandler.h>

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

const QString eventsJournal = QStringLiteral("check_point_journal");
const QString eventsJournalTable = QStringLiteral("skud_check_point_journal_real");
const QString notifierName = QStringLiteral("Уведомления из центральной БД");
const QString saverName = QStringLiteral("Работа с локальной БД");
const QString loaderName = QStringLiteral("Получение данных из центральной БД");

QString startedLine(const QString &service)
{
    return QStringLiteral("После очистки wal логов запущена служба \"%1\"").arg(service);
}

QVariantHash eventsJournalRow(const QUuid &id)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("event_date"), QDateTime::currentDateTime()},
            {QStringLiteral("is_confirmed"), 0},
            {QStringLiteral("direction_id"), 1}};
}

// New central connections of the framework go to that port of the central server's host.
void setCentralPort(int port)
{
    SettingsHandler::getInstance()->setValue(QStringLiteral("database_pgsql"),
                                             QStringLiteral("port"), port);
}

qint64 walBytes(const QString &folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, {QStringLiteral("*-wal")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        bytes += QFileInfo(it.next()).size();
    return bytes;
}

// Measures the WAL files at the moment the first worker is started again: every worker has
// stopped by then and nothing has written since.
class WalProbe
{
public:
    explicit WalProbe(const QString &folder)
    {
        s_folder = folder;
        s_bytes = -1;
        s_previous = qInstallMessageHandler(&WalProbe::handler);
    }
    ~WalProbe() { qInstallMessageHandler(s_previous); }
    WalProbe(const WalProbe &) = delete;
    WalProbe &operator=(const WalProbe &) = delete;

    qint64 bytes() const { return s_bytes; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (s_bytes < 0 && text.startsWith(QStringLiteral("После очистки wal логов запущена")))
            s_bytes = walBytes(s_folder);
        if (s_previous)
            s_previous(type, context, text);
    }

    static inline QString s_folder;
    static inline qint64 s_bytes = -1;
    static inline QtMessageHandler s_previous = nullptr;
};

// Holds the process-wide local write lock from construction until release().
class WriteLockHold
{
public:
    WriteLockHold() { kr::DataConnection::globalQueryMutex().lock(); }
    ~WriteLockHold() { release(); }
    WriteLockHold(const WriteLockHold &) = delete;
    WriteLockHold &operator=(const WriteLockHold &) = delete;

    void release()
    {
        if (m_held)
            kr::DataConnection::globalQueryMutex().unlock();
        m_held = false;
    }

private:
    bool m_held = true;
};

} // namespace

class TestTarnLocalDatabaseManagerEvents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void notificationNames_data();
    void notificationNames();
    void notificationsNeedAConnectedListener_data();
    void notificationsNeedAConnectedListener();
    void listensAgainRightAfterStop();
    void startListenDoesNotWaitForAStoppingListener();
    void maintenanceStartsWhenDue();
    void walClearingEmptiesTheWal_data();
    void walClearingEmptiesTheWal();
    void walClearingKeepsTheMainThreadRunning();
    void workerThatDoesNotStopIsGivenUp();
    void destructionStopsRunningWorkers();

private:
    // Loads one marker row through the loader and says whether `client` got loaded before.
    bool clientLoadedBeforeMarker(TarnLocalDatabaseManager *manager, const QUuid &client);
    // Blocks the local saver inside the save of a journal row `id` (the caller holds the local
    // write lock), then clears the WAL.
    void clearWithBlockedSaver(TarnLocalDatabaseManager *manager, const QUuid &id);

    ManagerTest::ManagerTestFixture m_fixture;
};

void TestTarnLocalDatabaseManagerEvents::initTestCase()
{
    m_fixture.initialize();
}

void TestTarnLocalDatabaseManagerEvents::cleanupTestCase()
{
    m_fixture.cleanup();
}

bool TestTarnLocalDatabaseManagerEvents::clientLoadedBeforeMarker(TarnLocalDatabaseManager *manager,
                                                                  const QUuid &client)
{
    // The loader serves requests in order, so the client would be loaded before the marker.
    const QUuid marker = m_fixture.insertCentralSilently(QStringLiteral("skud.skud_roles"));
    manager->appendNewEntityForLoad(QStringLiteral("skud_roles"));
    const QString markerTable = QStringLiteral("skud_skud_roles_real");
    [&] { QTRY_VERIFY_WITH_TIMEOUT(m_fixture.hasLocalRow(markerTable, marker), 60000); }();
    return m_fixture.hasLocalRow(QStringLiteral("skud_client_real"), client);
}

void TestTarnLocalDatabaseManagerEvents::notificationNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("loaded");
    QTest::addRow("changed") << QStringLiteral("client_changed") << true;
    QTest::addRow("removed") << QStringLiteral("client_removed") << true;
    QTest::addRow("ending in capitals") << QStringLiteral("client_REMOVED") << true;
    QTest::addRow("ending alone: every entity") << QStringLiteral("_changed") << true;
    QTest::addRow("empty name: every entity") << QString() << true;
    QTest::addRow("other ending") << QStringLiteral("client_updated") << false;
    QTest::addRow("entity alone") << QStringLiteral("client") << false;
}

void TestTarnLocalDatabaseManagerEvents::notificationNames()
{
    QFETCH(QString, name);
    QFETCH(bool, loaded);
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    m_fixture.startListening(manager.get());
    if (QTest::currentTestFailed())
        return;
    const QUuid client = m_fixture.insertCentralSilently(QStringLiteral("skud.client"));
    QVERIFY(!client.isNull());
    manager->onNewNotification(name, QVariant());
    QCOMPARE(clientLoadedBeforeMarker(manager.get(), client), loaded);
}

void TestTarnLocalDatabaseManagerEvents::notificationsNeedAConnectedListener_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addRow("not listening") << false;
    QTest::addRow("listener disconnected") << true;
}

// The listener reaches the central database through a relay that can let its next session log
// in and then hold it: a listener held so stays disconnected for as long as the test needs.
void TestTarnLocalDatabaseManagerEvents::notificationsNeedAConnectedListener()
{
    QFETCH(bool, listening);
    const auto server = m_fixture.central.address();
    TestSupport::TcpRelay relay(server.host, quint16(server.port));
    QVERIFY(relay.start());
    setCentralPort(relay.port());
    const auto direct = qScopeGuard([&] { setCentralPort(server.port); });
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    // A held listener is let go before the manager waits for it to stop.
    const auto release = qScopeGuard([&] { relay.cut(); });
    m_fixture.startListening(manager.get());
    if (QTest::currentTestFailed())
        return;
    if (!listening) {
        manager->stopListen();
        QVERIFY(!manager->isListened());
        const QUuid client = m_fixture.insertCentralSilently(QStringLiteral("skud.client"));
        manager->onNewNotification(QStringLiteral("client_changed"), QVariant());
        QVERIFY(!clientLoadedBeforeMarker(manager.get(), client));
        return;
    }
    // A pass over every entity still running (after the connection) would be cut by the
    // termination and taken up again by the next load: let it end first.
    clientLoadedBeforeMarker(manager.get(), QUuid::createUuid());
    relay.holdNewSessionsAtFirstStatement();
    QSignalSpy reconnections(manager.get(), &TarnLocalDatabaseManager::serverConnectedChanged);
    QVERIFY(m_fixture.central.terminateOtherSessions() > 0);
    // The manager has handled the loss once the signal came; the listener's new session is
    // then held by the relay, and whatever connects next goes to the server itself.
    QTRY_VERIFY_WITH_TIMEOUT(!manager->isServerConnected() && !reconnections.isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(relay.heldSessions() > 0, 30000);
    setCentralPort(server.port);
    reconnections.clear();
    QVERIFY(manager->isListened());
    const QUuid client = m_fixture.insertCentralSilently(QStringLiteral("skud.client"));
    manager->onNewNotification(QStringLiteral("client_changed"), QVariant());
    QVERIFY(!clientLoadedBeforeMarker(manager.get(), client));
    // The listener was disconnected all along: no reconnection pass could have loaded it.
    QVERIFY(!manager->isServerConnected());
    QVERIFY(reconnections.isEmpty());
}

void TestTarnLocalDatabaseManagerEvents::listensAgainRightAfterStop()
{
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    m_fixture.startListening(manager.get());
    if (QTest::currentTestFailed())
        return;
    manager->stopListen();
    // Started again at once, then past the catch-up pass, by which the old listener has ended.
    m_fixture.startListening(manager.get());
    if (QTest::currentTestFailed())
        return;
    // The central trigger announces the new client; the listener must hear it.
    const QUuid client = QUuid::createUuid();
    QVERIFY(m_fixture.central.exec(QStringLiteral("INSERT INTO skud.client(id) VALUES ('%1')")
                                       .arg(client.toString(QUuid::WithoutBraces))));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.hasLocalRow(QStringLiteral("skud_client_real"), client),
                             60000);
}

// The listener reaches the central database through a relay that can hold its next session:
// a listener held in its first statement cannot stop until the relay lets it go. The manager
// waits for a stopping worker for a day, so a startListen that waited for it would not return.
void TestTarnLocalDatabaseManagerEvents::startListenDoesNotWaitForAStoppingListener()
{
    const auto server = m_fixture.central.address();
    TestSupport::TcpRelay relay(server.host, quint16(server.port));
    QVERIFY(relay.start());
    setCentralPort(relay.port());
    const auto direct = qScopeGuard([&] { setCentralPort(server.port); });
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    manager->setWorkerStopTimeout(24h);
    // A held listener is let go before the manager waits for it to stop.
    const auto release = qScopeGuard([&] { relay.cut(); });
    m_fixture.startListening(manager.get());
    if (QTest::currentTestFailed())
        return;
    relay.holdNewSessionsAtFirstStatement();
    manager->stopListen();
    QTRY_VERIFY_WITH_TIMEOUT(!manager->isServerConnected(), 30000);
    QVERIFY(manager->startListen());
    // The new listener has logged in; its first statement is held, with no time-out of its own.
    QTRY_VERIFY_WITH_TIMEOUT(relay.heldSessions() > 0, 30000);
    manager->stopListen();

    QVERIFY(manager->startListen());
    QVERIFY(manager->isListened());

    // Once the held session is cut the old listener ends and a new one connects.
    setCentralPort(server.port);
    relay.cut();
    QTRY_VERIFY_WITH_TIMEOUT(manager->isServerConnected(), 60000);
}

void TestTarnLocalDatabaseManagerEvents::maintenanceStartsWhenDue()
{
    TestSupport::LogCapture log;
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    const std::shared_ptr<TarnLocalDatabaseManagerSettings> settings = manager->settings();
    const QDateTime due = QDateTime::currentDateTime().addMSecs(1500);
    settings->setNextMaintenanceTime(due);
    QVERIFY(manager->startListen());

    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains(QStringLiteral("Следующее обслуживание базы запланировано на")), 20000);
    QVERIFY(QDateTime::currentDateTime() >= due);
    const QDateTime next(QDate::currentDate().addDays(1),
                         settings->localDatabaseSettings()->maintenanceTime());
    QCOMPARE(settings->nextMaintenanceTime(), next);
    // The run ends with the WAL clearing, which starts every worker again.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(startedLine(saverName)), 300000);
    QCOMPARE(log.allText().count(QStringLiteral("Начало обслуживания БД")), 1);
}

void TestTarnLocalDatabaseManagerEvents::walClearingEmptiesTheWal_data()
{
    QTest::addColumn<bool>("byTheSaver");
    QTest::newRow("saved on the caller's connection") << false;
    // The saver's connection stays open after its run, kept for the next one.
    QTest::newRow("saved by the idle saver") << true;
}

void TestTarnLocalDatabaseManagerEvents::walClearingEmptiesTheWal()
{
    QFETCH(bool, byTheSaver);
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    const QUuid id = QUuid::createUuid();
    if (byTheSaver) {
        manager->addNewSaveData(eventsJournal, eventsJournalRow(id));
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture.hasLocalRow(eventsJournalTable, id), 30000);
    } else {
        QVERIFY(manager->saveNewLocalData(eventsJournal, eventsJournalRow(id),
                                          m_fixture.localConnection()));
    }
    QVERIFY(walBytes(m_fixture.configPath()) > 0);
    m_fixture.closeLocalConnection();
    auto reopen = qScopeGuard([this] { m_fixture.reopenLocalConnection(); });

    WalProbe probe(m_fixture.configPath());
    TestSupport::LogCapture log;
    manager->clearWalLogs();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(startedLine(saverName)), 30000);
    QCOMPARE(probe.bytes(), 0);
    // The framework's default connection is open again for its users.
    QVERIFY(kr::DataConnection::defaultConnection().isOpen());
}

void TestTarnLocalDatabaseManagerEvents::clearWithBlockedSaver(TarnLocalDatabaseManager *manager,
                                                               const QUuid &id)
{
    const qsizetype connections = QSqlDatabase::connectionNames().size();
    manager->addNewSaveData(eventsJournal, eventsJournalRow(id));
    // The saver opens its connection after its last stop check and before the lock.
    QTRY_VERIFY_WITH_TIMEOUT(QSqlDatabase::connectionNames().size() > connections, 10000);
    manager->clearWalLogs();
}

void TestTarnLocalDatabaseManagerEvents::walClearingKeepsTheMainThreadRunning()
{
    TestSupport::LogCapture log;
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    WriteLockHold writeLock;
    const QUuid id = QUuid::createUuid();
    clearWithBlockedSaver(manager.get(), id);
    if (QTest::currentTestFailed())
        return;
    // Only this thread can release the saver: the clearing must wait without blocking it.
    bool ticked = false;
    QTimer::singleShot(10ms, this, [&ticked] { ticked = true; });
    QTRY_VERIFY(ticked);
    QVERIFY(!log.contains(QStringLiteral("После очистки wal логов запущена")));
    writeLock.release();

    QTRY_VERIFY_WITH_TIMEOUT(log.contains(startedLine(saverName)), 30000);
    QVERIFY(log.contains(
        QStringLiteral("Для очистки wal логов остановлена служба \"%1\"").arg(saverName)));
    const QString text = log.allText();
    QVERIFY(text.indexOf(startedLine(notifierName)) < text.indexOf(startedLine(loaderName)));
    QVERIFY(text.indexOf(startedLine(loaderName)) < text.indexOf(startedLine(saverName)));
    QVERIFY(!text.contains(QStringLiteral("не останавливается")));
    QVERIFY(m_fixture.hasLocalRow(eventsJournalTable, id));
}

void TestTarnLocalDatabaseManagerEvents::workerThatDoesNotStopIsGivenUp()
{
    TestSupport::LogCapture log;
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    const std::chrono::milliseconds usualStopTimeout = manager->workerStopTimeout();
    manager->setWorkerStopTimeout(1000ms);
    WriteLockHold writeLock;
    const QUuid id = QUuid::createUuid();
    clearWithBlockedSaver(manager.get(), id);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains(QStringLiteral("Служба \"%1\" не останавливается").arg(saverName),
                     QtWarningMsg),
        10000);
    QVERIFY(log.contains(startedLine(notifierName)));
    QVERIFY(log.contains(startedLine(loaderName)));
    QVERIFY(!log.contains(startedLine(saverName)));
    writeLock.release();
    // The row the saver held is saved all the same.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.hasLocalRow(eventsJournalTable, id), 30000);
    // The short time-out was for the clearing; the manager's end stops its workers with the
    // usual one, which a busy machine needs (a thread past it is terminated).
    manager->setWorkerStopTimeout(usualStopTimeout);
}

void TestTarnLocalDatabaseManagerEvents::destructionStopsRunningWorkers()
{
    // Central sessions that were not there before the manager (earlier ones may still end).
    const auto newSessions = [this](const QString &before) {
        return m_fixture.central
            .scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                   "current_database() AND pid <> pg_backend_pid() AND "
                                   "NOT (pid = ANY ('{%1}'::int[]))")
                        .arg(before))
            .toInt();
    };
    const QString before =
        m_fixture.central
            .scalar(QStringLiteral("SELECT string_agg(pid::text, ',') FROM pg_stat_activity "
                                   "WHERE datname = current_database()"))
            .toString();
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    QVERIFY(manager->startListen());
    QTRY_VERIFY_WITH_TIMEOUT(manager->isServerConnected(), 30000);
    manager->addNewSaveData(eventsJournal, eventsJournalRow(QUuid::createUuid()));
    manager->appendNewEntityForFullReload(QString());
    QVERIFY(newSessions(before) > 0);
    // Listener, saver and loader run now; destroying a running thread would abort the test.
    manager.reset();
    // Every worker has ended and closed its central session...
    QTRY_COMPARE_WITH_TIMEOUT(newSessions(before), 0, 30000);
    // ...and none holds a local write open: the folder takes a writer at once.
    const QString local = KoDbConnect::newLocalConnection().connectionName();
    {
        QSqlQuery query(QSqlDatabase::database(local));
        QVERIFY(query.exec(QStringLiteral("PRAGMA busy_timeout = 0")));
        QVERIFY2(query.exec(QStringLiteral("BEGIN IMMEDIATE")),
                 qPrintable(query.lastError().text()));
        QVERIFY(query.exec(QStringLiteral("ROLLBACK")));
    }
    QSqlDatabase::removeDatabase(local);
}

TARN_TEST_GUILESS_MAIN(TestTarnLocalDatabaseManagerEvents)
#include "tst_tarnlocaldatabasemanagerevents.moc"

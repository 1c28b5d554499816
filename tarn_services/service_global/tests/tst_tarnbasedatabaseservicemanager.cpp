// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <service_global/tarnbasedatabaseservicemanager.h>

#include <krcore/settingshandler.h>
#include <tarnbaseservice/basehandlers/tarnbaserequestmapper.h>
#include <tarnbaseservice/tarnbasewebsocketserver.h>

#include <support/logcapture.h>
#include <support/postgresaddress.h>
#include <support/testclasses.h>

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Without daemon settings the manager opens no listener: only the notification road runs.
class TestManager : public TarnBaseDatabaseServiceManager
{
    Q_OBJECT
public:
    using TarnBaseDatabaseServiceManager::TarnBaseDatabaseServiceManager;
    // Notifications in order of arrival; the test polls this list to learn that the subscription
    // works.
    QList<std::pair<QString, QVariantHash>> received;

    void processNotification(const QString &name, const QVariantHash &row) override
    {
        received.append({name, row});
    }

protected:
    TarnBaseRequestMapper *createRequestMapper(const QString &, QObject *) override
    {
        return nullptr;
    }
    TarnBaseWebSocketServer *createWebSocketServer(const QString &, QWebSocketServer::SslMode,
                                                   QObject *) override
    {
        return nullptr;
    }
    void processApplicationServiceNotification(const QString &, const QJsonObject &) override {}
    void fillDataCacheCollection() override {}
};

// QThread::wait() returns before the system thread has run its thread-local clean-up; a
// process that leaves meanwhile races libcrypto's exit handler (left from the SCRAM login).
bool listenerThreadAlive()
{
    // Linux lists each thread of the process as a folder here. Where the path does not exist the
    // list is empty and the answer is false.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The kernel cuts thread names to 15 characters, hence the shortened name. Comparing only
        // the start also ignores the line break at the end of comm, and a thread that ends between
        // listing and opening just fails to open and is skipped.
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("TarnPgsqlNotifi"))
            return true;
    }
    return false;
}

} // namespace

class tst_TarnBaseDatabaseServiceManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void subscribedChannelReachesProcessNotification();
};

void tst_TarnBaseDatabaseServiceManager::subscribedChannelReachesProcessNotification()
{
    TestSupport::PostgresAddress pg;
    TARN_REQUIRE_POSTGRES(pg);
    QTemporaryDir dir;
    // Settings go to a temporary folder and are filled before the manager is created and started,
    // so it finds the test server's address.
    SettingsHandler::initialize(dir.path());
    SettingsHandler *settings = SettingsHandler::getInstance();
    const QString group = QStringLiteral("database_pgsql");
    settings->setValue(group, QStringLiteral("hosts"), pg.host);
    settings->setValue(group, QStringLiteral("port"), pg.port);
    settings->setValue(group, QStringLiteral("databases"), pg.database);
    settings->setValue(group, QStringLiteral("user"), pg.user);
    settings->setValue(group, QStringLiteral("password"), pg.password);

    // Created before start(), or the message about the established connection could be logged
    // before anyone captures it.
    TestSupport::LogCapture log;
    TestManager manager(QDateTime::currentDateTime());
    manager.start();
    // Subscribes straight after start(), without waiting for the connection; the request must take
    // effect even if it arrives first.
    manager.onNewSubscribeRequest(QStringLiteral("tarn_manager_test_changed"));
    QVERIFY(QTest::qWaitFor([&manager] { return manager.isConnected(); }, 30000));
    QVERIFY(log.contains(QStringLiteral("Соединение с БД PostgreSQL установлено"), QtInfoMsg));

    // The sender uses a connection of its own, so the notification really passes through the
    // server.
    const QString sender = TestSupport::openPostgres(pg);
    QVERIFY(!sender.isEmpty());
    {
        // The inner block destroys the query before removeDatabase(), which warns and breaks open
        // queries when a connection is still in use.
        QSqlQuery notify(QSqlDatabase::database(sender));
        // The channel is listened to a moment after the subscription: notify until it arrives.
        QVERIFY(QTest::qWaitFor(
            [&] {
                notify.exec(QStringLiteral(
                    "NOTIFY tarn_manager_test_changed, '{\"id\": 7, \"name\": \"x\"}'"));
                // Runs the event loop between attempts, so a notification already on its way can
                // be delivered before the next is sent.
                QTest::qWait(100);
                return !manager.received.isEmpty();
            },
            30000));
    }
    QSqlDatabase::removeDatabase(sender);
    // Repeated sending may deliver several copies, so only the first is examined and the number is
    // not checked. The JSON payload arrives as a hash in which id is 7.
    QCOMPARE(manager.received.first().first, QStringLiteral("tarn_manager_test_changed"));
    QCOMPARE(manager.received.first().second.value(QStringLiteral("id")).toInt(), 7);
    manager.stop();
    QVERIFY(QTest::qWaitFor([] { return !listenerThreadAlive(); }, 30000));
}

TARN_TEST_GUILESS_MAIN(tst_TarnBaseDatabaseServiceManager)
#include "tst_tarnbasedatabaseservicemanager.moc"

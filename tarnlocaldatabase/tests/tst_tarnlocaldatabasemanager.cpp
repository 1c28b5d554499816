// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <managersupport/managertestfixture.h>
#include <support/childprocess.h>
#include <support/logcapture.h>
#include <support/postgresaddress.h>
#include <support/testclasses.h>

#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <krcore/dataconnection.h>
#include <krcore/settingshandler.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnskudservicescache.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>

using ManagerTest::localLiteral;

namespace {

// Accepts an id held as a QUuid or as text, since both turn into a string that fromString parses
// with or without braces. Anything else gives the null QUuid.
QUuid uuidOf(const QVariant &value)
{
    return QUuid::fromString(value.toString());
}

// Argument 0 of each recorded signal is the notification name and argument 1 the row. The name is
// compared with its letter case, and a row without an id counts as the null QUuid, so it never
// matches a real one.
int countNotifications(const QSignalSpy &spy, const QString &name, const QUuid &id)
{
    int count = 0;
    for (const QList<QVariant> &arguments : spy) {
        if (arguments.at(0).toString() == name &&
            uuidOf(arguments.at(1).value<QVariantHash>().value(QStringLiteral("id"))) == id)
            ++count;
    }
    return count;
}

// Announced rows carry JSON columns parsed.
QString textOf(const QVariant &value)
{
    // QVariant::toString() gives an empty string for a map or a hash, so such a column is turned
    // back into JSON text before a search. That text is indented by toJson(), so callers should
    // look for a single value such as "/first" and not for a whole "key: value" passage.
    const int type = value.typeId();
    if (type == QMetaType::QVariantMap || type == QMetaType::QVariantHash)
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson());
    return value.toString();
}

// Whether a notification of that row was emitted whose column holds the text.
bool hasNotificationWith(const QSignalSpy &spy, const QString &name, const QUuid &id,
                         const QString &column, const QString &text)
{
    // The name, the id and the column text must match in the same notification. The text is
    // searched as a substring, so an empty one would match every notification of the row.
    for (const QList<QVariant> &arguments : spy) {
        const QVariantHash row = arguments.at(1).value<QVariantHash>();
        if (arguments.at(0).toString() == name && uuidOf(row.value(QStringLiteral("id"))) == id &&
            textOf(row.value(column)).contains(text))
            return true;
    }
    return false;
}

// Makes a quoted literal for the central PostgreSQL statements. A UUID without braces holds only
// hex digits and dashes, so it can be put into the SQL text without escaping.
QString centralUuid(const QUuid &id)
{
    return QLatin1Char('\'') + id.toString(QUuid::WithoutBraces) + QLatin1Char('\'');
}

} // namespace

// Tests how the manager picks its own services row and takes its settings from it, what it hides
// from rows meant for outside, and how central notifications become local rows and signals. The
// tests that need stored rows share the fixture's local and central databases, so they tell their
// rows apart by freshly created ids. Some tests call the manager's slots directly and check at
// once; those that go through the listener wait with QTRY macros, which keep the event loop
// running.
class TestTarnLocalDatabaseManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void sessionRefusalHidesThePassword();
    void preloadTakesTheLocalRow_data();
    void preloadTakesTheLocalRow();
    void preloadLoadsAMissingRowFromTheCentralDatabase();
    void preloadWithoutAnyRowFails();
    void preloadSaysWhyTheCentralLoadFailed();
    void outsideRowsLeaveSecretsOut_data();
    void outsideRowsLeaveSecretsOut();
    void hiddenColumnsCanBeConfigured();
    void notificationCarriesTheWholeRow();
    void psqlNotifyLoadsTheRowAndAnnouncesIt();
    void servicesRowChange_data();
    void servicesRowChange();
    void anotherServicesRowReplacesOnlyANewerOne_data();
    void anotherServicesRowReplacesOnlyANewerOne();

private:
    // The row's change time is the stored text given, or SQLite's datetime('now').
    bool insertLocalServicesRow(const QUuid &id, TarnLocalDatabaseManager *manager,
                                const QVariant &config, const QString &changed = QString());

    // Set up once before the first test and cleaned up after the last, so rows and settings left
    // by one test are still there for the next. A test that changes shared state must put it back
    // itself.
    ManagerTest::ManagerTestFixture m_fixture;
};

void TestTarnLocalDatabaseManager::initTestCase()
{
    m_fixture.initialize();
}

void TestTarnLocalDatabaseManager::cleanupTestCase()
{
    m_fixture.cleanup();
}

// Stores a services row that matches the manager's service_uuid and api_key with service type 5,
// the combination servicesRowChange expects to be applied. Only the config and the change time
// vary.
bool TestTarnLocalDatabaseManager::insertLocalServicesRow(const QUuid &id,
                                                          TarnLocalDatabaseManager *manager,
                                                          const QVariant &config,
                                                          const QString &changed)
{
    QSqlQuery query(QSqlDatabase::database(m_fixture.localConnection()));
    // All five values go into one arg() call, which replaces the markers in a single pass, so a
    // "%1" inside a config would stay as it is. An empty change time inserts the unquoted SQL
    // expression, which SQLite evaluates; a given one is stored as literal text, keeping the exact
    // format the ordering test depends on.
    return query.exec(
        QStringLiteral("INSERT INTO services_skud_services_real(id, date_vnes_inf, "
                       "date_time_mod, obj_name, service_uuid, api_key, service_type_id, config) "
                       "VALUES (%1, datetime('now'), %5, 'skud_services', %2, %3, 5, %4)")
            .arg(localLiteral(id), localLiteral(manager->serviceUuid()),
                 localLiteral(manager->apiKey()), localLiteral(config),
                 changed.isEmpty() ? QStringLiteral("datetime('now')") : localLiteral(changed)));
}

// Makes the admin session fail with a recognisable wrong password and checks that the failure is
// logged with asterisks in its place.
void TestTarnLocalDatabaseManager::sessionRefusalHidesThePassword()
{
    SettingsHandler *settings = SettingsHandler::getInstance();
    const QString group = QStringLiteral("local_database");
    const QString key = QStringLiteral("admin_password");
    const QVariant previous = settings->value(group, key, QStringLiteral("vexol"));
    const QString secret = QStringLiteral("not-the-admin-password-4711");
    settings->setValue(group, key, secret);
    // Runs on every exit, including the early return of a failed QVERIFY. Putting the setting back
    // is not enough: the session was refused meanwhile, so it is registered again on the default
    // connection for the tests that follow.
    auto restore = qScopeGuard([&] {
        settings->setValue(group, key, previous);
        kr::DataConnection::defaultConnection().registerSession(QStringLiteral("admin"),
                                                                previous.toString());
    });

    // Declared after the guard and before the manager, so it still captures while the manager is
    // destroyed and has ended when the session is registered again.
    TestSupport::LogCapture log;
    TarnLocalDatabaseManager manager;
    QVERIFY(!manager.initLocalDatabase());
    QVERIFY(
        log.contains(QStringLiteral("Ошибка регистрации сессии по умолчанию для admin:********:"),
                     QtCriticalMsg));
    // Searches everything captured, not just the message above, so the password may not show up in
    // any other line either.
    QVERIFY(!log.allText().contains(secret));
}

// Only a JSON object becomes settings. The other rows must still be accepted as the service's row,
// but leave the settings empty.
void TestTarnLocalDatabaseManager::preloadTakesTheLocalRow_data()
{
    QTest::addColumn<QVariant>("config");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addRow("object") << QVariant(QStringLiteral("{\"photo_cash_dir\": \"/srv/photo\"}"))
                            << QJsonObject{{QStringLiteral("photo_cash_dir"),
                                            QStringLiteral("/srv/photo")}};
    QTest::addRow("invalid json") << QVariant(QStringLiteral("{\"photo_cash_dir\": "))
                                  << QJsonObject();
    QTest::addRow("array") << QVariant(QStringLiteral("[1, 2]")) << QJsonObject();
    // QLatin1String("") makes a string that is empty but not null, which keeps this case apart
    // from the null config in the next row.
    QTest::addRow("empty text") << QVariant(QString(QLatin1String(""))) << QJsonObject();
    QTest::addRow("null") << QVariant() << QJsonObject();
}

void TestTarnLocalDatabaseManager::preloadTakesTheLocalRow()
{
    QFETCH(QVariant, config);
    QFETCH(QJsonObject, expected);
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    const QUuid id = QUuid::createUuid();
    QVERIFY(insertLocalServicesRow(id, manager.get(), config));
    // The spy has to exist before preloadData(), because the signal is expected during that call
    // and is counted right after it.
    QSignalSpy changed(manager.get(), &TarnLocalDatabaseManager::settingsJsonChanged);

    // With the row local, the central database is not needed at all.
    QVERIFY(m_fixture.central.setConnectionsAllowed(false));
    auto allow = qScopeGuard([this] { m_fixture.central.setConnectionsAllowed(true); });
    QVERIFY(manager->preloadData());
    // The id is taken from the row even when its config cannot be used, so an unreadable config
    // does not make the preload fail.
    QCOMPARE(manager->serviceId(), id);
    QCOMPARE(manager->settingsJson(), expected);
    // The settings start out empty, so the signal is expected only when they really change: once
    // for the object, and not at all for the four configs that leave them empty.
    QCOMPARE(changed.count(), expected.isEmpty() ? 0 : 1);
}

// The row exists only in the central database. One preloadData() call has to fetch it, take its
// settings and store it locally.
void TestTarnLocalDatabaseManager::preloadLoadsAMissingRowFromTheCentralDatabase()
{
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    const QUuid id = QUuid::createUuid();
    QVERIFY(m_fixture.centralSilently(
        QStringLiteral("INSERT INTO services.skud_services(id, service_uuid, api_key, "
                       "service_type_id, config) VALUES (%1, %2, %3, 5, '{\"buildings\": []}')")
            .arg(centralUuid(id), centralUuid(manager->serviceUuid()),
                 centralUuid(manager->apiKey()))));
    QSignalSpy changed(manager.get(), &TarnLocalDatabaseManager::settingsJsonChanged);
    QVERIFY(manager->preloadData());
    QCOMPARE(manager->serviceId(), id);
    // Checks for the key and not for a value, since "buildings" is an empty array here.
    QVERIFY(manager->settingsJson().contains(QStringLiteral("buildings")));
    QCOMPARE(changed.count(), 1);
    // Checked without waiting: the local copy must already be written when preloadData() returns.
    QVERIFY(m_fixture.hasLocalRow(QStringLiteral("services_skud_services_real"), id));
}

// Needs a manager whose service_uuid and api_key match no row in either database. The failure is
// then reported as missing settings, unlike the broken central load in the next test.
void TestTarnLocalDatabaseManager::preloadWithoutAnyRowFails()
{
    TestSupport::LogCapture log;
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    QVERIFY(!manager->preloadData());
    QVERIFY(log.contains(QStringLiteral("Не удалось загрузить настройки для службы, возможно не "
                                        "корректный api_key или service_uuid"),
                         QtCriticalMsg));
    QVERIFY(manager->serviceId().isNull());
    QVERIFY(manager->settingsJson().isEmpty());
}

// The central connection of the first load ended while it reads the services table (held
// locked, its waiting reader terminated by another session): the load says it failed, with
// the database's text, and that it found no settings is not said.
void TestTarnLocalDatabaseManager::preloadSaysWhyTheCentralLoadFailed()
{
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    QVERIFY(m_fixture.centralSilently(
        QStringLiteral("INSERT INTO services.skud_services(id, service_uuid, api_key, "
                       "service_type_id, config) VALUES (%1, %2, %3, 5, '{\"buildings\": []}')")
            .arg(centralUuid(QUuid::createUuid()), centralUuid(manager->serviceUuid()),
                 centralUuid(manager->apiKey()))));
    const TestSupport::PostgresAddress address = m_fixture.central.address();
    QString error;
    const QString holder = TestSupport::openPostgres(address, &error);
    QVERIFY2(!holder.isEmpty(), qPrintable(error));
    // The rollback ends the transaction and with it the table lock. The variables "holding" and
    // "lock" are declared after this guard and so are destroyed before it runs; removeDatabase()
    // needs that, as no object may still use the connection.
    const auto closeHolder = qScopeGuard([&holder] {
        QSqlDatabase::database(holder, false).rollback();
        QSqlDatabase::database(holder, false).close();
        QSqlDatabase::removeDatabase(holder);
    });
    QSqlDatabase holding = QSqlDatabase::database(holder, false);
    // A table lock lasts until its transaction ends, so without an open transaction it would be
    // released as soon as the LOCK statement finished.
    QVERIFY(holding.transaction());
    // ACCESS EXCLUSIVE conflicts even with a plain SELECT, which is what makes the manager's read
    // of the table wait.
    QSqlQuery lock(holding);
    QVERIFY2(
        lock.exec(QStringLiteral("LOCK TABLE services.skud_services IN ACCESS EXCLUSIVE MODE")),
        qPrintable(lock.lastError().text()));
    // Asked on the holder's own connection, so it names the session that the terminator ends as
    // its last resort.
    QVERIFY2(lock.exec(QStringLiteral("SELECT pg_backend_pid()")) && lock.next(),
             qPrintable(lock.lastError().text()));
    const int holderPid = lock.value(0).toInt();
    // Another session ends the first one that waits for the lock (or, when none comes, the
    // holder's, so that the load does not wait for ever).
    QProcess terminator;
    // psql reads PGPASSWORD from its environment, which keeps the password out of the argument
    // list.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), address.password);
    terminator.setProcessEnvironment(environment);
    // A separate process is needed because preloadData() blocks this thread while it waits for the
    // lock. The loop looks 12000 times with 0.01 s between, about 120 s. With no waiting session
    // bool_or() gives NULL, which IF treats as false. The snapshot is cleared each time because
    // the whole block is one transaction and would otherwise keep seeing the same activity. If
    // nobody ever waits, the holder is ended and RAISE makes psql fail.
    terminator.start(
        QStringLiteral("/usr/lib/postgresql/15/bin/psql"),
        {QStringLiteral("-h"), address.host, QStringLiteral("-p"), QString::number(address.port),
         QStringLiteral("-U"), address.user, QStringLiteral("-d"), address.database,
         QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
         QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"),
         QStringLiteral("DO $$ BEGIN FOR i IN 1..12000 LOOP IF (SELECT bool_or("
                        "pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = "
                        "current_database() AND wait_event_type = 'Lock') THEN RETURN; END IF; "
                        "PERFORM pg_sleep(0.01); PERFORM pg_stat_clear_snapshot(); END LOOP; "
                        "PERFORM pg_terminate_backend(%1); RAISE 'no session waited'; END $$")
             .arg(holderPid)});
    QVERIFY(terminator.waitForStarted());

    TestSupport::LogCapture log;
    QVERIFY(!manager->preloadData());
    // 150 s leaves room for the loop's full 120 s, so even the last resort has ended before the
    // exit code is read.
    QVERIFY(terminator.waitForFinished(150000));
    // Exit code 0 means that a waiting session was found and terminated. The last resort ends in
    // RAISE and gives another code, so a load that failed for that reason does not pass.
    QCOMPARE(terminator.exitCode(), 0);
    QVERIFY(manager->centralLoadFailed());
    QVERIFY2(log.contains(QStringLiteral("Загрузка данных из центральной БД не выполнена: "),
                          QtCriticalMsg),
             qPrintable(log.allText()));
    // The announcement and the server's "terminating connection" must stand in the same critical
    // record; finding them in two separate messages would not show that the reason is reported
    // with the failure.
    bool withTheReason = false;
    for (const TestSupport::LogRecord &record : log.records()) {
        withTheReason =
            withTheReason ||
            (record.type == QtCriticalMsg &&
             record.text.contains(QStringLiteral("Загрузка данных из центральной БД")) &&
             record.text.contains(QLatin1String("terminating connection")));
    }
    QVERIFY2(withTheReason, qPrintable(log.allText()));
    // A failed load and a load that found no row are different outcomes, and only the first may be
    // reported here.
    QVERIFY(!log.contains(QStringLiteral("Не удалось загрузить настройки для службы")));
}

// The "removed" column lists the keys that must disappear from the row; everything else in it has
// to stay.
void TestTarnLocalDatabaseManager::outsideRowsLeaveSecretsOut_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantHash>("row");
    QTest::addColumn<QStringList>("removed");
    const QString id = QStringLiteral("id");
    const QVariant bytes = QByteArray("\x89PNG");
    QTest::addRow("user password")
        << QStringLiteral("users_changed")
        << QVariantHash{{id, 1},
                        {QStringLiteral("login"), QStringLiteral("guard")},
                        {QStringLiteral("password"), QStringLiteral("digest")}}
        << QStringList{QStringLiteral("password")};
    // Entity, ending and column are all written in unusual letter case, so none of the three may
    // be matched case-sensitively.
    QTest::addRow("letter case") << QStringLiteral("USERS_Removed")
                                 << QVariantHash{{id, 1},
                                                 {QStringLiteral("Password"),
                                                  QStringLiteral("digest")}}
                                 << QStringList{QStringLiteral("Password")};
    // Only the key is withheld. The config of the same row still goes out.
    QTest::addRow("service key") << QStringLiteral("skud_services_changed")
                                 << QVariantHash{{id, 1},
                                                 {QStringLiteral("api_key"), QUuid::createUuid()},
                                                 {QStringLiteral("config"), QStringLiteral("{}")}}
                                 << QStringList{QStringLiteral("api_key")};
    QTest::addRow("photo bytes") << QStringLiteral("photo_changed")
                                 << QVariantHash{{id, 1},
                                                 {QStringLiteral("image"), bytes},
                                                 {QStringLiteral("source_image"), bytes},
                                                 {QStringLiteral("client_id"), QUuid::createUuid()}}
                                 << QStringList{QStringLiteral("image"),
                                                QStringLiteral("source_image")};
    // Hiding depends on the entity: a column called "password" stays when the entity is not one it
    // is hidden for.
    QTest::addRow("other entity") << QStringLiteral("client_changed")
                                  << QVariantHash{{id, 1},
                                                  {QStringLiteral("password"),
                                                   QStringLiteral("kept")}}
                                  << QStringList();
    // An entity with hidden columns but a row without any of them must give back the empty row.
    QTest::addRow("empty row") << QStringLiteral("users_changed") << QVariantHash()
                               << QStringList();
}

void TestTarnLocalDatabaseManager::outsideRowsLeaveSecretsOut()
{
    QFETCH(QString, name);
    QFETCH(QVariantHash, row);
    QFETCH(QStringList, removed);
    TarnLocalDatabaseManager manager;
    QVariantHash expected = row;
    // Each listed column must really be in the input row, otherwise remove() returns 0 and the
    // test fails. This catches a misspelt name in the data table.
    for (const QString &column : std::as_const(removed))
        QVERIFY(expected.remove(column) == 1);
    // Compares whole rows, so a column removed in excess fails just like one left in.
    QCOMPARE(manager.outsideNotificationData(name, row), expected);
}

// A configured set replaces the defaults and is not merged with them. Once only client/surname is
// set, the surname is dropped from the client row, while the users password, hidden by default,
// passes through.
void TestTarnLocalDatabaseManager::hiddenColumnsCanBeConfigured()
{
    TarnLocalDatabaseManager manager;
    QCOMPARE(manager.outsideHiddenColumns(),
             TarnLocalDatabaseManager::defaultOutsideHiddenColumns());
    manager.setOutsideHiddenColumns({{QStringLiteral("client"), {QStringLiteral("surname")}}});
    const QVariantHash client{{QStringLiteral("id"), 1},
                              {QStringLiteral("surname"), QStringLiteral("Ivanov")}};
    // The extra parentheses keep the commas inside the braces from being read as further arguments
    // of the QCOMPARE macro.
    QCOMPARE(manager.outsideNotificationData(QStringLiteral("client_changed"), client),
             (QVariantHash{{QStringLiteral("id"), 1}}));
    const QVariantHash user{{QStringLiteral("password"), QStringLiteral("digest")}};
    QCOMPARE(manager.outsideNotificationData(QStringLiteral("users_changed"), user), user);
}

// The signal itself carries hidden columns such as the password. Leaving them out is the separate
// step of outsideNotificationData(), so a receiver that passes rows on has to call it.
void TestTarnLocalDatabaseManager::notificationCarriesTheWholeRow()
{
    TarnLocalDatabaseManager manager;
    QSignalSpy notifications(&manager, &TarnLocalDatabaseManager::notification);
    const QVariantHash user{{QStringLiteral("id"), QUuid::createUuid()},
                            {QStringLiteral("password"), QStringLiteral("digest")}};
    manager.onDataChanged(QStringLiteral("users_changed"), user);
    manager.onDataRemoved(QStringLiteral("users_removed"), user);
    // Both signals are counted without running the event loop, so they must be emitted within the
    // direct calls above.
    QCOMPARE(notifications.count(), 2);
    QCOMPARE(notifications.at(0).at(0).toString(), QStringLiteral("users_changed"));
    QCOMPARE(notifications.at(0).at(1).value<QVariantHash>(), user);
    QCOMPARE(notifications.at(1).at(0).toString(), QStringLiteral("users_removed"));
    QCOMPARE(notifications.at(1).at(1).value<QVariantHash>(), user);
}

void TestTarnLocalDatabaseManager::psqlNotifyLoadsTheRowAndAnnouncesIt()
{
    const QString psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
    QVERIFY2(!psql.isEmpty(), "psql is needed to send the notification");
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    m_fixture.startListening(manager.get());
    // A failed check inside the helper returns only from the helper, so the test has to ask for
    // the failure and stop itself. The same check follows each startListening() call.
    if (QTest::currentTestFailed())
        return;
    QSignalSpy notifications(manager.get(), &TarnLocalDatabaseManager::notification);
    // Inserted through the silent helper, so that the NOTIFY sent by psql below is what brings the
    // row over.
    const QUuid client = m_fixture.insertCentralSilently(QStringLiteral("skud.client"));
    QVERIFY(!client.isNull());

    const TestSupport::PostgresAddress address = m_fixture.central.address();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), address.password);
    // The payload holds nothing but the id, so every other column of the announced row has to be
    // loaded from the central database.
    const TestSupport::ProcessResult result = TestSupport::runProcess(
        psql,
        {QStringLiteral("-h"), address.host, QStringLiteral("-p"), QString::number(address.port),
         QStringLiteral("-U"), address.user, QStringLiteral("-d"), address.database,
         QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"),
         QStringLiteral("NOTIFY client_changed, '{\"id\": \"%1\"}'")
             .arg(client.toString(QUuid::WithoutBraces))},
        QString(), 30000, environment);
    QVERIFY2(result.finished && result.exitCode == 0, result.standardError.constData());

    QTRY_VERIFY_WITH_TIMEOUT(
        countNotifications(notifications, QStringLiteral("client_changed"), client) > 0, 60000);
    // Checked once without waiting: the row must be stored locally before its notification is
    // emitted.
    QVERIFY(m_fixture.hasLocalRow(QStringLiteral("skud_client_real"), client));
}

// The settings are applied only if the service, the key and the type all match. Each of the last
// three rows breaks exactly one of these conditions.
void TestTarnLocalDatabaseManager::servicesRowChange_data()
{
    QTest::addColumn<bool>("sameService");
    QTest::addColumn<bool>("sameKey");
    QTest::addColumn<int>("serviceType");
    QTest::addColumn<bool>("applied");
    QTest::addRow("own row") << true << true << 5 << true;
    QTest::addRow("other service") << false << true << 5 << false;
    QTest::addRow("wrong api key") << true << false << 5 << false;
    QTest::addRow("other service type") << true << true << 4 << false;
}

void TestTarnLocalDatabaseManager::servicesRowChange()
{
    QFETCH(bool, sameService);
    QFETCH(bool, sameKey);
    QFETCH(int, serviceType);
    QFETCH(bool, applied);
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    m_fixture.startListening(manager.get());
    if (QTest::currentTestFailed())
        return;
    // Both spies start after the listener is up, so signals from the connection phase are not in
    // the counts below.
    QSignalSpy notifications(manager.get(), &TarnLocalDatabaseManager::notification);
    QSignalSpy changed(manager.get(), &TarnLocalDatabaseManager::settingsJsonChanged);
    const QString name = QStringLiteral("skud_services_changed");
    const QUuid id = QUuid::createUuid();
    const QString where = QStringLiteral(" WHERE id = ") + centralUuid(id);
    const QString pathKey = QStringLiteral("photo_cash_dir");

    // Each central change is announced by the central trigger and loaded by the manager.
    QVERIFY(m_fixture.central.exec(
        QStringLiteral("INSERT INTO services.skud_services(id, service_uuid, api_key, "
                       "service_type_id, config) VALUES (%1, %2, %3, %4, '{\"photo_cash_dir\": "
                       "\"/first\"}')")
            .arg(centralUuid(id),
                 centralUuid(sameService ? manager->serviceUuid() : QUuid::createUuid()),
                 centralUuid(sameKey ? manager->apiKey() : QUuid::createUuid()))
            .arg(serviceType)));
    const QString config = QStringLiteral("config");
    // The row is announced whether or not it is applied. Waiting for that notification first gives
    // the "not applied" cases their meaning, because the zero count is read only after the change
    // has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(
        hasNotificationWith(notifications, name, id, config, QStringLiteral("/first")), 60000);
    QCOMPARE(changed.count(), applied ? 1 : 0);
    QCOMPARE(manager->settingsJson().value(pathKey).toString(),
             applied ? QStringLiteral("/first") : QString());

    // The change time moves forward together with the config, so this version of the row is newer
    // than the inserted one.
    QVERIFY(m_fixture.central.exec(
        QStringLiteral("UPDATE services.skud_services SET config = '{\"photo_cash_dir\": "
                       "\"/second\"}', date_time_mod = clock_timestamp()") +
        where));
    QTRY_VERIFY_WITH_TIMEOUT(
        hasNotificationWith(notifications, name, id, config, QStringLiteral("/second")), 60000);
    // The count is cumulative: one change from the insert and one from this update make 2 for the
    // own row.
    QCOMPARE(changed.count(), applied ? 2 : 0);
    QCOMPARE(manager->settingsJson().value(pathKey).toString(),
             applied ? QStringLiteral("/second") : QString());
    // preloadData() is not called in this test, so the id can come only from an applied
    // notification and stays null for a rejected row.
    QCOMPARE(manager->serviceId(), applied ? id : QUuid());

    // Another column changes: the configuration stays as it is.
    QVERIFY(m_fixture.central.exec(QStringLiteral("UPDATE services.skud_services SET name = "
                                                  "'renamed', date_time_mod = clock_timestamp()") +
                                   where));
    QTRY_VERIFY_WITH_TIMEOUT(hasNotificationWith(notifications, name, id, QStringLiteral("name"),
                                                 QStringLiteral("renamed")),
                             60000);
    // The renamed row has arrived by now, yet the count is still 2: a row whose config is
    // unchanged does not emit the signal again.
    QCOMPARE(changed.count(), applied ? 2 : 0);
}

// The first two cases give the losing row the greater id, which shows that time is compared before
// the id. In the last case a text comparison would put "2026-01-01 11:00:00" before
// "2026-01-01T10:00:00.000", because a space sorts below "T", and the second row would wrongly
// win; as times, 11:00 is later than 10:00 and the first row stays.
void TestTarnLocalDatabaseManager::anotherServicesRowReplacesOnlyANewerOne_data()
{
    QTest::addColumn<QString>("firstChanged");
    QTest::addColumn<QString>("secondChanged");
    QTest::addColumn<bool>("secondIdGreater");
    QTest::addColumn<bool>("secondWins");
    const QString ten = QStringLiteral("2026-01-01T10:00:00.000");
    QTest::addRow("older") << ten << "2026-01-01T09:00:00.000" << true << false;
    QTest::addRow("newer") << ten << "2026-01-01T11:00:00.000" << false << true;
    QTest::addRow("equal times, greater id") << ten << ten << true << true;
    QTest::addRow("equal times, smaller id") << ten << ten << false << false;
    // Written by SQLite's datetime(): the text sorts below the saver's, the time does not.
    QTest::addRow("older, its neighbour's time written otherwise")
        << "2026-01-01 11:00:00" << ten << true << false;
}

// A second services row of the own service, stored and then announced as the local saver
// does: it replaces the settings only when it is newer (equal times: the greater id), and the
// start-up select and the services cache take the same row.
void TestTarnLocalDatabaseManager::anotherServicesRowReplacesOnlyANewerOne()
{
    QFETCH(QString, firstChanged);
    QFETCH(QString, secondChanged);
    QFETCH(bool, secondIdGreater);
    QFETCH(bool, secondWins);
    auto manager = ManagerTest::ManagerTestFixture::newManager();
    QUuid first = QUuid::createUuid();
    QUuid second = QUuid::createUuid();
    // The ids are random, so they are swapped when their order is not the one the case asks for.
    // Comparing the text works because both have the same length and lower-case hex digits.
    if ((second.toString(QUuid::WithoutBraces) > first.toString(QUuid::WithoutBraces)) !=
        secondIdGreater)
        std::swap(first, second);
    const QString firstConfig = QStringLiteral("{\"photo_cash_dir\": \"/first\"}");
    const QString secondConfig = QStringLiteral("{\"photo_cash_dir\": \"/second\"}");
    // Only the first row is stored before the preload, so the manager is certain to start from it,
    // whichever row should win later.
    QVERIFY(insertLocalServicesRow(first, manager.get(), firstConfig, firstChanged));
    QVERIFY(m_fixture.central.setConnectionsAllowed(false));
    auto allow = qScopeGuard([this] { m_fixture.central.setConnectionsAllowed(true); });
    QVERIFY(manager->preloadData());
    QCOMPARE(manager->serviceId(), first);

    // Stored before it is announced, so that the start-up select further down finds both rows in
    // the table.
    QVERIFY(insertLocalServicesRow(second, manager.get(), secondConfig, secondChanged));
    // Builds a row as a notification carries it, with the change time passed on as the exact text
    // that was stored.
    const auto row = [&manager](const QUuid &id, const QString &changed, const QString &config) {
        return QVariantHash{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces)},
                            {QStringLiteral("service_uuid"), manager->serviceUuid()},
                            {QStringLiteral("api_key"), manager->apiKey()},
                            {QStringLiteral("service_type_id"), 5},
                            {QStringLiteral("date_time_mod"), changed},
                            {QStringLiteral("config"), config}};
    };
    const QString name = QStringLiteral("skud_services_changed");
    manager->onDataChanged(name, row(second, secondChanged, secondConfig));
    const QUuid expected = secondWins ? second : first;
    QCOMPARE(manager->serviceId(), expected);
    QCOMPARE(manager->settingsJson().value(QStringLiteral("photo_cash_dir")).toString(),
             secondWins ? QStringLiteral("/second") : QStringLiteral("/first"));

    // The start-up select on the same rows.
    QVERIFY(manager->loadLocalConfigJson(m_fixture.localConnection()));
    // Both rows are in the local table now, and choosing from them must lead to the same id as the
    // notification did.
    QCOMPARE(manager->serviceId(), expected);

    // The services cache fed both rows, in either order.
    for (const bool secondFirst : {false, true}) {
        // A new collection for each pass, so the result of one order cannot carry over into the
        // other.
        TarnEntityDataCacheCollection collection;
        collection.setIsDatabaseConnection(false);
        collection.appendCache<TarnSkudServicesCache>();
        const QVariantHash one = row(first, firstChanged, firstConfig);
        const QVariantHash two = row(second, secondChanged, secondConfig);
        // With secondFirst false the first row is fed before the second, otherwise the other way
        // round. The winner must not depend on which row arrives last.
        for (const QVariantHash &changed : secondFirst ? QList{two, one} : QList{one, two})
            collection.processNotification(name, changed);
        const auto service =
            TarnSkudServicesCache::globalInstance()->serviceByUuid(manager->serviceUuid());
        QVERIFY(service);
        // Both rows share the service_uuid used for the lookup, so the id is what tells which of
        // them the cache kept.
        QCOMPARE(service->id(), expected);
    }
}

TARN_TEST_GUILESS_MAIN(TestTarnLocalDatabaseManager)
#include "tst_tarnlocaldatabasemanager.moc"

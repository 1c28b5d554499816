// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A board and the central server converge: after one send and one load both hold the newer of
// two edits of a row, whichever side made it and in whichever zone the board runs (the test
// runs once on UTC and once on Europe/Moscow against the UTC central server), and a central
// transaction that commits after a load is read by the next one. Real local folder, real
// central test database, the real local saver, loader and remote saver.
#include <localdbsupport/centraltestdatabase.h>
#include <localdbsupport/localtestdatabase.h>
#include <support/logcapture.h>
#include <support/testclasses.h>
#include <support/testpaths.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>
#include <tarnlocaldatabase/tarnremotedataloader.h>
#include <tarnlocaldatabase/tarnremotedatasaver.h>

#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/settingshandler.h>
#include <krcore/variantops.h>

#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {

const QString convergenceClient = QStringLiteral("client");
const QString convergenceClientTable = QStringLiteral("skud_client_real");

QString convergenceLiteral(const QVariant &value)
{
    return kr::variantops::variantToSqliteSql(value);
}

QString convergencePgLiteral(const QVariant &value)
{
    return kr::variantops::variantToSql(value);
}

// %1: the committed group, %2: the row the late transaction changes.
QString filled(QString text, const QString &group, const QString &target)
{
    return text.replace(QLatin1String("%1"), group).replace(QLatin1String("%2"), target);
}

int refusals(const TestSupport::LogCapture &log)
{
    int lines = 0;
    for (const TestSupport::LogRecord &record : log.records())
        lines += record.text.contains(QStringLiteral("отклонена центральной БД"));
    return lines;
}

} // namespace

class TestBoardCentreConvergence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void newerEditWinsOnBothSides_data();
    void newerEditWinsOnBothSides();
    void lateCentralCommitIsLoaded_data();
    void lateCentralCommitIsLoaded();
    void refusedOwnJournalRowStaysToBeSent();

private:
    void centralExec(const QString &sql);
    void useOrdinaryRoles();
    QVariant localValue(const QString &sql) const;
    QVariant localClientValue(const QUuid &id, const QString &column) const;
    void runLoad(const QString &entity);
    // One pass of the remote saver thread, as the site runs it.
    void runSend();
    void editOnBoard(const QUuid &id);
    void editCentrally(const QUuid &id, bool newer);

    QTemporaryDir m_config;
    TestSupport::PostgresAddress m_server;
    QString m_local;
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
    std::shared_ptr<TarnLocalDatabaseManagerSettings> m_settings;
    std::shared_ptr<TarnLocalDataSaver> m_saver;
    std::shared_ptr<TarnRemoteDataSaver> m_remote;
    std::unique_ptr<TarnRemoteDataLoader> m_loader;
    QString m_holder;    // a central session that keeps a transaction open
    QStringList m_roles; // the site's and the writer's login roles, when the case has them
    const QString m_rolePassword = QStringLiteral("tarn role password");
};

void TestBoardCentreConvergence::initTestCase()
{
    TARN_REQUIRE_POSTGRES(m_server);
    QVERIFY(m_config.isValid());
    qInfo() << "board zone offset (s):" << QDateTime::currentDateTime().offsetFromUtc();
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false"));
    m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
    QVERIFY(!m_local.isEmpty());
}

void TestBoardCentreConvergence::init()
{
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(m_server, &error), qPrintable(error));
    QVERIFY2(m_central->useUtcClock(&error), qPrintable(error));
    m_central->useAsFrameworkCentralDatabase();

    LocalDbTest::clearLoadedRows(m_local, *m_plan);
    if (QTest::currentTestFailed())
        return;

    m_settings = std::make_shared<TarnLocalDatabaseManagerSettings>();
    m_settings->setPhotoCashPath(m_config.filePath(QStringLiteral("photo")));
    m_settings->setLocalDatabaseSettingsJson(
        QJsonObject{{QStringLiteral("max_insert_in_pocket"), 2}});
    m_saver = std::make_shared<TarnLocalDataSaver>();
    m_saver->setExchangeInfo(m_plan);
    m_saver->setServiceSettings(m_settings);
    m_saver->setServiceId(QUuid::createUuid());
    m_remote = std::make_shared<TarnRemoteDataSaver>();
    m_remote->setExchangeInfo(m_plan);
    m_remote->setServiceSettings(m_settings);
    m_remote->setLocalDataSaver(m_saver);
    // No retry while the test runs: it starts every pass itself.
    m_remote->setRetryInterval(3600 * 1000);
    // runSend() waits for the pass's thread to end.
    m_remote->setWorkerExpiry(0);
    m_loader = std::make_unique<TarnRemoteDataLoader>();
    m_loader->setExchangeInfo(m_plan);
    m_loader->setServiceSettings(m_settings);
    m_loader->setDataSaver(m_saver);
}

void TestBoardCentreConvergence::cleanup()
{
    m_loader.reset();
    m_remote.reset();
    m_saver->cancel();
    m_saver->wait();
    m_saver.reset();
    if (!m_holder.isEmpty()) {
        QSqlDatabase::database(m_holder, false).close();
        QSqlDatabase::removeDatabase(m_holder);
        m_holder.clear();
    }
    m_central.reset();
    if (m_roles.isEmpty())
        return;
    QString error;
    QString admin = TestSupport::openPostgres(m_server, &error);
    QVERIFY2(!admin.isEmpty(), qPrintable(error));
    {
        QSqlQuery drop(QSqlDatabase::database(admin, false));
        for (const QString &role : std::as_const(m_roles))
            QVERIFY2(drop.exec(QStringLiteral("DROP ROLE %1").arg(role)),
                     qPrintable(drop.lastError().text()));
    }
    QSqlDatabase::database(admin, false).close();
    QSqlDatabase::removeDatabase(admin);
    m_roles.clear();
}

void TestBoardCentreConvergence::cleanupTestCase()
{
    QSqlDatabase::removeDatabase(m_local);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
}

void TestBoardCentreConvergence::centralExec(const QString &sql)
{
    QString error;
    QVERIFY2(m_central->exec(sql, &error), qPrintable(error + QLatin1Char('\n') + sql));
}

QVariant TestBoardCentreConvergence::localValue(const QString &sql) const
{
    return LocalDbTest::localValue(m_local, sql);
}

QVariant TestBoardCentreConvergence::localClientValue(const QUuid &id, const QString &column) const
{
    return localValue(QStringLiteral("SELECT %1 FROM %2 WHERE id = %3")
                          .arg(column, convergenceClientTable, convergenceLiteral(id)));
}

// A request to an idle worker starts its thread at once; a running one serves it before it
// ends.
void TestBoardCentreConvergence::runLoad(const QString &entity)
{
    m_loader->appendNewEntityForLoad(entity);
    QVERIFY(m_loader->wait(QDeadlineTimer(60000)));
}

// Every entity, as the manager asks when the central server is reachable again: a request for
// one entity only waits for the retry timer while the server was last found unreachable.
void TestBoardCentreConvergence::runSend()
{
    m_remote->startSendDataToRemote(QString());
    QVERIFY(m_remote->wait(QDeadlineTimer(60000)));
}

// The board lets the client through again: an operator's edit on the board.
void TestBoardCentreConvergence::editOnBoard(const QUuid &id)
{
    QVERIFY(m_saver->saveNewOwnEntityData(convergenceClient,
                                          {{QStringLiteral("id"), id},
                                           {QStringLiteral("surname"), QStringLiteral("board")},
                                           {QStringLiteral("is_blocked"), false}},
                                          m_local));
}

// An operator blocks the client at the centre, a minute after (or before) the board's edit by
// the central clock.
void TestBoardCentreConvergence::editCentrally(const QUuid &id, bool newer)
{
    centralExec(
        QStringLiteral("UPDATE skud.client SET surname = 'centre', is_blocked = true, "
                       "date_time_mod = localtimestamp %1 interval '1 minute' "
                       "WHERE id = %2")
            .arg(newer ? QStringLiteral("+") : QStringLiteral("-"), convergencePgLiteral(id)));
}

void TestBoardCentreConvergence::newerEditWinsOnBothSides_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<bool>("centreDown");
    QTest::addColumn<QString>("winner");
    QTest::addRow("board edit, then newer central edit") << "board first" << false << "centre";
    QTest::addRow("central edit, then newer board edit") << "centre first" << false << "board";
    QTest::addRow("both while the centre is down, central newer")
        << "board first" << true << "centre";
    QTest::addRow("both while the centre is down, board newer")
        << "centre first" << true << "board";
}

void TestBoardCentreConvergence::newerEditWinsOnBothSides()
{
    QFETCH(QString, order);
    QFETCH(bool, centreDown);
    QFETCH(QString, winner);
    const QUuid id = QUuid::createUuid();
    centralExec(QStringLiteral("INSERT INTO skud.client(id, surname, is_blocked, date_time_mod) "
                               "VALUES (%1, 'start', false, localtimestamp - interval '1 hour')")
                    .arg(convergencePgLiteral(id)));
    runLoad(convergenceClient);
    QCOMPARE(localClientValue(id, QStringLiteral("surname")).toString(), QStringLiteral("start"));

    if (centreDown) {
        QString error;
        QVERIFY2(m_central->setConnectionsAllowed(false, &error), qPrintable(error));
        m_central->terminateOtherSessions();
    }
    const bool boardFirst = order == QLatin1String("board first");
    editOnBoard(id);
    editCentrally(id, boardFirst);
    if (QTest::currentTestFailed())
        return;
    if (centreDown) {
        // The pass fails: the board's edit waits with its mark.
        runSend();
        QCOMPARE(localClientValue(id, QStringLiteral("is_need_send_to_main")).toInt(), 1);
        QString error;
        QVERIFY2(m_central->setConnectionsAllowed(true, &error), qPrintable(error));
    }

    TestSupport::LogCapture log;
    runSend();
    runLoad(convergenceClient);
    const QString surname =
        winner == QLatin1String("centre") ? QStringLiteral("centre") : QStringLiteral("board");
    const bool blocked = winner == QLatin1String("centre");
    QCOMPARE(localClientValue(id, QStringLiteral("surname")).toString(), surname);
    QCOMPARE(localClientValue(id, QStringLiteral("is_blocked")).toBool(), blocked);
    QCOMPARE(localClientValue(id, QStringLiteral("is_need_send_to_main")).toInt(), 0);
    QCOMPARE(m_central
                 ->scalar(QStringLiteral("SELECT surname FROM skud.client WHERE id = %1")
                              .arg(convergencePgLiteral(id)))
                 .toString(),
             surname);
    QCOMPARE(m_central
                 ->scalar(QStringLiteral("SELECT is_blocked FROM skud.client WHERE id = %1")
                              .arg(convergencePgLiteral(id)))
                 .toBool(),
             blocked);
    // A refusal is told once, with both times, and never again.
    QCOMPARE(refusals(log), blocked ? 1 : 0);
    runSend();
    QCOMPARE(refusals(log), blocked ? 1 : 0);
    if (blocked)
        QVERIFY(
            log.contains(QStringLiteral("локальная строка заменена центральной"), QtWarningMsg));
}

void TestBoardCentreConvergence::lateCentralCommitIsLoaded_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("check");
    // "group": the committed group's id.
    QTest::addColumn<QString>("expected");
    // The site and the writer log in as two ordinary roles of their own, the central server's
    // functions installed by the superuser.
    QTest::addColumn<bool>("ordinaryRoles");
    // %1: the committed group, %2: the row the late transaction changes.
    QTest::addRow("skud_rules")
        << "skud_rules"
        << "UPDATE skud.skud_rules SET skud_group_id = %1, date_time_mod = now() WHERE id = %2"
        << "SELECT skud_group_id FROM skud_skud_rules_real WHERE id = %2"
        << "group" << false;
    QTest::addRow("skud_groups")
        << "skud_groups"
        << "UPDATE skud.skud_groups SET name = 'v2', date_time_mod = now() WHERE id = %1"
        << "SELECT name FROM skud_skud_groups_real WHERE id = %1"
        << "v2" << false;
    QTest::addRow("deletion") << "skud_groups"
                              << "DELETE FROM skud.skud_groups WHERE id = %2"
                              << "SELECT count(*) FROM skud_skud_groups_real WHERE id = %2"
                              << "0" << false;
    QTest::addRow("skud_groups, ordinary roles")
        << "skud_groups"
        << "UPDATE skud.skud_groups SET name = 'v2', date_time_mod = now() WHERE id = %1"
        << "SELECT name FROM skud_skud_groups_real WHERE id = %1"
        << "v2" << true;
}

// A central database the "pgsql" driver set up, with the server's functions, and two login
// roles without rights beyond its tables; the site's becomes the framework's central login.
// The roles are dropped by cleanup().
void TestBoardCentreConvergence::useOrdinaryRoles()
{
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(m_server, &error,
                               LocalDbTest::CentralTestDatabase::Tables::TransportDriver),
             qPrintable(error));
    QVERIFY2(m_central->useUtcClock(&error), qPrintable(error));
    m_central->useAsFrameworkCentralDatabase();
    QFile functions(TestSupport::sourcePath(TARN_SERVER_FUNCTIONS_SQL));
    QVERIFY(functions.open(QIODevice::ReadOnly));
    centralExec(QString::fromUtf8(functions.readAll()));
    const QString suffix = QUuid::createUuid().toString(QUuid::Id128).left(12);
    m_roles = {QStringLiteral("tarn_site_") + suffix, QStringLiteral("tarn_writer_") + suffix};
    for (const QString &role : std::as_const(m_roles)) {
        // Every schema of the model: the loads read codifiers and access rights too.
        centralExec(QStringLiteral("CREATE ROLE ") + role + QStringLiteral(" LOGIN PASSWORD ") +
                    convergencePgLiteral(m_rolePassword) +
                    QStringLiteral("; DO $$ DECLARE s text; BEGIN FOR s IN SELECT nspname FROM "
                                   "pg_namespace WHERE nspname !~ '^pg_' AND nspname <> "
                                   "'information_schema' LOOP EXECUTE format('GRANT USAGE ON "
                                   "SCHEMA %1$I TO ") +
                    role + QStringLiteral("; GRANT ALL ON ALL TABLES IN SCHEMA %1$I TO ") + role +
                    QStringLiteral("', s); END LOOP; END $$"));
    }
    SettingsHandler *settings = SettingsHandler::getInstance();
    settings->setValue(QStringLiteral("database_pgsql"), QStringLiteral("user"), m_roles.first());
    settings->setValue(QStringLiteral("database_pgsql"), QStringLiteral("password"),
                       m_rolePassword);
}

// A central transaction that began more than the re-read window before a load and commits
// after the load's snapshot: the next incremental load brings its change.
void TestBoardCentreConvergence::lateCentralCommitIsLoaded()
{
    QFETCH(QString, entity);
    QFETCH(QString, change);
    QFETCH(QString, check);
    QFETCH(QString, expected);
    QFETCH(bool, ordinaryRoles);
    if (ordinaryRoles)
        useOrdinaryRoles();
    if (QTest::currentTestFailed())
        return;
    const QUuid group = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    centralExec(QStringLiteral("INSERT INTO skud.skud_groups(id, name) VALUES (%1, 'v1'), "
                               "(%2, 'other')")
                    .arg(convergencePgLiteral(group), convergencePgLiteral(second)));
    const QUuid rule = QUuid::createUuid();
    centralExec(QStringLiteral("INSERT INTO skud.skud_rules(id) VALUES (%1)")
                    .arg(convergencePgLiteral(rule)));
    runLoad(QString());
    const QUuid target = entity == QLatin1String("skud_rules") ? rule : second;
    QVERIFY(LocalDbTest::hasLocalRow(m_local, QStringLiteral("skud_%1_real").arg(entity), target));

    QString error;
    TestSupport::PostgresAddress writer = m_central->address();
    if (ordinaryRoles) {
        writer.user = m_roles.last();
        writer.password = m_rolePassword;
    }
    m_holder = TestSupport::openPostgres(writer, &error);
    QVERIFY2(!m_holder.isEmpty(), qPrintable(error));
    QSqlDatabase holder = QSqlDatabase::database(m_holder);
    QVERIFY(holder.transaction());
    QSqlQuery late(holder);
    QVERIFY2(late.exec(filled(change, convergencePgLiteral(group), convergencePgLiteral(target))),
             qPrintable(late.lastError().text()));
    QVERIFY(late.exec(QStringLiteral("SELECT pg_backend_pid()")) && late.next());
    const int pid = late.value(0).toInt();
    late.finish();
    // The transaction is older than the loader's re-read window by the central clock.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_central
            ->scalar(QStringLiteral("SELECT clock_timestamp() - xact_start > interval '2 s' "
                                    "FROM pg_stat_activity WHERE pid = %1")
                         .arg(pid))
            .toBool(),
        30000);
    runLoad(entity);
    QVERIFY(holder.commit());
    runLoad(entity);

    const QString value =
        localValue(filled(check, convergenceLiteral(group), convergenceLiteral(target))).toString();
    if (expected == QLatin1String("group"))
        QCOMPARE(QUuid::fromString(value), group);
    else
        QCOMPARE(value, expected);
}

// The board's journal rows are its own: a central load never overwrites them. When the centre
// refuses the board's decided version of one as older (here its stamp of the board's first
// version is a minute ahead), the decided version must not be dropped unsent: the row keeps its
// mark, not the refused version's data without it.
void TestBoardCentreConvergence::refusedOwnJournalRowStaysToBeSent()
{
    centralExec(QStringLiteral("INSERT INTO skud.check_point_journal_event_type(id, name) VALUES "
                               "(4, 'passed'), (9, 'search') ON CONFLICT DO NOTHING"));
    const QString journal = QStringLiteral("check_point_journal");
    const QString table = m_plan->loadingEntityInfo(journal).localTableName();
    const QUuid id = QUuid::createUuid();
    const auto save = [&](int eventType) {
        QVERIFY(m_saver->saveNewOwnEntityData(
            journal,
            {{QStringLiteral("id"), id},
             {QStringLiteral("event_date"), QDateTime::currentDateTime()},
             {QStringLiteral("check_point_event_type_id"), eventType},
             {QStringLiteral("is_confirmed"), 0},
             {QStringLiteral("direction_id"), 1}},
            m_local));
    };
    const auto local = [&](const QString &column) {
        return localValue(QStringLiteral("SELECT %1 FROM %2 WHERE id = %3")
                              .arg(column, table, convergenceLiteral(id)))
            .toInt();
    };
    const QString central =
        QStringLiteral("SELECT check_point_event_type_id FROM skud.check_point_journal WHERE id "
                       "= %1")
            .arg(convergencePgLiteral(id));
    save(9);
    runSend();
    QCOMPARE(m_central->scalar(central).toInt(), 9);
    QCOMPARE(local(QStringLiteral("is_need_send_to_main")), 0);
    centralExec(QStringLiteral("UPDATE skud.check_point_journal SET date_time_mod = "
                               "localtimestamp + interval '1 minute' WHERE id = %1")
                    .arg(convergencePgLiteral(id)));
    save(4);
    if (QTest::currentTestFailed())
        return;

    TestSupport::LogCapture log;
    runSend();
    QCOMPARE(refusals(log), 1);
    QCOMPARE(m_central->scalar(central).toInt(), 9);
    QCOMPARE(local(QStringLiteral("check_point_event_type_id")), 4);
    QCOMPARE(local(QStringLiteral("is_need_send_to_main")), 1);
}

TARN_TEST_GUILESS_MAIN(TestBoardCentreConvergence)

#include "tst_boardcentreconvergence.moc"

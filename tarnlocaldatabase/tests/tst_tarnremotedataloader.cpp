// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <localdbsupport/centraltestdatabase.h>
#include <localdbsupport/localtestdatabase.h>
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/localrunconnection.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>
#include <tarnlocaldatabase/tarnremotedataloader.h>

#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/variantops.h>

#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// "client" is the entity name that the plan, the loader's requests and the load records use;
// clientTable is the table its rows land in locally. The central table is a third name,
// skud.client, which centralTable() takes from the plan.
const QString client = QStringLiteral("client");
const QString clientTable = QStringLiteral("skud_client_real");

// Stands in for now() in the loader's central sessions: every call is counted (one per entity
// load) and the clock can be moved, so the test sees how many loads ran and which clock the
// recorded load time comes from.
const char NOW_PROBE_SQL[] = R"(CREATE SCHEMA tst;
CREATE TABLE tst.clock(shift interval NOT NULL);
INSERT INTO tst.clock VALUES ('0'::interval);
CREATE TABLE tst.now_calls(query text);
CREATE FUNCTION tst.now() RETURNS timestamptz LANGUAGE plpgsql VOLATILE AS $fn$
BEGIN
    INSERT INTO tst.now_calls VALUES (current_query());
    RETURN pg_catalog.now() + (SELECT shift FROM tst.clock);
END
$fn$;
ALTER DATABASE %1 SET search_path = tst, pg_catalog, public;
)";

// Values for the local SQLite copy and for the central Postgres server are written as literals by
// different functions. A query on m_local needs literal(), a query through centralExec() needs
// pgLiteral(); the two must not be swapped.
QString literal(const QVariant &value)
{
    return kr::variantops::variantToSqliteSql(value);
}

QString pgLiteral(const QVariant &value)
{
    return kr::variantops::variantToSql(value);
}

} // namespace

// Runs a real loader and saver between a Postgres database made anew for each test and one SQLite
// copy shared by the class. A test changes central rows, asks the loader for entities, waits for
// the loader's thread to finish a run and then looks at the local rows, the recorded load time,
// the log or the calls that the now() probe counted.
class TestTarnRemoteDataLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void insertedRowIsLoadedWithTheCentralTime();
    void deletedRowIsRemovedLocally();
    void fullReloadRemovesVanishedRowsButKeepsUnsentOnes();
    void wholeTableLoadLeavesStatistics_data();
    void wholeTableLoadLeavesStatistics();
    void centralOutageFailsThePass_data();
    void centralOutageFailsThePass();
    void requestsAreQueuedOnceAndServedByTheRepeat_data();
    void requestsAreQueuedOnceAndServedByTheRepeat();
    void decisionEntityIsLoadedBeforeTheJournal();
    void routineLoadGivesWayToADecisionEntity();
    void normalLoadRereadsAWindow_data();
    void normalLoadRereadsAWindow();
    void stoppedLoadRecordsNoTime();
    void placeholdersBecomeCentralLiterals_data();
    void placeholdersBecomeCentralLiterals();
    void preloadsFillAFreshDatabase();
    void servicesRowsOfOneServiceAllStay_data();
    void servicesRowsOfOneServiceAllStay();
    void centralSessionsAreKeptAcrossPasses();
    void upsertsPreparedInARunServeItsLoads();
    void rereadRowsAreWrittenOnlyWhenChanged();
    void routineLoadsArePaced();
    void holdingSessionNamedOnce();

private:
    // A failed check inside this helper marks the test as failed but returns from the helper only,
    // so the statements after the call still run. The same holds for the other helpers that use
    // QVERIFY.
    void centralExec(const QString &sql);
    void insertCentral(const QString &entity, const QVariant &id, const QVariantHash &values = {});
    QString centralTable(const QString &entity) const;
    bool hasLocalRow(const QString &table, const QUuid &id) const;
    QVariant localValue(const QString &sql) const;
    QDateTime recordedLoadTime(const QString &entity) const;
    int loadCount() const;
    // The server processes of the loader's central sessions, in pid order.
    QString loaderSessions() const;
    void runLoad(const QString &entity, QSignalSpy *finished);
    void waitForRuns(QSignalSpy *finished, int runs);
    void holdCentralTable(const QString &table);
    void waitForLoaderAtLock();
    void releaseCentralTable();

    QTemporaryDir m_config;
    TestSupport::PostgresAddress m_server;
    // Name of the test's own connection to the local copy. The file lies in m_config, so that
    // directory has to last as long as the connection.
    QString m_local;
    // The list of entities with their query templates and local table names. The loader and the
    // saver get the same object, and the tests take table names from it instead of repeating them.
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
    // Shared with the loader and the saver by pointer: a test may change the settings after init()
    // without handing them over again, as the upsert and placeholder tests do.
    std::shared_ptr<TarnLocalDatabaseManagerSettings> m_settings;
    // The loader is given this object for its writes, so it has to be destroyed after the loader;
    // cleanup() keeps that order.
    std::shared_ptr<TarnLocalDataSaver> m_saver;
    std::unique_ptr<TarnRemoteDataLoader> m_loader;
    // Outlives the loader's thread: its last finished() may come after a test's wait ended.
    std::unique_ptr<QSignalSpy> m_loaderFinished;
};

void TestTarnRemoteDataLoader::initTestCase()
{
    TARN_REQUIRE_POSTGRES(m_server);
    QVERIFY(m_config.isValid());
    // Silences debug messages only. Info and warning messages must stay on, because several tests
    // find their result in the captured log.
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false"));
    // The local copy is opened once for the whole class; init() empties it before each test, which
    // is why no test may rely on rows left by another.
    m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
    QVERIFY(!m_local.isEmpty());
}

// Order matters here: the now() probe is in the central database before the loader opens a
// session, and the saver is fully set up before the loader is given it.
void TestTarnRemoteDataLoader::init()
{
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(m_server, &error), qPrintable(error));
    // The search path set by ALTER DATABASE reaches only sessions opened afterwards. It names tst
    // before pg_catalog, so a plain now() in such a session finds the counting function; without
    // pg_catalog in the list Postgres would search it first and the probe would be passed over.
    centralExec(QString::fromLatin1(NOW_PROBE_SQL).arg(m_central->databaseName()));
    m_central->useAsFrameworkCentralDatabase();

    // Every test starts from an empty local copy.
    QSqlQuery query(QSqlDatabase::database(m_local));
    const QList<LoadingEntityInfo> entities = m_plan->loadingEntityList();
    for (const LoadingEntityInfo &info : entities)
        QVERIFY(query.exec(QStringLiteral("DELETE FROM %1").arg(info.localTableName())));
    // The load records go too. With a record left from an earlier test the loader would read only
    // rows changed since that time, and the first run of a test would not be a first load.
    QVERIFY(query.exec(QStringLiteral("DELETE FROM config_load_entity_data_info_real")));

    m_settings = std::make_shared<TarnLocalDatabaseManagerSettings>();
    // Small portions: every load below reads several.
    m_settings->setLocalDatabaseSettingsJson(
        QJsonObject{{QStringLiteral("max_insert_in_pocket"), 2}});
    m_saver = std::make_shared<TarnLocalDataSaver>();
    m_saver->setExchangeInfo(m_plan);
    m_saver->setServiceSettings(m_settings);
    // A new service id for each test, so nothing stored under an earlier test's id can match.
    m_saver->setServiceId(QUuid::createUuid());
    m_loader = std::make_unique<TarnRemoteDataLoader>();
    m_loader->setExchangeInfo(m_plan);
    m_loader->setServiceSettings(m_settings);
    m_loader->setDataSaver(m_saver);
    // The count of this spy grows through the whole test, so waits are given the total number of
    // runs expected so far, not the runs since the last wait.
    m_loaderFinished = std::make_unique<QSignalSpy>(m_loader.get(), &QThread::finished);
}

// Tears down from the user to the used: first the loader, then the spy on it, then the saver it
// writes through, and the central database last, when the loader's sessions no longer need it.
void TestTarnRemoteDataLoader::cleanup()
{
    m_loader.reset();
    m_loaderFinished.reset();
    // init() returns at its first failed check, which may come before the saver is created, so the
    // pointer can be null here.
    if (m_saver) {
        m_saver->cancel();
        // cancel() only asks the saver to stop; the object may be destroyed once wait() has seen
        // its thread end.
        m_saver->wait();
        m_saver.reset();
    }
    m_central.reset();
}

void TestTarnRemoteDataLoader::cleanupTestCase()
{
    QSqlDatabase::removeDatabase(m_local);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
}

void TestTarnRemoteDataLoader::centralExec(const QString &sql)
{
    QString error;
    QVERIFY2(m_central->exec(sql, &error), qPrintable(error));
}

// Takes the first "FROM schema.table" of the entity's central query, so a template reading "...
// FROM skud.client ..." gives "skud.client". The match is case-sensitive and needs the schema;
// without a match the result is an empty string.
QString TestTarnRemoteDataLoader::centralTable(const QString &entity) const
{
    static const QRegularExpression from(QStringLiteral("FROM (\\w+\\.\\w+)"));
    return from.match(m_plan->loadingEntityInfo(entity).pgQueryShablon()).captured(1);
}

// Columns not given in values keep the defaults of the central table. The id is always written
// first, so values must not hold an "id" of its own, or the statement names that column twice.
void TestTarnRemoteDataLoader::insertCentral(const QString &entity, const QVariant &id,
                                             const QVariantHash &values)
{
    QStringList columns{QStringLiteral("id")};
    QStringList literals{pgLiteral(id)};
    // The hash has no fixed order. Name and literal are appended in the same step, which keeps the
    // two lists matched position by position.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        columns.append(it.key());
        literals.append(pgLiteral(it.value()));
    }
    centralExec(QStringLiteral("INSERT INTO %1(%2) VALUES (%3)")
                    .arg(centralTable(entity), columns.join(QLatin1Char(',')),
                         literals.join(QLatin1Char(','))));
}

// A query that fails gives an invalid value, which turns into 0 and so into false: a wrong table
// name looks the same as a missing row.
bool TestTarnRemoteDataLoader::hasLocalRow(const QString &table, const QUuid &id) const
{
    return localValue(
               QStringLiteral("SELECT count(*) FROM %1 WHERE id = %2").arg(table, literal(id)))
               .toInt() == 1;
}

// Gives the first column of the first row, or an invalid QVariant when the query fails or finds
// nothing. It reads through the test's own connection, so it sees only what the loader's side has
// committed.
QVariant TestTarnRemoteDataLoader::localValue(const QString &sql) const
{
    QSqlQuery query(QSqlDatabase::database(m_local));
    return query.exec(sql) && query.next() ? query.value(0) : QVariant();
}

// The result is invalid when the entity has no record or its text is not an ISO time; tests use
// isValid() to tell "never loaded" from "loaded".
QDateTime TestTarnRemoteDataLoader::recordedLoadTime(const QString &entity) const
{
    return QDateTime::fromString(
        localValue(QStringLiteral("SELECT data_loaded_time FROM "
                                  "config_load_entity_data_info_real WHERE entity_name = %1")
                       .arg(literal(entity)))
            .toString(),
        Qt::ISODateWithMs);
}

// Counts the probe's rows whose query begins with the loader's question for the upper time bound,
// one per entity load. Other callers of now() are recorded but not counted. The pattern repeats
// the start of the loader's SQL, so the two have to change together. A call whose transaction was
// rolled back leaves no row.
int TestTarnRemoteDataLoader::loadCount() const
{
    return m_central
        ->scalar(QStringLiteral("SELECT count(*) FROM tst.now_calls WHERE query LIKE "
                                "'SELECT to_char(least(now()%'"))
        .toInt();
}

// Gives the pids as one text such as "101,102". The fixed order lets two results be compared as
// strings, and with no session left string_agg gives null, which reads as an empty string.
QString TestTarnRemoteDataLoader::loaderSessions() const
{
    return m_central
        ->scalar(QStringLiteral("SELECT string_agg(pid::text, ',' ORDER BY pid) FROM "
                                "pg_stat_activity WHERE datname = current_database() AND "
                                "application_name LIKE 'tarn_remote_loader%'"))
        .toString();
}

// One request for the entity and the whole run it starts.
void TestTarnRemoteDataLoader::runLoad(const QString &entity, QSignalSpy *finished)
{
    // Read before the request is made: a short run could end before a later reading, and the wait
    // would then ask for one run too many.
    const int runs = int(finished->count()) + 1;
    m_loader->appendNewEntityForLoad(entity);
    waitForRuns(finished, runs);
}

void TestTarnRemoteDataLoader::waitForRuns(QSignalSpy *finished, int runs)
{
    // Both conditions are needed. QThread emits finished() just before the thread ends, so the
    // count alone could let the next request meet a thread that is still stopping. The macro keeps
    // the event loop turning while it waits.
    QTRY_VERIFY_WITH_TIMEOUT(finished->count() >= runs && !m_loader->isRunning(), 60000);
}

// Keeps the loader's select of that table waiting until releaseCentralTable().
void TestTarnRemoteDataLoader::holdCentralTable(const QString &table)
{
    // The transaction stays open on the connection that centralExec() also uses. Whatever a test
    // inserts that way before releaseCentralTable() belongs to it, and other sessions see it only
    // after the commit. Since transactions do not nest, one table at a time can be held like this.
    QVERIFY(m_central->database().transaction());
    // An exclusive lock of this mode conflicts even with a plain SELECT, which is what stops the
    // loader's read.
    centralExec(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(table));
}

// Returns once a session of this database waits for a lock with a cursor declaration, so the test
// knows the loader is in the middle of a pass and not merely asked to start one.
void TestTarnRemoteDataLoader::waitForLoaderAtLock()
{
    QString error;
    // A session of its own is needed. Postgres keeps the activity view unchanged within a
    // transaction, so polling on the connection that holds the lock could go on showing the state
    // before the loader arrived.
    const QString probe = TestSupport::openPostgres(m_central->address(), &error);
    QVERIFY2(!probe.isEmpty(), qPrintable(error));
    // A failed query gives -1, which cannot be mistaken for the one waiting session the caller
    // looks for.
    const auto waiting = [&probe] {
        QSqlQuery query(QSqlDatabase::database(probe, false));
        return query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                         "current_database() AND wait_event_type = 'Lock' AND "
                                         "query LIKE 'DECLARE%'")) &&
                       query.next()
                   ? query.value(0).toInt()
                   : -1;
    };
    // The run starts on a thread of its own: a loaded machine took over 30 s to reach the lock.
    QTRY_COMPARE_WITH_TIMEOUT(waiting(), 1, 120000);
    // The query objects live inside the lambda and are gone by now, so the connection can be
    // removed without one still using it.
    QSqlDatabase::database(probe, false).close();
    QSqlDatabase::removeDatabase(probe);
}

void TestTarnRemoteDataLoader::releaseCentralTable()
{
    // The commit frees the table and, in the same moment, makes visible all rows the test inserted
    // while holding it.
    QVERIFY(m_central->database().commit());
}

void TestTarnRemoteDataLoader::insertedRowIsLoadedWithTheCentralTime()
{
    // The central clock runs a day ahead of this machine's.
    centralExec(QStringLiteral("UPDATE tst.clock SET shift = '1 day'"));
    QList<QUuid> ids;
    // Five rows against a portion of 2 need at least three portions (2, 2 and 1), so the rows of a
    // short last portion are checked too. The apostrophe in the surname has to survive both the
    // central literal and the local write.
    for (int i = 0; i < 5; ++i) {
        ids.append(QUuid::createUuid());
        insertCentral(client, ids.last(), {{QStringLiteral("surname"), QStringLiteral("O'Brien")}});
    }
    QSignalSpy &finished = *m_loaderFinished;
    QVERIFY(finished.isValid());
    runLoad(client, &finished);

    for (const QUuid &id : std::as_const(ids))
        QVERIFY(hasLocalRow(clientTable, id));
    QCOMPARE(
        localValue(
            QStringLiteral("SELECT count(*) FROM %1 WHERE surname = 'O''Brien'").arg(clientTable))
            .toInt(),
        5);
    const QDateTime loaded = recordedLoadTime(client);
    // Both the central server's clock on UTC, whatever this machine's zone and the server's.
    const QDateTime centralNow =
        m_central->scalar(QStringLiteral("SELECT tst.now() AT TIME ZONE 'UTC'")).toDateTime();
    // A time taken from this machine's clock would be off by a day, 86400 s, and a zone slip of
    // one hour by 3600 s. Both exceed the 600 s that are left for the run itself.
    QVERIFY2(qAbs(loaded.secsTo(centralNow)) < 600, qPrintable(loaded.toString(Qt::ISODate)));
    QCOMPARE(localValue(QStringLiteral("SELECT obj_name FROM config_load_entity_data_info_real "
                                       "WHERE entity_name = 'client'"))
                 .toString(),
             QStringLiteral("load_entity_data_info"));
}

// An ordinary load, not a full reload, has to remove the row, although a row deleted centrally can
// no longer be read as a changed one. The second row shows that the removal touches nothing else.
void TestTarnRemoteDataLoader::deletedRowIsRemovedLocally()
{
    const QUuid gone = QUuid::createUuid();
    const QUuid kept = QUuid::createUuid();
    insertCentral(client, gone);
    insertCentral(client, kept);
    QSignalSpy &finished = *m_loaderFinished;
    runLoad(client, &finished);
    QVERIFY(hasLocalRow(clientTable, gone));

    centralExec(QStringLiteral("DELETE FROM skud.client WHERE id = %1").arg(pgLiteral(gone)));
    // The local copy already has both rows and a recorded time, so this run is a routine load and
    // not a first one.
    runLoad(client, &finished);
    QVERIFY(!hasLocalRow(clientTable, gone));
    QVERIFY(hasLocalRow(clientTable, kept));
}

void TestTarnRemoteDataLoader::fullReloadRemovesVanishedRowsButKeepsUnsentOnes()
{
    const QUuid central = QUuid::createUuid();
    const QUuid vanished = QUuid::createUuid();
    const QUuid unsent = QUuid::createUuid();
    insertCentral(client, central);
    const QString old = literal(QDateTime(QDate(2020, 5, 6), QTime(7, 8)));
    // Two local rows that the centre does not have and that differ only in is_need_send_to_main.
    // With 0 the reload takes the row for one deleted centrally; with 1 it is local data still to
    // be sent and has to stay.
    for (const auto &[id, mark] : {std::pair{vanished, 0}, std::pair{unsent, 1}}) {
        QSqlQuery query(QSqlDatabase::database(m_local));
        // The first arg() call fills %1 to %3 at once; the second then fills the lowest marker
        // left, %4.
        QVERIFY2(query.exec(QStringLiteral("INSERT INTO %1(id, date_vnes_inf, date_time_mod, "
                                           "obj_name, surname, is_need_send_to_main) VALUES "
                                           "(%2, %3, %3, 'client', 'local', %4)")
                                .arg(clientTable, literal(id), old)
                                .arg(mark)),
                 qPrintable(query.lastError().text()));
    }
    // Capturing starts before the request, as the message is written during the run.
    TestSupport::LogCapture log;
    QSignalSpy &finished = *m_loaderFinished;
    m_loader->appendNewEntityForFullReload(client);
    waitForRuns(&finished, 1);

    QVERIFY(hasLocalRow(clientTable, central));
    QVERIFY(!hasLocalRow(clientTable, vanished));
    QVERIFY(hasLocalRow(clientTable, unsent));
    // The message counts the surplus rows found by the reload. It must say 1 and not 2: the unsent
    // row is not counted as surplus.
    QVERIFY(log.contains(
        QStringLiteral("В таблице client при перезагрузке найдено лишних 1 данных"), QtInfoMsg));
}

void TestTarnRemoteDataLoader::wholeTableLoadLeavesStatistics_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<bool>("fullReload");
    QTest::newRow("first load") << client << false;
    QTest::newRow("full reload") << client << true;
    // Its table lies in an attached file: schema and table are named apart.
    QTest::newRow("first load, separately stored") << QStringLiteral("oksm") << false;
}

// Without statistics a fresh copy planned the client list quadratically until the nightly
// maintenance.
void TestTarnRemoteDataLoader::wholeTableLoadLeavesStatistics()
{
    QFETCH(QString, entity);
    QFETCH(bool, fullReload);
    int nextNumber = 990000;
    // The client's ids are uuids, those of the other entity integers that begin at 990001. The
    // counter lives outside the lambda, so the row added for the routine load at the end gets
    // 990004 and not an id already used.
    const auto newId = [&]() -> QVariant {
        if (entity == client)
            return QUuid::createUuid();
        return ++nextNumber;
    };
    for (int i = 0; i < 3; ++i)
        insertCentral(entity, newId(),
                      {{entity == client ? QStringLiteral("surname") : QStringLiteral("name"),
                        QString::number(i)}});
    QSignalSpy &finished = *m_loaderFinished;
    // A name such as "schema.table" is split into its two parts; a name without a dot belongs to
    // SQLite's "main" schema.
    const QStringList table = m_plan->loadingEntityInfo(entity).localTableName().split(u'.');
    const QString schema = table.size() > 1 ? table.first() : QStringLiteral("main");
    // SQLite keeps sqlite_stat1 separately in each database file and writes the bare table name
    // into tbl, so the schema goes before the statistics table and not into the comparison.
    const auto statistics = [&] {
        // No table of statistics yet is none.
        return localValue(QStringLiteral("SELECT count(*) FROM %1.sqlite_stat1 WHERE tbl = %2")
                              .arg(schema, literal(table.last())))
            .toInt();
    };
    // Empties the statistics so that a later count can only come from the load under test.
    // sqlite_stat1 exists only after a first ANALYZE, and a DELETE without it would fail, hence
    // the look into sqlite_master.
    const auto forget = [&] {
        QSqlQuery query(QSqlDatabase::database(m_local));
        // Left by an earlier test, or made by the first load below.
        if (query.exec(QStringLiteral("SELECT 1 FROM %1.sqlite_master WHERE name = 'sqlite_stat1'")
                           .arg(schema)) &&
            query.next()) {
            QVERIFY2(query.exec(QStringLiteral("DELETE FROM %1.sqlite_stat1").arg(schema)),
                     qPrintable(query.lastError().text()));
        }
    };
    forget();
    // The ordinary run here is the first load and leaves statistics itself. They are forgotten
    // again, and checked to be gone, so that those found afterwards were made by the full reload,
    // the second run of this test.
    if (fullReload) {
        runLoad(entity, &finished);
        forget();
        QCOMPARE(statistics(), 0);
        m_loader->appendNewEntityForFullReload(entity);
        waitForRuns(&finished, 2);
    } else {
        runLoad(entity, &finished);
    }
    QVERIFY(statistics() > 0);
    // A routine load reads the changes only and leaves them as they are.
    forget();
    // Gives the routine load a row to write, so the zero below does not come from a run with
    // nothing to do.
    insertCentral(entity, newId());
    runLoad(entity, &finished);
    QCOMPARE(statistics(), 0);
}

void TestTarnRemoteDataLoader::centralOutageFailsThePass_data()
{
    QTest::addColumn<bool>("duringPass");
    QTest::addColumn<QString>("warning");
    QTest::newRow("refused before the pass")
        << false << QStringLiteral("Ошибка соединения с центральной БД");
    QTest::newRow("cut during the pass") << true << QString();
}

// Covers both moments of an outage. In each the run has to end by itself with a warning, leave the
// row and the recorded time as they were, and the next run after the outage has to bring the row.
void TestTarnRemoteDataLoader::centralOutageFailsThePass()
{
    QFETCH(bool, duringPass);
    QFETCH(QString, warning);
    QSignalSpy &finished = *m_loaderFinished;
    // A good run first: it opens the loader's central sessions, so there is something to cut, and
    // records the time that must not move later.
    runLoad(client, &finished);
    const QDateTime before = recordedLoadTime(client);
    QVERIFY(before.isValid());
    const QUuid id = QUuid::createUuid();
    insertCentral(client, id);

    TestSupport::LogCapture log;
    QString error;
    if (duringPass) {
        holdCentralTable(QStringLiteral("skud.client"));
        m_loader->appendNewEntityForLoad(client);
        waitForLoaderAtLock();
    }
    // New connections are refused before the old ones are ended. The other way round the loader
    // could reconnect between the two steps and finish its pass.
    QVERIFY2(m_central->setConnectionsAllowed(false, &error), qPrintable(error));
    QVERIFY2(m_central->terminateOtherSessions(&error) >= 0, qPrintable(error));
    // During a pass the request is already made and its select has been cut while waiting, so only
    // the lock remains to be given up. Otherwise the request comes after the cut and meets the
    // refusal at its start.
    if (duringPass)
        releaseCentralTable();
    else
        m_loader->appendNewEntityForLoad(client);
    // The failed pass ends the run instead of retrying a dead server.
    waitForRuns(&finished, 2);

    bool warned = false;
    const QList<TestSupport::LogRecord> records = log.records();
    for (const TestSupport::LogRecord &record : records)
        warned = warned || (record.type == QtWarningMsg && record.text.contains(warning));
    QVERIFY(warned);
    QVERIFY(!hasLocalRow(clientTable, id));
    // Were the time moved forward by the failed pass, the next load would start from there and
    // could miss the row inserted before the outage.
    QCOMPARE(recordedLoadTime(client), before);

    QVERIFY2(m_central->setConnectionsAllowed(true, &error), qPrintable(error));
    runLoad(client, &finished);
    QVERIFY(hasLocalRow(clientTable, id));
    QVERIFY(recordedLoadTime(client) > before);
}

void TestTarnRemoteDataLoader::requestsAreQueuedOnceAndServedByTheRepeat_data()
{
    QTest::addColumn<QStringList>("loads");
    QTest::addColumn<QStringList>("fullReloads");
    // The expected count is built from these two columns: one load for "cards", which is busy when
    // the requests come, plus singleLoads, plus one per entity of the plan where everyEntity is
    // set.
    QTest::addColumn<int>("singleLoads");
    QTest::addColumn<bool>("everyEntity");
    const QStringList none;
    QTest::newRow("one name twice") << QStringList{client, client} << none << 1 << false;
    // The request for everything replaces the client queued before it, so no single load is left.
    // In the row after this one the client is asked for later and is loaded once more besides.
    QTest::newRow("empty name empties the queue")
        << QStringList{client, QString()} << none << 0 << true;
    QTest::newRow("a name after the empty name")
        << QStringList{QString(), client} << none << 1 << true;
    QTest::newRow("full reload twice") << none << QStringList{client, client} << 1 << false;
    QTest::newRow("full reload of every entity") << none << QStringList{QString()} << 0 << true;
    // An ordinary and a full load of the same entity are separate requests; neither absorbs the
    // other, which makes two loads.
    QTest::newRow("load and full reload")
        << QStringList{client} << QStringList{client} << 2 << false;
}

void TestTarnRemoteDataLoader::requestsAreQueuedOnceAndServedByTheRepeat()
{
    QFETCH(QStringList, loads);
    QFETCH(QStringList, fullReloads);
    QFETCH(int, singleLoads);
    QFETCH(bool, everyEntity);
    const int entityCount = int(m_plan->loadingEntityList().size());
    QSignalSpy &finished = *m_loaderFinished;
    // The first run covers every entity, then the queued one.
    runLoad(client, &finished);
    // Besides showing that the first run covers everything, this proves that the probe is really
    // called; otherwise the counts below would say nothing.
    QCOMPARE(loadCount(), entityCount + 1);
    // Clears the calls of the first run, so the next count holds only the loads of the second.
    centralExec(QStringLiteral("DELETE FROM tst.now_calls"));

    // The requests come while a pass is busy with "cards".
    holdCentralTable(QStringLiteral("skud.cards"));
    m_loader->appendNewEntityForLoad(QStringLiteral("cards"));
    waitForLoaderAtLock();
    for (const QString &name : std::as_const(loads))
        m_loader->appendNewEntityForLoad(name);
    for (const QString &name : std::as_const(fullReloads))
        m_loader->appendNewEntityForFullReload(name);
    releaseCentralTable();
    waitForRuns(&finished, 2);
    // Exactly two runs: what was asked for during the busy pass is served by a repeat within that
    // run and not by a third one.
    QCOMPARE(finished.count(), 2);
    QCOMPARE(loadCount(), 1 + singleLoads + (everyEntity ? entityCount : 0));

    // Nothing is left over: the next request loads its entity only.
    centralExec(QStringLiteral("DELETE FROM tst.now_calls"));
    // The local copy has its load times by now, so the run does not cover every entity again and
    // the count is exactly 1.
    runLoad(client, &finished);
    QCOMPARE(loadCount(), 1);
}

// A client row changed centrally while the journal is queued before it is loaded first: the
// journal's select waits at its locked table and the client row still arrives.
void TestTarnRemoteDataLoader::decisionEntityIsLoadedBeforeTheJournal()
{
    const QString journal = QStringLiteral("check_point_journal");
    const QString journalTable = centralTable(journal);
    // Guards against a template that centralTable() could not match, as the LOCK statement below
    // would then name no table.
    QVERIFY(!journalTable.isEmpty());
    QSignalSpy &finished = *m_loaderFinished;
    runLoad(client, &finished);

    // Keeps the loader busy with "cards" while the two requests are queued, so their order in the
    // queue is settled before either is taken up.
    holdCentralTable(QStringLiteral("skud.cards"));
    m_loader->appendNewEntityForLoad(QStringLiteral("cards"));
    waitForLoaderAtLock();
    QString error;
    // The journal needs a second session to hold its lock: m_central's transaction ends when
    // "cards" is released, while the journal has to stay locked beyond that.
    const QString journalHolder = TestSupport::openPostgres(m_central->address(), &error);
    QVERIFY2(!journalHolder.isEmpty(), qPrintable(error));
    // Also runs when a check returns early. Closing the connection ends its transaction and frees
    // the journal, so the loader is not left waiting at the lock during cleanup(). The inner block
    // lets the handle and the query go before the connection is removed.
    const auto dropHolder = qScopeGuard([&journalHolder] {
        QSqlDatabase::database(journalHolder, false).close();
        QSqlDatabase::removeDatabase(journalHolder);
    });
    {
        QSqlDatabase holder = QSqlDatabase::database(journalHolder, false);
        QVERIFY(holder.transaction());
        QSqlQuery lock(holder);
        QVERIFY2(
            lock.exec(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(journalTable)),
            qPrintable(lock.lastError().text()));
        const QUuid id = QUuid::createUuid();
        // Inserted inside m_central's open transaction, so the row becomes visible together with
        // the release of "cards".
        insertCentral(client, id);
        // The journal is asked for first and the client second, the reverse of the order in which
        // they have to be loaded.
        m_loader->appendNewEntityForLoad(journal);
        m_loader->appendNewEntityForLoad(client);
        releaseCentralTable();

        QTRY_VERIFY_WITH_TIMEOUT(hasLocalRow(clientTable, id), 60000);
        // The journal's table is still locked, so a running loader with the client row already
        // stored shows that the client did not wait for it. The commit on the next line lets the
        // journal through.
        QVERIFY(m_loader->isRunning());
        QVERIFY(holder.commit());
    }
    waitForRuns(&finished, 2);
}

// A client blocked while a routine load waits for the centre is loaded first; the routine
// entity follows in its next pass, its row not lost.
void TestTarnRemoteDataLoader::routineLoadGivesWayToADecisionEntity()
{
    // A routine entity of every site, like the journal (which holds its building's rows alone).
    const QString routine = QStringLiteral("temporary_cards");
    const QString routineTable = m_plan->loadingEntityInfo(routine).localTableName();
    // Read by the loader's thread and moved by the test's thread, hence atomic. The loader's clock
    // refers to this local variable, so the loader has to have stopped before the function
    // returns; the last wait sees to that.
    std::atomic<qint64> now{1000000};
    // Set before the first run, so the loader's pacing counts on this clock from the beginning.
    m_loader->setClock([&now] { return now.load(); });
    QSignalSpy &finished = *m_loaderFinished;
    runLoad(client, &finished);
    const int runs = int(finished.count());

    const QUuid row = QUuid::createUuid();
    insertCentral(routine, row);
    // Moves the clock from 1000000 to 1000500, so the routine entity's pass may begin and reach
    // the locked table. The second step, to 1001000, lets its next pass begin.
    now += 500;
    holdCentralTable(centralTable(routine));
    m_loader->appendNewEntityForLoad(routine);
    waitForLoaderAtLock();
    const QUuid id = QUuid::createUuid();
    // Inserted while the routine table is held, so it is committed with the release, just when the
    // routine load could go on.
    insertCentral(client, id);
    m_loader->appendNewEntityForLoad(client);
    releaseCentralTable();

    QTRY_VERIFY_WITH_TIMEOUT(hasLocalRow(clientTable, id), 60000);
    // The clock stands still: the routine entity's next pass has not begun.
    QVERIFY(m_loader->isRunning());
    // The lock is gone and the row was committed before the pass began, yet it is not stored: the
    // routine load gave way to the client instead of finishing first.
    QVERIFY(!hasLocalRow(routineTable, row));
    now += 500;
    QTRY_VERIFY_WITH_TIMEOUT(hasLocalRow(routineTable, row), 60000);
    waitForRuns(&finished, runs + 1);
}

void TestTarnRemoteDataLoader::normalLoadRereadsAWindow_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<QDateTime>("rowTime");
    QTest::addColumn<QVariantHash>("values");
    QTest::addColumn<bool>("loaded");
    // The window is measured back from this time. For the client it begins at 11:55:00: a row of
    // 11:55:01 (299 s before) is read again, one of 11:54:59 (301 s before) is not. For the
    // schedule the limit lies between 0.5 s and 2 s.
    const QDateTime last(QDate(2026, 1, 10), QTime(12, 0));
    const QString lastText = last.toString(Qt::ISODateWithMs);
    // Without a usable record the load starts from 1900-01-01 00:00, and the window is still taken
    // off. A client row of 1899-12-31 23:55:30 is therefore loaded, one of 23:54:30 is not.
    const QDateTime never(QDate(1900, 1, 1), QTime(0, 0));
    const QString schedule = QStringLiteral("schedule");
    const QString cards = QStringLiteral("cards");
    const QVariantHash none;
    // The same expired card gives two results. A first load applies the reload filter and leaves
    // it out; a copy loaded before receives it as a changed row, since its time lies inside the
    // window.
    const QVariantHash expired{{QStringLiteral("card_date_end"), QDate(2000, 1, 1)}};
    QTest::newRow("client 299 s before")
        << client << lastText << last.addSecs(-299) << none << true;
    QTest::newRow("client 301 s before")
        << client << lastText << last.addSecs(-301) << none << false;
    QTest::newRow("schedule 0.5 s before")
        << schedule << lastText << last.addMSecs(-500) << none << true;
    QTest::newRow("schedule 2 s before")
        << schedule << lastText << last.addSecs(-2) << none << false;
    QTest::newRow("client never loaded, 270 s before 1900")
        << client << QString() << never.addSecs(-270) << none << true;
    QTest::newRow("client never loaded, 330 s before 1900")
        << client << QString() << never.addSecs(-330) << none << false;
    QTest::newRow("schedule never loaded, 0.5 s before 1900")
        << schedule << QString() << never.addMSecs(-500) << none << true;
    QTest::newRow("unreadable load time counts as none")
        << client << QStringLiteral("yesterday") << never.addSecs(-270) << none << true;
    QTest::newRow("expired card, never loaded: reload filter")
        << cards << QString() << last << expired << false;
    QTest::newRow("expired card, loaded before: changed rows")
        << cards << lastText << last << expired << true;
}

// Calls the load directly in the test's thread, so there is one load of one entity and no first
// run over the whole plan that would bring the row by another way.
void TestTarnRemoteDataLoader::normalLoadRereadsAWindow()
{
    QFETCH(QString, entity);
    QFETCH(QString, recorded);
    QFETCH(QDateTime, rowTime);
    QFETCH(QVariantHash, values);
    QFETCH(bool, loaded);
    const QUuid id = QUuid::createUuid();
    values.insert(QStringLiteral("date_time_mod"), rowTime);
    insertCentral(entity, id, values);
    // No record at all stands for an entity never loaded; otherwise the text is stored as given,
    // even when it is not a time.
    if (!recorded.isEmpty()) {
        QSqlQuery query(QSqlDatabase::database(m_local));
        QVERIFY(
            query.exec(QStringLiteral("INSERT INTO config_load_entity_data_info_real(id, "
                                      "entity_name, data_loaded_time, obj_name) VALUES "
                                      "(%1, %2, %3, 'load_entity_data_info')")
                           .arg(literal(QUuid::createUuid()), literal(entity), literal(recorded))));
    }

    // Only the names are kept. The temporary handles are gone at the end of each statement, so the
    // connections can be removed by name after the load.
    const QString central = SqlTaskThread::newPSQLConnection().connectionName();
    const QString local = KoDbConnect::newLocalConnection().connectionName();
    const bool result = m_loader->loadNewEntityData(entity, local, central, false);
    QSqlDatabase::removeDatabase(local);
    QSqlDatabase::removeDatabase(central);
    // A row outside the window is not a failure: the load succeeds in every data row, and only the
    // row's presence differs.
    QVERIFY(result);
    QCOMPARE(hasLocalRow(m_plan->loadingEntityInfo(entity).localTableName(), id), loaded);
}

// A stopped load neither saves what it did not read nor records a time: the next load reads
// the same rows again.
void TestTarnRemoteDataLoader::stoppedLoadRecordsNoTime()
{
    const QUuid id = QUuid::createUuid();
    insertCentral(client, id);
    // Cancelled before the load starts, so the load meets the stop at once and has to report
    // failure to its caller.
    m_loader->cancel();
    const QString central = SqlTaskThread::newPSQLConnection().connectionName();
    const QString local = KoDbConnect::newLocalConnection().connectionName();
    const bool result = m_loader->loadNewEntityData(client, local, central, false);
    QSqlDatabase::removeDatabase(local);
    QSqlDatabase::removeDatabase(central);
    QVERIFY(!result);
    QVERIFY(!hasLocalRow(clientTable, id));
    // Had the stopped load recorded a time, the next one would begin from there and the row it had
    // not read could be missed.
    QVERIFY(!recordedLoadTime(client).isValid());

    QSignalSpy &finished = *m_loaderFinished;
    // The earlier cancel() must not stick: a new request starts a run that loads the row.
    runLoad(client, &finished);
    QVERIFY(hasLocalRow(clientTable, id));
}

void TestTarnRemoteDataLoader::placeholdersBecomeCentralLiterals_data()
{
    QTest::addColumn<QVariantList>("buildings");
    QTest::addColumn<QDateTime>("fromTime");
    // With no buildings the placeholder still has to become a valid array literal, one that the
    // cast to uuid[] accepts.
    QTest::addRow("no buildings") << QVariantList()
                                  << QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6, 789));
    QTest::addRow("two buildings") << QVariantList{QUuid::createUuid(), QUuid::createUuid()}
                                   << QDateTime(QDate(1899, 12, 31), QTime(23, 55));
}

// The replaced query is run by the central server instead of being compared as text, so quoting,
// casts and array syntax are checked by Postgres itself.
void TestTarnRemoteDataLoader::placeholdersBecomeCentralLiterals()
{
    QFETCH(QVariantList, buildings);
    QFETCH(QDateTime, fromTime);
    m_settings->setBuildingIdList(buildings);
    m_settings->setCheckPointDeviceIdList(buildings);
    m_settings->setServiceUuid(QUuid::createUuid());
    m_settings->setApiKey(QUuid::createUuid());
    m_settings->setServiceId(QUuid::createUuid());
    // A placeholder is a name between two colons, and the "::" of a Postgres cast may follow
    // directly: ":api_key:::uuid" is ":api_key:" and "::uuid". The last column uses one
    // placeholder twice, so both places have to be replaced.
    const QString sql = m_loader->replacePgQueryVariable(
        QStringLiteral("SELECT array_to_string(:current_building_id:::uuid[], ','), "
                       ":service_uuid:::uuid::text, :api_key:::uuid::text, "
                       "to_char(:date_time_mod:::timestamp, 'YYYY-MM-DD HH24:MI:SS.MS'), "
                       ":service_id:::uuid::text, "
                       "array_to_string(:check_point_device_id:::uuid[], ','), "
                       ":service_uuid: = :service_uuid:"),
        fromTime);
    QSqlQuery query(m_central->database());
    QVERIFY2(query.exec(sql) && query.next(), qPrintable(query.lastError().text() + sql));
    QStringList buildingTexts;
    for (const QVariant &building : std::as_const(buildings))
        buildingTexts.append(building.toUuid().toString(QUuid::WithoutBraces));
    // Postgres prints a uuid in lower case without braces, and this format matches it.
    const auto text = [](const QUuid &id) { return id.toString(QUuid::WithoutBraces); };
    QCOMPARE(query.value(0).toString(), buildingTexts.join(QLatin1Char(',')));
    QCOMPARE(query.value(1).toString(), text(m_settings->serviceUuid()));
    QCOMPARE(query.value(2).toString(), text(m_settings->apiKey()));
    // The time must come back to the millisecond and without a zone shift, e.g. 2026-02-03
    // 04:05:06.789 for the first data row.
    QCOMPARE(query.value(3).toString(),
             fromTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    QCOMPARE(query.value(4).toString(), text(m_settings->serviceId()));
    QCOMPARE(query.value(5).toString(), buildingTexts.join(QLatin1Char(',')));
    // Holds only when both places received the same value; a null there would make the comparison
    // null and this false.
    QVERIFY(query.value(6).toBool());
}

// The two preloads split the work: preloadConfig() brings the settings and services, preloadData()
// the clients and schedules. The journal is left out of both. They run in the caller's thread, so
// the rows can be checked as soon as each returns.
void TestTarnRemoteDataLoader::preloadsFillAFreshDatabase()
{
    const QUuid setting = QUuid::createUuid();
    const QUuid importSetting = QUuid::createUuid();
    const QUuid service = QUuid::createUuid();
    const QUuid person = QUuid::createUuid();
    const QUuid schedule = QUuid::createUuid();
    const QUuid journal = QUuid::createUuid();
    const auto settingRow = [](const QString &group) {
        return QVariantHash{{QStringLiteral("settings_group"), group},
                            {QStringLiteral("settings_param"), QStringLiteral("param")}};
    };
    insertCentral(QStringLiteral("global_settings"), setting, settingRow(QStringLiteral("main")));
    insertCentral(QStringLiteral("global_settings"), importSetting,
                  settingRow(QStringLiteral("client_import")));
    insertCentral(QStringLiteral("skud_services"), service);
    insertCentral(client, person);
    insertCentral(QStringLiteral("schedule"), schedule);
    insertCentral(QStringLiteral("check_point_journal"), journal,
                  {{QStringLiteral("event_date"), QDateTime::currentDateTime()}});
    const auto table = [this](const QString &entity) {
        return m_plan->loadingEntityInfo(entity).localTableName();
    };

    QVERIFY(m_loader->preloadConfig());
    QVERIFY(hasLocalRow(table(QStringLiteral("global_settings")), setting));
    // Same table and same moment as the row above, but a settings group that the load leaves in
    // the centre.
    QVERIFY(!hasLocalRow(table(QStringLiteral("global_settings")), importSetting));
    QVERIFY(hasLocalRow(table(QStringLiteral("skud_services")), service));
    // Shows that the first preload stops at the configuration, so the client found later was
    // brought by the second.
    QVERIFY(!hasLocalRow(clientTable, person));

    QVERIFY(m_loader->preloadData());
    QVERIFY(hasLocalRow(clientTable, person));
    QVERIFY(hasLocalRow(table(QStringLiteral("schedule")), schedule));
    QVERIFY(!hasLocalRow(table(QStringLiteral("check_point_journal")), journal));
    QVERIFY(recordedLoadTime(QStringLiteral("schedule")).isValid());
    QVERIFY(!m_loader->isRunning());
}

void TestTarnRemoteDataLoader::servicesRowsOfOneServiceAllStay_data()
{
    QTest::addColumn<bool>("loadBetween");
    QTest::newRow("both rows in one pass") << false;
    QTest::newRow("the second row in a later pass") << true;
}

// Several central rows of one service (same uuid, other ids) all stand in the local copy, as
// centrally: none is deleted or announced as removed; which one the service takes is its
// readers' choice (the newest). A central removal still removes.
void TestTarnRemoteDataLoader::servicesRowsOfOneServiceAllStay()
{
    QFETCH(bool, loadBetween);
    const QString services = QStringLiteral("skud_services");
    const QString localTable = QStringLiteral("services_skud_services_real");
    const QUuid serviceUuid = QUuid::createUuid();
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    const QUuid otherService = QUuid::createUuid();
    // Changed this many minutes after the central clock's now (on UTC, as the stamps).
    const auto touch = [this](const QUuid &id, int minutes) {
        centralExec(QStringLiteral("UPDATE services.skud_services SET date_time_mod = "
                                   "(now() AT TIME ZONE 'UTC') + interval '%1 minutes' WHERE id "
                                   "= %2")
                        .arg(minutes)
                        .arg(pgLiteral(id)));
    };
    const QVariantHash row{{QStringLiteral("service_uuid"), serviceUuid},
                           {QStringLiteral("service_type_id"), 5}};
    insertCentral(services, first, row);
    touch(first, 1);
    // A row of a different service, to show that loading several rows of one service leaves others
    // alone.
    insertCentral(services, otherService, {{QStringLiteral("service_uuid"), QUuid::createUuid()}});
    QSignalSpy &finished = *m_loaderFinished;
    if (loadBetween) {
        runLoad(services, &finished);
        QVERIFY(hasLocalRow(localTable, first));
    }
    insertCentral(services, second, row);
    touch(second, 2);
    // Created after the load in between, so it collects the announcements of the pass under test
    // only.
    QSignalSpy changes(m_saver.get(), &TarnLocalDataSaver::dataChanged);
    runLoad(services, &finished);

    const QString count = QStringLiteral("SELECT count(*) FROM %1 WHERE service_uuid = %2")
                              .arg(localTable, literal(serviceUuid));
    QCOMPARE(localValue(count).toInt(), 2);
    QVERIFY(hasLocalRow(localTable, first));
    QVERIFY(hasLocalRow(localTable, second));
    QVERIFY(hasLocalRow(localTable, otherService));
    const bool announced =
        std::any_of(changes.cbegin(), changes.cend(), [&](const QList<QVariant> &signal) {
            return signal.at(0).toString() == services + QStringLiteral("_removed");
        });
    QVERIFY(!announced);

    // Deletes the newest row. The older one of the same service has to stay, so a removal goes by
    // row id and not by service.
    centralExec(
        QStringLiteral("DELETE FROM services.skud_services WHERE id = %1").arg(pgLiteral(second)));
    runLoad(services, &finished);
    QCOMPARE(localValue(count).toInt(), 1);
    QVERIFY(hasLocalRow(localTable, first));
}

// Every pass runs on the same two central sessions (the bound's and the reader's) instead of
// opening new ones; sessions the server has ended are replaced in the next pass, which loads.
void TestTarnRemoteDataLoader::centralSessionsAreKeptAcrossPasses()
{
    QSignalSpy &finished = *m_loaderFinished;
    runLoad(client, &finished);
    const QString first = loaderSessions();
    QCOMPARE(first.split(QLatin1Char(',')).size(), 2);
    for (int pass = 0; pass < 10; ++pass) {
        const QUuid id = QUuid::createUuid();
        insertCentral(client, id);
        runLoad(client, &finished);
        QVERIFY(hasLocalRow(clientTable, id));
        // Equal text means equal pids, so no session was replaced or added during the pass.
        QCOMPARE(loaderSessions(), first);
    }

    centralExec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                               "datname = current_database() AND application_name LIKE "
                               "'tarn_remote_loader%'"));
    // pg_terminate_backend() only signals the processes. The wait makes sure they are gone before
    // the next run starts, which then has to find its kept sessions dead.
    QTRY_VERIFY_WITH_TIMEOUT(loaderSessions().isEmpty(), 30000);
    const QUuid id = QUuid::createUuid();
    insertCentral(client, id);
    runLoad(client, &finished);
    QVERIFY(hasLocalRow(clientTable, id));
    const QStringList second = loaderSessions().split(QLatin1Char(','));
    QCOMPARE(second.size(), 2);
    // Two sessions alone would not prove a replacement; none of the old pids may be among the new
    // ones.
    for (const QString &pid : first.split(QLatin1Char(',')))
        QVERIFY(!second.contains(pid));
}

// Large portions go through upserts prepared once and kept for the run: the entities of a pass
// share them, every batch size is served whole, and a later run prepares its own on its new
// connection.
void TestTarnRemoteDataLoader::upsertsPreparedInARunServeItsLoads()
{
    // Raised from the 2 set in init(): every batch below, 123 rows at most, fits into one portion
    // and is large enough for the prepared statements.
    m_settings->setLocalDatabaseSettingsJson(
        QJsonObject{{QStringLiteral("max_insert_in_pocket"), 500}});
    QSignalSpy &finished = *m_loaderFinished;
    // The first run over all entities is done beforehand, so the passes below are only those the
    // test asks for.
    runLoad(client, &finished);
    // Adds the same number range to clients and cards. Numbering goes on from the rows already
    // there: 1 to 123, then 124 to 200, then 201 alone, so no surname is used twice.
    const auto addRows = [this](int first, int count, QString *error) {
        return m_central->exec(
            QStringLiteral("INSERT INTO skud.client(id, surname) SELECT gen_random_uuid(), "
                           "'client ' || g FROM generate_series(%1, %2) g; INSERT INTO "
                           "skud.cards(id, card_uid, card_date_begin) SELECT gen_random_uuid(), "
                           "g, now() FROM generate_series(%1, %2) g")
                .arg(first)
                .arg(first + count - 1),
            error);
    };
    const auto localCount = [this](const QString &table) {
        return localValue(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt();
    };
    const QString clients = m_plan->loadingEntityInfo(client).localTableName();
    const QString cards = m_plan->loadingEntityInfo(QStringLiteral("cards")).localTableName();
    // Sizes whose rest after the full statements goes in several powers of two.
    for (const int count : {123, 77, 1}) {
        const int before = localCount(clients);
        QString error;
        QVERIFY2(addRows(before + 1, count, &error), qPrintable(error));
        // One pass of the run loads both entities.
        holdCentralTable(QStringLiteral("skud.client"));
        // The client load is held at its lock until "cards" is asked for as well; only then can
        // both fall into the same run and share its statements.
        m_loader->appendNewEntityForLoad(client);
        waitForLoaderAtLock();
        m_loader->appendNewEntityForLoad(QStringLiteral("cards"));
        releaseCentralTable();
        waitForRuns(&finished, int(finished.count()) + 1);
        QCOMPARE(localCount(clients), before + count);
        QCOMPARE(localCount(cards), before + count);
        // A total alone would not notice a row written with another row's values. With distinct
        // surnames the totals have to be 123, 200 and 201 here too.
        QCOMPARE(localValue(QStringLiteral("SELECT count(DISTINCT surname) FROM %1 WHERE surname "
                                           "LIKE 'client %'")
                                .arg(clients))
                     .toInt(),
                 before + count);
    }
}

// Each run re-reads the clients of the last five minutes: the loader's runs write, announce and
// derive from only the rows that changed since it read them, and forget what they read when
// their connection closes.
void TestTarnRemoteDataLoader::rereadRowsAreWrittenOnlyWhenChanged()
{
    QSignalSpy &finished = *m_loaderFinished;
    const QUuid kept = QUuid::createUuid();
    const QUuid changed = QUuid::createUuid();
    insertCentral(client, kept, {{QStringLiteral("surname"), QStringLiteral("kept")}});
    insertCentral(client, changed, {{QStringLiteral("surname"), QStringLiteral("before")}});
    // Runs one load and adds up the rows its log messages report as saved. A load may report once
    // per portion, 2 rows each at most, so 3 rows come as several messages and have to be summed.
    const auto savedRows = [this, &finished] {
        TestSupport::LogCapture log;
        runLoad(client, &finished);
        static const QRegularExpression saved(
            QStringLiteral("Сохранено (\\d+) строк в client из центральной БД"));
        int rows = 0;
        for (const QRegularExpressionMatch &match : saved.globalMatch(log.allText()))
            rows += match.captured(1).toInt();
        return rows;
    };
    // The first run loads the clients twice, with all entities and again as the queued request. A
    // sum of 2 and not 4 shows that the second reading wrote nothing.
    QCOMPARE(savedRows(), 2);
    QCOMPARE(savedRows(), 0);

    const QUuid added = QUuid::createUuid();
    insertCentral(client, added, {{QStringLiteral("surname"), QStringLiteral("added")}});
    centralExec(QStringLiteral("UPDATE skud.client SET surname = 'after' WHERE id = %1")
                    .arg(pgLiteral(changed)));
    // Three rows are read again, but only the added and the changed one count; "kept" is the same
    // as before.
    QCOMPARE(savedRows(), 2);
    QCOMPARE(localValue(QStringLiteral("SELECT surname FROM %1 WHERE id = %2")
                            .arg(clientTable, literal(changed)))
                 .toString(),
             QStringLiteral("after"));
    QVERIFY(hasLocalRow(clientTable, added));
    QCOMPARE(savedRows(), 0);

    // Another connection may see another database: everything read is written again.
    LocalRunConnection::closeParked();
    // The loader's memory of what it read goes with the parked connection, so all three rows are
    // written although none of them changed.
    QCOMPARE(savedRows(), 3);
}

// A site among many is asked for the journal at every central journal row: a pass of routine
// loads waits for its pace on the loader's clock, while a client is loaded at once.
void TestTarnRemoteDataLoader::routineLoadsArePaced()
{
    // Moved by hand only, so whether a routine load waits does not depend on the speed of the
    // machine. Atomic, because the loader's thread reads it.
    std::atomic<qint64> now{1000000};
    m_loader->setClock([&now] { return now.load(); });
    QSignalSpy &finished = *m_loaderFinished;
    runLoad(client, &finished);
    centralExec(QStringLiteral("DELETE FROM tst.now_calls"));

    int runs = int(finished.count());
    m_loader->appendNewEntityForLoad(QStringLiteral("check_point_journal"));
    QVERIFY(m_loader->isRunning());
    const QUuid id = QUuid::createUuid();
    insertCentral(client, id);
    m_loader->appendNewEntityForLoad(client);
    // The client arrives with the clock unmoved, so its load did not wait for the routine pace.
    QTRY_VERIFY_WITH_TIMEOUT(hasLocalRow(clientTable, id), 60000);
    waitForRuns(&finished, runs + 1);
    // Taken as the base for the two checks below, since only the difference made by the second
    // journal request matters.
    const int afterClient = loadCount();

    // The clock stands still: the journal asked for again waits, the run with it.
    runs = int(finished.count());
    m_loader->appendNewEntityForLoad(QStringLiteral("check_point_journal"));
    QVERIFY(m_loader->isRunning());
    // The loader is running, but no load has asked for its time bound yet: the request waits for
    // the clock and is not being loaded slowly.
    QCOMPARE(loadCount(), afterClient);
    now += 500;
    waitForRuns(&finished, runs + 1);
    // Exactly one more load: 500 on the clock was enough to let the journal through, and the wait
    // neither lost nor doubled the request.
    QCOMPARE(loadCount(), afterClient + 1);
}

// A central session that has held the load bound back for an hour is named once, by its pid,
// user and application, however many loads it holds back. The centre's functions give its
// start an hour back.
void TestTarnRemoteDataLoader::holdingSessionNamedOnce()
{
    QString error;
    const QString held = TestSupport::openPostgres(m_central->address(), &error);
    QVERIFY2(!held.isEmpty(), qPrintable(error));
    // Ends the open transaction and removes the connection even after an early return. It is
    // declared before the query, so the query is destroyed first and no longer uses the
    // connection.
    const auto closeHeld = qScopeGuard([&held] {
        QSqlDatabase::database(held, false).close();
        QSqlDatabase::removeDatabase(held);
    });
    QSqlQuery session(QSqlDatabase::database(held, false));
    QVERIFY(session.exec(QStringLiteral("SET application_name = 'nightly report'")));
    // Leaves the session inside a transaction for the whole test, with the application name set
    // above, so the loader can find it as a living session.
    QVERIFY(session.exec(QStringLiteral("BEGIN")));
    // The start is written in UTC with an explicit +00 and microseconds, so it reads back as the
    // same instant whatever time zone the reading session has.
    QVERIFY(session.exec(QStringLiteral(
        "SELECT pg_backend_pid(), to_char(pg_catalog.now() AT TIME ZONE 'UTC' - interval "
        "'1 hour', 'YYYY-MM-DD HH24:MI:SS.US+00')")));
    QVERIFY(session.next());
    const QString pid = session.value(0).toString();
    const QString start = session.value(1).toString();
    // Stands in for the centre's own functions, so a transaction an hour old need not be waited
    // for. Both arguments are filled in one call: %1, the start, goes into both functions, and %2
    // is the pid.
    centralExec(QStringLiteral(
                    "CREATE FUNCTION public.tarn_oldest_running_transaction() RETURNS timestamptz "
                    "LANGUAGE sql AS $$ SELECT timestamptz '%1' $$; "
                    "CREATE FUNCTION public.tarn_running_transactions() RETURNS TABLE(pid integer, "
                    "xact_start timestamptz) LANGUAGE sql AS $$ SELECT %2, timestamptz '%1' $$")
                    .arg(start, pid));

    // Covers all three passes, since a second naming could come in any of them.
    TestSupport::LogCapture log;
    QSignalSpy &finished = *m_loaderFinished;
    // Several passes, the first of them over every entity, are all held back by the same session,
    // and still a single message may name it.
    for (int pass = 0; pass < 3; ++pass)
        runLoad(client, &finished);
    QStringList named;
    for (const TestSupport::LogRecord &record : log.records()) {
        // Picks out the messages saying that a session holds a transaction open; other log lines
        // of the runs are of no interest here.
        if (record.text.contains(QStringLiteral("держит транзакцию открытой")))
            named.append(record.text);
    }
    QCOMPARE(named.size(), 1);
    QVERIFY2(named.constFirst().contains(QStringLiteral("pid %1, пользователь %2, приложение "
                                                        "\"nightly report\"")
                                             .arg(pid, m_server.user)),
             qPrintable(named.constFirst()));
}

TARN_TEST_GUILESS_MAIN(TestTarnRemoteDataLoader)
#include "tst_tarnremotedataloader.moc"

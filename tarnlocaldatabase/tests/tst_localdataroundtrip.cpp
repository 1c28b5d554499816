// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Own and central rows between a board and the central server in another time zone: the
// board runs on Europe/Moscow, the central database on UTC. Real local folder, real central
// test database, the real saver, loader and remote saver.
#include <localdbsupport/centraltestdatabase.h>
#include <localdbsupport/localtestdatabase.h>
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>
#include <tarnlocaldatabase/tarnremotedataloader.h>
#include <tarnlocaldatabase/tarnremotedatasaver.h>

#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/variantops.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <chrono>
#include <ctime>
#include <memory>

namespace {

// An entity has two names here: the plan's name, which is passed to the saver, loader and sender,
// and the local table's name, which goes into SQL run directly on the local database.
const QString roundTripClient = QStringLiteral("client");
const QString roundTripClientTable = QStringLiteral("skud_client_real");
const QString roundTripJournal = QStringLiteral("check_point_journal");
const QString roundTripJournalTable = QStringLiteral("skud_check_point_journal_real");
const QString guestGroups = QStringLiteral("guest_groups");
const QString guestGroupTable = QStringLiteral("guest_guest_groups_real");
// Own rows the local database refuses, kept in the local folder's database.
const QString parkedTable = QStringLiteral("tarn_parked_own_rows");

// For text that goes to the local SQLite database. Central statements need roundTripPgLiteral()
// instead, as the two databases do not share one literal syntax.
QString roundTripLiteral(const QVariant &value)
{
    return kr::variantops::variantToSqliteSql(value);
}

QString roundTripPgLiteral(const QVariant &value)
{
    return kr::variantops::variantToSql(value);
}

// Builds a passage in the journal. An invalid eventDate gives the row that the local database
// refuses for its NOT NULL column, and a guest group makes the passage count as that group's.
QVariantHash roundTripJournalRow(const QUuid &id, const QVariant &eventDate,
                                 const QVariant &guestGroup = QVariant())
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("event_date"), eventDate},
            {QStringLiteral("guest_group_id"), guestGroup},
            {QStringLiteral("check_point_event_type_id"), guestGroup.isNull() ? QVariant() : 17},
            {QStringLiteral("is_confirmed"), 0},
            {QStringLiteral("direction_id"), 1}};
}

} // namespace

// Moves rows both ways between a local database and a central one whose clocks read three hours
// apart. Own rows go through the saver into a local table, where is_need_send_to_main is set to 1,
// and the remote saver then sends them and clears the mark. Central rows come in through the
// loader, which writes by means of the saver. The local database lives for the whole run and is
// emptied before a test, while the central database and the three workers are made anew for each
// test.
class TestLocalDataRoundTrip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void loadFollowsTheCentralClock();
    void guestGroupChangeReachesTheCentralDatabase();
    void refusedUpsertKeepsItsMark();
    void unsaveableRowIsParkedAndTheQueueGoesOn();
    void parkedRowAtReplay_data();
    void parkedRowAtReplay();
    void sqlErrorIsRetriedNotParked();
    void centralWritesSpareUnsentRows_data();
    void centralWritesSpareUnsentRows();
    void ownDeletionOfAbsentKeyWakesTheSender();

private:
    // Reports a failure through QVERIFY2, which leaves only this helper; the test that called it
    // runs on, already marked as failed.
    void centralExec(const QString &sql);
    QVariant localValue(const QString &sql) const;
    bool hasLocalRow(const QString &table, const QUuid &id) const;
    void insertCentralClient(const QUuid &id, const QString &surname);
    // Queues a load of one entity and returns when the loader thread has stopped, so the caller
    // can check the local rows at once.
    void runLoad(const QString &entity);
    // One synchronous pass of the remote saver over one entity.
    bool send(const QString &entity);
    bool saveGuestGroup(const QUuid &id, int guestCount);
    int centralGuestGroupValue(const QString &column, const QUuid &id) const;
    // Reads the mark that says whether a row still has to be sent. A row that does not exist also
    // reads as 0, because an empty result converts to that.
    int localMark(const QString &table, const QUuid &id) const;
    // A saver as after a restart of the service, with the same service id.
    void restartSaver();
    void waitForQueue();

    QTemporaryDir m_config;
    TestSupport::PostgresAddress m_server;
    // The name of the local connection, not a handle. Qt looks connections up by name, and the
    // saver is given the same name when it is to write directly.
    QString m_local;
    QString m_centralConnection;
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    // Replaced in init(), so central rows, deletion logs and time stamps of one test cannot affect
    // the next.
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
    std::shared_ptr<TarnLocalDatabaseManagerSettings> m_settings;
    // Shared with the loader, which writes central rows through it. Changes from both sides
    // therefore meet in the same object, and it can spare rows that wait to be sent.
    std::shared_ptr<TarnLocalDataSaver> m_saver;
    std::shared_ptr<TarnRemoteDataSaver> m_remote;
    std::unique_ptr<TarnRemoteDataLoader> m_loader;
};

void TestLocalDataRoundTrip::initTestCase()
{
    TARN_REQUIRE_POSTGRES(m_server);
    QVERIFY(m_config.isValid());
    // Makes sure that the time zone set in the main function has taken effect. If the machine's
    // own zone were used and happened to be UTC, both clocks would agree and the tests could not
    // notice a mix-up.
    QCOMPARE(QDateTime::currentDateTime().offsetFromUtc(), 3 * 3600);
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false"));
    m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
    QVERIFY(!m_local.isEmpty());
}

// Builds a new central database and new workers, and brings the local database back to an empty
// state whatever the former test did.
void TestLocalDataRoundTrip::init()
{
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(m_server, &error), qPrintable(error));
    // The central server's clock now reads three hours less than the board's at the same moment.
    QVERIFY2(m_central->useUtcClock(&error), qPrintable(error));
    // Has to come before the next line, which opens a connection to the framework's current
    // central database.
    m_central->useAsFrameworkCentralDatabase();
    m_centralConnection = KoDbConnect::newPGSQLConnection().connectionName();
    QVERIFY(QSqlDatabase::database(m_centralConnection).isOpen());

    QSqlQuery query(QSqlDatabase::database(m_local));
    // What a failed test may have left behind.
    query.exec(QStringLiteral("DROP INDEX IF EXISTS tst_unique_surname"));
    // Normally there is no such table and the statement fails, so its result is not looked at. It
    // succeeds only if sqlErrorIsRetriedNotParked() stopped before it could rename the table back.
    query.exec(QStringLiteral("ALTER TABLE tst_rebuilt_groups RENAME TO %1").arg(guestGroupTable));
    LocalDbTest::clearLoadedRows(m_local, *m_plan);
    if (QTest::currentTestFailed())
        return;
    // Tests compare the number of parked rows with 0 or 1, so rows left from an earlier test would
    // spoil the count.
    query.exec(QStringLiteral("DELETE FROM %1").arg(parkedTable));

    m_settings = std::make_shared<TarnLocalDatabaseManagerSettings>();
    m_settings->setPhotoCashPath(m_config.filePath(QStringLiteral("photo")));
    m_settings->setLocalDatabaseSettingsJson(
        QJsonObject{{QStringLiteral("max_insert_in_pocket"), 2}});
    m_saver = std::make_shared<TarnLocalDataSaver>();
    m_saver->setExchangeInfo(m_plan);
    m_saver->setServiceSettings(m_settings);
    // A random id for each test. restartSaver() hands it on, so that the new saver counts as the
    // same service.
    m_saver->setServiceId(QUuid::createUuid());
    // Small delays keep the tests with failing rows short. A newly made saver does not have them,
    // so the places that replace the saver set them again.
    m_saver->setRetryDelays(10, 50);
    m_remote = std::make_shared<TarnRemoteDataSaver>();
    m_remote->setExchangeInfo(m_plan);
    m_remote->setServiceSettings(m_settings);
    m_loader = std::make_unique<TarnRemoteDataLoader>();
    m_loader->setExchangeInfo(m_plan);
    m_loader->setServiceSettings(m_settings);
    m_loader->setDataSaver(m_saver);
}

// Takes the workers down before the databases they use. The loader goes first because it writes
// through the saver, whose thread is then told to stop and waited for.
void TestLocalDataRoundTrip::cleanup()
{
    m_loader.reset();
    m_saver->cancel();
    m_saver->wait();
    m_saver.reset();
    m_remote.reset();
    // The connection has to be closed and removed before the central database object goes, since
    // PostgreSQL refuses to drop a database that still has sessions. The false argument avoids
    // reopening it.
    QSqlDatabase::database(m_centralConnection, false).close();
    QSqlDatabase::removeDatabase(m_centralConnection);
    m_central.reset();
}

void TestLocalDataRoundTrip::cleanupTestCase()
{
    QSqlDatabase::removeDatabase(m_local);
    // The default framework connection is a second registration beside m_local and has to be
    // removed separately.
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
}

void TestLocalDataRoundTrip::centralExec(const QString &sql)
{
    QString error;
    QVERIFY2(m_central->exec(sql, &error), qPrintable(error));
}

QVariant TestLocalDataRoundTrip::localValue(const QString &sql) const
{
    return LocalDbTest::localValue(m_local, sql);
}

bool TestLocalDataRoundTrip::hasLocalRow(const QString &table, const QUuid &id) const
{
    return LocalDbTest::hasLocalRow(m_local, table, id);
}

void TestLocalDataRoundTrip::insertCentralClient(const QUuid &id, const QString &surname)
{
    centralExec(QStringLiteral("INSERT INTO skud.client(id, surname) VALUES (%1, %2)")
                    .arg(roundTripPgLiteral(id), roundTripPgLiteral(surname)));
}

void TestLocalDataRoundTrip::runLoad(const QString &entity)
{
    // The spy is made before the entity is queued. A short load could otherwise finish before
    // anyone listens, and the wait below would run into its limit.
    QSignalSpy finished(m_loader.get(), &QThread::finished);
    m_loader->appendNewEntityForLoad(entity);
    // Both conditions are needed: the signal proves that a run has taken place, and isRunning()
    // that the thread has really come to its end.
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 1 && !m_loader->isRunning(), 60000);
}

// Runs the sending code in the calling thread, without starting the remote saver's own, so the
// result can be checked right after the call. The local connection is made for this one pass and
// removed again. True means that the pass went through, not that the central database took each
// row: refusedUpsertKeepsItsMark() gets true for a refused one.
bool TestLocalDataRoundTrip::send(const QString &entity)
{
    const QString local = KoDbConnect::newLocalConnection().connectionName();
    const bool sent = m_remote->sendDataToRemote(entity, m_centralConnection, local);
    QSqlDatabase::removeDatabase(local);
    return sent;
}

// Saves directly on m_local and does not use the queue, so the row and its mark are in place when
// the call returns.
bool TestLocalDataRoundTrip::saveGuestGroup(const QUuid &id, int guestCount)
{
    return m_saver->saveNewOwnEntityData(
        guestGroups, {{QStringLiteral("id"), id}, {QStringLiteral("guest_count"), guestCount}},
        m_local);
}

// The column name is pasted as it is and must come from the test itself; only the id is made a
// literal. NULL and an absent row both read as 0, so the tests compare with values other than 0.
int TestLocalDataRoundTrip::centralGuestGroupValue(const QString &column, const QUuid &id) const
{
    return m_central
        ->scalar(QStringLiteral("SELECT %1 FROM guest.guest_groups WHERE id = %2")
                     .arg(column, roundTripPgLiteral(id)))
        .toInt();
}

int TestLocalDataRoundTrip::localMark(const QString &table, const QUuid &id) const
{
    return localValue(QStringLiteral("SELECT is_need_send_to_main FROM %1 WHERE id = %2")
                          .arg(table, roundTripLiteral(id)))
        .toInt();
}

// Rows changed centrally after a load are found by the next one, and so are deletions.
void TestLocalDataRoundTrip::loadFollowsTheCentralClock()
{
    // The first load is needed to record a load time. The second load then has to find one new row
    // and one deletion by that time. If the board's clock were recorded, a load at 09:00 central
    // time would be noted as 12:00, and a row stamped 09:01 would be passed over for the next
    // three hours.
    const QUuid first = QUuid::createUuid();
    insertCentralClient(first, QStringLiteral("first"));
    runLoad(roundTripClient);
    QVERIFY(hasLocalRow(roundTripClientTable, first));

    const QUuid second = QUuid::createUuid();
    insertCentralClient(second, QStringLiteral("second"));
    centralExec(
        QStringLiteral("DELETE FROM skud.client WHERE id = %1").arg(roundTripPgLiteral(first)));
    runLoad(roundTripClient);
    QVERIFY(hasLocalRow(roundTripClientTable, second));
    QVERIFY(!hasLocalRow(roundTripClientTable, first));
    // The recorded load time is the central clock's.
    const QDateTime centralNow =
        m_central->scalar(QStringLiteral("SELECT localtimestamp")).toDateTime();
    // The time is read as stored text, because it is the stored form that the next load starts
    // from.
    const QString recorded =
        localValue(QStringLiteral("SELECT data_loaded_time FROM "
                                  "config_load_entity_data_info_real WHERE entity_name "
                                  "= 'client'"))
            .toString();
    // Neither this text nor localtimestamp is turned into the board's zone first: both are taken
    // as plain clock readings, so their difference is the difference between the readings.
    const QDateTime loaded = QDateTime::fromString(recorded, Qt::ISODateWithMs);
    // Ten minutes leave room for a slow machine, yet are far less than the 10800 seconds by which
    // the two clocks differ.
    QVERIFY2(qAbs(loaded.secsTo(centralNow)) < 600, qPrintable(recorded));
}

// The after-save statement marks the guest group of a journal row; the change must win over
// the group's own earlier send.
void TestLocalDataRoundTrip::guestGroupChangeReachesTheCentralDatabase()
{
    // The journal row below carries event type 17, and the group takes that value over and is sent
    // with it, so the type is entered in the central database first.
    centralExec(QStringLiteral("INSERT INTO skud.check_point_journal_event_type(id, name) "
                               "VALUES (17, 'enter')"));
    const QUuid group = QUuid::createUuid();
    QVERIFY(saveGuestGroup(group, 2));
    QVERIFY(send(guestGroups));
    QCOMPARE(centralGuestGroupValue(QStringLiteral("guest_count"), group), 2);

    // One second ahead of the clock, so that the passage is later than the group's first save and
    // send even if these took almost no time. With an equal or earlier time the central database
    // could treat the change as old.
    const QDateTime passage = QDateTime::currentDateTime().addSecs(1);
    QVERIFY(m_saver->saveNewOwnEntityData(
        roundTripJournal, roundTripJournalRow(QUuid::createUuid(), passage, group), m_local));
    // The group itself was not saved again. Its mark is back at 1 only because saving the journal
    // row also changed the group.
    QCOMPARE(localMark(guestGroupTable, group), 1);
    QVERIFY(send(guestGroups));
    QCOMPARE(centralGuestGroupValue(QStringLiteral("check_point_event_type_id"), group), 17);
    // The mark is cleared once the central database has taken the row; otherwise the same group
    // would be sent again in each pass.
    QCOMPARE(localMark(guestGroupTable, group), 0);
}

// The central row gets a change stamped a day ahead, so the local edit from 2 to 3 is the older
// one and the central 9 must win. The local row keeps its mark, because its edit has not been
// accepted, and the refusal has to show in the log.
void TestLocalDataRoundTrip::refusedUpsertKeepsItsMark()
{
    const QUuid group = QUuid::createUuid();
    QVERIFY(saveGuestGroup(group, 2));
    QVERIFY(send(guestGroups));
    // Changed centrally later than the local edit below.
    centralExec(QStringLiteral("UPDATE guest.guest_groups SET guest_count = 9, date_time_mod = "
                               "localtimestamp + interval '1 day' WHERE id = %1")
                    .arg(roundTripPgLiteral(group)));
    QVERIFY(saveGuestGroup(group, 3));

    // Capturing starts only now, so that the messages of the first, successful send are not among
    // the lines checked below.
    TestSupport::LogCapture log;
    QVERIFY(send(guestGroups));
    QCOMPARE(centralGuestGroupValue(QStringLiteral("guest_count"), group), 9);
    QCOMPARE(localMark(guestGroupTable, group), 1);
    // The text means "rejected by the central database". The next check looks for "Sent", which
    // must not be reported when the only row was refused.
    QVERIFY(log.contains(QStringLiteral("отклонена центральной БД"), QtWarningMsg));
    QVERIFY(!log.contains(QStringLiteral("Отправлено")));
}

// A journal row without its event date fails NOT NULL for ever; the rows behind it are saved,
// it is kept with its error, and a restarted saver finds it again.
void TestLocalDataRoundTrip::unsaveableRowIsParkedAndTheQueueGoesOn()
{
    const QUuid bad = QUuid::createUuid();
    QList<QUuid> good;
    // Counts the log lines that say a row "cannot be saved and is put aside".
    const auto parkingLines = [](const TestSupport::LogCapture &log) {
        int lines = 0;
        for (const TestSupport::LogRecord &record : log.records())
            lines += record.text.contains(QStringLiteral("не может быть сохранена и отложена"));
        return lines;
    };
    {
        TestSupport::LogCapture log;
        // The row that cannot be saved goes in first, so the five good ones stand behind it. They
        // reach the table only if the saver steps over a row that fails for good.
        m_saver->addNewOwnSaveData(roundTripJournal, roundTripJournalRow(bad, QVariant()));
        for (int i = 0; i < 5; ++i) {
            good.append(QUuid::createUuid());
            m_saver->addNewOwnSaveData(
                roundTripJournal, roundTripJournalRow(good.last(), QDateTime::currentDateTime()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_saver->queuedCount(), 0, 30000);
        QVERIFY(m_saver->drainQueue(std::chrono::seconds(30)));
        // Exactly one line shows that the row was put aside once and not tried again and again
        // while the rest was saved.
        QCOMPARE(parkingLines(log), 1);
    }
    for (const QUuid &id : std::as_const(good))
        QVERIFY(hasLocalRow(roundTripJournalTable, id));
    QVERIFY(!hasLocalRow(roundTripJournalTable, bad));
    // Aggregates without grouping return one row even for an empty table, so query.next() succeeds
    // in either case and the count tells the difference.
    const QString parked = QStringLiteral("SELECT count(*), max(entity_name), max(error_text) "
                                          "FROM %1")
                               .arg(parkedTable);
    QSqlQuery query(QSqlDatabase::database(m_local));
    QVERIFY(query.exec(parked) && query.next());
    QCOMPARE(query.value(0).toInt(), 1);
    QCOMPARE(query.value(1).toString(), roundTripJournal);
    QVERIFY2(query.value(2).toString().contains(QStringLiteral("NOT NULL")),
             qPrintable(query.value(2).toString()));
    // Ends the open select. SQLite would otherwise keep a read lock for it, which can get in the
    // way of the saver's writes that follow.
    query.finish();

    // A restart puts the parked row back once; it fails the same way and stays parked.
    m_saver = std::make_shared<TarnLocalDataSaver>();
    m_saver->setExchangeInfo(m_plan);
    m_saver->setServiceSettings(m_settings);
    m_saver->setRetryDelays(10, 50);
    // A new capture, so that the message about parked rows can only come from the new saver.
    TestSupport::LogCapture log;
    const QUuid after = QUuid::createUuid();
    // A new own row gives the new saver work to do. It also shows that a parked row that fails
    // again does not hold up the rows queued after the restart.
    m_saver->addNewOwnSaveData(roundTripJournal,
                               roundTripJournalRow(after, QDateTime::currentDateTime()));
    QTRY_COMPARE_WITH_TIMEOUT(m_saver->queuedCount(), 0, 30000);
    QVERIFY(m_saver->drainQueue(std::chrono::seconds(30)));
    // The text means "Parked rows: 1".
    QVERIFY(log.contains(QStringLiteral("Отложенных строк: 1"), QtWarningMsg));
    QVERIFY(hasLocalRow(roundTripJournalTable, after));
    QVERIFY(query.exec(parked) && query.next());
    // Still one: a replay that fails must neither lose the row nor store it a second time.
    QCOMPARE(query.value(0).toInt(), 1);
}

// Reads the service id before the old saver goes, and waits for its thread to end before a new one
// is made, so two savers do not work on the local database at once. The remote saver is not set
// again here.
void TestLocalDataRoundTrip::restartSaver()
{
    const QUuid service = m_saver->serviceId();
    m_saver->cancel();
    m_saver->wait();
    m_saver = std::make_shared<TarnLocalDataSaver>();
    m_saver->setExchangeInfo(m_plan);
    m_saver->setServiceSettings(m_settings);
    m_saver->setServiceId(service);
    m_saver->setRetryDelays(10, 50);
}

// First waits until no row is queued, then asks the saver to confirm within 30 seconds that its
// queue is worked off. A parked row has left the queue, so this also returns when a row could not
// be saved.
void TestLocalDataRoundTrip::waitForQueue()
{
    QTRY_COMPARE_WITH_TIMEOUT(m_saver->queuedCount(), 0, 30000);
    QVERIFY(m_saver->drainQueue(std::chrono::seconds(30)));
}

void TestLocalDataRoundTrip::parkedRowAtReplay_data()
{
    QTest::addColumn<bool>("savedAgain");
    QTest::addRow("the key saved again after parking: dropped") << true;
    QTest::addRow("nothing newer: saved with the time of its save") << false;
}

// A row parked for a constraint that a later fix removes: replayed after the restart, it must
// neither overwrite a newer save of its key nor pass for newer than it is.
void TestLocalDataRoundTrip::parkedRowAtReplay()
{
    QFETCH(bool, savedAgain);
    const auto clientRow = [](const QUuid &id, const QString &surname) {
        return QVariantHash{{QStringLiteral("id"), id}, {QStringLiteral("surname"), surname}};
    };
    // The unique index is a constraint that can be added and taken away again, which lets the same
    // row fail at first and be accepted later.
    QSqlQuery query(QSqlDatabase::database(m_local));
    QVERIFY(query.exec(QStringLiteral("CREATE UNIQUE INDEX tst_unique_surname ON %1(surname)")
                           .arg(roundTripClientTable)));
    QVERIFY(m_saver->saveNewOwnEntityData(
        roundTripClient, clientRow(QUuid::createUuid(), QStringLiteral("taken")), m_local));
    const QUuid id = QUuid::createUuid();
    // The surname is already in use by the row saved above, so this row breaks the index and is
    // parked with its time.
    m_saver->addNewOwnSaveData(roundTripClient, clientRow(id, QStringLiteral("taken")));
    waitForQueue();
    const QString parkedAt =
        localValue(QStringLiteral("SELECT parked_at FROM %1").arg(parkedTable)).toString();
    QVERIFY(!parkedAt.isEmpty());
    if (savedAgain) {
        // Waits for the clock to move past the parking time. Stamps are kept to the millisecond,
        // and a save within the same one would not count as later.
        QTRY_VERIFY(QDateTime::currentDateTime() >
                    QDateTime::fromString(parkedAt, Qt::ISODateWithMs));
        QVERIFY(m_saver->saveNewOwnEntityData(roundTripClient,
                                              clientRow(id, QStringLiteral("later")), m_local));
    }
    // From here on the parked row could be saved. What happens to it now depends only on whether
    // its key has a newer save.
    QVERIFY(query.exec(QStringLiteral("DROP INDEX tst_unique_surname")));

    restartSaver();
    TestSupport::LogCapture log;
    m_saver->addNewOwnSaveData(roundTripClient,
                               clientRow(QUuid::createUuid(), QStringLiteral("next")));
    waitForQueue();
    // The parked row is gone in both cases, either saved or dropped in favour of the newer one.
    QCOMPARE(localValue(QStringLiteral("SELECT count(*) FROM %1").arg(parkedTable)).toInt(), 0);
    const QString surname = localValue(QStringLiteral("SELECT surname FROM %1 WHERE id = %2")
                                           .arg(roundTripClientTable, roundTripLiteral(id)))
                                .toString();
    if (savedAgain) {
        QCOMPARE(surname, QStringLiteral("later"));
        // The text means "changed later": dropping an own row must leave a trace in the log.
        QVERIFY(log.contains(QStringLiteral("изменена позже"), QtWarningMsg));
    } else {
        QCOMPARE(surname, QStringLiteral("taken"));
        // The replayed row carries the time at which it was parked. With the time of the replay it
        // would look newer than changes made in between, and could win over them in the central
        // database.
        QCOMPARE(localValue(QStringLiteral("SELECT date_time_mod FROM %1 WHERE id = %2")
                                .arg(roundTripClientTable, roundTripLiteral(id)))
                     .toString(),
                 parkedAt);
    }
}

// "No such table" while a table is rebuilt is an SQL error that passes: the row waits and is
// saved, it is not parked.
void TestLocalDataRoundTrip::sqlErrorIsRetriedNotParked()
{
    // Renaming the table makes each insert fail with an SQL error that has nothing to do with the
    // row's content. Such a row must stay in the queue, unlike one that breaks a constraint.
    QSqlQuery query(QSqlDatabase::database(m_local));
    QVERIFY(query.exec(
        QStringLiteral("ALTER TABLE %1 RENAME TO tst_rebuilt_groups").arg(guestGroupTable)));
    TestSupport::LogCapture log;
    const QUuid group = QUuid::createUuid();
    m_saver->addNewOwnSaveData(guestGroups,
                               {{QStringLiteral("id"), group}, {QStringLiteral("guest_count"), 4}});
    // The text means "retry in". Waiting for it proves that at least one attempt has failed before
    // the table gets its name back; without this the row might be saved at the first attempt and
    // the test would show nothing.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("повтор через"), QtWarningMsg), 30000);
    QVERIFY(query.exec(
        QStringLiteral("ALTER TABLE tst_rebuilt_groups RENAME TO %1").arg(guestGroupTable)));
    waitForQueue();
    QVERIFY(hasLocalRow(guestGroupTable, group));
    QCOMPARE(localValue(QStringLiteral("SELECT count(*) FROM %1").arg(parkedTable)).toInt(), 0);
}

// Lists three ways in which central data can reach a row that was edited locally and not yet sent.
// In all of them the local edit has to survive.
void TestLocalDataRoundTrip::centralWritesSpareUnsentRows_data()
{
    QTest::addColumn<QString>("centralWrite");
    QTest::addRow("loaded over an unsent edit") << QStringLiteral("load");
    QTest::addRow("deleted centrally before it was sent") << QStringLiteral("central delete");
    // The key was chosen (full reload, nightly prune) before the row was edited locally.
    QTest::addRow("removed by a key chosen earlier") << QStringLiteral("remove by key");
}

void TestLocalDataRoundTrip::centralWritesSpareUnsentRows()
{
    QFETCH(QString, centralWrite);
    const QUuid id = QUuid::createUuid();
    insertCentralClient(id, QStringLiteral("central"));
    runLoad(roundTripClient);
    QVERIFY(hasLocalRow(roundTripClientTable, id));
    // This save sets the mark on a row that came from the central database, and the mark is what
    // has to protect it in the steps that follow.
    QVERIFY(m_saver->saveNewOwnEntityData(
        roundTripClient,
        {{QStringLiteral("id"), id}, {QStringLiteral("surname"), QStringLiteral("local")}},
        m_local));

    // The central changes are stamped a day ahead: the next load reads them whatever its bound.
    if (centralWrite == QLatin1String("load")) {
        centralExec(
            QStringLiteral("UPDATE skud.client SET surname = 'central again', "
                           "date_time_mod = localtimestamp + interval '1 day' WHERE id = %1")
                .arg(roundTripPgLiteral(id)));
        runLoad(roundTripClient);
    } else if (centralWrite == QLatin1String("central delete")) {
        centralExec(
            QStringLiteral("DELETE FROM skud.client WHERE id = %1").arg(roundTripPgLiteral(id)));
        // The deletion is found through its log entry, so the entry's time is moved ahead too. The
        // database is new for this test, so changing all rows of the log affects nothing else.
        centralExec(QStringLiteral(
            "UPDATE logs.client SET date_time_mod = localtimestamp + interval '1 day'"));
        runLoad(roundTripClient);
    } else {
        // The call reports success although the row stays: skipping a row with unsent changes is
        // not an error.
        QVERIFY(m_saver->removeCentralEntityDataList(roundTripClient, {id}, m_local));
    }
    QCOMPARE(localValue(QStringLiteral("SELECT surname FROM %1 WHERE id = %2")
                            .arg(roundTripClientTable, roundTripLiteral(id)))
                 .toString(),
             QStringLiteral("local"));
    // The mark must still be 1, or the edit would remain on the board and never be sent.
    QCOMPARE(localMark(roundTripClientTable, id), 1);
}

// The local journal has no row with this key, so deleting it changes nothing there. The saver must
// start the sender all the same, because the central database may have the row and has to be told.
void TestLocalDataRoundTrip::ownDeletionOfAbsentKeyWakesTheSender()
{
    m_saver->setRemoteDataSaver(m_remote);
    // Both spies are set before the deletion, as the sender's thread may start and end its pass
    // before the call returns.
    QSignalSpy started(m_remote.get(), &QThread::started);
    QSignalSpy finished(m_remote.get(), &TarnRemoteDataSaver::passEnded);
    QVERIFY(m_saver->removeOwnEntityData(roundTripJournal, QUuid::createUuid(), m_local));
    QTRY_VERIFY_WITH_TIMEOUT(started.count() >= 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 1, 60000);
}

// Sets the time zone before the application object and the first use of the clock, then runs the
// tests. At 12:00 on the board the central server reads 09:00, which makes an exchange of the two
// clocks visible.
static int runLocalDataRoundTrip(int argc, char *argv[])
{
    // The board is east of the central server.
    qputenv("TZ", "Europe/Moscow");
    // Makes the C library read the changed TZ variable, so that local time follows it from here
    // on.
    tzset();
    QCoreApplication app(argc, argv);
    TestLocalDataRoundTrip test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
TARN_TEST_OWN_MAIN(runLocalDataRoundTrip)

#include "tst_localdataroundtrip.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <localdbsupport/centraltestdatabase.h>
#include <support/logcapture.h>
#include <support/tcprelay.h>
#include <support/testclasses.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnremotedatasaver.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/settingshandler.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <memory>

namespace {

const QString remoteSaverJournal = QStringLiteral("check_point_journal");
const QString localConnection = QStringLiteral("tst_remote_saver_local");
// A pass of the saver, or its insert reaching the gate, on a machine kept busy by many other
// tests: the waits end at the event.
constexpr int passMs = 120000;

// Holds every central insert after the first `after` rows until the gate is opened: the test
// takes advisory lock 4242 first, so the saver stops in the middle of a batch.
const char GATE_SQL[] = R"(CREATE TABLE public.tst_gate(block_after integer);
INSERT INTO public.tst_gate VALUES (%1);
CREATE FUNCTION public.tst_gate_fn() RETURNS trigger LANGUAGE plpgsql AS $fn$
BEGIN
    IF (SELECT count(*) FROM skud.check_point_journal) >= (SELECT block_after FROM public.tst_gate)
    THEN
        PERFORM pg_advisory_lock_shared(4242);
        PERFORM pg_advisory_unlock_shared(4242);
    END IF;
    RETURN NEW;
END
$fn$;
CREATE TRIGGER tst_gate BEFORE INSERT ON skud.check_point_journal
    FOR EACH ROW EXECUTE FUNCTION public.tst_gate_fn();
SELECT pg_advisory_lock(4242);
)";

QString remoteSaverText(const QVariant &value)
{
    return value.toString();
}

} // namespace

class TestTarnRemoteDataSaver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void sendsMarkedRowsInBatchesAndUnmarksThem();
    void centralOutageInTheMiddleIsRetried();
    void answerLostAfterTheCommitKeepsOneRow();
    void refusedRowsDoNotBlockTheRowsBehind();
    void olderLocalRowKeepsNewerCentralRow();
    void versionMadeBeforeTheLastArrival_data();
    void versionMadeBeforeTheLastArrival();
    void versionSavedInTheSameMillisecondWhileSending();
    void stopInTheMiddleOfABatchLosesNothing();
    void entityOutsideTheSavingListIsIgnored();
    void byteArrayValuesAreBound();
    void loadedImageFlagKeepsCentralImage();
    void unreachableCentralIsNotAskedPerSave();
    void requestDuringASweepIsServed();
    void requestUnderTheWriteLockAsARunBegins();
    void centralSessionIsKeptAcrossPasses();
    void passesOneAfterAnotherReuseTheThread();

private:
    void insertLocalRows(int count, const QString &clientId = QString());
    // One row made locally; its key.
    QString insertOneLocalRow();
    int localMarked() const;
    int centralRows() const;
    // The server processes of the saver's central session, in pid order.
    QString saverSessions() const;
    void waitForPass(TarnRemoteDataSaver *saver, QSignalSpy *finished, int passes);
    // Until no row is marked and the saver is idle; then each of the rows is central once.
    void waitForEveryRowOnce(int rows);
    void closeGate(int after = 700);
    void waitAtGate();
    void openGate();

    QTemporaryDir m_config;
    TestSupport::PostgresAddress m_server;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    std::unique_ptr<TarnRemoteDataSaver> m_saver;
    QString m_localTable;
    int m_rowSerial = 0;
};

void TestTarnRemoteDataSaver::initTestCase()
{
    TARN_REQUIRE_POSTGRES(m_server);
    QVERIFY(m_config.isValid());
    SettingsHandler::initialize(m_config.path());
    kr::config::Info::pathInitialize(m_config.path());
    QVERIFY(QDir().mkpath(kr::config::Info::localdbPath()));

    m_plan = std::make_shared<ExchangeLocalInfo>();
    const QJsonArray entry{QJsonObject{{QStringLiteral("name"), remoteSaverJournal}},
                           QJsonObject{{QStringLiteral("name"), QStringLiteral("photo")}}};
    QVERIFY(m_plan->fillFromJson(QJsonObject{{QStringLiteral("loading_entities"), entry},
                                             {QStringLiteral("saving_entities"), entry}}));
    m_localTable = m_plan->savingEntityInfo(remoteSaverJournal).localTableName();
    QVERIFY(!m_localTable.isEmpty());

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), localConnection);
    db.setDatabaseName(QDir(kr::config::Info::localdbPath()).filePath(QStringLiteral("public.db")));
    QVERIFY(db.open());
    QSqlQuery query(db);
    for (const QString &entity : {remoteSaverJournal, QStringLiteral("photo")}) {
        const SavingEntityInfo saving = m_plan->savingEntityInfo(entity);
        QVERIFY(query.exec(
            QStringLiteral("CREATE TABLE %1(%2, is_need_send_to_main INTEGER "
                           "DEFAULT(0), remote_is_not_update INTEGER DEFAULT(0))")
                .arg(saving.localTableName(), saving.fieldNameList().join(QStringLiteral(", ")))));
    }
}

void TestTarnRemoteDataSaver::init()
{
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(m_server, &error), qPrintable(error));
    m_central->useAsFrameworkCentralDatabase();
    QSqlQuery query(QSqlDatabase::database(localConnection));
    QVERIFY(query.exec(QStringLiteral("DELETE FROM %1").arg(m_localTable)));
    QVERIFY(query.exec(QStringLiteral("DELETE FROM skud_photo_real")));
    m_saver = std::make_unique<TarnRemoteDataSaver>();
    m_saver->setExchangeInfo(m_plan);
    // The thread ends after each pass, so that an idle saver is one whose thread has ended.
    m_saver->setWorkerExpiry(0);
}

void TestTarnRemoteDataSaver::cleanup()
{
    m_saver.reset();
    m_central.reset();
}

// Rows made locally, oldest first; the action text carries a quote and a backslash.
void TestTarnRemoteDataSaver::insertLocalRows(int count, const QString &clientId)
{
    QSqlDatabase db = QSqlDatabase::database(localConnection);
    QVERIFY(db.transaction());
    QSqlQuery query(db);
    QVERIFY(query.prepare(
        QStringLiteral("INSERT INTO %1(id, date_vnes_inf, date_time_mod, obj_name, event_date, "
                       "client_id, action_text, is_confirmed, is_need_send_to_main) "
                       "VALUES (?, ?, ?, 'check_point_journal', ?, ?, ?, NULL, 1)")
            .arg(m_localTable)));
    const QDateTime base(QDate(2026, 3, 4), QTime(5, 0));
    for (int i = 0; i < count; ++i) {
        const QString time = base.addMSecs(++m_rowSerial).toString(Qt::ISODateWithMs);
        query.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
        query.addBindValue(time);
        query.addBindValue(time);
        query.addBindValue(time);
        query.addBindValue(clientId.isEmpty() ? QVariant() : QVariant(clientId));
        query.addBindValue(QStringLiteral("O'Brien \\ вход %1").arg(m_rowSerial));
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    }
    QVERIFY(db.commit());
}

QString TestTarnRemoteDataSaver::insertOneLocalRow()
{
    insertLocalRows(1);
    QSqlQuery query(QSqlDatabase::database(localConnection));
    if (!query.exec(QStringLiteral("SELECT id FROM %1").arg(m_localTable)) || !query.next())
        return QString();
    return query.value(0).toString();
}

int TestTarnRemoteDataSaver::localMarked() const
{
    QSqlQuery query(QSqlDatabase::database(localConnection));
    if (!query.exec(QStringLiteral("SELECT count(*) FROM %1 WHERE is_need_send_to_main = 1")
                        .arg(m_localTable)) ||
        !query.next())
        return -1;
    return query.value(0).toInt();
}

int TestTarnRemoteDataSaver::centralRows() const
{
    return m_central->scalar(QStringLiteral("SELECT count(*) FROM skud.check_point_journal"))
        .toInt();
}

QString TestTarnRemoteDataSaver::saverSessions() const
{
    return m_central
        ->scalar(QStringLiteral("SELECT string_agg(pid::text, ',' ORDER BY pid) FROM "
                                "pg_stat_activity WHERE datname = current_database() AND "
                                "application_name = 'tarn_remote_saver'"))
        .toString();
}

void TestTarnRemoteDataSaver::waitForPass(TarnRemoteDataSaver *saver, QSignalSpy *finished,
                                          int passes)
{
    QTRY_VERIFY_WITH_TIMEOUT(finished->count() >= passes && !saver->isRunning(), passMs);
}

void TestTarnRemoteDataSaver::waitForEveryRowOnce(int rows)
{
    QTRY_COMPARE_WITH_TIMEOUT(localMarked(), 0, passMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_saver->isRunning(), passMs);
    QCOMPARE(centralRows(), rows);
    QCOMPARE(m_central
                 ->scalar(QStringLiteral("SELECT count(DISTINCT id) FROM "
                                         "skud.check_point_journal"))
                 .toInt(),
             rows);
}

void TestTarnRemoteDataSaver::closeGate(int after)
{
    QString error;
    QVERIFY2(m_central->exec(QString::fromUtf8(GATE_SQL).arg(after), &error), qPrintable(error));
}

// Until the saver's insert waits at the closed gate.
void TestTarnRemoteDataSaver::waitAtGate()
{
    QTRY_COMPARE_WITH_TIMEOUT(
        m_central
            ->scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                    "current_database() AND wait_event = 'advisory'"))
            .toInt(),
        1, passMs);
}

void TestTarnRemoteDataSaver::openGate()
{
    QVERIFY(m_central->exec(QStringLiteral("UPDATE public.tst_gate SET block_after = 1000000000; "
                                           "SELECT pg_advisory_unlock(4242)")));
}

void TestTarnRemoteDataSaver::sendsMarkedRowsInBatchesAndUnmarksThem()
{
    insertLocalRows(1200);
    TestSupport::LogCapture log;
    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    m_saver->startSendDataToRemote(remoteSaverJournal);
    waitForPass(m_saver.get(), &finished, 1);

    QCOMPARE(centralRows(), 1200);
    QCOMPARE(localMarked(), 0);
    // A pass finds the marked rows through an index rather than reading the whole journal.
    QSqlQuery plan(QSqlDatabase::database(localConnection));
    QVERIFY(
        plan.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT id FROM %1 WHERE "
                                 "is_need_send_to_main = 1 ORDER BY date_time_mod ASC LIMIT 500")
                      .arg(m_localTable)));
    QStringList steps;
    while (plan.next())
        steps.append(plan.value(3).toString());
    QVERIFY2(steps.join(QLatin1Char(' '))
                 .contains(QStringLiteral("USING INDEX %1_marked_idx").arg(m_localTable)),
             qPrintable(steps.join(QLatin1String("; "))));
    for (int sent : {500, 500, 200}) {
        QVERIFY(log.contains(QStringLiteral("Отправлено %1 записей из check_point_journal в "
                                            "центральную БД")
                                 .arg(sent)));
    }
    QVERIFY(m_saver->lastSendedTime().contains(remoteSaverJournal));
    // Values arrive as they were, also with a quote and a backslash; a null takes the default.
    QCOMPARE(
        remoteSaverText(m_central->scalar(QStringLiteral(
            "SELECT action_text FROM skud.check_point_journal ORDER BY date_time_mod LIMIT 1"))),
        QStringLiteral("O'Brien \\ вход 1"));
    QCOMPARE(m_central
                 ->scalar(QStringLiteral("SELECT count(*) FROM skud.check_point_journal WHERE "
                                         "is_confirmed = false"))
                 .toInt(),
             1200);
}

// 1200 marked rows, the central database goes away while the second batch is being sent and
// comes back later: every row arrives exactly once and no mark is left.
void TestTarnRemoteDataSaver::centralOutageInTheMiddleIsRetried()
{
    insertLocalRows(1200);
    closeGate();
    m_saver->setRetryInterval(200);
    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    m_saver->startSendDataToRemote(remoteSaverJournal);
    waitAtGate();
    QCOMPARE(localMarked(), 700);

    QVERIFY(m_central->setConnectionsAllowed(false));
    QCOMPARE(m_central->terminateOtherSessions(), 1);
    openGate();
    // The failed pass, then at least one retry that cannot connect.
    waitForPass(m_saver.get(), &finished, 2);
    QCOMPARE(centralRows(), 700);
    QVERIFY(localMarked() > 0);

    QVERIFY(m_central->setConnectionsAllowed(true));
    waitForEveryRowOnce(1200);
}

// The central server commits a row and its answer never reaches the saver (the connection is
// cut as the answer comes): the row is central and still marked, so it is sent again, and it
// is the same central row: every row once.
void TestTarnRemoteDataSaver::answerLostAfterTheCommitKeepsOneRow()
{
    TestSupport::TcpRelay relay(m_server.host, quint16(m_server.port));
    QVERIFY(relay.start());
    SettingsHandler *settings = SettingsHandler::getInstance();
    settings->setValue(QStringLiteral("database_pgsql"), QStringLiteral("hosts"),
                       QStringLiteral("127.0.0.1"));
    settings->setValue(QStringLiteral("database_pgsql"), QStringLiteral("port"), relay.port());
    insertLocalRows(20);
    m_saver->setRetryInterval(200);
    // An autocommitted statement is committed before its completion is sent.
    relay.cutAtAnswer("INSERT 0 1");
    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    m_saver->startSendDataToRemote(remoteSaverJournal);
    waitForPass(m_saver.get(), &finished, 1);
    QCOMPARE(relay.droppedAnswers(), 1);
    QCOMPARE(centralRows(), 1);
    QCOMPARE(localMarked(), 20);

    QVERIFY(relay.restore());
    waitForEveryRowOnce(20);
}

// Rows the central database refuses (an unknown client) stay marked; more of them than a
// batch holds still let the newer rows through.
void TestTarnRemoteDataSaver::refusedRowsDoNotBlockTheRowsBehind()
{
    insertLocalRows(501, QUuid::createUuid().toString(QUuid::WithoutBraces));
    insertLocalRows(20);
    TestSupport::LogCapture log;
    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    m_saver->startSendDataToRemote(QString());
    waitForPass(m_saver.get(), &finished, 1);
    QCOMPARE(centralRows(), 20);
    QCOMPARE(localMarked(), 501);
    QVERIFY(log.contains(QStringLiteral("check_point_journal_client_id_fkey"), QtWarningMsg));
}

void TestTarnRemoteDataSaver::olderLocalRowKeepsNewerCentralRow()
{
    insertLocalRows(2);
    QSqlQuery query(QSqlDatabase::database(localConnection));
    QVERIFY(
        query.exec(QStringLiteral("SELECT id FROM %1 ORDER BY date_time_mod").arg(m_localTable)));
    QVERIFY(query.next());
    const QString older = query.value(0).toString();
    QVERIFY(query.next());
    const QString newer = query.value(0).toString();
    query.finish();
    QVERIFY(m_central->exec(
        QStringLiteral("INSERT INTO skud.check_point_journal(id, date_time_mod, event_date, "
                       "action_text) VALUES ('%1', '2030-01-01', now(), 'central'), "
                       "('%2', '2000-01-01', now(), 'central')")
            .arg(older, newer)));

    TestSupport::LogCapture log;
    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    m_saver->startSendDataToRemote(remoteSaverJournal);
    waitForPass(m_saver.get(), &finished, 1);
    // The refused row was not sent: it keeps its mark and is reported as refused.
    QCOMPARE(localMarked(), 1);
    QVERIFY(log.contains(QStringLiteral("%1' отклонена центральной БД").arg(older), QtWarningMsg));
    QVERIFY(!log.contains(QStringLiteral("Отправлено 2 записей")));
    const QString sql =
        QStringLiteral("SELECT action_text FROM skud.check_point_journal WHERE id = '%1'");
    QCOMPARE(remoteSaverText(m_central->scalar(sql.arg(older))), QStringLiteral("central"));
    QVERIFY(
        remoteSaverText(m_central->scalar(sql.arg(newer))).startsWith(QLatin1String("O'Brien")));
}

void TestTarnRemoteDataSaver::versionMadeBeforeTheLastArrival_data()
{
    QTest::addColumn<bool>("centralEdit");
    QTest::addColumn<bool>("failedSend");
    QTest::addColumn<QString>("centralText");
    QTest::addColumn<int>("marked");
    QTest::newRow("row as this site wrote it")
        << false << false << QStringLiteral("version 2") << 0;
    QTest::newRow("row changed centrally") << true << false << QStringLiteral("central") << 1;
    QTest::newRow("a send failed in between") << false << true << QStringLiteral("version 2") << 0;
}

// The central database stamps a row with its arrival time. A second version made locally before
// the first one arrived still replaces it, unless the central row was changed since; also when
// a send of it failed in between.
void TestTarnRemoteDataSaver::versionMadeBeforeTheLastArrival()
{
    QFETCH(bool, centralEdit);
    QFETCH(bool, failedSend);
    QFETCH(QString, centralText);
    QFETCH(int, marked);
    // The product's own central set-up, with its stamping trigger.
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(m_server, &error,
                               LocalDbTest::CentralTestDatabase::Tables::TransportDriver),
             qPrintable(error));
    m_central->useAsFrameworkCentralDatabase();

    // Both local versions are older than any central arrival stamp.
    const QString id = insertOneLocalRow();
    QVERIFY(!id.isEmpty());
    QSqlQuery query(QSqlDatabase::database(localConnection));
    TestSupport::LogCapture log;
    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    m_saver->startSendDataToRemote(remoteSaverJournal);
    waitForPass(m_saver.get(), &finished, 1);
    QCOMPARE(localMarked(), 0);
    const QString sql =
        QStringLiteral("SELECT action_text FROM skud.check_point_journal WHERE id = '%1'").arg(id);
    QVERIFY(remoteSaverText(m_central->scalar(sql)).startsWith(QLatin1String("O'Brien")));

    if (centralEdit) {
        QVERIFY2(m_central->exec(QStringLiteral("UPDATE skud.check_point_journal SET action_text "
                                                "= 'central' WHERE id = '%1'")
                                     .arg(id),
                                 &error),
                 qPrintable(error));
    }
    const QString later = QDateTime(QDate(2026, 3, 4), QTime(5, 0))
                              .addMSecs(++m_rowSerial)
                              .toString(Qt::ISODateWithMs);
    QVERIFY2(query.exec(QStringLiteral("UPDATE %1 SET action_text = 'version 2', date_time_mod = "
                                       "'%2', is_need_send_to_main = 1 WHERE id = '%3'")
                            .arg(m_localTable, later, id)),
             qPrintable(query.lastError().text()));
    int passes = 1;
    if (failedSend) {
        // The central server goes away under the kept session: the write of version 2 fails.
        QVERIFY2(m_central->setConnectionsAllowed(false, &error), qPrintable(error));
        m_central->terminateOtherSessions();
        m_saver->startSendDataToRemote(remoteSaverJournal);
        waitForPass(m_saver.get(), &finished, ++passes);
        QCOMPARE(localMarked(), 1);
        QVERIFY2(m_central->setConnectionsAllowed(true, &error), qPrintable(error));
    }
    // Every entity, as the manager asks once the central server is back.
    m_saver->startSendDataToRemote(failedSend ? QString() : remoteSaverJournal);
    waitForPass(m_saver.get(), &finished, ++passes);
    QCOMPARE(remoteSaverText(m_central->scalar(sql)), centralText);
    QCOMPARE(localMarked(), marked);
    QCOMPARE(log.contains(QStringLiteral("%1' отклонена центральной БД").arg(id), QtWarningMsg),
             centralEdit);
}

// A board saves a row's next version within the millisecond of the one the saver is sending:
// both carry the same change time. The first one's send must not clear the mark of the next.
void TestTarnRemoteDataSaver::versionSavedInTheSameMillisecondWhileSending()
{
    const QString id = insertOneLocalRow();
    QVERIFY(!id.isEmpty());
    QSqlQuery query(QSqlDatabase::database(localConnection));
    closeGate(0);
    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    m_saver->startSendDataToRemote(remoteSaverJournal);
    waitAtGate();
    QVERIFY2(query.exec(QStringLiteral("UPDATE %1 SET action_text = 'version 2', "
                                       "is_need_send_to_main = 1 WHERE id = '%2'")
                            .arg(m_localTable, id)),
             qPrintable(query.lastError().text()));
    openGate();
    waitForPass(m_saver.get(), &finished, 1);
    const QString sql =
        QStringLiteral("SELECT action_text FROM skud.check_point_journal WHERE id = '%1'").arg(id);
    QVERIFY(remoteSaverText(m_central->scalar(sql)).startsWith(QLatin1String("O'Brien")));
    QCOMPARE(localMarked(), 1);

    m_saver->startSendDataToRemote(remoteSaverJournal);
    waitForPass(m_saver.get(), &finished, 2);
    QCOMPARE(remoteSaverText(m_central->scalar(sql)), QStringLiteral("version 2"));
    QCOMPARE(localMarked(), 0);
}

// Stopped while a central insert hangs: every row is either in the central database or still
// marked, and the next pass completes the rest exactly once.
void TestTarnRemoteDataSaver::stopInTheMiddleOfABatchLosesNothing()
{
    insertLocalRows(1200);
    closeGate();
    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    m_saver->startSendDataToRemote(remoteSaverJournal);
    waitAtGate();
    m_saver->cancel();
    m_saver->requestInterruption();
    openGate();
    waitForPass(m_saver.get(), &finished, 1);

    const int sent = centralRows();
    QVERIFY(sent >= 700 && sent < 1200);
    QCOMPARE(localMarked(), 1200 - sent);

    m_saver->startSendDataToRemote(remoteSaverJournal);
    waitForPass(m_saver.get(), &finished, 2);
    QCOMPARE(localMarked(), 0);
    QCOMPARE(centralRows(), 1200);
}

void TestTarnRemoteDataSaver::entityOutsideTheSavingListIsIgnored()
{
    insertLocalRows(3);
    m_saver->startSendDataToRemote(QStringLiteral("no_such_entity"));
    QVERIFY(!m_saver->isRunning());
    QVERIFY(!m_saver->isNeedSendData());
    QCOMPARE(localMarked(), 3);
}

// Image bytes holding a quote, a backslash and a zero reach the central bytea column as they are.
void TestTarnRemoteDataSaver::byteArrayValuesAreBound()
{
    const QString client = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(
        m_central->exec(QStringLiteral("INSERT INTO skud.client(id) VALUES ('%1')").arg(client)));
    const QByteArray image("\x00'\\\xff", 4);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlQuery query(QSqlDatabase::database(localConnection));
    QVERIFY(query.prepare(QStringLiteral(
        "INSERT INTO skud_photo_real(id, date_vnes_inf, date_time_mod, obj_name, client_id, "
        "image, is_need_send_to_main) VALUES (?, '2026-03-04T05:00:00', '2026-03-04T05:00:00', "
        "'photo', ?, ?, 1)")));
    query.addBindValue(id);
    query.addBindValue(client);
    query.addBindValue(image);
    QVERIFY(query.exec());

    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    m_saver->startSendDataToRemote(QStringLiteral("photo"));
    waitForPass(m_saver.get(), &finished, 1);
    QCOMPARE(
        m_central->scalar(QStringLiteral("SELECT image FROM skud.photo WHERE id = '%1'").arg(id))
            .toByteArray(),
        image);
    QCOMPARE(
        m_central->scalar(QStringLiteral("SELECT source_image IS NULL FROM skud.photo")).toBool(),
        true);
}

// A photo row loaded from the central database holds only a has-image flag locally; sending it
// back after a local change must keep the central image bytes.
void TestTarnRemoteDataSaver::loadedImageFlagKeepsCentralImage()
{
    const QString client = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(
        m_central->exec(QStringLiteral("INSERT INTO skud.client(id) VALUES ('%1')").arg(client)));
    QVERIFY(m_central->exec(
        QStringLiteral("INSERT INTO skud.photo(id, date_time_mod, client_id, image, "
                       "is_photo_active) VALUES ('%1', '2026-01-01', '%2', '\\x0102ff', true)")
            .arg(id, client)));
    QSqlQuery query(QSqlDatabase::database(localConnection));
    QVERIFY(query.exec(
        QStringLiteral(
            "INSERT INTO skud_photo_real(id, date_vnes_inf, date_time_mod, obj_name, client_id, "
            "image, is_photo_active, is_need_send_to_main) VALUES ('%1', '2026-03-04T05:00:00', "
            "'2026-03-04T05:00:00', 'photo', '%2', 1, 0, 1)")
            .arg(id, client)));

    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    m_saver->startSendDataToRemote(QStringLiteral("photo"));
    waitForPass(m_saver.get(), &finished, 1);
    const QString sql = QStringLiteral("SELECT %1 FROM skud.photo WHERE id = '%2'");
    QCOMPARE(m_central->scalar(sql.arg(QStringLiteral("image"), id)).toByteArray(),
             QByteArray::fromHex("0102ff"));
    QCOMPARE(m_central->scalar(sql.arg(QStringLiteral("is_photo_active"), id)).toBool(), false);
}

// The central database refuses connections: the saves that follow (each asks for a send) only
// note the rows; the unreachable database is said once; the manager's request for every entity
// (its listener is back) sends at once.
void TestTarnRemoteDataSaver::unreachableCentralIsNotAskedPerSave()
{
    insertLocalRows(5);
    QVERIFY(m_central->setConnectionsAllowed(false));
    QVERIFY(m_central->terminateOtherSessions() >= 0);
    TestSupport::LogCapture log;
    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    m_saver->startSendDataToRemote(remoteSaverJournal);
    waitForPass(m_saver.get(), &finished, 1);
    QVERIFY(m_saver->isCentralUnreachable());
    for (int i = 0; i < 200; ++i)
        m_saver->startSendDataToRemote(remoteSaverJournal);
    QVERIFY(!m_saver->isRunning());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(localMarked(), 5);
    int told = 0;
    const QList<TestSupport::LogRecord> records = log.records();
    for (const TestSupport::LogRecord &record : records) {
        if (record.text.contains(QStringLiteral("Центральная БД недоступна")))
            ++told;
        QVERIFY2(!record.text.contains(QStringLiteral("unable to open database")),
                 qPrintable(record.text));
    }
    QCOMPARE(told, 1);

    QVERIFY(m_central->setConnectionsAllowed(true));
    m_saver->startSendDataToRemote(QString());
    QTRY_COMPARE_WITH_TIMEOUT(localMarked(), 0, 30000);
    waitForPass(m_saver.get(), &finished, 2);
    QVERIFY(!m_saver->isCentralUnreachable());
    QCOMPARE(centralRows(), 5);
}

// A request for the journal that comes while a sweep of every entity is sending it is served
// before the pass ends: the sweep's later entity (photo) does not drop it.
void TestTarnRemoteDataSaver::requestDuringASweepIsServed()
{
    insertLocalRows(800);
    closeGate();
    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    m_saver->startSendDataToRemote(QString());
    waitAtGate();
    m_saver->startSendDataToRemote(remoteSaverJournal);
    openGate();
    waitForPass(m_saver.get(), &finished, 1);
    QCOMPARE(localMarked(), 0);
    QVERIFY(!m_saver->isNeedSendData());
    QVERIFY(m_saver->entitiesToSend().isEmpty());
}

// The local saver asks for a send while it holds the local write lock. A run started from
// outside (the restart after WAL clearing) that has not begun yet needs that lock for its
// sweep: the request must not wait for it, and the run serves the request.
void TestTarnRemoteDataSaver::requestUnderTheWriteLockAsARunBegins()
{
    insertLocalRows(3);
    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    // The run begins only once the request has been made.
    std::atomic<bool> heldUntilAsked{false};
    connect(
        m_saver.get(), &QThread::started, m_saver.get(),
        [this, &heldUntilAsked] {
            heldUntilAsked = QTest::qWaitFor([this] { return m_saver->isNeedSendData(); }, 30000);
        },
        Qt::DirectConnection);
    m_saver->start();
    const std::unique_ptr<QThread> asker(QThread::create([this] {
        QMutexLocker<QRecursiveMutex> lock(&kr::DataConnection::globalQueryMutex());
        m_saver->startSendDataToRemote(remoteSaverJournal);
    }));
    asker->start();
    QTRY_VERIFY_WITH_TIMEOUT(asker->isFinished(), 30000);
    waitForEveryRowOnce(3);
    QVERIFY(heldUntilAsked);
    QCOMPARE(finished.count(), 1);
}

// Every pass sends on the same central session instead of opening one; a session the server
// has ended is replaced at once in the next pass, which sends without waiting for the retry.
void TestTarnRemoteDataSaver::centralSessionIsKeptAcrossPasses()
{
    m_saver->setRetryInterval(600000);
    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    insertLocalRows(2);
    m_saver->startSendDataToRemote(remoteSaverJournal);
    waitForPass(m_saver.get(), &finished, 1);
    const QString first = saverSessions();
    QVERIFY(!first.isEmpty() && !first.contains(QLatin1Char(',')));
    for (int pass = 2; pass <= 10; ++pass) {
        insertLocalRows(2);
        m_saver->startSendDataToRemote(remoteSaverJournal);
        waitForPass(m_saver.get(), &finished, pass);
        QCOMPARE(localMarked(), 0);
        QCOMPARE(saverSessions(), first);
    }
    QCOMPARE(centralRows(), 20);

    QVERIFY(m_central->exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(first)));
    QTRY_VERIFY_WITH_TIMEOUT(saverSessions().isEmpty(), 30000);
    insertLocalRows(3);
    m_saver->startSendDataToRemote(remoteSaverJournal);
    waitForPass(m_saver.get(), &finished, 11);
    QCOMPARE(localMarked(), 0);
    QCOMPARE(centralRows(), 23);
    const QString second = saverSessions();
    QVERIFY(!second.isEmpty() && second != first);
}

// Rows made one after another, as a site's cards come, each sent by a pass of its own once the
// one before has ended: every pass on the thread of the first while it waits.
void TestTarnRemoteDataSaver::passesOneAfterAnotherReuseTheThread()
{
    m_saver->setWorkerExpiry(WorkerHandover::defaultExpiryMs);
    std::atomic<int> threads{0};
    connect(
        m_saver.get(), &QThread::started, this, [&threads] { ++threads; }, Qt::DirectConnection);
    QSignalSpy finished(m_saver.get(), &TarnRemoteDataSaver::passEnded);
    constexpr int rows = 5;
    for (int i = 0; i < rows; ++i) {
        insertOneLocalRow();
        m_saver->startSendDataToRemote(remoteSaverJournal);
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= i + 1 && localMarked() == 0, passMs);
    }
    QCOMPARE(centralRows(), rows);
    QCOMPARE(threads.load(), 1);
}

TARN_TEST_GUILESS_MAIN(TestTarnRemoteDataSaver)
#include "tst_tarnremotedatasaver.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <localdbsupport/localtestdatabase.h>
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabaseinitializer.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/permissionshandler.h>
#include <krcore/pluginscollection.h>
#include <krcore/settingshandler.h>

#include <QDateTime>
#include <QLoggingCategory>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace {

const QString journal = QStringLiteral("check_point_journal");

QVariantHash journalRow(const QUuid &id, const QVariant &clientId, int confirmed)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("event_date"), QDateTime::currentDateTime()},
            {QStringLiteral("client_id"), clientId},
            {QStringLiteral("is_confirmed"), confirmed},
            {QStringLiteral("direction_id"), 1}};
}

QVariantHash userRow(const QString &login)
{
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), QUuid::createUuid()},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now},
            {QStringLiteral("next_change_password"), now},
            {QStringLiteral("obj_name"), QStringLiteral("users")},
            {QStringLiteral("surname"), QStringLiteral("Guard")},
            {QStringLiteral("name"), QStringLiteral("Night")},
            {QStringLiteral("description"), QString()},
            {QStringLiteral("birthday"), QDate(1990, 1, 2)},
            {QStringLiteral("login"), login},
            {QStringLiteral("password"), QStringLiteral("central digest")}};
}

} // namespace

class TestTarnLocalDataSaver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void ownConfirmedJournalRowMakesAVisit();
    void centralSignalsAreLimited_data();
    void centralSignalsAreLimited();
    void usersRowsNeverCarryAUsablePassword();
    void everyReturnedOwnRowIsProtected();
    void deletionSignalsRemovedRows();
    void failedQueuedSaveIsRetried();
    void noQueuedRowIsLost();
    void rowsOneAfterAnotherReuseTheThread_data();
    void rowsOneAfterAnotherReuseTheThread();
    void rowAsTheRunEndsIsStoredInOrder();
    void appendedVisitsEndAsTheWholeOrder_data();
    void appendedVisitsEndAsTheWholeOrder();
    void failedDerivedRowsFailTheSave();

private:
    QVariant value(const QString &sql);
    // The visit table written from histories (minutes before a fixed time, one list per
    // client) by the central saver, then one own visit per client at its minute, saved with
    // the whole order (*whole) and, on the same table as it was before, as appended
    // (*narrow); its ordering columns, row by row. False with *whole the error.
    // The histories and appended minutes are taken in turn until there are clients of them;
    // the damage statements (%1: the visit table) run on the ordered central rows.
    bool visitsAfterAppending(const QList<QList<int>> &histories, const QList<int> &appended,
                              int pruned, int clients, const QStringList &damage,
                              QStringList *whole, QStringList *narrow);

    QTemporaryDir m_config;
    QString m_local;
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    std::unique_ptr<TarnLocalDataSaver> m_saver;
};

void TestTarnLocalDataSaver::initTestCase()
{
    QVERIFY(m_config.isValid());
    // One line per saved row would drown the output of the bulk test.
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.info=false\n"
                                                    "tarn.localdatabase.*.debug=false"));
    m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
    QVERIFY(!m_local.isEmpty());
}

void TestTarnLocalDataSaver::init()
{
    m_saver = std::make_unique<TarnLocalDataSaver>();
    m_saver->setExchangeInfo(m_plan);
    auto settings = std::make_shared<TarnLocalDatabaseManagerSettings>();
    settings->setPhotoCashPath(m_config.filePath(QStringLiteral("photo")));
    m_saver->setServiceSettings(settings);
    m_saver->setServiceId(QUuid::createUuid());
}

void TestTarnLocalDataSaver::cleanup()
{
    m_saver->cancel();
    m_saver->wait();
    m_saver.reset();
}

void TestTarnLocalDataSaver::cleanupTestCase()
{
    QSqlDatabase::removeDatabase(m_local);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
}

QVariant TestTarnLocalDataSaver::value(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(m_local));
    return query.exec(sql) && query.next() ? query.value(0) : QVariant();
}

bool TestTarnLocalDataSaver::visitsAfterAppending(const QList<QList<int>> &histories,
                                                  const QList<int> &appended, int pruned,
                                                  int clients, const QStringList &damage,
                                                  QStringList *whole, QStringList *narrow)
{
    const QString table = QStringLiteral("skud_client_visit_history_real");
    const QDateTime base(QDate(2026, 12, 1), QTime(12, 0));
    QSqlQuery query(QSqlDatabase::database(m_local));
    const auto failed = [whole](const QString &error) {
        *whole = {error};
        return false;
    };
    if (!query.exec(QStringLiteral("DELETE FROM ") + table))
        return failed(query.lastError().text());
    // The own visits have keys of their own in each save (the saver keeps what it saved), the
    // same in their last twelve digits: the two tables are compared row by row by those. Their
    // first digits are spread as random keys are: keys alike there fill one bucket of a hash of
    // keys.
    const auto key = [](int client, int visit, bool asAppended) {
        const quint32 number = quint32(client * 1000 + visit);
        return QUuid(QStringLiteral("{%1-0000-4000-800%2-%3}")
                         .arg(number * 2654435761U, 8, 16, QLatin1Char('0'))
                         .arg(asAppended ? 1 : 0)
                         .arg(QString::number(number), 12, QLatin1Char('0')));
    };
    QList<QVariantHash> central;
    QList<QVariantHash> own[2];
    for (int client = 0; client < clients; ++client) {
        const QUuid clientId = key(client, 999, false);
        const QList<int> &history = histories.at(client % histories.size());
        for (int visit = 0; visit < history.size(); ++visit) {
            const QDateTime at = base.addSecs(-60 * history.at(visit));
            central.append({{QStringLiteral("id"), key(client, visit, false)},
                            {QStringLiteral("obj_name"), QStringLiteral("client_visit_history")},
                            {QStringLiteral("date_vnes_inf"), at},
                            {QStringLiteral("date_time_mod"), at},
                            {QStringLiteral("client_id"), clientId},
                            {QStringLiteral("visit_event_date"), at}});
        }
        // As an evacuation makes it: after the row that was the client's last.
        for (const bool asAppended : {false, true}) {
            own[asAppended].append(
                {{QStringLiteral("id"), key(client, 998, asAppended)},
                 {QStringLiteral("client_id"), clientId},
                 {QStringLiteral("visit_event_date"),
                  base.addSecs(-60 * appended.at(client % appended.size()))},
                 {QStringLiteral("is_first_row"), false},
                 {QStringLiteral("is_last_row"), true},
                 {QStringLiteral("row_number"), history.size() + 1},
                 {TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName(), true}});
        }
    }
    if (!central.isEmpty() && !m_saver->saveCentralEntityDataList(
                                  QStringLiteral("client_visit_history"), central, m_local))
        return failed(QStringLiteral("central visits not saved"));
    // The oldest visits gone, as the nightly removal of old rows leaves a history.
    if (pruned > 0 &&
        !query.exec(QStringLiteral("DELETE FROM %1 WHERE id IN (SELECT id FROM %1 ORDER BY "
                                   "visit_event_date, id LIMIT %2)")
                        .arg(table)
                        .arg(pruned)))
        return failed(query.lastError().text());
    for (const QString &statement : damage) {
        if (!query.exec(statement.arg(table)))
            return failed(query.lastError().text());
    }
    // Both saves start from this table: the central histories are written once.
    if (!query.exec(QStringLiteral("DROP TABLE IF EXISTS temp.visits_before")) ||
        !query.exec(QStringLiteral("CREATE TEMP TABLE visits_before AS SELECT * FROM ") + table))
        return failed(query.lastError().text());
    for (const bool asAppended : {false, true}) {
        if (asAppended &&
            (!query.exec(QStringLiteral("DELETE FROM ") + table) ||
             !query.exec(
                 QStringLiteral("INSERT INTO %1 SELECT * FROM temp.visits_before").arg(table))))
            return failed(query.lastError().text());
        const int failedRows =
            asAppended ? m_saver->saveAppendedVisits(own[asAppended], m_local)
                       : m_saver->saveOwnEntityDataList(QStringLiteral("client_visit_history"),
                                                        own[asAppended], m_local);
        if (failedRows != 0)
            return failed(QStringLiteral("own visits not saved"));
        if (!query.exec(
                QStringLiteral("SELECT id, client_id, visit_event_date, is_first_row, "
                               "is_last_row, row_number, visit_event_date_end, %1 FROM "
                               "%2 ORDER BY id")
                    .arg(TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName(), table)))
            return failed(query.lastError().text());
        QStringList &rows = asAppended ? *narrow : *whole;
        rows.clear();
        while (query.next()) {
            QStringList cells;
            for (int column = 0; column < 8; ++column) {
                const QString text =
                    query.isNull(column) ? QStringLiteral("NULL") : query.value(column).toString();
                cells.append(column <= 1 ? text.right(12) : text);
            }
            rows.append(cells.join(QLatin1Char('|')));
        }
    }
    return true;
}

void TestTarnLocalDataSaver::appendedVisitsEndAsTheWholeOrder_data()
{
    QTest::addColumn<QList<QList<int>>>("histories");
    QTest::addColumn<QList<int>>("appended");
    QTest::addColumn<int>("pruned");
    QTest::addColumn<int>("clients");
    QTest::addColumn<QStringList>("damage");
    QList<int> many;
    for (int visit = 0; visit < 50; ++visit)
        many.append(60 * (50 - visit));
    const QStringList none;
    QTest::newRow("no visit") << QList<QList<int>>{{}} << QList<int>{0} << 0 << 1 << none;
    QTest::newRow("one visit") << QList<QList<int>>{{30}} << QList<int>{0} << 0 << 1 << none;
    QTest::newRow("fifty visits") << QList<QList<int>>{many} << QList<int>{0} << 0 << 1 << none;
    QTest::newRow("last visits at one time")
        << QList<QList<int>>{{90, 30, 30}} << QList<int>{0} << 0 << 1 << none;
    QTest::newRow("first visits at one time")
        << QList<QList<int>>{{90, 90, 30}} << QList<int>{0} << 0 << 1 << none;
    // Not after the last visit: the whole order of that client.
    QTest::newRow("at the last visit's time")
        << QList<QList<int>>{{90, 30}} << QList<int>{30} << 0 << 1 << none;
    QTest::newRow("before the last visit")
        << QList<QList<int>>{{90, 30}} << QList<int>{60} << 0 << 1 << none;
    QTest::newRow("before every visit")
        << QList<QList<int>>{{90, 30}} << QList<int>{120} << 0 << 1 << none;
    QTest::newRow("several clients")
        << QList<QList<int>>{{}, {30}, many, {90, 30, 30}, {90, 30}, {90, 30}}
        << QList<int>{0, 0, 0, 0, 30, 60} << 0 << 6 << none;
    // Its order starts past 1 until the whole order is written again.
    QTest::newRow("oldest visits removed")
        << QList<QList<int>>{{150, 120, 90, 30}} << QList<int>{0} << 2 << 1 << none;
    // Histories the whole order repairs: an older visit still marked last, a visit in the
    // middle without its end (as a failed ordering left them).
    const QString twoLast = QStringLiteral("UPDATE %1 SET is_last_row = true WHERE row_number = 2");
    const QString openMiddle =
        QStringLiteral("UPDATE %1 SET visit_event_date_end = NULL WHERE row_number = 3");
    QTest::newRow("two visits marked last")
        << QList<QList<int>>{{120, 90, 60, 30}} << QList<int>{0} << 0 << 1 << QStringList{twoLast};
    QTest::newRow("a middle visit left open") << QList<QList<int>>{{120, 90, 60, 30}}
                                              << QList<int>{0} << 0 << 1 << QStringList{openMiddle};
    // Damage that leaves the numbers 1 to n, one visit marked last and every end between its
    // visit and the last one: the whole order still repairs it.
    QTest::newRow("numbers out of time order")
        << QList<QList<int>>{{120, 90, 60, 30}} << QList<int>{0} << 0 << 1
        << QStringList{QStringLiteral("UPDATE %1 SET row_number = 5 - row_number WHERE "
                                      "row_number IN (2, 3)")};
    QTest::newRow("a visit ending past its next")
        << QList<QList<int>>{{120, 90, 60, 30}} << QList<int>{0} << 0 << 1
        << QStringList{QStringLiteral("UPDATE %1 SET visit_event_date_end = (SELECT "
                                      "max(visit_event_date) FROM %1) WHERE row_number = 1")};
    // Every kind of history among many clients at once: the clients of one save are not
    // bounded by the engine's limit on a function's arguments (127).
    const QList<QList<int>> kinds{{},           {30},        {90, 30}, {120, 90, 60, 30},
                                  {90, 30, 30}, {90, 60, 30}};
    const QList<int> at{0, 0, 0, 0, 0, 60};
    // Only the clients of the fourth kind are damaged, one of each two ways.
    const QStringList damaged{
        twoLast + QStringLiteral(" AND client_id IN (SELECT client_id FROM %1 WHERE row_number "
                                 "= 4 AND visit_event_date_end IS NULL LIMIT -1 OFFSET 1)"),
        openMiddle + QStringLiteral(" AND client_id IN (SELECT client_id FROM %1 WHERE "
                                    "row_number = 4 LIMIT 1)")};
    for (int clients : {1, 127, 128})
        QTest::addRow("%d clients", clients) << kinds << at << 0 << clients << none;
    // Most histories of every kind but one stay in order.
    for (int clients : {1, 127, 128, 10000})
        QTest::addRow("%d clients, damaged", clients) << kinds << at << 0 << clients << damaged;
}

// Evacuation writes a visit for every client inside; the whole order of their histories
// grew with each visit a client ever made.
void TestTarnLocalDataSaver::appendedVisitsEndAsTheWholeOrder()
{
    QFETCH(QList<QList<int>>, histories);
    QFETCH(QList<int>, appended);
    QFETCH(int, pruned);
    QFETCH(int, clients);
    QFETCH(QStringList, damage);
    QStringList whole;
    QStringList narrow;
    QVERIFY2(visitsAfterAppending(histories, appended, pruned, clients, damage, &whole, &narrow),
             qPrintable(whole.join(QLatin1Char('\n'))));
    QCOMPARE(narrow, whole);
    int rows = -pruned;
    for (int client = 0; client < clients; ++client)
        rows += int(histories.at(client % histories.size()).size()) + 1;
    QCOMPARE(whole.size(), rows);
    // Each client ends with one visit marked last.
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM skud_client_visit_history_real WHERE "
                                  "is_last_row")),
             QVariant(clients));
}

// A save whose visit order could not be written must not pass for done: an evacuation that
// answered with its counts left every client inside.
void TestTarnLocalDataSaver::failedDerivedRowsFailTheSave()
{
    QSqlQuery query(QSqlDatabase::database(m_local));
    QVERIFY2(query.exec(QStringLiteral("DELETE FROM skud_client_visit_history_real")),
             qPrintable(query.lastError().text()));
    // The visit order can no longer be written; new rows still can, and so can the row's own
    // columns (a trigger on every update would refuse the appended rows' own save as well).
    QVERIFY2(query.exec(QStringLiteral("CREATE TEMP TRIGGER refuse_visit_order BEFORE UPDATE OF "
                                       "is_last_row ON skud_client_visit_history_real BEGIN SELECT "
                                       "RAISE(ABORT, 'visit order refused'); END")),
             qPrintable(query.lastError().text()));
    const auto dropTrigger = qScopeGuard([this] {
        QSqlQuery drop(QSqlDatabase::database(m_local));
        drop.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse_visit_order"));
    });
    const QDateTime now = QDateTime::currentDateTime();
    QList<QVariantHash> exits;
    for (int client = 0; client < 3; ++client) {
        exits.append({{QStringLiteral("id"), QUuid::createUuid()},
                      {QStringLiteral("client_id"), QUuid::createUuid()},
                      {QStringLiteral("visit_event_date"), now},
                      {QStringLiteral("is_first_row"), false},
                      {QStringLiteral("is_last_row"), true},
                      {QStringLiteral("row_number"), 1}});
    }
    QCOMPARE(m_saver->saveAppendedVisits(exits, m_local), 3);
    QVERIFY(!m_saver->saveNewOwnEntityData(
        journal, journalRow(QUuid::createUuid(), QUuid::createUuid(), 1), m_local));
    QString error;
    TarnLocalDataSaver::lastSaveRefusedRow(&error);
    QVERIFY2(error.contains(QLatin1String("visit order refused")), qPrintable(error));
    // Neither the rows nor what they derive stay.
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM skud_client_visit_history_real")).toInt(),
             0);
}

void TestTarnLocalDataSaver::ownConfirmedJournalRowMakesAVisit()
{
    QSignalSpy changed(m_saver.get(), &TarnLocalDataSaver::dataChanged);
    const QUuid id = QUuid::createUuid();
    const QUuid client = QUuid::createUuid();
    QVERIFY(m_saver->saveNewOwnEntityData(journal, journalRow(id, client, 1), m_local));

    const QString where = QStringLiteral(" WHERE id = '%1'").arg(id.toString(QUuid::WithoutBraces));
    QCOMPARE(
        value(QStringLiteral("SELECT is_need_send_to_main FROM skud_check_point_journal_real") +
              where)
            .toInt(),
        1);
    QCOMPARE(
        value(QStringLiteral("SELECT remote_is_not_update FROM skud_check_point_journal_real") +
              where)
            .toInt(),
        1);
    QCOMPARE(value(QStringLiteral("SELECT row_number FROM skud_client_visit_history_real") + where)
                 .toInt(),
             1);
    QStringList names;
    for (const QList<QVariant> &signal : std::as_const(changed))
        names.append(signal.at(0).toString());
    QCOMPARE(names, QStringList({QStringLiteral("check_point_journal_changed"),
                                 QStringLiteral("client_visit_history_changed")}));

    // An unconfirmed record gets no visit.
    const QUuid other = QUuid::createUuid();
    QVERIFY(m_saver->saveNewOwnEntityData(journal, journalRow(other, client, 0), m_local));
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM skud_client_visit_history_real WHERE "
                                  "id = '%1'")
                       .arg(other.toString(QUuid::WithoutBraces)))
                 .toInt(),
             0);
}

void TestTarnLocalDataSaver::centralSignalsAreLimited_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("signals");
    QTest::newRow("50 rows, one signal each") << 50 << 50;
    QTest::newRow("51 rows, one signal") << 51 << 1;
}

void TestTarnLocalDataSaver::centralSignalsAreLimited()
{
    QFETCH(int, rows);
    QFETCH(int, signals);
    QList<QVariantHash> list;
    for (int i = 0; i < rows; ++i) {
        list.append({{QStringLiteral("id"), QUuid::createUuid()},
                     {QStringLiteral("surname"), QStringLiteral("O'Brien %1").arg(i)}});
    }
    QSignalSpy changed(m_saver.get(), &TarnLocalDataSaver::dataChanged);
    QSignalSpy own(m_saver.get(), &TarnLocalDataSaver::newOwnDataSaved);
    QVERIFY(m_saver->saveCentralEntityDataList(QStringLiteral("client"), list, m_local));
    QCOMPARE(changed.count(), signals);
    QCOMPARE(changed.first().at(0).toString(), QStringLiteral("client_changed"));
    QCOMPARE(changed.first().at(1).toHash().isEmpty(), signals == 1);
    QCOMPARE(own.count(), 0);
    QCOMPARE(value(QStringLiteral("SELECT surname FROM skud_client_real WHERE id = '%1'")
                       .arg(list.first()
                                .value(QStringLiteral("id"))
                                .toUuid()
                                .toString(QUuid::WithoutBraces)))
                 .toString(),
             QStringLiteral("O'Brien 0"));
}

void TestTarnLocalDataSaver::usersRowsNeverCarryAUsablePassword()
{
    const QString login = QStringLiteral("guard");
    const QVariantHash row = userRow(login);
    QVERIFY(m_saver->saveCentralEntityDataList(QStringLiteral("users"), {row}, m_local));
    const QString stored =
        value(
            QStringLiteral(
                "SELECT password FROM access_permissions_system_users_real WHERE login = 'guard'"))
            .toString();
    QCOMPARE(stored.size(), 128);
    QVERIFY(stored != kr::PermissionsHandler::createPasswordHash(login));
    QVERIFY(stored != QStringLiteral("central digest"));

    // The default local account still opens with its configured password.
    const QVariantHash admin =
        userRow(TarnLocalDatabaseManagerSettings::defaultLocalSessionUserName());
    QVERIFY(m_saver->saveCentralEntityDataList(QStringLiteral("users"), {admin}, m_local));
    kr::DataConnection connection = kr::DataConnection::defaultConnection();
    QVERIFY(connection.registerSession(
        TarnLocalDatabaseManagerSettings::defaultLocalSessionUserName(),
        TarnLocalDatabaseManagerSettings::defaultLocalSessionPassword()));
}

void TestTarnLocalDataSaver::everyReturnedOwnRowIsProtected()
{
    QList<QVariantHash> rows;
    for (int i = 0; i < 60; ++i)
        rows.append(journalRow(QUuid::createUuid(), QVariant(), 0));
    QVERIFY(m_saver->saveEntityDataList(journal, rows, false, m_local));

    // The last row came back after the signal limit and is still kept from central updates.
    QVariantHash central = rows.last();
    central.insert(QStringLiteral("is_confirmed"), 1);
    QVERIFY(m_saver->saveCentralEntityDataList(journal, {central}, m_local));
    QCOMPARE(
        value(QStringLiteral("SELECT is_confirmed FROM skud_check_point_journal_real WHERE "
                             "id = '%1'")
                  .arg(central.value(QStringLiteral("id")).toUuid().toString(QUuid::WithoutBraces)))
            .toInt(),
        0);
}

void TestTarnLocalDataSaver::deletionSignalsRemovedRows()
{
    const QUuid id = QUuid::createUuid();
    const QVariantHash row{{QStringLiteral("id"), id},
                           {QStringLiteral("surname"), QStringLiteral("Gone")}};
    QVERIFY(m_saver->saveCentralEntityDataList(QStringLiteral("client"), {row}, m_local));
    QSignalSpy changed(m_saver.get(), &TarnLocalDataSaver::dataChanged);
    QVERIFY(m_saver->removeCentralEntityDataList(QStringLiteral("client"),
                                                 {id, QUuid::createUuid()}, m_local));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toString(), QStringLiteral("client_removed"));
    QCOMPARE(changed.first().at(1).toHash().value(QStringLiteral("id")).toUuid(), id);
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM skud_client_real WHERE id = '%1'")
                       .arg(id.toString(QUuid::WithoutBraces)))
                 .toInt(),
             0);
}

void TestTarnLocalDataSaver::failedQueuedSaveIsRetried()
{
    m_saver->setRetryDelays(10, 50);
    QSqlDatabase blocker = KoDbConnect::newLocalConnection();
    const QString blockerName = blocker.connectionName();
    QSqlQuery lock(blocker);
    QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
    const QUuid id = QUuid::createUuid();
    {
        TestSupport::LogCapture log;
        m_saver->addNewOwnSaveData(journal, journalRow(id, QVariant(), 1));
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("не сохранена, повтор через"), QtWarningMsg), 30000);
    }
    QVERIFY(lock.exec(QStringLiteral("COMMIT")));
    lock = QSqlQuery();
    blocker = QSqlDatabase();
    QSqlDatabase::removeDatabase(blockerName);
    QTRY_COMPARE_WITH_TIMEOUT(m_saver->queuedCount(), 0, 30000);
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM skud_check_point_journal_real WHERE id = "
                                  "'%1'")
                       .arg(id.toString(QUuid::WithoutBraces)))
                 .toInt(),
             1);
}

void TestTarnLocalDataSaver::noQueuedRowIsLost()
{
    const int perThread = 2500;
    const QString countSql = QStringLiteral("SELECT count(*) FROM skud_check_point_journal_real");
    const int before = value(countSql).toInt();
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([this, perThread] {
            for (int i = 0; i < perThread; ++i) {
                m_saver->addNewOwnSaveData(journal, journalRow(QUuid::createUuid(), QVariant(), 0));
            }
        }));
        threads.back()->start();
    }
    for (const auto &thread : threads)
        QVERIFY(thread->wait(QDeadlineTimer(120000)));
    QTRY_COMPARE_WITH_TIMEOUT(m_saver->queuedCount(), 0, 300000);
    QVERIFY(m_saver->drainQueue(std::chrono::seconds(60)));
    QVERIFY(m_saver->isFinished());
    QCOMPARE(value(countSql).toInt(), before + 4 * perThread);
}

void TestTarnLocalDataSaver::rowsOneAfterAnotherReuseTheThread_data()
{
    QTest::addColumn<int>("expiryMs");
    QTest::addColumn<bool>("oneThread");
    QTest::addRow("kept thread") << WorkerHandover::defaultExpiryMs << true;
    // Each run's thread ends at once: a new one for each row, as a thread that just expired.
    QTest::addRow("no wait") << 0 << false;
}

// A row comes after the run before it has ended, as a site's cards come: each is stored, on
// the thread of the first run while it waits.
void TestTarnLocalDataSaver::rowsOneAfterAnotherReuseTheThread()
{
    QFETCH(int, expiryMs);
    QFETCH(bool, oneThread);
    m_saver->setWorkerExpiry(expiryMs);
    std::atomic<int> threads{0};
    std::atomic<int> runs{0};
    connect(
        m_saver.get(), &QThread::started, this, [&threads] { ++threads; }, Qt::DirectConnection);
    connect(
        m_saver.get(), &TarnLocalDataSaver::runEnded, this, [&runs] { ++runs; },
        Qt::DirectConnection);
    const QString countSql = QStringLiteral("SELECT count(*) FROM skud_check_point_journal_real");
    const int before = value(countSql).toInt();
    constexpr int rows = 20;
    for (int i = 0; i < rows; ++i) {
        m_saver->addNewOwnSaveData(journal, journalRow(QUuid::createUuid(), QVariant(), 0));
        QTRY_COMPARE_WITH_TIMEOUT(runs.load(), i + 1, 30000);
        if (!oneThread)
            QTRY_VERIFY_WITH_TIMEOUT(m_saver->isFinished(), 30000);
    }
    QCOMPARE(value(countSql).toInt(), before + rows);
    QCOMPARE(threads.load(), oneThread ? 1 : rows);
}

// The next row queued at the moment a run has given the queue up (here by the worker's thread
// itself, as it tells that its run ended): stored by the next run, none lost, in order.
void TestTarnLocalDataSaver::rowAsTheRunEndsIsStoredInOrder()
{
    constexpr int rows = 30;
    QList<QUuid> ids;
    for (int i = 0; i < rows; ++i)
        ids.append(QUuid::createUuid());
    std::atomic<int> threads{0};
    std::atomic<int> next{1};
    connect(
        m_saver.get(), &QThread::started, this, [&threads] { ++threads; }, Qt::DirectConnection);
    connect(
        m_saver.get(), &TarnLocalDataSaver::runEnded, this,
        [&] {
            const int i = next++;
            if (i < rows)
                m_saver->addNewOwnSaveData(journal, journalRow(ids.at(i), QVariant(), 0));
        },
        Qt::DirectConnection);
    QMutex savedMutex;
    QList<QUuid> saved;
    connect(
        m_saver.get(), &TarnLocalDataSaver::newOwnDataSaved, this,
        [&](const QString &name, const QVariantHash &row) {
            if (name != journal + QStringLiteral("_changed"))
                return;
            QMutexLocker locker(&savedMutex);
            saved.append(row.value(QStringLiteral("id")).toUuid());
        },
        Qt::DirectConnection);
    const auto savedCount = [&] {
        QMutexLocker locker(&savedMutex);
        return saved.size();
    };
    m_saver->addNewOwnSaveData(journal, journalRow(ids.constFirst(), QVariant(), 0));
    QTRY_COMPARE_WITH_TIMEOUT(savedCount(), rows, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(next.load() > rows, 30000);
    QCOMPARE(m_saver->queuedCount(), 0);
    QMutexLocker locker(&savedMutex);
    QCOMPARE(saved, ids);
    QCOMPARE(threads.load(), 1);
}

TARN_TEST_GUILESS_MAIN(TestTarnLocalDataSaver)
#include "tst_tarnlocaldatasaver.moc"

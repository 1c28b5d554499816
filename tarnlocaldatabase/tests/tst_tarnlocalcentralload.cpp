// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Central rows written by the loader's bulk road (portions in shared transactions, bound
// values, after-save statements once per load) against the saver's per-batch road.
#include <localdbsupport/centraltestdatabase.h>
#include <localdbsupport/localtestdatabase.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/localwritelock.h>
#include <tarnlocaldatabase/tarnlocalcentralload.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>
#include <tarnlocaldatabase/tarnremotedataloader.h>

#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>

#include <support/testclasses.h>

#include <QJsonObject>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <memory>

namespace {

const QString centralLoadJournal = QStringLiteral("check_point_journal");
const QDateTime neverLoaded(QDate(1900, 1, 1), QTime(0, 0));

// Journal rows of the building for clients 1..6 of tst_clients, spread over the last days
// in an order unrelated to their ids: confirmed or not, some without a client, two rows of
// a client at the same moment. %1 = building, %2 = first row number, %3 = row count,
// %4 = hours back of the newest row.
const char JOURNAL_SQL[] = R"(
INSERT INTO skud.check_point_journal(id, event_date, event_date_only, event_time_only,
    direction_id, building_id, enter_building_id, client_id, check_point_event_type_id,
    is_confirmed, action_text)
SELECT gen_random_uuid(), e, e::date, e::time, 1 + g % 2, '%1', '%1',
    CASE WHEN g % 9 = 0 THEN NULL ELSE (SELECT c.id FROM tst_clients c WHERE c.n = 1 + g % 6) END,
    1, g % 5 <> 0, 'row ' || g
FROM generate_series(%2, %2 + %3 - 1) g,
     LATERAL (SELECT date_trunc('second', now()) - make_interval(hours => %4)
                 - make_interval(mins => (g * 37) % 4000 - (g % 7) * (g % 3)) AS e) t;
)";

// The building's zone, the event type and six clients. %1 = building.
const char CLIENTS_SQL[] = R"(
INSERT INTO skud.zones(id, name, has_children, sort) VALUES ('%1', 'Корпус', false, 1);
INSERT INTO skud.check_point_journal_event_type(id, name, code, sort) VALUES (1, 'Проход', 'E1', 1);
CREATE TABLE tst_clients(n int, id uuid);
INSERT INTO tst_clients SELECT g, gen_random_uuid() FROM generate_series(1, 6) g;
INSERT INTO skud.client(id, surname) SELECT id, 'Клиент ' || n FROM tst_clients;
)";

// A journal row made by the service itself, as the check point saves it.
QVariantHash ownJournalRow(const QUuid &id, const QString &building)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("event_date"), QDateTime::currentDateTime()},
            {QStringLiteral("building_id"), building},
            {QStringLiteral("check_point_event_type_id"), 1},
            {QStringLiteral("is_confirmed"), 0},
            {QStringLiteral("direction_id"), 1}};
}

} // namespace

class TestTarnLocalCentralLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void visitRowsMatchThePerBatchRoad_data();
    void visitRowsMatchThePerBatchRoad();
    void boundPortionsStoreWhatLiteralBatchesStore();
    void loadsFromCentralBuiltByTheDriver();
    void ownRowGoesBetweenTheSlicesOfALoad();

private:
    void centralExec(const QString &sql);
    void clearLocal();
    void setPortion(int rows);
    // The loader's first-load select, run by the test and saved batch by batch through the
    // saver's own entry point, as the loader did before it shared transactions.
    void loadPerBatch(const QString &entity, int portion, const QSet<QString> &onlyIds = {});
    // The rows of the loader's first-load select.
    QList<QVariantHash> centralRows(const QString &entity);
    QSet<QString> centralIds(const QString &entity);
    QStringList snapshot(const QString &table, const QStringList &columns = {});

    QTemporaryDir m_config;
    TestSupport::PostgresAddress m_server;
    QString m_local;
    QString m_centralConnection;
    QUuid m_building;
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
    std::shared_ptr<TarnLocalDatabaseManagerSettings> m_settings;
    std::shared_ptr<TarnLocalDataSaver> m_saver;
    std::unique_ptr<TarnRemoteDataLoader> m_loader;
};

void TestTarnLocalCentralLoad::initTestCase()
{
    TARN_REQUIRE_POSTGRES(m_server);
    QVERIFY(m_config.isValid());
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false\n"
                                                    "tarn.localdatabase.*.info=false"));
    m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
    QVERIFY(!m_local.isEmpty());
}

void TestTarnLocalCentralLoad::init()
{
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(m_server, &error), qPrintable(error));
    m_central->useAsFrameworkCentralDatabase();
    clearLocal();
    m_building = QUuid::createUuid();
    m_settings = std::make_shared<TarnLocalDatabaseManagerSettings>();
    m_settings->setBuildingIdList({m_building});
    m_saver = std::make_shared<TarnLocalDataSaver>();
    m_saver->setExchangeInfo(m_plan);
    m_saver->setServiceSettings(m_settings);
    m_loader = std::make_unique<TarnRemoteDataLoader>();
    m_loader->setExchangeInfo(m_plan);
    m_loader->setServiceSettings(m_settings);
    m_loader->setDataSaver(m_saver);
    m_centralConnection = SqlTaskThread::newPSQLConnection().connectionName();
    centralExec(QString::fromUtf8(CLIENTS_SQL).arg(m_building.toString(QUuid::WithoutBraces)));
}

void TestTarnLocalCentralLoad::cleanup()
{
    QSqlDatabase::removeDatabase(m_centralConnection);
    m_loader.reset();
    m_saver.reset();
    m_central.reset();
}

void TestTarnLocalCentralLoad::cleanupTestCase()
{
    QSqlDatabase::removeDatabase(m_local);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
}

void TestTarnLocalCentralLoad::centralExec(const QString &sql)
{
    QString error;
    QVERIFY2(m_central->exec(sql, &error), qPrintable(error));
}

void TestTarnLocalCentralLoad::clearLocal()
{
    QSqlQuery query(QSqlDatabase::database(m_local));
    const QList<LoadingEntityInfo> entities = m_plan->loadingEntityList();
    for (const LoadingEntityInfo &info : entities)
        QVERIFY(query.exec(QStringLiteral("DELETE FROM %1").arg(info.localTableName())));
    QVERIFY(query.exec(QStringLiteral("DELETE FROM config_load_entity_data_info_real")));
    if (m_loader)
        m_loader->clearLastEntityLoadedTimeHash();
}

void TestTarnLocalCentralLoad::setPortion(int rows)
{
    m_settings->setLocalDatabaseSettingsJson(
        QJsonObject{{QStringLiteral("max_insert_in_pocket"), rows}});
}

void TestTarnLocalCentralLoad::loadPerBatch(const QString &entity, int portion,
                                            const QSet<QString> &onlyIds)
{
    QList<QVariantHash> rows;
    const auto flush = [&] {
        if (!rows.isEmpty())
            QVERIFY(m_saver->saveCentralEntityDataList(entity, rows, m_local));
        rows.clear();
    };
    const QList<QVariantHash> all = centralRows(entity);
    for (const QVariantHash &row : all) {
        if (!onlyIds.isEmpty() && !onlyIds.contains(row.value(QStringLiteral("id")).toString()))
            continue;
        rows.append(row);
        if (rows.size() == portion)
            flush();
    }
    flush();
}

QList<QVariantHash> TestTarnLocalCentralLoad::centralRows(const QString &entity)
{
    const LoadingEntityInfo info = m_plan->loadingEntityInfo(entity);
    QSqlQuery query(QSqlDatabase::database(m_centralConnection));
    QList<QVariantHash> rows;
    if (!query.exec(m_loader->replacePgQueryVariable(info.pgQueryReloadShablon(), neverLoaded))) {
        qWarning() << query.lastError().text();
        return rows;
    }
    const int fieldCount = int(info.fieldNameList().size());
    while (query.next()) {
        const QSqlRecord record = query.record();
        QVariantHash row;
        for (int i = 0; i < qMin(fieldCount, int(record.count())); ++i)
            row.insert(record.fieldName(i), record.value(i));
        rows.append(row);
    }
    return rows;
}

QSet<QString> TestTarnLocalCentralLoad::centralIds(const QString &entity)
{
    QSet<QString> ids;
    const QList<QVariantHash> rows = centralRows(entity);
    for (const QVariantHash &row : rows)
        ids.insert(row.value(QStringLiteral("id")).toString());
    return ids;
}

// Every row of the table, each column as its SQLite type and quoted value.
QStringList TestTarnLocalCentralLoad::snapshot(const QString &table, const QStringList &columns)
{
    QSqlQuery query(QSqlDatabase::database(m_local));
    QStringList names = columns;
    if (names.isEmpty()) {
        if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            return {};
        while (query.next())
            names.append(query.value(1).toString());
    }
    QStringList parts;
    for (const QString &name : std::as_const(names))
        parts.append(QStringLiteral("typeof(%1) || ':' || quote(%1)").arg(name));
    QStringList rows;
    if (!query.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY id")
                        .arg(parts.join(QStringLiteral(" || ' ' || ")), table)))
        return {query.lastError().text()};
    while (query.next())
        rows.append(query.value(0).toString());
    return rows;
}

void TestTarnLocalCentralLoad::visitRowsMatchThePerBatchRoad_data()
{
    QTest::addColumn<int>("portion");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("keysPerStatement");
    const int keys = TarnLocalCentralLoad::keysPerStatement();
    QTest::newRow("small portions, literal statements") << 7 << 150 << keys;
    QTest::newRow("large portions, bound values") << 60 << 150 << keys;
    // More journal rows than one after-save statement takes keys: five chunks, the last short.
    QTest::newRow("keys in chunks") << 100 << 600 << 128;
}

// The visit rows derived once per load are those the per-batch statements derived, with the
// same order numbers, first and last marks, end dates and marks, also after a second load
// that brings earlier and later visits of clients that already have visits.
void TestTarnLocalCentralLoad::visitRowsMatchThePerBatchRoad()
{
    QFETCH(int, portion);
    QFETCH(int, first);
    QFETCH(int, keysPerStatement);
    const int keys = TarnLocalCentralLoad::keysPerStatement();
    TarnLocalCentralLoad::setKeysPerStatement(keysPerStatement);
    const auto restoreKeys =
        qScopeGuard([keys] { TarnLocalCentralLoad::setKeysPerStatement(keys); });
    setPortion(portion);
    const QString building = m_building.toString(QUuid::WithoutBraces);
    centralExec(QString::fromUtf8(JOURNAL_SQL).arg(building).arg(1).arg(first).arg(30));
    const QSet<QString> firstIds = centralIds(centralLoadJournal);
    QCOMPARE(firstIds.size(), first);
    const QString visits =
        m_plan->loadingEntityInfo(QStringLiteral("client_visit_history")).localTableName();
    const QStringList columns{QStringLiteral("id"),
                              QStringLiteral("client_id"),
                              QStringLiteral("check_point_journal_id"),
                              QStringLiteral("visit_event_date"),
                              QStringLiteral("visit_building_id"),
                              QStringLiteral("row_number"),
                              QStringLiteral("is_first_row"),
                              QStringLiteral("is_last_row"),
                              QStringLiteral("visit_event_date_end"),
                              QStringLiteral("remote_is_not_update"),
                              QStringLiteral("is_need_send_to_main"),
                              QStringLiteral("date_time_mod")};

    const QString local = KoDbConnect::newLocalConnection().connectionName();
    QVERIFY(m_loader->loadNewEntityData(centralLoadJournal, local, m_centralConnection, false));
    const QStringList firstLoad = snapshot(visits, columns);
    // Second load: earlier and later visits of the same clients.
    centralExec(QString::fromUtf8(JOURNAL_SQL).arg(building).arg(first + 1).arg(40).arg(0));
    centralExec(QString::fromUtf8(JOURNAL_SQL).arg(building).arg(first + 41).arg(20).arg(100));
    QVERIFY(m_loader->loadNewEntityData(centralLoadJournal, local, m_centralConnection, false));
    const QStringList secondLoad = snapshot(visits, columns);
    QSqlDatabase::removeDatabase(local);

    clearLocal();
    loadPerBatch(centralLoadJournal, portion, firstIds);
    QCOMPARE(snapshot(visits, columns), firstLoad);
    loadPerBatch(centralLoadJournal, portion, centralIds(centralLoadJournal) - firstIds);
    QCOMPARE(snapshot(visits, columns), secondLoad);

    // The comparison is not vacuous: clients have many visits and the second load moved
    // rows of the first.
    QSqlQuery query(QSqlDatabase::database(m_local));
    QVERIFY(query.exec(QStringLiteral("SELECT max(row_number), count(*) FROM %1").arg(visits)));
    QVERIFY(query.next());
    QVERIFY(query.value(0).toInt() > first / 8);
    QVERIFY(query.value(1).toInt() > first / 2);
    QVERIFY(query.value(1).toInt() < first + 60);
    int moved = 0;
    for (const QString &row : firstLoad)
        moved += secondLoad.contains(row) ? 0 : 1;
    QVERIFY(moved > 10);
}

// The bound statements of large central portions store every column as the literal
// statements of small ones do, the NOT NULL defaults included.
void TestTarnLocalCentralLoad::boundPortionsStoreWhatLiteralBatchesStore()
{
    const QString building = m_building.toString(QUuid::WithoutBraces);
    centralExec(QString::fromUtf8(JOURNAL_SQL).arg(building).arg(1).arg(120).arg(5));
    centralExec(QStringLiteral("UPDATE skud.client SET birthdate = '1990-02-03', "
                               "is_blocked = (id IN (SELECT id FROM tst_clients WHERE n < 3))"));
    const QStringList entities{QStringLiteral("client"), centralLoadJournal};
    QHash<QString, QStringList> literal;
    setPortion(3);
    QVERIFY(m_loader->preloadData(entities));
    for (const QString &entity : entities)
        literal.insert(entity, snapshot(m_plan->loadingEntityInfo(entity).localTableName()));
    QCOMPARE(literal.value(centralLoadJournal).size(), 120);

    clearLocal();
    setPortion(500);
    QVERIFY(m_loader->preloadData(entities));
    for (const QString &entity : entities)
        QCOMPARE(snapshot(m_plan->loadingEntityInfo(entity).localTableName()),
                 literal.value(entity));
}

// The central tables made by the "pgsql" transport driver in place of the schema script: the
// loader reads them as they are and the rows arrive locally.
void TestTarnLocalCentralLoad::loadsFromCentralBuiltByTheDriver()
{
    QSqlDatabase::removeDatabase(m_centralConnection);
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(m_server, &error,
                               LocalDbTest::CentralTestDatabase::Tables::TransportDriver),
             qPrintable(error));
    m_central->useAsFrameworkCentralDatabase();
    m_centralConnection = SqlTaskThread::newPSQLConnection().connectionName();
    const QString building = m_building.toString(QUuid::WithoutBraces);
    centralExec(QString::fromUtf8(CLIENTS_SQL).arg(building));
    centralExec(QString::fromUtf8(JOURNAL_SQL).arg(building).arg(1).arg(40).arg(5));
    // The driver's key default and sequence serve rows written without ids.
    centralExec(QStringLiteral("INSERT INTO skud.client_type(name, code) VALUES ('Сотрудник', 7)"));

    const QStringList entities{QStringLiteral("client"), centralLoadJournal,
                               QStringLiteral("client_type")};
    QVERIFY(m_loader->preloadData(entities));
    QCOMPARE(snapshot(m_plan->loadingEntityInfo(QStringLiteral("client")).localTableName(),
                      {QStringLiteral("surname")})
                 .size(),
             6);
    QCOMPARE(snapshot(m_plan->loadingEntityInfo(centralLoadJournal).localTableName(),
                      {QStringLiteral("id")})
                 .size(),
             40);
    QCOMPARE(snapshot(m_plan->loadingEntityInfo(QStringLiteral("client_type")).localTableName(),
                      {QStringLiteral("name")}),
             QStringList{QStringLiteral("text:'Сотрудник'")});
}

// A door's own journal row that waits for the local write lock while a load of central rows
// holds it goes in between the slices of the load's next portion, not after the whole load.
void TestTarnLocalCentralLoad::ownRowGoesBetweenTheSlicesOfALoad()
{
    const QString building = m_building.toString(QUuid::WithoutBraces);
    centralExec(QString::fromUtf8(JOURNAL_SQL).arg(building).arg(1).arg(60).arg(5));
    const QList<QVariantHash> rows = centralRows(centralLoadJournal);
    QCOMPARE(rows.size(), 60);
    const QString local = KoDbConnect::newLocalConnection().connectionName();
    const QUuid own = QUuid::createUuid();
    {
        TarnLocalCentralLoad load(m_saver.get(), centralLoadJournal, local);
        // The load's transaction stays open after its first portion.
        QVERIFY(load.save(rows.mid(0, 10)));
        std::atomic<bool> saved{false};
        std::unique_ptr<QThread> door(QThread::create([&] {
            const QString connection = KoDbConnect::newLocalConnection().connectionName();
            saved = m_saver->saveNewOwnEntityData(centralLoadJournal, ownJournalRow(own, building),
                                                  connection);
            QSqlDatabase::removeDatabase(connection);
        }));
        door->start();
        // Whatever fails below, the load lets the lock go and the door's save ends.
        const auto join = qScopeGuard([&] {
            load.finish();
            door->wait();
        });
        // The door opens its own connection first: slow on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(LocalWriteLock::isOwnWriterWaiting(), 60000);
        // Five slices; the first goes only once the door's row is in, the later ones at the
        // latest when the load has let the door go first for a while.
        QVERIFY(load.save(rows.mid(10)));
        QVERIFY(load.finish());
        QVERIFY(door->wait(60000));
        QVERIFY(saved);
    }
    QSqlDatabase::removeDatabase(local);
    // The local table numbers its rows in the order they went in.
    QSqlQuery query(QSqlDatabase::database(m_local));
    QVERIFY(query.exec(QStringLiteral("SELECT id FROM %1 ORDER BY rowid")
                           .arg(m_plan->loadingEntityInfo(centralLoadJournal).localTableName())));
    QStringList order;
    while (query.next())
        order.append(QUuid::fromString(query.value(0).toString()).toString(QUuid::WithoutBraces));
    QCOMPARE(order.size(), 61);
    const qsizetype door = order.indexOf(own.toString(QUuid::WithoutBraces));
    QVERIFY(door >= 10);
    QVERIFY2(
        order.size() - 1 - door >= TarnLocalCentralLoad::rowsPerSlice,
        qPrintable(
            QStringLiteral("the door's row went in after %1 of the load's 60 rows").arg(door)));
}

TARN_TEST_GUILESS_MAIN(TestTarnLocalCentralLoad)
#include "tst_tarnlocalcentralload.moc"

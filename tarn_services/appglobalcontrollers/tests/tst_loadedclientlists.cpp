// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The client lists of "codifier" on a local copy the loader has just written from a central
// database: the journal's first load writes the visit history the lists join.
#include "apilistsite.h"

#include <localdbsupport/centraltestdatabase.h>
#include <localdbsupport/localtestdatabase.h>
#include <support/postgresaddress.h>

#include <appglobalcontrollers/codifiercontroller.h>
#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>
#include <tarnlocaldatabase/tarnremotedataloader.h>

#include <krcore/dataconnection.h>
#include <krcore/variantops.h>

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

// Fills a local SQLite copy through a real run of the journal loader against a PostgreSQL test
// database, then checks what the client list queries depend on. initTestCase writes the central
// rows, runs the loader and the saver to their end and leaves the local connection's name in
// m_local. The test slots work on that one copy and build no data of their own, so they depend on
// initTestCase having passed.
class TestLoadedClientLists : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void journalLoadLeavesVisitStatistics();
    void clientListsFindLastVisitAndPhotoByClient_data();
    void clientListsFindLastVisitAndPhotoByClient();

private:
    QVariant localValue(const QString &sql) const;

    // Declared first and so destroyed last: the folder given to the local database outlives the
    // other members.
    QTemporaryDir m_config;
    QString m_local;
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    LocalDbTest::CentralTestDatabase m_central;
    // Counts the passages written to the central journal, which is also the number of visits
    // expected locally.
    int m_visits = 0;
};

void TestLoadedClientLists::initTestCase()
{
    QVERIFY(m_config.isValid());
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false\n"
                                                    "tarn.localdatabase.*.info=false"));
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
    QVERIFY(!m_local.isEmpty());
    QString error;
    QVERIFY2(m_central.create(server, &error), qPrintable(error));
    m_central.useAsFrameworkCentralDatabase();

    // Confirmed passages of the site's building in the last hours, one client each: the
    // local copy derives a visit of each.
    static const QRegularExpression from(QStringLiteral("FROM (\\w+\\.\\w+)"));
    const QString journal = QStringLiteral("check_point_journal");
    // Takes the journal's table from the plan's own query, as the first schema-qualified name
    // after FROM: "FROM a.b WHERE" gives "a.b". A query that does not match gives an empty name,
    // and the check below stops before any SQL is built with it.
    const QString table =
        from.match(m_plan->loadingEntityInfo(journal).pgQueryShablon()).captured(1);
    QVERIFY(!table.isEmpty());
    const QUuid building = QUuid::createUuid();
    const QDateTime now = QDateTime::currentDateTime();
    const auto literal = [](const QVariant &value) { return kr::variantops::variantToSql(value); };
    QString rows =
        QStringLiteral("INSERT INTO skud.zones(id) VALUES (%1);\n").arg(literal(building));
    // Passages lie one minute apart going back from now: the first is at now, the last 39 minutes
    // earlier. Each has a client of its own, so no two passages can merge into one client's
    // visits.
    for (int i = 0; i < 40; ++i) {
        const QString client = literal(QUuid::createUuid());
        // %1 is the client in both statements, which ties the passage to the client row just
        // before it. The building's id serves as building_id and zone_id alike, matching the zone
        // inserted at the start of the script.
        rows += QStringLiteral("INSERT INTO skud.client(id) VALUES (%1);\n"
                               "INSERT INTO %2(id, event_date, client_id, is_confirmed, "
                               "direction_id, building_id, zone_id) "
                               "VALUES (%3, %4, %1, true, 1, %5, %5);\n")
                    .arg(client, table, literal(QUuid::createUuid()), literal(now.addSecs(-60 * i)),
                         literal(building));
        ++m_visits;
    }
    QVERIFY2(m_central.exec(rows, &error), qPrintable(error));

    auto settings = std::make_shared<TarnLocalDatabaseManagerSettings>();
    // The same building as in the rows above; loader and saver share this one settings object.
    settings->setBuildingIdList({building});
    auto saver = std::make_shared<TarnLocalDataSaver>();
    saver->setExchangeInfo(m_plan);
    saver->setServiceSettings(settings);
    saver->setServiceId(QUuid::createUuid());
    {
        // The inner block destroys the loader before the saver is cancelled, so nothing hands the
        // saver new data while it ends.
        TarnRemoteDataLoader loader;
        loader.setExchangeInfo(m_plan);
        loader.setServiceSettings(settings);
        loader.setDataSaver(saver);
        // The spy has to exist before the entity is queued, or the finish of a quick run could be
        // missed.
        QSignalSpy finished(&loader, &QThread::finished);
        loader.appendNewEntityForLoad(journal);
        // A finished signal alone is not enough: a thread that was started again after it would
        // still be running when the loader is destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && !loader.isRunning(), 60000);
    }
    // The count below is read only after the wait has returned, when the saver's thread can no
    // longer be writing.
    saver->cancel();
    saver->wait();
    QCOMPARE(
        localValue(QStringLiteral("SELECT count(*) FROM skud_client_visit_history_real")).toInt(),
        m_visits);
}

void TestLoadedClientLists::cleanupTestCase()
{
    QSqlDatabase::removeDatabase(m_local);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
}

QVariant TestLoadedClientLists::localValue(const QString &sql) const
{
    QSqlQuery query(QSqlDatabase::database(m_local));
    // A failed statement and an empty result both give an invalid QVariant, whose toInt() is 0, so
    // the count checks fail on a broken query instead of passing.
    return query.exec(sql) && query.next() ? query.value(0) : QVariant();
}

// Until the nightly maintenance a copy without the visit history's statistics planned the lists
// by the index of is_last_row.
void TestLoadedClientLists::journalLoadLeavesVisitStatistics()
{
    // SQLite creates sqlite_stat1 when ANALYZE runs. If that has not happened the query itself
    // fails, localValue gives 0 and the test fails just as it does when only this table's rows are
    // absent.
    QVERIFY(localValue(QStringLiteral("SELECT count(*) FROM sqlite_stat1 WHERE tbl = "
                                      "'skud_client_visit_history_real'"))
                .toInt() > 0);
}

void TestLoadedClientLists::clientListsFindLastVisitAndPhotoByClient_data()
{
    ApiListTest::addClientListRows();
}

void TestLoadedClientLists::clientListsFindLastVisitAndPhotoByClient()
{
    QFETCH(QString, name);
    QFETCH(QString, clients);
    ApiListTest::verifyPlansByClient(
        m_local, CodifierController::storedText(name, true, QDate::currentDate()), clients);
}

QTEST_GUILESS_MAIN(TestLoadedClientLists)
#include "tst_loadedclientlists.moc"

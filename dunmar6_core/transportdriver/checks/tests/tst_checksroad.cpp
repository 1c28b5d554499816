// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The local driver's checks on a folder the local database made itself: its manager's set-up
// and central load from a real central database, and an own row its saver parked. Nothing is
// found, and the surplus-table repair drops nothing.
#include "signalrecorder.h"

#include <checks/iconflictfunction.h>
#include <sqlitetransport/sqlitetransportdriver.h>

#include <localdbsupport/centraltestdatabase.h>
#include <localdbsupport/localtestdatabase.h>

#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>

#include <support/testclasses.h>

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <chrono>
#include <memory>
#include <vector>

// Builds a SQLite folder the way the local database does, from a real PostgreSQL central database,
// and then runs the transport driver's checks on it to show that they leave a healthy folder
// alone. The set-up opens both databases, and the single test loads the folder, parks one refused
// row, closes the connections and reopens the same folder through the transport driver. A snapshot
// of tables and views taken before the checks is compared with one taken after the repair. The
// local connection name is shared between test and clean-up, and an empty name means that there is
// nothing left to close.
static QString centralUuid(const QUuid &id)
{
    return QLatin1Char('\'') + id.toString(QUuid::WithoutBraces) + QLatin1Char('\'');
}

class tst_ChecksRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void localFolderHasNothingToRepair();

private:
    // "type:name" of every table and view of the main and the fias file.
    QStringList objects(kr::SqliteTransportDriver &driver) const;

    // Holds the folder's files; QTemporaryDir deletes them when the test object is destroyed.
    QTemporaryDir m_config;
    TestSupport::PostgresAddress m_server;
    QString m_local;
    // Filled when the local database is opened and handed to the saver later, so both work from
    // the same exchange plan.
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
};

void tst_ChecksRoad::initTestCase()
{
    // Comes first because create() below connects to the address in m_server.
    TARN_REQUIRE_POSTGRES(m_server);
    QVERIFY(m_config.isValid());
    // Silences debug and info output of these categories; warnings still reach the log.
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false\n"
                                                    "tarn.localdatabase.*.info=false"));
    m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
    QVERIFY(!m_local.isEmpty());
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(m_server, &error), qPrintable(error));
    // Only after create() succeeded, since from here on the framework's central connection leads
    // to this database.
    m_central->useAsFrameworkCentralDatabase();
}

// QtTest calls this even when the set-up stopped early, so it must cope with a central database
// that was never created and a local name that is still empty.
void tst_ChecksRoad::cleanupTestCase()
{
    m_central.reset();
    if (!m_local.isEmpty())
        QSqlDatabase::removeDatabase(m_local);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
    kr::DataConnection::removeDatabase(
        kr::DataConnection::defaultLocalConnection().connectionName());
}

QStringList tst_ChecksRoad::objects(kr::SqliteTransportDriver &driver) const
{
    QStringList result;
    QSqlQuery query(driver.connection());
    // Entries of the main file have no prefix and those of the other file start with "fias.", so
    // "table:x" and "fias.table:x" stay distinct.
    for (const QString &file : {QString(), QStringLiteral("fias.")}) {
        // Names starting with sqlite_ belong to SQLite itself and are left out, and the sort makes
        // two snapshots comparable with a plain equality test.
        if (!query.exec(
                QStringLiteral("SELECT type || ':' || name FROM %1sqlite_master WHERE type IN "
                               "('table', 'view') AND name NOT LIKE 'sqlite_%' ORDER BY 1")
                    .arg(file)))
            return {QStringLiteral("failed")};
        while (query.next())
            result.append(file + query.value(0).toString());
    }
    return result;
}

void tst_ChecksRoad::localFolderHasNothingToRepair()
{
    // The manager's set-up and its central load, with a client and the service's own row.
    const QUuid client = QUuid::createUuid();
    {
        // The inner scope destroys the manager before the folder is closed and opened again by the
        // transport driver.
        TarnLocalDatabaseManager manager;
        manager.setServiceUuid(QUuid::createUuid());
        manager.setApiKey(QUuid::createUuid());
        QString error;
        // The service row has to be in place before the set-up, with the same uuid and key that
        // the manager was given. The doubled quote is SQL escaping and stores the surname O'Brien.
        QVERIFY2(m_central->exec(
                     QStringLiteral("INSERT INTO services.skud_services(id, service_uuid, api_key, "
                                    "service_type_id, config) VALUES (%1, %2, %3, 5, '{}');"
                                    "INSERT INTO skud.client(id, surname) VALUES (%4, 'O''Brien')")
                         .arg(centralUuid(QUuid::createUuid()), centralUuid(manager.serviceUuid()),
                              centralUuid(manager.apiKey()), centralUuid(client)),
                     &error),
                 qPrintable(error));
        // The set-up must precede the load, which fills the tables it prepared.
        QVERIFY(manager.initLocalDatabase());
        QVERIFY(manager.preloadData());
    }
    // The client was inserted centrally only, so finding it here proves that the load really
    // copied data.
    QVERIFY(LocalDbTest::hasLocalRow(m_local, QStringLiteral("skud_client_real"), client));

    // An own row the local database refuses for its data is parked by the saver.
    {
        auto saver = std::make_shared<TarnLocalDataSaver>();
        saver->setExchangeInfo(m_plan);
        saver->setServiceSettings(std::make_shared<TarnLocalDatabaseManagerSettings>());
        saver->setRetryDelays(10, 50);
        // The null event_date is what makes this row unacceptable for the local database.
        saver->addNewOwnSaveData(QStringLiteral("check_point_journal"),
                                 {{QStringLiteral("id"), QUuid::createUuid()},
                                  {QStringLiteral("event_date"), QVariant()},
                                  {QStringLiteral("is_confirmed"), 0},
                                  {QStringLiteral("direction_id"), 1}});
        // Saving is asynchronous: this keeps the event loop running for up to 30 seconds until the
        // queue is empty, and the drain below must then succeed as well.
        QTRY_COMPARE_WITH_TIMEOUT(saver->queuedCount(), 0, 30000);
        QVERIFY(saver->drainQueue(std::chrono::seconds(30)));
    }
    // Exactly one parked row shows that the refused row was neither lost nor parked again by a
    // retry.
    QCOMPARE(LocalDbTest::localValue(m_local,
                                     QStringLiteral("SELECT count(*) FROM tarn_parked_own_rows"))
                 .toInt(),
             1);
    // Nothing of the local database holds the files open any more.
    QSqlDatabase::removeDatabase(m_local);
    // Tells cleanupTestCase() that this connection is already gone.
    m_local.clear();
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
    kr::DataConnection::removeDatabase(
        kr::DataConnection::defaultLocalConnection().connectionName());

    kr::SqliteTransportDriver driver;
    QVERIFY2(
        driver.open(kr::config::Info::localdbPath(), QString(), QString(), QString(), 0, QString()),
        qPrintable(driver.lastError().text()));
    // Taken before any check runs, so that a change made by a check counts as well as one made by
    // the repair.
    const QStringList before = objects(driver);
    // Besides making sure that the surplus repair has this table to spare, it rules out the
    // "failed" list, which would otherwise equal a second failed snapshot.
    QVERIFY(before.contains(QStringLiteral("table:tarn_parked_own_rows")));
    // Takes ownership of the raw pointers the driver returns. As it is declared after the driver,
    // the checks are destroyed before it.
    std::vector<std::unique_ptr<IConflictFunction>> checks;
    for (IConflictFunction *check : driver.getConflictFunctions())
        checks.emplace_back(check);
    // A check added to or removed from the driver changes this number.
    QCOMPARE(checks.size(), size_t(9));
    for (const auto &check : checks) {
        // A recorder per check, attached before the run, so that signals are caught from the start
        // and not mixed between checks.
        SignalRecorder recorder(check.get());
        check->checkDatabase({});
        QCOMPARE(recorder.texts(QStringLiteral("problem")), QStringList());
        QCOMPARE(recorder.texts(QStringLiteral("error")), QStringList());
    }
    // Relies on the surplus-table check being the last one the driver returns; the name comparison
    // below catches a change of that order.
    IConflictFunction *surplus = checks.back().get();
    QCOMPARE(surplus->functionName(), QStringLiteral("Поиск лишних таблиц и представлений"));
    SignalRecorder recorder(surplus);
    // This repair accepts a default-constructed Problem, so it can be run although nothing was
    // found.
    QVERIFY(surplus->resolveConflicts(Problem()));
    QCOMPARE(recorder.texts(QStringLiteral("error")), QStringList());
    // The repair may emit other texts, but none that reports a removal.
    for (const QString &text : recorder.texts())
        QVERIFY2(!text.contains(QStringLiteral("Удалено")), qPrintable(text));
    QCOMPARE(objects(driver), before);
    // The unchanged object list shows only that the table still exists; the count shows that its
    // parked row survived too.
    QSqlQuery query(driver.connection());
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM tarn_parked_own_rows")) &&
            query.next());
    QCOMPARE(query.value(0).toInt(), 1);
}

TARN_TEST_GUILESS_MAIN(tst_ChecksRoad)
#include "tst_checksroad.moc"

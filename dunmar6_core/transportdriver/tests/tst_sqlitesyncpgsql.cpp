// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The synchronising driver against a central database set up by the "pgsql" driver: objects
// saved through a connection on the local folder are pushed, changed and deleted through a
// "pgsql" framework connection (the seed's triggers stamp and log them), and pulled back.
#include "pgtestdatabase.h"
#include "seededdatabase.h"
#include "syncfixture.h"
#include "testmodel.h"

#include <checks/checkextratables.h>

#include <krcore/pluginscollection.h>

#include <support/testclasses.h>

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <time.h>

using SyncFixture::object;
using SyncFixture::rows;
using SyncFixture::uuid;

class tst_SqliteSyncPgsql : public QObject
{
    Q_OBJECT

private:
    QStringList centralRows()
    {
        return m_database
            .scalar(QStringLiteral("SELECT string_agg(id || '|' || name, ',' ORDER BY id) "
                                   "FROM public.item"))
            .toString()
            .split(QLatin1Char(','), Qt::SkipEmptyParts);
    }

    QStringList localRows(kr::SqliteTransportDriver &driver)
    {
        return rows(driver,
                    QStringLiteral("SELECT id || '|' || name FROM public_item_real ORDER BY id"));
    }

    // A "pgsql" connection on the central database, with the item table as the driver's
    // restore makes it (the seed's stamping and change-log triggers on it).
    void openCentral(const QString &name, kr::DataConnection *central)
    {
        kr::DataConnection::Parameters parameters;
        parameters.database = m_database.address().database;
        parameters.host = m_server.host;
        parameters.port = m_server.port;
        parameters.user = m_server.user;
        parameters.password = m_server.password;
        *central = kr::DataConnection::addDatabase(QStringLiteral("pgsql"), name, parameters);
        QVERIFY2(central->open(), qPrintable(central->lastError().text()));
        // Over the seed the driver's first open wrote.
        if (!m_functionsLoaded) {
            QString error;
            QVERIFY2(SeededDatabase::loadServerFunctions(m_database, &error), qPrintable(error));
            m_functionsLoaded = true;
        }
        QVERIFY2(central->driver()->restoreClassScheme(QStringLiteral("item")),
                 qPrintable(central->lastError().text()));
        QVERIFY2(central->driver()->restoreTriggers(QStringLiteral("item")),
                 qPrintable(central->lastError().text()));
    }

    // The extra-tables check and its repair: nothing found, no table of the folder dropped.
    void checkAndRepairExtraTables(kr::SqliteTransportDriver &driver)
    {
        const QString tables = QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
            "ORDER BY name");
        const QStringList before = rows(driver, tables);
        QVERIFY(before.contains(QStringLiteral("exchanged_object")));
        CheckExtraTables check(&driver);
        QSignalSpy problems(&check, &CheckExtraTables::newProblemFound);
        QSignalSpy errors(&check, &CheckExtraTables::error);
        check.checkDatabase({});
        QCOMPARE(problems.count(), 0);
        QVERIFY(check.resolveConflicts(Problem()));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(rows(driver, tables), before);
    }

    // Every order of the steps, with whether the central change keeps the row; with a zone,
    // in that zone.
    static void deletionOrders(const QByteArray &zone = QByteArray())
    {
        const auto row = [&zone](const QStringList &steps, bool kept) {
            const QString name = steps.join(QLatin1String(", "));
            if (zone.isEmpty())
                QTest::newRow(qPrintable(name)) << steps << kept;
            else
                QTest::addRow("%s in %s", qPrintable(name), zone.constData())
                    << steps << kept << zone;
        };
        row({"delete", "push"}, false);
        row({"pull", "delete", "push"}, false);
        row({"delete", "pull", "push"}, false);
        row({"change", "pull", "delete", "push"}, false);
        row({"change", "pull", "delete", "pull", "push"}, false);
        row({"change", "delete", "push"}, true);
        row({"delete", "change", "push"}, true);
        row({"pull", "delete", "change", "push"}, true);
        row({"delete", "change", "pull", "push"}, true);
        row({"change", "delete", "pull", "push"}, true);
        row({"delete", "drop", "push"}, false);
        row({"drop", "delete", "pull", "push"}, false);
    }

    // Two rows saved here and pushed; with forgetStamps, the stamps are then forgotten (a
    // folder set up before they were kept); then the steps on the row "deleted": "delete"
    // here, "change" or "drop" centrally, "pull", "push", "check" (the extra-tables check and
    // its repair). After the next pull both sides hold the same rows, and nothing waits in the
    // journal: a central change the site had not seen keeps the row.
    void runDeletionOrder(const QStringList &steps, bool kept, bool forgetStamps)
    {
        kr::DataConnection central;
        const auto closeCentral = qScopeGuard([&central] {
            central.close();
            kr::DataConnection::removeDatabase(QStringLiteral("i84_central"));
        });
        openCentral(QStringLiteral("i84_central"), &central);
        if (QTest::currentTestFailed())
            return;
        QString error;
        QVERIFY2(m_database.exec(QStringLiteral("TRUNCATE public.item"), &error),
                 qPrintable(error));
        // Ids of their own: the central change log keeps the deletions of earlier rows.
        m_round += 10;
        const QString deleted = uuid(m_round + 1);
        const QString other = uuid(m_round + 2);

        SyncFixture::Local<> local;
        QVERIFY2(local.folder.open(&local.driver, &error, {QStringLiteral("item")}),
                 qPrintable(error));
        QVERIFY(local.driver.createInternalEntity());
        kr::DataConnection here = kr::DataConnection::database(&local.driver, true);
        for (const QString &id : {deleted, other}) {
            kr::DataObject item =
                object(QStringLiteral("item"), {{QStringLiteral("id"), id},
                                                {QStringLiteral("name"), QStringLiteral("local")}});
            QVERIFY2(here.saveObject(&item, true, true), qPrintable(here.lastError().text()));
        }
        const QStringList entities{QStringLiteral("item")};
        local.driver.syncLocalToRemoteDb(central, entities);
        QCOMPARE(centralRows(), localRows(local.driver));
        if (forgetStamps) {
            QVERIFY2(ObjectsFixture::exec(local.driver,
                                          QStringLiteral("DELETE FROM "
                                                         "exchanged_object"),
                                          &error),
                     qPrintable(error));
        }

        for (const QString &step : std::as_const(steps)) {
            kr::DataObject item(QStringLiteral("item"));
            if (step == QLatin1String("delete")) {
                QVERIFY(here.loadObject(&item, deleted));
                QVERIFY2(here.delObject(&item), qPrintable(here.lastError().text()));
            } else if (step == QLatin1String("change")) {
                // The site keeps stamps in whole milliseconds: the change comes past them.
                QTRY_VERIFY(
                    m_database
                        .scalar(QStringLiteral("SELECT clock_timestamp() > max(date_time_mod) + "
                                               "interval '2 milliseconds' FROM public.item"))
                        .toBool());
                QVERIFY(central.loadObject(&item, deleted));
                item.setFieldData(QStringLiteral("name"), QStringLiteral("central"));
                QVERIFY2(central.saveObject(&item, false, true),
                         qPrintable(central.lastError().text()));
            } else if (step == QLatin1String("drop")) {
                QVERIFY(central.loadObject(&item, deleted));
                QVERIFY2(central.delObject(&item), qPrintable(central.lastError().text()));
            } else if (step == QLatin1String("check")) {
                checkAndRepairExtraTables(local.driver);
            } else if (step == QLatin1String("pull")) {
                local.driver.syncRemoteToLocal(central, entities);
            } else {
                local.driver.syncLocalToRemoteDb(central, entities);
            }
        }
        local.driver.syncRemoteToLocal(central, entities);

        QStringList expected{other + "|local"};
        if (kept)
            expected.prepend(deleted + "|central");
        QCOMPARE(centralRows(), expected);
        QCOMPARE(localRows(local.driver), expected);
        QCOMPARE(rows(local.driver, QStringLiteral("SELECT count(*) FROM removed_object")),
                 QStringList{"0"});
        QCOMPARE(rows(local.driver, QStringLiteral("SELECT count(*) FROM failed_sync_object")),
                 QStringList{"0"});
    }

    TestSupport::PostgresAddress m_server;
    PgTestDatabase m_database;
    QTemporaryDir m_config;
    // Ids of a data row begin past this number.
    int m_round = 0;
    bool m_functionsLoaded = false;

private Q_SLOTS:
    void initTestCase()
    {
        TARN_REQUIRE_POSTGRES(m_server);
        QVERIFY(m_config.isValid());
        QJsonArray entities = TestModel::realEntities();
        for (const QJsonValue &entity : SyncFixture::entities()) {
            if (entity.toObject().value(QStringLiteral("entity")).toString() ==
                QLatin1String("item"))
                entities.append(entity);
        }
        TestModel::install(m_config.filePath(QStringLiteral("model.json")), entities);
        kr::PluginsCollection::setPluginsPath(QStringLiteral(TRANSPORT_PLUGIN_DIR));
        QString error;
        QVERIFY2(m_database.create(m_server, &error), qPrintable(error));
    }

    void exchangesBothWays()
    {
        kr::DataConnection central;
        openCentral(QStringLiteral("i48_central"), &central);
        if (QTest::currentTestFailed())
            return;

        QString error;
        SyncFixture::Local<> local;
        QVERIFY2(local.folder.open(&local.driver, &error, {QStringLiteral("item")}),
                 qPrintable(error));
        QVERIFY(local.driver.createInternalEntity());
        kr::DataConnection here = kr::DataConnection::database(&local.driver, true);
        for (int n = 1; n <= 4; ++n) {
            kr::DataObject item =
                object(QStringLiteral("item"),
                       {{QStringLiteral("id"), uuid(n)},
                        {QStringLiteral("name"), QStringLiteral("local %1").arg(n)}});
            QVERIFY2(here.saveObject(&item, true, true), qPrintable(here.lastError().text()));
        }
        QCOMPARE(rows(local.driver, QStringLiteral("SELECT count(*) FROM new_object")),
                 QStringList{"4"});

        local.driver.syncLocalToRemoteDb(central, {QStringLiteral("item")});
        QCOMPARE(centralRows(), localRows(local.driver));
        QCOMPARE(rows(local.driver, QStringLiteral("SELECT count(*) FROM new_object")),
                 QStringList{"0"});
        QVERIFY(rows(local.driver,
                     QStringLiteral("SELECT date_load FROM cache WHERE object_name = 'item'"))
                    .value(0)
                    .toLongLong() > 0);

        // Central changes: 1 and 3 changed, 2 and 4 deleted; 3 and 4 edited here meanwhile.
        for (int n : {1, 3}) {
            kr::DataObject item(QStringLiteral("item"));
            QVERIFY(central.loadObject(&item, uuid(n)));
            item.setFieldData(QStringLiteral("name"), QStringLiteral("central %1").arg(n));
            QVERIFY2(central.saveObject(&item, false, true),
                     qPrintable(central.lastError().text()));
        }
        for (int n : {2, 4}) {
            kr::DataObject item = object(QStringLiteral("item"), {{QStringLiteral("id"), uuid(n)}});
            QVERIFY2(central.delObject(&item), qPrintable(central.lastError().text()));
        }
        for (int n : {3, 4}) {
            kr::DataObject item =
                object(QStringLiteral("item"),
                       {{QStringLiteral("id"), uuid(n)},
                        {QStringLiteral("name"), QStringLiteral("edited %1").arg(n)}});
            QVERIFY(here.saveObject(&item, false, true));
        }

        local.driver.syncRemoteToLocal(central, {QStringLiteral("item")});
        QCOMPARE(
            localRows(local.driver),
            (QStringList{uuid(1) + "|central 1", uuid(3) + "|edited 3", uuid(4) + "|edited 4"}));
        const QDateTime newest =
            m_database
                .scalar(QStringLiteral("SELECT date_time_mod FROM public.item WHERE id = '%1'")
                            .arg(uuid(1)))
                .toDateTime();
        QVERIFY(newest.isValid());
        QCOMPARE(rows(local.driver,
                      QStringLiteral("SELECT date_update FROM cache WHERE object_name = 'item'")),
                 QStringList{QString::number(newest.toMSecsSinceEpoch())});

        // The unsent edits go out: both sides hold the same rows, and nothing is left to send.
        local.driver.syncLocalToRemoteDb(central, {QStringLiteral("item")});
        QCOMPARE(centralRows(), localRows(local.driver));
        QCOMPARE(rows(local.driver, QStringLiteral("SELECT count(*) FROM new_object")),
                 QStringList{"0"});
        QCOMPARE(rows(local.driver, QStringLiteral("SELECT count(*) FROM removed_object")),
                 QStringList{"0"});
        QCOMPARE(rows(local.driver, QStringLiteral("SELECT count(*) FROM failed_sync_object")),
                 QStringList{"0"});
        central.close();
        kr::DataConnection::removeDatabase(QStringLiteral("i48_central"));
    }

    void localDeletionReachesTheCentre_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("kept");
        deletionOrders();
    }

    void localDeletionReachesTheCentre()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, kept);
        runDeletionOrder(steps, kept, false);
    }

    // The same orders with no stamp kept for the rows, on sites west and east of the centre:
    // the row's local change time, on the site's clock, never decides.
    void rowsWithoutStampsFollowOneRuleInEveryZone_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QByteArray>("zone");
        for (const char *zone : {"UTC", "America/New_York", "Asia/Tokyo"})
            deletionOrders(zone);
    }

    void rowsWithoutStampsFollowOneRuleInEveryZone()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, kept);
        QFETCH(QByteArray, zone);
        const QByteArray former = qgetenv("TZ");
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        const auto restore = qScopeGuard([&] {
            if (hadZone)
                qputenv("TZ", former);
            else
                qunsetenv("TZ");
            tzset();
        });
        qputenv("TZ", zone);
        tzset();
        runDeletionOrder(steps, kept, true);
    }

    // The extra-tables check on a folder the synchronising driver made finds nothing to drop,
    // and its repair keeps the journal and the stamps: a deletion pushed after it stays done.
    void extraTablesRepairKeepsTheJournal()
    {
        runDeletionOrder({"check", "delete", "push"}, false, false);
    }
};

TARN_TEST_GUILESS_MAIN(tst_SqliteSyncPgsql)
#include "tst_sqlitesyncpgsql.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The synchronising driver against a central database set up by the "pgsql" driver: objects
// saved through a connection on the local folder are pushed, changed and deleted through a
// "pgsql" framework connection (the seed's triggers stamp and log them), and pulled back.
#include "pgtestdatabase.h"
#include "seededdatabase.h"
#include "syncfixture.h"
#include "testmodel.h"

#include <checks/checkextratables.h>
#include <transportdriverplugin/sqlbase.h>

#include <krcore/centralreadbound.h>
#include <krcore/pluginscollection.h>

#include <support/logcapture.h>
#include <support/processzone.h>
#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <utility>

using SyncFixture::object;
using SyncFixture::rows;
using SyncFixture::uuid;

// The synchronising driver on a site's clock the test sets off the centre's.
class SiteClockDriver : public kr::SqliteTranportDriverSync
{
public:
    qint64 offsetMs = 0;
    QDateTime siteNow() const { return siteClock(); }

protected:
    QDateTime siteClock() const override
    {
        return QDateTime::currentDateTimeUtc().addMSecs(offsetMs);
    }
};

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

    // Closes the central connection opened by openCentral and, when named, a second session
    // of the test's own on the central database.
    static void closeCentralSessions(kr::DataConnection &central, const QString &name,
                                     const QString &session = QString())
    {
        central.close();
        kr::DataConnection::removeDatabase(name);
        if (!session.isEmpty()) {
            QSqlDatabase::database(session, false).close();
            QSqlDatabase::removeDatabase(session);
        }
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

    // Every order of the steps, with whether the central change keeps the row, on sites in
    // the centre's zone, west and east of it.
    static void deletionOrders()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QByteArray>("zone");
        for (const char *zone : {"UTC", "America/New_York", "Asia/Tokyo"})
            deletionOrders(zone);
    }

    static void deletionOrders(const QByteArray &zone)
    {
        const auto row = [&zone](const QStringList &steps, bool kept) {
            QTest::addRow("%s in %s", qPrintable(steps.join(QLatin1String(", "))), zone.constData())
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
        // A change committed after a later one, by a transaction that was running at a pull:
        // the next pull reads it, and a deletion made before that keeps it.
        row({"begin", "other", "pull", "commit", "pull"}, true);
        row({"begin", "other", "pull", "commit", "delete", "push"}, true);
        row({"pull", "forget", "begin", "other", "pull", "commit", "delete", "push"}, true);
        // Pulls that did not see the change: one that skipped the row edited here, one that
        // failed after its deletion step.
        row({"edit", "change", "pull", "delete", "push"}, true);
        row({"change", "failing pull", "delete", "push"}, true);
        // A folder whose exchange dates an older version wrote on the site's clock.
        row({"older dates", "pull", "change", "delete", "push"}, true);
        row({"older dates", "change", "delete", "push"}, true);
    }

    // Runs the order in the site's zone, the site's clock that many minutes off the centre's.
    void runDeletionOrderIn(const QByteArray &zone, const QStringList &steps, bool kept,
                            bool forgetStamps, int clockMinutes = 0)
    {
        const TestSupport::ProcessZone site(zone);
        runDeletionOrder(steps, kept, forgetStamps, clockMinutes);
    }

    // The central stamp of a row, in milliseconds since the epoch.
    qint64 centralStamp(const QString &id)
    {
        return m_database
            .scalar(QStringLiteral("SELECT (extract(epoch FROM date_time_mod) * 1000)::bigint "
                                   "FROM public.item WHERE id = '%1'")
                        .arg(id))
            .toLongLong();
    }

    // The folder as an older version left it, its last exchange written on the site's clock
    // (the given moment), no stamps and no mark of this version's dates; then opened anew, as
    // the upgraded site does: its rows and journal kept.
    void makeOlderFolder(SyncFixture::Local<SiteClockDriver> &local, qint64 written)
    {
        QString error;
        for (const QString &sql :
             {QStringLiteral("UPDATE cache SET date_load = '%1', date_update = '%1'").arg(written),
              QStringLiteral("DELETE FROM exchanged_object"),
              QStringLiteral("PRAGMA user_version = 0")}) {
            QVERIFY2(ObjectsFixture::exec(local.driver, sql, &error), qPrintable(error));
        }
        const QString held = QStringLiteral(
            "SELECT 'row ' || id || '|' || name FROM public_item_real UNION ALL "
            "SELECT 'new ' || id FROM new_object UNION ALL SELECT 'removed ' || id FROM "
            "removed_object ORDER BY 1");
        const QStringList before = rows(local.driver, held);
        local.driver.close();
        QVERIFY2(local.folder.open(&local.driver, &error, {QStringLiteral("item")}),
                 qPrintable(error));
        QCOMPARE(rows(local.driver, held), before);
    }

    // Waits until the central clock has passed every stamp of the table by more than the
    // millisecond the site keeps them in.
    void waitPastTheStamps()
    {
        QTRY_VERIFY(m_database
                        .scalar(QStringLiteral("SELECT clock_timestamp() AT TIME ZONE 'UTC' > "
                                               "max(date_time_mod) + interval '2 milliseconds' "
                                               "FROM public.item"))
                        .toBool());
    }

    // Every write the pulls make on the local table, as rows of "writes" (what, id).
    static void countWrites(kr::SqliteTransportDriver &driver)
    {
        QString error;
        QVERIFY2(ObjectsFixture::exec(
                     driver, QStringLiteral("CREATE TABLE writes (what TEXT, id TEXT)"), &error),
                 qPrintable(error));
        for (const char *event : {"INSERT", "UPDATE", "DELETE"}) {
            const QLatin1String row(qstrcmp(event, "DELETE") == 0 ? "OLD" : "NEW");
            QVERIFY2(ObjectsFixture::exec(
                         driver,
                         QStringLiteral("CREATE TRIGGER count_%1 AFTER %1 ON public_item_real "
                                        "BEGIN INSERT INTO writes VALUES ('%1', %2.id); END")
                             .arg(QLatin1String(event), row),
                         &error),
                     qPrintable(error));
        }
    }

    // Waits until the central clock is past the start of the session's transaction by more
    // than the millisecond the site keeps stamps in.
    static void waitPastItsStart(const QString &session)
    {
        const auto pastItsStart = [&session] {
            QSqlQuery query(QSqlDatabase::database(session, false));
            return query.exec(QStringLiteral("SELECT clock_timestamp() > now() + "
                                             "interval '2 milliseconds'")) &&
                   query.next() && query.value(0).toBool();
        };
        QTRY_VERIFY(pastItsStart());
    }

    // A session of the test's own on the central database, in a transaction begun now.
    void beginSession(QString *session)
    {
        QString error;
        *session = TestSupport::openPostgres(m_database.address(), &error);
        QVERIFY2(!session->isEmpty(), qPrintable(error));
        QSqlDatabase database = QSqlDatabase::database(*session, false);
        QVERIFY(database.transaction());
        QSqlQuery begun(database);
        QVERIFY2(begun.exec(QStringLiteral("SELECT 1")), qPrintable(begun.lastError().text()));
        waitPastItsStart(*session);
    }

    // Two rows saved here, pushed and pulled back.
    void startSite(SyncFixture::Local<> &local, kr::DataConnection &central, const QStringList &ids)
    {
        QString error;
        QVERIFY2(m_database.exec(QStringLiteral("TRUNCATE public.item"), &error),
                 qPrintable(error));
        QVERIFY2(local.folder.open(&local.driver, &error, {QStringLiteral("item")}),
                 qPrintable(error));
        QVERIFY(local.driver.createInternalEntity());
        kr::DataConnection here = kr::DataConnection::database(&local.driver, true);
        for (const QString &id : ids) {
            kr::DataObject item =
                object(QStringLiteral("item"), {{QStringLiteral("id"), id},
                                                {QStringLiteral("name"), QStringLiteral("local")}});
            QVERIFY2(here.saveObject(&item, true, true), qPrintable(here.lastError().text()));
        }
        local.driver.syncLocalToRemoteDb(central, {QStringLiteral("item")});
        local.driver.syncRemoteToLocal(central, {QStringLiteral("item")});
        QCOMPARE(centralRows(), localRows(local.driver));
    }

    // Two rows saved here and pushed; with forgetStamps, the stamps are then forgotten (a
    // folder set up before they were kept); then the steps on the row "deleted": "delete" or
    // "edit" here, "forget" (the stamps forgotten here), "change" or "drop" centrally, "begin" (a
    // central transaction changes it and stays open) and "commit" (it commits), "other" (the other
    // row changed centrally), "pull", "failing pull" (one whose save of the row fails here),
    // "push", "check" (the extra-tables check and its repair), "anew" (inserted anew centrally
    // with its id), "older dates" (an older version's folder, last exchanged now) or "older N h"
    // (last exchanged a minute before the row's central stamp, the site's clock N hours after
    // that), "clock right" (the site's clock set right). The site's clock starts that many
    // minutes off the centre's. After the next pull both sides hold the same rows, and nothing
    // waits in the journal: a central change the site had not seen keeps the row.
    void runDeletionOrder(const QStringList &steps, bool kept, bool forgetStamps,
                          int clockMinutes = 0)
    {
        kr::DataConnection central;
        QString operatorSession;
        const auto closeCentral = qScopeGuard([&central, &operatorSession] {
            closeCentralSessions(central, QStringLiteral("i84_central"), operatorSession);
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

        SyncFixture::Local<SiteClockDriver> local;
        local.driver.offsetMs = qint64(clockMinutes) * 60 * 1000;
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
            } else if (step.startsWith(QLatin1String("older"))) {
                const int hours = step.section(QLatin1Char(' '), 1, 1).toInt();
                qint64 written = local.driver.siteNow().toMSecsSinceEpoch();
                // The centre stamps no change hours ago: the site's clock goes on instead.
                if (hours > 0) {
                    written = centralStamp(deleted) - 60 * 1000;
                    local.driver.offsetMs =
                        written + qint64(hours) * 3600 * 1000 - QDateTime::currentMSecsSinceEpoch();
                }
                makeOlderFolder(local, written);
                if (QTest::currentTestFailed())
                    return;
            } else if (step == QLatin1String("clock right")) {
                local.driver.offsetMs = 0;
            } else if (step == QLatin1String("anew")) {
                item = object(QStringLiteral("item"),
                              {{QStringLiteral("id"), deleted},
                               {QStringLiteral("name"), QStringLiteral("central")}});
                QVERIFY2(central.saveObject(&item, true, true),
                         qPrintable(central.lastError().text()));
            } else if (step == QLatin1String("forget")) {
                QVERIFY2(ObjectsFixture::exec(
                             local.driver, QStringLiteral("DELETE FROM exchanged_object"), &error),
                         qPrintable(error));
            } else if (step == QLatin1String("edit")) {
                QVERIFY(here.loadObject(&item, deleted));
                item.setFieldData(QStringLiteral("name"), QStringLiteral("edited"));
                QVERIFY2(here.saveObject(&item, false, true), qPrintable(here.lastError().text()));
            } else if (step == QLatin1String("change")) {
                // The site keeps stamps in whole milliseconds: the change comes past them.
                waitPastTheStamps();
                QVERIFY(central.loadObject(&item, deleted));
                item.setFieldData(QStringLiteral("name"), QStringLiteral("central"));
                QVERIFY2(central.saveObject(&item, false, true),
                         qPrintable(central.lastError().text()));
            } else if (step == QLatin1String("begin")) {
                // An operator's transaction: stamped with its start, committed later.
                waitPastTheStamps();
                operatorSession = TestSupport::openPostgres(m_database.address(), &error);
                QVERIFY2(!operatorSession.isEmpty(), qPrintable(error));
                QSqlDatabase session = QSqlDatabase::database(operatorSession, false);
                QVERIFY(session.transaction());
                QSqlQuery update(session);
                QVERIFY2(update.exec(QStringLiteral("UPDATE public.item SET name = 'central' "
                                                    "WHERE id = '%1'")
                                         .arg(deleted)),
                         qPrintable(update.lastError().text()));
            } else if (step == QLatin1String("commit")) {
                QVERIFY(QSqlDatabase::database(operatorSession, false).commit());
            } else if (step == QLatin1String("other")) {
                // Stamped after the open transaction began (its now()), committed before it.
                waitPastItsStart(operatorSession);
                QVERIFY(central.loadObject(&item, other));
                QVERIFY2(central.saveObject(&item, false, true),
                         qPrintable(central.lastError().text()));
            } else if (step == QLatin1String("failing pull")) {
                for (const char *event : {"INSERT", "UPDATE"}) {
                    QVERIFY2(ObjectsFixture::exec(
                                 local.driver,
                                 QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON "
                                                "public_item_real WHEN NEW.id = '%2' BEGIN "
                                                "SELECT RAISE(ABORT, 'refused'); END")
                                     .arg(QLatin1String(event), deleted),
                                 &error),
                             qPrintable(error));
                }
                local.driver.syncRemoteToLocal(central, entities);
                for (const char *event : {"INSERT", "UPDATE"}) {
                    QVERIFY2(ObjectsFixture::exec(
                                 local.driver,
                                 QStringLiteral("DROP TRIGGER refuse_%1").arg(QLatin1String(event)),
                                 &error),
                             qPrintable(error));
                }
                QCOMPARE(localRows(local.driver).value(0), deleted + "|local");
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

    // The centre's list of running transactions as the rows of this select (pid, start),
    // standing for transactions that began when the test needs them to.
    void injectRunning(const QString &select)
    {
        QString error;
        QVERIFY2(m_database.exec(QStringLiteral("CREATE OR REPLACE FUNCTION "
                                                "public.tarn_running_transactions() RETURNS "
                                                "TABLE(pid integer, xact_start timestamptz) "
                                                "LANGUAGE sql AS $$ %1 $$")
                                     .arg(select),
                                 &error),
                 qPrintable(error));
    }

    // The central connection and a site started on rows of new ids (count of them), for a test
    // that ends with the server functions loaded again; false when it failed.
    bool openSite(kr::DataConnection *central, SyncFixture::Local<> *local, int count,
                  QStringList *ids)
    {
        openCentral(QStringLiteral("i114_central"), central);
        if (QTest::currentTestFailed())
            return false;
        m_round += 10;
        for (int n = 1; n <= count; ++n)
            ids->append(uuid(m_round + n));
        startSite(*local, *central, *ids);
        return !QTest::currentTestFailed();
    }

    // Closes the test's central connection and loads the server functions again, over those it
    // stood in for.
    void endSite(kr::DataConnection &central)
    {
        closeCentralSessions(central, QStringLiteral("i114_central"));
        QString error;
        QVERIFY2(SeededDatabase::loadServerFunctions(m_database, &error), qPrintable(error));
    }

    // A central row's name and stamp set, the stamping trigger left out.
    void stampCentrally(const QString &id, const QString &name, const QString &stamp)
    {
        QString error;
        QVERIFY2(m_database.exec(QStringLiteral("BEGIN; SET LOCAL session_replication_role = "
                                                "replica; UPDATE public.item SET name = '%1', "
                                                "date_time_mod = '%2' WHERE id = '%3'; COMMIT")
                                     .arg(name, stamp, id),
                                 &error),
                 qPrintable(error));
    }

    // The centre opened on the connection named so, holding one row "central" stamped at the
    // central date and time given, and a new site that has pulled it; the row's id.
    QString pullRowStampedAt(const QString &name, const QString &stamp, kr::DataConnection *central,
                             SyncFixture::Local<> *local)
    {
        openCentral(name, central);
        if (QTest::currentTestFailed())
            return QString();
        QString error;
        if (!m_database.exec(QStringLiteral("TRUNCATE public.item"), &error))
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
        m_round += 10;
        const QString id = uuid(m_round + 1);
        kr::DataObject item =
            object(QStringLiteral("item"), {{QStringLiteral("id"), id},
                                            {QStringLiteral("name"), QStringLiteral("central")}});
        if (!central->saveObject(&item, true, true))
            QTest::qFail(qPrintable(central->lastError().text()), __FILE__, __LINE__);
        stampCentrally(id, QStringLiteral("central"), stamp);
        if (!local->folder.open(&local->driver, &error, {QStringLiteral("item")}) ||
            !local->driver.createInternalEntity()) {
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
        }
        if (QTest::currentTestFailed())
            return QString();
        local->driver.syncRemoteToLocal(*central, {QStringLiteral("item")});
        if (localRows(local->driver) != QStringList{id + "|central"})
            QTest::qFail("the row was not pulled", __FILE__, __LINE__);
        return id;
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
        kr::PluginsCollection::setPluginsPath(TestSupport::buildPath(TRANSPORT_PLUGIN_DIR));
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
        // The pull's bound, a millisecond before the central clock when it began (no central
        // transaction was running): not before the change it read.
        QVERIFY(rows(local.driver,
                     QStringLiteral("SELECT date_update FROM cache WHERE object_name = 'item'"))
                    .value(0)
                    .toLongLong() >= newest.toMSecsSinceEpoch() - 1);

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

    void localDeletionReachesTheCentre_data() { deletionOrders(); }

    void localDeletionReachesTheCentre()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, kept);
        QFETCH(QByteArray, zone);
        runDeletionOrderIn(zone, steps, kept, false);
    }

    // The same orders with no stamp kept for the rows: the row's local change time, on the
    // site's clock, never decides.
    void rowsWithoutStampsFollowOneRuleInEveryZone_data() { deletionOrders(); }

    void rowsWithoutStampsFollowOneRuleInEveryZone()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, kept);
        QFETCH(QByteArray, zone);
        runDeletionOrderIn(zone, steps, kept, true);
    }

    // A site whose clock is off the centre's, behind or ahead, in New York and Tokyo: a central
    // deletion, a row deleted and inserted anew centrally, and the push's guard of a row with
    // no stamp go as on a site whose clock is right, and so after the clock is set right.
    void siteClockOffTheCentre_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<int>("clockMinutes");
        for (const char *zone : {"America/New_York", "Asia/Tokyo"}) {
            for (int minutes : {-45, -90, 45}) {
                const auto row = [zone, minutes](const char *what, const QStringList &steps,
                                                 bool kept) {
                    QTest::addRow("%s in %s, clock %+d min", what, zone, minutes)
                        << steps << kept << QByteArray(zone) << minutes;
                };
                row("central deletion", {"pull", "drop", "pull", "clock right"}, false);
                row("inserted anew", {"pull", "drop", "anew", "pull", "pull", "clock right"}, true);
                row("push's guard", {"pull", "forget", "change", "delete", "push", "clock right"},
                    true);
            }
        }
    }

    void siteClockOffTheCentre()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, kept);
        QFETCH(QByteArray, zone);
        QFETCH(int, clockMinutes);
        runDeletionOrderIn(zone, steps, kept, false, clockMinutes);
    }

    // A folder an older version left, last exchanged an hour ago in Berlin and ten hours ago in
    // Tokyo, a central change made since: a deletion pushed before the first pull keeps it, and
    // the first pull brings it.
    void olderFolderKeepsTheCentresChange_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QByteArray>("zone");
        for (const auto &[zone, older] :
             {std::pair{"Europe/Berlin", "older 1 h"}, std::pair{"Asia/Tokyo", "older 10 h"}}) {
            QTest::addRow("change, %s, delete, push in %s", older, zone)
                << QStringList{"change", older, "delete", "push"} << true << QByteArray(zone);
            QTest::addRow("change, %s, pull in %s", older, zone)
                << QStringList{"change", older, "pull"} << true << QByteArray(zone);
        }
    }

    void olderFolderKeepsTheCentresChange()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, kept);
        QFETCH(QByteArray, zone);
        runDeletionOrderIn(zone, steps, kept, false);
    }

    // W begins; T begins and stays open; U deletes R and commits; W inserts R anew with its id
    // and commits. The site pulls twice, its process restarts (or, the control, does not) and
    // it pulls again: R stays.
    void rowBackByAnOlderTransactionAfterRestart_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::addRow("restart") << true;
        QTest::addRow("no restart") << false;
    }

    void rowBackByAnOlderTransactionAfterRestart()
    {
        QFETCH(bool, restart);
        kr::DataConnection central;
        QString inserting;
        QString held;
        const auto closeCentral = qScopeGuard([&central, &inserting, &held] {
            closeCentralSessions(central, QStringLiteral("i120_central"), inserting);
            QSqlDatabase::database(held, false).close();
            QSqlDatabase::removeDatabase(held);
        });
        openCentral(QStringLiteral("i120_central"), &central);
        if (QTest::currentTestFailed())
            return;
        m_round += 10;
        const QString back = uuid(m_round + 1);
        const QString other = uuid(m_round + 2);
        SyncFixture::Local<> local;
        startSite(local, central, {back, other});
        if (QTest::currentTestFailed())
            return;
        waitPastTheStamps();
        beginSession(&inserting);
        if (QTest::currentTestFailed())
            return;
        beginSession(&held);
        if (QTest::currentTestFailed())
            return;
        kr::DataObject item = object(QStringLiteral("item"), {{QStringLiteral("id"), back}});
        QVERIFY2(central.delObject(&item), qPrintable(central.lastError().text()));
        QSqlQuery insert(QSqlDatabase::database(inserting, false));
        QVERIFY2(insert.exec(QStringLiteral("INSERT INTO public.item (id, name) "
                                            "VALUES ('%1', 'anew')")
                                 .arg(back)),
                 qPrintable(insert.lastError().text()));
        QVERIFY(QSqlDatabase::database(inserting, false).commit());

        const QStringList entities{QStringLiteral("item")};
        const QStringList expected{back + "|anew", other + "|local"};
        QCOMPARE(centralRows(), expected);
        for (int pull = 1; pull <= 2; ++pull) {
            local.driver.syncRemoteToLocal(central, entities);
            QCOMPARE(localRows(local.driver), expected);
        }
        kr::SqliteTranportDriverSync restarted;
        kr::SqliteTranportDriverSync &site = restart ? restarted : local.driver;
        if (restart) {
            local.driver.close();
            QString error;
            QVERIFY2(local.folder.open(&restarted, &error, entities), qPrintable(error));
        }
        site.syncRemoteToLocal(central, entities);
        QCOMPARE(localRows(site), expected);
        QVERIFY(QSqlDatabase::database(held, false).rollback());
        site.syncRemoteToLocal(central, entities);
        QCOMPARE(localRows(site), expected);
    }

    // A central session idle in its transaction across pulls: each central change is applied
    // here once (a deletion, the row inserted anew, a change), and what the session changed is
    // pulled once it commits.
    void heldSessionAppliesEachChangeOnce()
    {
        kr::DataConnection central;
        QString held;
        const auto closeCentral = qScopeGuard([&central, &held] {
            closeCentralSessions(central, QStringLiteral("i109_central"), held);
        });
        openCentral(QStringLiteral("i109_central"), &central);
        if (QTest::currentTestFailed())
            return;
        m_round += 10;
        const QString again = uuid(m_round + 1);
        const QString changed = uuid(m_round + 2);
        const QString late = uuid(m_round + 3);
        SyncFixture::Local<> local;
        startSite(local, central, {again, changed, late});
        if (QTest::currentTestFailed())
            return;
        // The first logged change of the month makes its log tables: made before the session
        // opens, so that it holds no lock of them.
        QString error;
        QVERIFY2(m_database.exec(QStringLiteral("UPDATE public.item SET name = name"), &error),
                 qPrintable(error));
        local.driver.syncRemoteToLocal(central, {QStringLiteral("item")});
        countWrites(local.driver);
        if (QTest::currentTestFailed())
            return;

        waitPastTheStamps();
        held = TestSupport::openPostgres(m_database.address(), &error);
        QVERIFY2(!held.isEmpty(), qPrintable(error));
        QSqlDatabase session = QSqlDatabase::database(held, false);
        QVERIFY(session.transaction());
        QSqlQuery update(session);
        QVERIFY2(
            update.exec(
                QStringLiteral("UPDATE public.item SET name = 'late' WHERE id = '%1'").arg(late)),
            qPrintable(update.lastError().text()));
        QTRY_VERIFY(update.exec(QStringLiteral("SELECT clock_timestamp() > now() + "
                                               "interval '2 milliseconds'")) &&
                    update.next() && update.value(0).toBool());

        kr::DataObject item(QStringLiteral("item"));
        QVERIFY(central.loadObject(&item, again));
        QVERIFY2(central.delObject(&item), qPrintable(central.lastError().text()));
        item = object(QStringLiteral("item"), {{QStringLiteral("id"), again},
                                               {QStringLiteral("name"), QStringLiteral("anew")}});
        QVERIFY2(central.saveObject(&item, true, true), qPrintable(central.lastError().text()));
        QVERIFY(central.loadObject(&item, changed));
        item.setFieldData(QStringLiteral("name"), QStringLiteral("central"));
        QVERIFY2(central.saveObject(&item, false, true), qPrintable(central.lastError().text()));

        const QString writes =
            QStringLiteral("SELECT what || ' ' || id FROM writes ORDER BY rowid");
        const QStringList entities{QStringLiteral("item")};
        local.driver.syncRemoteToLocal(central, entities);
        const QStringList first = rows(local.driver, writes);
        QVERIFY(!first.isEmpty());
        QCOMPARE(localRows(local.driver),
                 (QStringList{again + "|anew", changed + "|central", late + "|local"}));
        for (int pull = 2; pull <= 4; ++pull) {
            local.driver.syncRemoteToLocal(central, entities);
            QCOMPARE(rows(local.driver, writes), first);
        }

        QVERIFY(session.commit());
        local.driver.syncRemoteToLocal(central, entities);
        QCOMPARE(localRows(local.driver),
                 (QStringList{again + "|anew", changed + "|central", late + "|late"}));
        const QStringList after = rows(local.driver, writes);
        QCOMPARE(after.mid(0, first.size()), first);
        QVERIFY(!after.mid(first.size()).isEmpty());
        for (const QString &write : after.mid(first.size()))
            QVERIFY2(write.endsWith(late), qPrintable(write));
        local.driver.syncRemoteToLocal(central, entities);
        QCOMPARE(rows(local.driver, writes), after);
    }

    // A bound the site's clock skips (its summer-time change): the pull reads from that
    // moment as any other. The centre's list of running transactions gives it.
    void boundInASkippedHour_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("kept");
        QTest::addRow("New York") << QByteArray("America/New_York") << "2026-03-08 02:30:00+00"
                                  << "2026-03-08T01:59:59.999";
        QTest::addRow("Berlin") << QByteArray("Europe/Berlin") << "2026-03-29 02:30:00+00"
                                << "2026-03-29T01:59:59.999";
    }

    void boundInASkippedHour()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, start);
        QFETCH(QString, kept);
        const TestSupport::ProcessZone site(zone);
        kr::DataConnection central;
        const auto closeCentral = qScopeGuard([this, &central] {
            closeCentralSessions(central, QStringLiteral("i109_central"));
            QString error;
            QVERIFY2(SeededDatabase::loadServerFunctions(m_database, &error), qPrintable(error));
        });
        openCentral(QStringLiteral("i109_central"), &central);
        if (QTest::currentTestFailed())
            return;
        m_round += 10;
        const QString id = uuid(m_round + 1);
        SyncFixture::Local<> local;
        startSite(local, central, {id});
        if (QTest::currentTestFailed())
            return;
        kr::DataObject item(QStringLiteral("item"));
        QVERIFY(central.loadObject(&item, id));
        item.setFieldData(QStringLiteral("name"), QStringLiteral("central"));
        QVERIFY2(central.saveObject(&item, false, true), qPrintable(central.lastError().text()));

        QString error;
        QVERIFY2(m_database.exec(QStringLiteral("CREATE OR REPLACE FUNCTION "
                                                "public.tarn_running_transactions() RETURNS "
                                                "TABLE(pid integer, xact_start timestamptz) "
                                                "LANGUAGE sql AS $$ SELECT NULL::integer, "
                                                "timestamptz '%1' $$")
                                     .arg(start),
                                 &error),
                 qPrintable(error));
        TestSupport::LogCapture log;
        local.driver.syncRemoteToLocal(central, {QStringLiteral("item")});
        QVERIFY2(!log.contains(QStringLiteral("no bound")), qPrintable(log.allText()));
        QCOMPARE(localRows(local.driver), QStringList{id + "|central"});
        // Kept as the last local time before the skipped hour.
        const qint64 stored =
            rows(local.driver,
                 QStringLiteral("SELECT date_update FROM cache WHERE object_name = 'item'"))
                .value(0)
                .toLongLong();
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(stored).toString(Qt::ISODateWithMs), kept);
    }

    // A deletion committed while a transaction that began in its millisecond (or, the
    // control, a few milliseconds before it) still runs: applied once, so that the row come
    // back since (inserted anew centrally, or pushed back by the site's unsent edit) stays
    // here after that transaction ends.
    void sameMillisecondDeletionAppliedOnce_data()
    {
        QTest::addColumn<bool>("push");
        QTest::addColumn<int>("apart");
        QTest::addRow("central re-insert, same millisecond") << false << 0;
        QTest::addRow("central re-insert, 5 ms apart") << false << 5;
        QTest::addRow("site's push, same millisecond") << true << 0;
        QTest::addRow("site's push, 5 ms apart") << true << 5;
    }

    void sameMillisecondDeletionAppliedOnce()
    {
        QFETCH(bool, push);
        QFETCH(int, apart);
        kr::DataConnection central;
        const auto closeCentral = qScopeGuard([this, &central] { endSite(central); });
        SyncFixture::Local<> local;
        QStringList ids;
        if (!openSite(&central, &local, 2, &ids))
            return;
        const QString back = ids.at(0);
        const QString other = ids.at(1);
        kr::DataConnection here = kr::DataConnection::database(&local.driver, true);
        kr::DataObject item(QStringLiteral("item"));
        if (push) {
            QVERIFY(here.loadObject(&item, back));
            item.setFieldData(QStringLiteral("name"), QStringLiteral("edited"));
            QVERIFY2(here.saveObject(&item, false, true), qPrintable(here.lastError().text()));
        }
        waitPastTheStamps();
        item = object(QStringLiteral("item"), {{QStringLiteral("id"), back}});
        QVERIFY2(central.delObject(&item), qPrintable(central.lastError().text()));
        const QString start =
            m_database
                .scalar(QStringLiteral("SELECT to_char(max(date_time_mod) AT TIME ZONE 'UTC' - "
                                       "interval '%1 milliseconds', "
                                       "'YYYY-MM-DD HH24:MI:SS.US+00') FROM logs.base_logs "
                                       "WHERE old_id = '%2' AND flag_mod = 1")
                            .arg(apart)
                            .arg(back))
                .toString();
        QVERIFY(!start.isEmpty());
        injectRunning(QStringLiteral("SELECT NULL::integer, timestamptz '%1'").arg(start));
        if (QTest::currentTestFailed())
            return;
        const QStringList entities{QStringLiteral("item")};
        QString name = QStringLiteral("anew");
        if (push) {
            local.driver.syncLocalToRemoteDb(central, entities);
            name = QStringLiteral("edited");
        } else {
            item = object(QStringLiteral("item"),
                          {{QStringLiteral("id"), back}, {QStringLiteral("name"), name}});
            QVERIFY2(central.saveObject(&item, true, true), qPrintable(central.lastError().text()));
        }
        const QStringList expected{back + "|" + name, other + "|local"};
        for (int pull = 0; pull < 3; ++pull) {
            local.driver.syncRemoteToLocal(central, entities);
            QCOMPARE(localRows(local.driver), expected);
        }
        // The transaction ends.
        QString error;
        QVERIFY2(SeededDatabase::loadServerFunctions(m_database, &error), qPrintable(error));
        local.driver.syncRemoteToLocal(central, entities);
        QCOMPARE(centralRows(), expected);
        QCOMPARE(localRows(local.driver), expected);
    }

    // A hundred transactions running across pulls, a row deleted and inserted anew centrally
    // after they began: applied here once, and the pulls after it read nothing.
    void manyRunningTransactions()
    {
        kr::DataConnection central;
        const auto closeCentral = qScopeGuard([this, &central] { endSite(central); });
        SyncFixture::Local<> local;
        QStringList ids;
        if (!openSite(&central, &local, 2, &ids))
            return;
        const QString again = ids.at(0);
        const QString other = ids.at(1);
        countWrites(local.driver);
        if (QTest::currentTestFailed())
            return;
        // Begun two milliseconds apart after the rows' stamps.
        QTRY_VERIFY(m_database
                        .scalar(QStringLiteral("SELECT clock_timestamp() AT TIME ZONE 'UTC' > "
                                               "max(date_time_mod) + interval '205 milliseconds' "
                                               "FROM public.item"))
                        .toBool());
        const QString stamps =
            m_database
                .scalar(QStringLiteral("SELECT to_char(max(date_time_mod), "
                                       "'YYYY-MM-DD HH24:MI:SS.US+00') FROM public.item"))
                .toString();
        injectRunning(QStringLiteral("SELECT 1000 + g, timestamptz '%1' + "
                                     "g * interval '2 milliseconds' "
                                     "FROM generate_series(1, 100) g")
                          .arg(stamps));
        if (QTest::currentTestFailed())
            return;
        kr::DataObject item = object(QStringLiteral("item"), {{QStringLiteral("id"), again}});
        QVERIFY2(central.delObject(&item), qPrintable(central.lastError().text()));
        item = object(QStringLiteral("item"), {{QStringLiteral("id"), again},
                                               {QStringLiteral("name"), QStringLiteral("anew")}});
        QVERIFY2(central.saveObject(&item, true, true), qPrintable(central.lastError().text()));
        // Past the millisecond a pull reads again after its clock.
        waitPastTheStamps();

        const QString writes =
            QStringLiteral("SELECT what || ' ' || id FROM writes ORDER BY rowid");
        const QStringList entities{QStringLiteral("item")};
        local.driver.syncRemoteToLocal(central, entities);
        const QStringList expected{again + "|anew", other + "|local"};
        QCOMPARE(localRows(local.driver), expected);
        const QStringList first = rows(local.driver, writes);
        QVERIFY2(first.contains("DELETE " + again) && first.contains("INSERT " + again),
                 qPrintable(first.join(QLatin1String(", "))));
        TestSupport::LogCapture log;
        for (int pull = 2; pull <= 4; ++pull) {
            local.driver.syncRemoteToLocal(central, entities);
            QCOMPARE(rows(local.driver, writes), first);
        }
        QVERIFY2(!log.contains(QStringLiteral("Will sync")), qPrintable(log.allText()));
        QCOMPARE(localRows(local.driver), expected);
    }

    // The server functions owned by a role that cannot read other roles' sessions: the pulls
    // go on, and say so once per connection to the centre, naming the grant that mends it.
    void blindPullWarnsOncePerConnection()
    {
        kr::DataConnection central;
        const auto closeCentral = qScopeGuard([this, &central] {
            closeCentralSessions(central, QStringLiteral("i114_central"));
            for (const char *function :
                 {"tarn_running_transactions()", "tarn_oldest_running_transaction()"}) {
                m_database.exec(QStringLiteral("ALTER FUNCTION public.%1 OWNER TO %2")
                                    .arg(QLatin1String(function), m_server.user));
            }
        });
        SyncFixture::Local<> local;
        QStringList ids;
        if (!openSite(&central, &local, 1, &ids))
            return;
        QString error;
        m_database.exec(QStringLiteral("CREATE ROLE tarn_blind_owner NOLOGIN"));
        for (const char *function :
             {"tarn_running_transactions()", "tarn_oldest_running_transaction()"}) {
            QVERIFY2(m_database.exec(QStringLiteral("ALTER FUNCTION public.%1 OWNER TO "
                                                    "tarn_blind_owner")
                                         .arg(QLatin1String(function)),
                                     &error),
                     qPrintable(error));
        }
        const auto warnings = [](const TestSupport::LogCapture &log) {
            QStringList found;
            for (const TestSupport::LogRecord &record : log.records()) {
                if (record.text.contains(QLatin1String("pg_read_all_stats")))
                    found.append(record.text);
            }
            return found;
        };
        const QStringList entities{QStringLiteral("item")};
        TestSupport::LogCapture log;
        for (int pull = 0; pull < 6; ++pull)
            local.driver.syncRemoteToLocal(central, entities);
        QStringList said = warnings(log);
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.constFirst().contains(
                     QLatin1String("GRANT pg_read_all_stats TO tarn_blind_owner")),
                 qPrintable(said.constFirst()));
        QVERIFY2(said.constFirst().contains(QLatin1String("tarn_running_transactions()")),
                 qPrintable(said.constFirst()));

        // A connection of its own: said once more.
        closeCentralSessions(central, QStringLiteral("i114_central"));
        openCentral(QStringLiteral("i114_central_again"), &central);
        const auto closeAgain = qScopeGuard(
            [&central] { closeCentralSessions(central, QStringLiteral("i114_central_again")); });
        for (int pull = 0; pull < 3; ++pull)
            local.driver.syncRemoteToLocal(central, entities);
        QCOMPARE(warnings(log).size(), 2);
    }

    // A site's role that may not call the server functions, or a centre without them: the
    // pull's warning names what is missing and the grant that mends it.
    void blindWarningNamesWhatIsMissing_data()
    {
        QTest::addColumn<QString>("centre");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("notSaid");
        const QString functions = QStringLiteral(
            "public.tarn_running_transactions(), public.tarn_oldest_running_transaction()");
        QTest::addRow("EXECUTE revoked from PUBLIC")
            << QStringLiteral("REVOKE EXECUTE ON FUNCTION %1 FROM PUBLIC").arg(functions)
            << QStringLiteral("GRANT EXECUTE ON FUNCTION public.tarn_running_transactions(), "
                              "public.tarn_oldest_running_transaction() TO tarn_site_role")
            << QStringLiteral("has no");
        QTest::addRow("functions dropped")
            << QStringLiteral("DROP FUNCTION %1").arg(functions)
            << QStringLiteral("has no public.tarn_running_transactions() and role "
                              "tarn_site_role cannot read other roles' sessions")
            << QStringLiteral("GRANT EXECUTE");
    }

    void blindWarningNamesWhatIsMissing()
    {
        QFETCH(QString, centre);
        QFETCH(QString, said);
        QFETCH(QString, notSaid);
        kr::DataConnection central;
        const auto closeCentral = qScopeGuard([this, &central] { endSite(central); });
        openCentral(QStringLiteral("i114_central"), &central);
        if (QTest::currentTestFailed())
            return;
        const QString role = QStringLiteral("tarn_site_role");
        QString error;
        m_database.exec(QStringLiteral("CREATE ROLE %1 NOLOGIN NOSUPERUSER").arg(role));
        QVERIFY2(m_database.exec(centre, &error), qPrintable(error));
        // The site's session is the role's: the centre's connection acts as it.
        auto *driver = dynamic_cast<kr::SqlBase *>(central.driver());
        QVERIFY(driver);
        QSqlQuery asSite(driver->connection());
        QVERIFY2(asSite.exec(QStringLiteral("SET ROLE %1").arg(role)),
                 qPrintable(asSite.lastError().text()));

        SyncFixture::Local<> local;
        QVERIFY2(local.folder.open(&local.driver, &error, {QStringLiteral("item")}),
                 qPrintable(error));
        QVERIFY(local.driver.createInternalEntity());
        TestSupport::LogCapture log;
        local.driver.syncRemoteToLocal(central, {QStringLiteral("item")});
        asSite.exec(QStringLiteral("RESET ROLE"));
        QStringList warnings;
        for (const TestSupport::LogRecord &record : log.records()) {
            if (record.text.contains(QLatin1String("other roles' transactions")))
                warnings.append(record.text);
        }
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.constFirst().contains(said), qPrintable(warnings.constFirst()));
        QVERIFY2(!warnings.constFirst().contains(notSaid), qPrintable(warnings.constFirst()));
    }

    // The server functions' script run by the owner of the centre who is no superuser and may
    // not read all statistics: it says so and names the grant; once granted, it says nothing.
    void scriptWarnsAnOwnerWithoutTheRight()
    {
        const QString owner = QStringLiteral("tarn_centre_owner");
        const QString password = QStringLiteral("owner_password");
        const QStringList functions{
            "public.conv_to_null(text)",
            "access_permissions_system.user_visible_branches(uuid)",
            "access_permissions_system.chosen_session_branch()",
            "access_permissions_system.get_current_session_branch_uuid()",
            "access_permissions_system.get_current_session_all_branches_arr()",
            "access_permissions_system.set_current_user_branch(uuid)",
            "logs.log_info(character varying, timestamp without time zone, integer)",
            "public.tarn_oldest_running_transaction()",
            "public.tarn_running_transactions()"};
        const auto ownedBy = [this, &functions](const QString &role) {
            QString error;
            for (const QString &function : functions) {
                QVERIFY2(m_database.exec(
                             QStringLiteral("ALTER FUNCTION %1 OWNER TO %2").arg(function, role),
                             &error),
                         qPrintable(error));
            }
        };
        const auto restore = qScopeGuard([this, &ownedBy, &owner] {
            m_database.exec(QStringLiteral("REVOKE pg_read_all_stats FROM %1").arg(owner));
            ownedBy(m_server.user);
        });
        // The centre set up by the driver, with the script run once by the superuser.
        kr::DataConnection central;
        openCentral(QStringLiteral("i114_central"), &central);
        closeCentralSessions(central, QStringLiteral("i114_central"));
        if (QTest::currentTestFailed())
            return;
        QString error;
        m_database.exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(owner));
        QVERIFY2(m_database.exec(
                     QStringLiteral("ALTER ROLE %1 NOSUPERUSER PASSWORD '%2'").arg(owner, password),
                     &error),
                 qPrintable(error));
        QVERIFY2(m_database.exec(QStringLiteral("GRANT USAGE, CREATE ON SCHEMA public, logs, "
                                                "access_permissions_system TO %1")
                                     .arg(owner),
                                 &error),
                 qPrintable(error));
        // The fixture's count of DDL commands, written by an event trigger.
        QVERIFY2(m_database.exec(QStringLiteral("GRANT USAGE ON SCHEMA ddl_count TO %1; GRANT "
                                                "ALL ON ALL TABLES IN SCHEMA ddl_count TO %1; "
                                                "GRANT ALL ON ALL SEQUENCES IN SCHEMA ddl_count "
                                                "TO %1")
                                     .arg(owner),
                                 &error),
                 qPrintable(error));
        ownedBy(owner);
        if (QTest::currentTestFailed())
            return;

        const TestSupport::PostgresAddress address = m_database.address();
        const auto runScript = [&] {
            QProcess psql;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("PGPASSWORD"), password);
            psql.setProcessEnvironment(environment);
            psql.start(QStringLiteral("/usr/lib/postgresql/15/bin/psql"),
                       {QStringLiteral("-h"), address.host, QStringLiteral("-p"),
                        QString::number(address.port), QStringLiteral("-U"), owner,
                        QStringLiteral("-d"), address.database, QStringLiteral("-X"),
                        QStringLiteral("-q"), QStringLiteral("-v"),
                        QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-f"),
                        SeededDatabase::serverFunctionsFile()});
            if (!psql.waitForFinished(60000))
                return QStringLiteral("not finished");
            const QString said = QString::fromUtf8(psql.readAllStandardError());
            return psql.exitStatus() == QProcess::NormalExit && psql.exitCode() == 0
                       ? said
                       : QStringLiteral("failed: ") + said;
        };
        const QString said = runScript();
        QVERIFY2(!said.startsWith(QLatin1String("failed")) &&
                     !said.startsWith(QLatin1String("not")),
                 qPrintable(said));
        QVERIFY2(said.contains(QLatin1String("WARNING:")) &&
                     said.contains(QLatin1String("owned by role tarn_centre_owner")) &&
                     said.contains(QLatin1String("GRANT pg_read_all_stats TO tarn_centre_owner")),
                 qPrintable(said));

        QVERIFY2(
            m_database.exec(QStringLiteral("GRANT pg_read_all_stats TO %1").arg(owner), &error),
            qPrintable(error));
        const QString granted = runScript();
        QVERIFY2(granted.isEmpty(), qPrintable(granted));
    }

    // A central row stamped in the hour the site's clock skips (its summer-time change) keeps
    // that stamp here, and as the stamp last seen of it: the centre's own text.
    void rowStampedInASkippedHour_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("stamp");
        QTest::addRow("New York") << QByteArray("America/New_York") << "2026-03-08T02:37:40.361";
        QTest::addRow("Berlin") << QByteArray("Europe/Berlin") << "2026-03-29T02:37:40.361";
    }

    void rowStampedInASkippedHour()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, stamp);
        const TestSupport::ProcessZone site(zone);
        kr::DataConnection central;
        const auto closeCentral = qScopeGuard(
            [&central] { closeCentralSessions(central, QStringLiteral("i114_central")); });
        SyncFixture::Local<> local;
        const QString id =
            pullRowStampedAt(QStringLiteral("i114_central"), stamp, &central, &local);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(rows(local.driver,
                      QStringLiteral("SELECT date_time_mod FROM public_item_real WHERE id = '%1'")
                          .arg(id)),
                 QStringList{stamp});
        QCOMPARE(rows(local.driver, QStringLiteral("SELECT date_time_mod FROM exchanged_object "
                                                   "WHERE obj_name = 'item' AND id = '%1'")
                                        .arg(id)),
                 QStringList{stamp});
    }

    // A central row stamped in the site's skipped hour, pulled: its local delete takes and
    // reaches the centre, and a central change stamped after it (still before the same wall
    // time an hour on) keeps the row.
    void skippedHourStampGuardsTheDelete_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QString>("change");
        const struct
        {
            const char *name;
            const char *zone;
            const char *stamp;
            const char *change;
        } sites[] = {{"Sydney", "Australia/Sydney", "2026-10-04T02:30:00.000", "02:45"},
                     {"Santiago", "America/Santiago", "2026-09-06T00:30:00.000", "01:15"},
                     {"Lord Howe", "Australia/Lord_Howe", "2026-10-04T02:10:00.000", "02:25"}};
        for (const auto &site : sites) {
            const QString stamp = QLatin1String(site.stamp);
            QTest::addRow("%s, deleted here", site.name) << QByteArray(site.zone) << stamp << "";
            QTest::addRow("%s, changed centrally at %s", site.name, site.change)
                << QByteArray(site.zone) << stamp
                << stamp.left(11) + QLatin1String(site.change) + QLatin1String(":00.000");
        }
    }

    void skippedHourStampGuardsTheDelete()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, stamp);
        QFETCH(QString, change);
        const TestSupport::ProcessZone site(zone);
        kr::DataConnection central;
        const auto closeCentral = qScopeGuard(
            [&central] { closeCentralSessions(central, QStringLiteral("i120_central")); });
        SyncFixture::Local<> local;
        const QString id =
            pullRowStampedAt(QStringLiteral("i120_central"), stamp, &central, &local);
        if (QTest::currentTestFailed())
            return;
        if (!change.isEmpty())
            stampCentrally(id, QStringLiteral("changed"), change);
        const QStringList entities{QStringLiteral("item")};

        kr::DataConnection here = kr::DataConnection::database(&local.driver, true);
        kr::DataObject stored(QStringLiteral("item"));
        QVERIFY(here.loadObject(&stored, id));
        QVERIFY2(here.delObject(&stored), qPrintable(here.lastError().text()));
        QCOMPARE(localRows(local.driver), QStringList());
        QCOMPARE(rows(local.driver, QStringLiteral("SELECT id FROM removed_object")),
                 QStringList{id});

        local.driver.syncLocalToRemoteDb(central, entities);
        const QStringList expected =
            change.isEmpty() ? QStringList() : QStringList{id + "|changed"};
        QCOMPARE(centralRows(), expected);
        local.driver.syncRemoteToLocal(central, entities);
        QCOMPARE(localRows(local.driver), expected);
        QCOMPARE(rows(local.driver, QStringLiteral("SELECT count(*) FROM removed_object")),
                 QStringList{"0"});
        QCOMPARE(rows(local.driver, QStringLiteral("SELECT count(*) FROM failed_sync_object")),
                 QStringList{"0"});
    }

    // A push while the site's clock skips an hour: the centre stamps the row in that hour. The
    // row keeps its local stamp, and the push's stamp is the one a later delete's guard
    // compares: a delete takes, and a central change made since keeps the row.
    void pushDuringAJumpKeepsTheStamps_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::addRow("deleted after the push") << false;
        QTest::addRow("changed centrally after the push, then deleted") << true;
    }

    void pushDuringAJumpKeepsTheStamps()
    {
        QFETCH(bool, changed);
        kr::DataConnection central;
        const auto closeCentral = qScopeGuard(
            [&central] { closeCentralSessions(central, QStringLiteral("i120_central")); });
        openCentral(QStringLiteral("i120_central"), &central);
        if (QTest::currentTestFailed())
            return;
        // A zone whose clock jumps two hours forward at the hour the centre's clock is in now:
        // the centre's stamps of the next hour are wall times it skips.
        const QDateTime now = QDateTime::fromString(
            m_database
                .scalar(QStringLiteral("SELECT to_char(now() AT TIME ZONE 'UTC', "
                                       "'YYYY-MM-DD\"T\"HH24:MI:SS')"))
                .toString(),
            Qt::ISODate);
        QVERIFY(now.isValid());
        const QDate day = now.date();
        // Julian days from 1 to 365, without 29 February.
        const int julian =
            day.dayOfYear() - (QDate::isLeapYear(day.year()) && day.month() > 2 ? 1 : 0);
        const QByteArray jumping = QStringLiteral("XST0XDT-2,J%1/%2,J%3/0")
                                       .arg(julian)
                                       .arg(now.time().hour())
                                       .arg(julian % 365 + 1)
                                       .toLatin1();
        const TestSupport::ProcessZone site(jumping);
        QVERIFY(!QDateTime(now.date(), now.time()).isValid());

        QString error;
        QVERIFY2(m_database.exec(QStringLiteral("TRUNCATE public.item"), &error),
                 qPrintable(error));
        m_round += 10;
        const QString id = uuid(m_round + 1);
        SyncFixture::Local<> local;
        QVERIFY2(local.folder.open(&local.driver, &error, {QStringLiteral("item")}),
                 qPrintable(error));
        QVERIFY(local.driver.createInternalEntity());
        kr::DataConnection here = kr::DataConnection::database(&local.driver, true);
        kr::DataObject item =
            object(QStringLiteral("item"),
                   {{QStringLiteral("id"), id}, {QStringLiteral("name"), QStringLiteral("local")}});
        QVERIFY2(here.saveObject(&item, true, true), qPrintable(here.lastError().text()));
        const QString stampSql =
            QStringLiteral("SELECT date_time_mod FROM public_item_real WHERE id = '%1'").arg(id);
        const QStringList localStamp = rows(local.driver, stampSql);
        const QStringList entities{QStringLiteral("item")};
        local.driver.syncLocalToRemoteDb(central, entities);
        QCOMPARE(centralRows(), QStringList{id + "|local"});
        QVERIFY(!m_database.scalar(QStringLiteral("SELECT date_time_mod FROM public.item"))
                     .toDateTime()
                     .isValid());
        QCOMPARE(rows(local.driver, stampSql), localStamp);

        if (changed) {
            waitPastTheStamps();
            kr::DataObject centrally(QStringLiteral("item"));
            QVERIFY(central.loadObject(&centrally, id));
            centrally.setFieldData(QStringLiteral("name"), QStringLiteral("changed"));
            QVERIFY2(central.saveObject(&centrally, false, true),
                     qPrintable(central.lastError().text()));
        }
        kr::DataObject stored(QStringLiteral("item"));
        QVERIFY(here.loadObject(&stored, id));
        QVERIFY2(here.delObject(&stored), qPrintable(here.lastError().text()));
        local.driver.syncLocalToRemoteDb(central, entities);
        const QStringList expected = changed ? QStringList{id + "|changed"} : QStringList();
        QCOMPARE(centralRows(), expected);
        local.driver.syncRemoteToLocal(central, entities);
        QCOMPARE(localRows(local.driver), expected);
        QCOMPARE(rows(local.driver, QStringLiteral("SELECT count(*) FROM removed_object")),
                 QStringList{"0"});
    }

    // A centre that keeps its functions to the sites' roles: another role's reads of the bound
    // and the running transactions go without them (its own sessions), not into a refusal.
    void functionsARoleMayNotCallAreLeftOut()
    {
        kr::DataConnection central;
        const auto closeCentral = qScopeGuard([this, &central] { endSite(central); });
        openCentral(QStringLiteral("i114_central"), &central);
        if (QTest::currentTestFailed())
            return;
        const QString role = QStringLiteral("tarn_other_reader");
        const QString password = QStringLiteral("reader_password");
        QString error;
        m_database.exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role));
        QVERIFY2(m_database.exec(QStringLiteral("ALTER ROLE %1 PASSWORD '%2'; REVOKE EXECUTE ON "
                                                "FUNCTION public.tarn_running_transactions(), "
                                                "public.tarn_oldest_running_transaction() FROM "
                                                "PUBLIC")
                                     .arg(role, password),
                                 &error),
                 qPrintable(error));
        TestSupport::PostgresAddress address = m_database.address();
        address.user = role;
        address.password = password;
        const QString reader = TestSupport::openPostgres(address, &error);
        QVERIFY2(!reader.isEmpty(), qPrintable(error));
        const auto closeReader = qScopeGuard([&reader] {
            QSqlDatabase::database(reader, false).close();
            QSqlDatabase::removeDatabase(reader);
        });
        QSqlQuery query(QSqlDatabase::database(reader, false));
        QVERIFY2(query.exec(QLatin1String(kr::centralreadbound::probeSql)) && query.next(),
                 qPrintable(query.lastError().text()));
        const bool oldest = query.value(0).toBool();
        const bool running = query.value(2).toBool();
        // The reader of the statistics is then the role itself.
        const QString name = query.value(3).toString();
        for (const QString &sql : {kr::centralreadbound::statement(oldest),
                                   kr::centralreadbound::runningStatement(running, oldest)}) {
            QVERIFY2(query.exec(sql) && query.next(), qPrintable(query.lastError().text()));
        }
        QCOMPARE(name, role);
    }

    // A session that has held the pulls' bound back for an hour is named once, by its pid,
    // user and application, however many pulls it holds back.
    void holdingSessionNamedOnce()
    {
        kr::DataConnection central;
        QString held;
        const auto closeCentral = qScopeGuard([this, &central, &held] {
            closeCentralSessions(central, QStringLiteral("i109_central"), held);
            QString error;
            QVERIFY2(SeededDatabase::loadServerFunctions(m_database, &error), qPrintable(error));
        });
        openCentral(QStringLiteral("i109_central"), &central);
        if (QTest::currentTestFailed())
            return;
        m_round += 10;
        SyncFixture::Local<> local;
        startSite(local, central, {uuid(m_round + 1)});
        if (QTest::currentTestFailed())
            return;
        QString error;
        held = TestSupport::openPostgres(m_database.address(), &error);
        QVERIFY2(!held.isEmpty(), qPrintable(error));
        QSqlQuery session(QSqlDatabase::database(held, false));
        QVERIFY(session.exec(QStringLiteral("SET application_name = 'nightly report'")));
        QVERIFY(session.exec(QStringLiteral("BEGIN")));
        QVERIFY(session.exec(QStringLiteral("SELECT pg_backend_pid(), now() - interval '1 hour'")));
        QVERIFY(session.next());
        const QString pid = session.value(0).toString();
        // Its start an hour back, as the centre's list of running transactions gives it.
        QVERIFY2(m_database.exec(QStringLiteral("CREATE OR REPLACE FUNCTION "
                                                "public.tarn_running_transactions() RETURNS "
                                                "TABLE(pid integer, xact_start timestamptz) "
                                                "LANGUAGE sql AS $$ SELECT %1, timestamptz '%2' $$")
                                     .arg(pid, session.value(1).toDateTime().toUTC().toString(
                                                   Qt::ISODateWithMs)),
                                 &error),
                 qPrintable(error));

        TestSupport::LogCapture log;
        for (int pull = 0; pull < 3; ++pull)
            local.driver.syncRemoteToLocal(central, {QStringLiteral("item")});
        QStringList named;
        for (const TestSupport::LogRecord &record : log.records()) {
            if (record.text.contains(QLatin1String("has kept a transaction open")))
                named.append(record.text);
        }
        QCOMPARE(named.size(), 1);
        QVERIFY2(named.constFirst().contains(QStringLiteral("pid %1, user %2, application "
                                                            "\"nightly report\"")
                                                 .arg(pid, m_server.user)),
                 qPrintable(named.constFirst()));
    }

    // A centre set up with the stamps' former defaults (the session's clock), its server in
    // New York, a site pulling from it: the server functions' script gives the stamp columns
    // without time zone their UTC default, changes no row, and the site pulls on.
    void olderCentreTakesTheUtcDefaults()
    {
        kr::DataConnection central;
        const auto closeCentral = qScopeGuard(
            [&central] { closeCentralSessions(central, QStringLiteral("i109_central")); });
        openCentral(QStringLiteral("i109_central"), &central);
        if (QTest::currentTestFailed())
            return;
        m_round += 10;
        const QString id = uuid(m_round + 1);
        SyncFixture::Local<> local;
        startSite(local, central, {id});
        if (QTest::currentTestFailed())
            return;

        QString error;
        const QString defaults = QStringLiteral(
            "SELECT string_agg(c.relname || '.' || a.attname || ' ' || "
            "pg_get_expr(d.adbin, d.adrelid), ', ' ORDER BY c.relname, a.attname) "
            "FROM pg_attrdef d JOIN pg_class c ON c.oid = d.adrelid JOIN pg_attribute a ON "
            "a.attrelid = d.adrelid AND a.attnum = d.adnum WHERE a.attname IN "
            "('date_vnes_inf', 'date_time_mod') AND c.oid IN ('public.item'::regclass, "
            "'abstract.base_entity_uuid'::regclass, 'logs.base_logs'::regclass)");
        const QString utc = QStringLiteral("timezone('UTC'::text, CURRENT_TIMESTAMP)");
        const QString upgraded = QStringLiteral("base_entity_uuid.date_time_mod %1, "
                                                "base_entity_uuid.date_vnes_inf %1, "
                                                "base_logs.date_time_mod now(), "
                                                "item.date_time_mod %1, item.date_vnes_inf %1")
                                     .arg(utc);
        QCOMPARE(m_database.scalar(defaults).toString(), upgraded);
        // As the set-up made them before: the inserting session's clock.
        for (const char *table : {"public.item", "abstract.base_entity_uuid"}) {
            QVERIFY2(m_database.exec(QStringLiteral("ALTER TABLE %1 ALTER date_vnes_inf SET "
                                                    "DEFAULT CURRENT_TIMESTAMP, ALTER "
                                                    "date_time_mod SET DEFAULT CURRENT_TIMESTAMP")
                                         .arg(QLatin1String(table)),
                                     &error),
                     qPrintable(error));
        }
        QVERIFY2(m_database.exec(QStringLiteral("SET TIME ZONE 'America/New_York'"), &error),
                 qPrintable(error));
        const auto utcSession =
            qScopeGuard([this] { m_database.exec(QStringLiteral("RESET TIME ZONE")); });
        QVERIFY2(m_database.exec(QStringLiteral("UPDATE public.item SET name = 'central'"), &error),
                 qPrintable(error));
        const QString content =
            QStringLiteral("SELECT md5(string_agg(i::text, ',' ORDER BY id)) FROM public.item i");
        const QString before = m_database.scalar(content).toString();

        QVERIFY2(SeededDatabase::loadServerFunctions(m_database, &error), qPrintable(error));
        QCOMPARE(m_database.scalar(defaults).toString(), upgraded);
        QCOMPARE(m_database.scalar(content).toString(), before);
        // Run again: nothing left to change.
        QVERIFY2(SeededDatabase::loadServerFunctions(m_database, &error), qPrintable(error));
        QCOMPARE(m_database.scalar(defaults).toString(), upgraded);

        local.driver.syncRemoteToLocal(central, {QStringLiteral("item")});
        QCOMPARE(localRows(local.driver), QStringList{id + "|central"});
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

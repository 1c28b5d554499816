// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The synchronising driver against a central database set up by the "pgsql" driver: objects
// saved through a connection on the local folder are pushed, changed and deleted through a
// "pgsql" framework connection (the seed's triggers stamp and log them), and pulled back.
#include "pgtestdatabase.h"
#include "seededdatabase.h"
#include "syncfixture.h"
#include "testmodel.h"

#include <krcore/pluginscollection.h>

#include <support/testclasses.h>

#include <QTest>

using SyncFixture::object;
using SyncFixture::rows;
using SyncFixture::uuid;

// The seed's date stamping and change log on the entity's table.
static const char seedTriggersSql[] =
    "CREATE TRIGGER item_ins_up_tr BEFORE INSERT OR UPDATE ON public.item FOR EACH ROW "
    "EXECUTE FUNCTION abstract.all_insert_rt_fn('public', 'item', 'id');"
    "CREATE TRIGGER item_log_tr AFTER DELETE OR UPDATE ON public.item FOR EACH ROW "
    "EXECUTE FUNCTION logs.table_logs_full_tr_fn('public', 'item', 'id');";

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

    TestSupport::PostgresAddress m_server;
    PgTestDatabase m_database;
    QTemporaryDir m_config;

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
        kr::DataConnection::Parameters parameters;
        parameters.database = m_database.address().database;
        parameters.host = m_server.host;
        parameters.port = m_server.port;
        parameters.user = m_server.user;
        parameters.password = m_server.password;
        kr::DataConnection central = kr::DataConnection::addDatabase(
            QStringLiteral("pgsql"), QStringLiteral("i48_central"), parameters);
        QVERIFY2(central.open(), qPrintable(central.lastError().text()));
        QString error;
        QVERIFY2(SeededDatabase::loadServerFunctions(m_database, &error), qPrintable(error));
        QVERIFY2(central.driver()->restoreClassScheme(QStringLiteral("item")),
                 qPrintable(central.lastError().text()));
        QVERIFY2(m_database.exec(QLatin1String(seedTriggersSql), &error), qPrintable(error));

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
};

TARN_TEST_GUILESS_MAIN(tst_SqliteSyncPgsql)
#include "tst_sqlitesyncpgsql.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The plug-in file loaded the way the framework loads it, and a "local" connection over an
// empty folder brought in line with the whole model.
#include "testmodel.h"

#include <krcore/dataconnection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/itransportdriverplugin.h>
#include <krcore/kodbstruct.h>
#include <krcore/pluginscollection.h>
#include <krcore/settingshandler.h>
#include <krcore/transportdriver.h>

#include <support/logcapture.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestTransportPlugin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        TestModel::install(m_config.filePath(QStringLiteral("model.json")),
                           TestModel::realEntities());
        SettingsHandler::initialize(m_config.path());
        kr::PluginsCollection::setPluginsPath(QStringLiteral(TRANSPORT_PLUGIN_DIR));
        kr::PluginsCollection::instance()->reload();
    }

    void metadata()
    {
        QPluginLoader loader(QStringLiteral(TRANSPORT_PLUGIN_FILE));
        const QJsonObject meta = loader.metaData();
        QVERIFY(meta.value(QStringLiteral("IID"))
                    .toString()
                    .endsWith(QLatin1String("ITransportDriverPlugin/1.0")));
        QCOMPARE(meta.value(QStringLiteral("className")).toString(),
                 QStringLiteral("TransportDriverBasePlugin"));
        const QJsonObject data = meta.value(QStringLiteral("MetaData")).toObject();
        QCOMPARE(data.value(QStringLiteral("name")).toString(),
                 QStringLiteral("ITransportDriverPlugin"));
        QCOMPARE(data.value(QStringLiteral("version")).toString(), QStringLiteral("1.0"));
        QCOMPARE(data.value(QStringLiteral("dependencies")).toArray(), QJsonArray());
    }

    void driversThroughTheCollection()
    {
        const QList<ITransportDriverPlugin *> plugins =
            kr::PluginsCollection::instance()->getPluginList<ITransportDriverPlugin>();
        QCOMPARE(plugins.size(), 1);
        ITransportDriverPlugin *plugin = plugins.first();
        QCOMPARE(plugin->listDrivers(),
                 (QStringList{QStringLiteral("pgsql"), QStringLiteral("local")}));
        QCOMPARE(plugin->getDriverName(QStringLiteral("local")), QStringLiteral("Локальная"));
        QCOMPARE(plugin->getDriverName(QStringLiteral("pgsql")), QStringLiteral("Postgres"));
        QCOMPARE(plugin->getDriverName(QStringLiteral("PGSQL")), QStringLiteral("Неизвестный"));

        std::unique_ptr<kr::TransportDriver> first(plugin->getDriver(QStringLiteral("local")));
        std::unique_ptr<kr::TransportDriver> second(plugin->getDriver(QStringLiteral("local")));
        QVERIFY(first && second && first.get() != second.get());
        QCOMPARE(first->type(), QStringLiteral("sqlite"));
        QVERIFY(!first->commitTransaction());
        QVERIFY(first->setCurrentSession(kr::Session()));

        TestSupport::LogCapture log;
        for (const QString &key : {QStringLiteral("pgsql"), QStringLiteral("LOCAL"), QString()}) {
            QVERIFY(!plugin->getDriver(key));
            QVERIFY(log.contains(
                QStringLiteral("No valid instance of transport driver type '%1' created!").arg(key),
                QtWarningMsg));
        }
    }

    void localConnectionOverEmptyFolder()
    {
        QTemporaryDir folder;
        kr::DataConnection::Parameters parameters;
        parameters.database = folder.filePath(QStringLiteral("localdb"));
        kr::DataConnection connection = kr::DataConnection::addDatabase(
            QStringLiteral("local"), QStringLiteral("transport_test"), parameters);
        QVERIFY(connection.open());
        QCOMPARE(connection.type(), QStringLiteral("local"));
        kr::TransportDriver *driver = connection.driver();
        QVERIFY(driver);
        if (driver->isNewDb())
            QVERIFY(driver->initDb());
        QVERIFY(connection.fullRestoreClassScheme(true));

        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("SQLITEXT"), QStringLiteral("inspect"));
            db.setDatabaseName(folder.filePath(QStringLiteral("localdb/public.db")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
            const QList<kr::KoDbStruct *> entities =
                kr::DbStructCollection::completeEntitiesInstances(true);
            for (const kr::KoDbStruct *entity : entities) {
                if (!entity->storage().isEmpty())
                    continue;
                const QString table = entity->schemaName() + QLatin1Char('_') + entity->tableName();
                QVERIFY(query.exec(
                    QStringLiteral(
                        "SELECT count(*) FROM sqlite_master WHERE name IN ('%1', '%1_real')")
                        .arg(table)));
                QVERIFY(query.next());
                QVERIFY2(query.value(0).toInt() == 2, qPrintable(table));
            }
            query = QSqlQuery();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
        for (const char *name : {"public.db", "fias.db", "logs.db"}) {
            const QFileDevice::Permissions mode = QFile::permissions(
                folder.filePath(QStringLiteral("localdb/") + QLatin1String(name)));
            QVERIFY2(!(mode &
                       (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::WriteOther)),
                     name);
        }

        QVERIFY(connection.registerSession(QStringLiteral("admin"), QStringLiteral("vexol")));
        QVERIFY(!connection.registerSession(QStringLiteral("admin"), QStringLiteral("wrong")));
        QCOMPARE(connection.lastError().driverText(),
                 QStringLiteral("Ошибка авторизации пользователя : неверный пароль!"));
        kr::DataConnection::removeDatabase(QStringLiteral("transport_test"));
    }

private:
    QTemporaryDir m_config;
};

QTEST_GUILESS_MAIN(TestTransportPlugin)

#include "tst_transportplugin.moc"

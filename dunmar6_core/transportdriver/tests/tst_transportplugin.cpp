// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The plug-in file loaded the way the framework loads it, and a "local" connection over an
// empty folder brought in line with the whole model.
#include "pgtestdatabase.h"
#include "testmodel.h"

#include <krcore/dataconnection.h>
#include <krcore/dataquery.h>
#include <krcore/dataqueryexecutor.h>
#include <krcore/dbstructcollection.h>
#include <krcore/itransportdriverplugin.h>
#include <krcore/kodbstruct.h>
#include <krcore/pluginscollection.h>
#include <krcore/settingshandler.h>
#include <krcore/transportdriver.h>

#include <support/logcapture.h>
#include <support/testpaths.h>

#include <modelschemawriter.h>

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The seeded accounts read back through the query model; a field the model lacks fails the query.
static void checkSeededAccounts(kr::DataConnection &connection)
{
    // The seeded accounts read back through the query model.
    kr::DataQuery users(QStringLiteral("users"), QStringLiteral("u"));
    users.addField(kr::ObjectField(QStringLiteral("login"), QStringLiteral("u")));
    // The appended field takes the place of %1, giving upper over u.surname under the alias loud.
    // SQLite's built-in upper() folds ASCII letters only, so the Cyrillic capitals expected below
    // ask for more than that from the driver.
    users.addField(kr::DataFunction(QStringLiteral("upper"), QStringLiteral("upper(%1)"))
                       .append(kr::ObjectField(QStringLiteral("surname"), QStringLiteral("u"))),
                   QStringLiteral("loud"));
    users.addField(kr::ObjectField(QStringLiteral("expiration_date"), QStringLiteral("u")));
    // The order decides which account is checked first: admin sorts before aib, since d comes
    // before i.
    users.addOrderBy(kr::DataOrderBy(kr::ObjectField(QStringLiteral("login"))));
    kr::DataQueryExecutor executor(connection);
    // A failed check here returns from this helper only. The test is marked as failed, but the
    // calling slot carries on with its next line.
    QVERIFY2(executor.exec(users), qPrintable(executor.lastError().text()));
    QCOMPARE(executor.size(), 2);
    QVERIFY(executor.next());
    QCOMPARE(executor.record().value(QStringLiteral("login")).toString(), QStringLiteral("admin"));
    QCOMPARE(executor.record().value(QStringLiteral("loud")).toString(),
             QStringLiteral("АДМИНИСТРАТОР"));
    // Compared as a QVariant holding a QDate, so the value must arrive as a date and not as text.
    // SQLite has no date column type of its own, which leaves the conversion to the layers above
    // it.
    QCOMPARE(executor.record().value(QStringLiteral("expiration_date")),
             QVariant(QDate(2100, 10, 10)));
    // hasNext() moves the position as well as testing it: record() returns the second account
    // right after the call, and the next() that follows finds no third.
    QVERIFY(executor.hasNext());
    QCOMPARE(executor.record().value(QStringLiteral("login")).toString(), QStringLiteral("aib"));
    QVERIFY(!executor.next());
    QVERIFY(executor.first());
    // Extends the same query object, so the three good fields are still there and the unknown one
    // alone makes exec() fail.
    users.addField(kr::ObjectField(QStringLiteral("no_such_field")));
    QVERIFY(!executor.exec(users));
    QCOMPARE(executor.lastError().type(), 2);
}

// The tests share the installed model, the loaded plug-in and the configured password from
// initTestCase(). Each connection test has its own folder or database, but the local ones reuse
// one connection name, so each of them removes its connection at the end. A test that swaps the
// model has to put the full one back.
class TestTransportPlugin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        TestModel::install(m_config.filePath(QStringLiteral("model.json")),
                           TestModel::realEntities());
        // Settings live in the same folder as model.json. This must run before the first use of
        // getInstance() below.
        SettingsHandler::initialize(m_config.path());
        kr::PluginsCollection::setPluginsPath(TestSupport::buildPath(TRANSPORT_PLUGIN_DIR));
        // Plug-ins are looked up again under the path just set, so the two calls belong in this
        // order.
        kr::PluginsCollection::instance()->reload();
        // Has to be stored before any local connection is opened, because opening an empty folder
        // creates the administrator and the tests then log in with this value.
        SettingsHandler::getInstance()->setValue(
            QStringLiteral("local_database"), QStringLiteral("admin_password"), configuredPassword);
    }

    void metadata()
    {
        // QPluginLoader reads the metadata from the file without creating the plug-in object, so
        // this test does not depend on the plug-in's code running.
        QPluginLoader loader(TestSupport::buildPath(TRANSPORT_PLUGIN_FILE));
        const QJsonObject meta = loader.metaData();
        QVERIFY(meta.value(QStringLiteral("IID"))
                    .toString()
                    .endsWith(QLatin1String("ITransportDriverPlugin/1.0")));
        QCOMPARE(meta.value(QStringLiteral("className")).toString(),
                 QStringLiteral("TransportDriverBasePlugin"));
        // IID and className are added by Qt's build tools. The plug-in's own JSON sits one level
        // down, under MetaData.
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
        // Keys are matched with case: PGSQL in capitals is unknown and gets the fallback name,
        // while pgsql gives Postgres.
        QCOMPARE(plugin->getDriverName(QStringLiteral("PGSQL")), QStringLiteral("Неизвестный"));

        // Every call makes a new driver that belongs to the caller, so two connections can use the
        // same key without sharing state.
        std::unique_ptr<kr::TransportDriver> first(plugin->getDriver(QStringLiteral("local")));
        std::unique_ptr<kr::TransportDriver> second(plugin->getDriver(QStringLiteral("local")));
        QVERIFY(first && second && first.get() != second.get());
        // The driver reports the engine, sqlite, although its key is local. A connection made with
        // that key reports local, as localConnectionOverEmptyFolder() checks.
        QCOMPARE(first->type(), QStringLiteral("sqlite"));
        // Nothing is open and no transaction was started, so a commit must report false. Setting
        // an empty session is accepted even in this state.
        QVERIFY(!first->commitTransaction());
        QVERIFY(first->setCurrentSession(kr::Session()));

        std::unique_ptr<kr::TransportDriver> postgres(plugin->getDriver(QStringLiteral("pgsql")));
        QVERIFY(postgres);
        QCOMPARE(postgres->type(), QStringLiteral("pgsql"));
        QVERIFY(!postgres->isOpen());
        QVERIFY(!postgres->commitTransaction());

        TestSupport::LogCapture log;
        // Two keys in the wrong case and an empty one: each returns null and logs a warning with
        // the key in quotes, which for the last is just a pair of quotes.
        for (const QString &key : {QStringLiteral("PGSQL"), QStringLiteral("LOCAL"), QString()}) {
            QVERIFY(!plugin->getDriver(key));
            QVERIFY(log.contains(
                QStringLiteral("No valid instance of transport driver type '%1' created!").arg(key),
                QtWarningMsg));
        }
    }

    // The open of a connection sets a new folder up: the seeded administrator logs in at once,
    // before any schema check (the order of the local database start).
    void newFolderLogsInRightAfterOpen()
    {
        QTemporaryDir folder;
        // Only the temporary folder exists at this point. Its db subfolder does not, so open() has
        // to create it.
        kr::DataConnection connection = addLocalConnection(folder.filePath(QStringLiteral("db")));
        QVERIFY2(connection.open(), qPrintable(connection.lastError().text()));
        // By the time open() returns, the set-up is finished and the database no longer counts as
        // new.
        QVERIFY(!connection.driver()->isNewDb());
        QVERIFY2(connection.registerSession(QStringLiteral("admin"), configuredPassword),
                 qPrintable(connection.lastError().text()));

        checkSeededAccounts(connection);
        QCOMPARE(connection.session().login(), QStringLiteral("admin"));
        // Frees the shared connection name for the next test, while the temporary folder still
        // exists.
        kr::DataConnection::removeDatabase(connection.connectionName());
    }

    // A set-up that fails is no open: the folder stays new and the next open sets it up.
    void failedSetUpFailsOpen()
    {
        // Copies the model without one entity that the set-up needs, so that open() fails partway
        // through instead of at the start.
        QJsonArray withoutGroupRights;
        const QJsonArray entities = TestModel::realEntities();
        for (const QJsonValue &entity : entities) {
            if (entity.toObject().value(QStringLiteral("entity")).toString() !=
                QLatin1String("specific_groups_permissions"))
                withoutGroupRights.append(entity);
        }
        TestModel::install(m_config.filePath(QStringLiteral("model.json")), withoutGroupRights);
        QTemporaryDir folder;
        kr::DataConnection connection = addLocalConnection(folder.filePath(QStringLiteral("db")));
        {
            // The inner block limits the log capture to the failing open, so messages of the
            // later, successful one are not collected.
            TestSupport::LogCapture log;
            QVERIFY(!connection.open());
            QVERIFY(log.contains(QStringLiteral("error restore system entity"), QtCriticalMsg));
        }
        QVERIFY(!connection.isOpen());
        QCOMPARE(connection.lastError().text(),
                 QStringLiteral("entity specific_groups_permissions no found"));

        // Brings the full model back for the second open() here and for the tests that run after
        // this one.
        TestModel::install(m_config.filePath(QStringLiteral("model.json")),
                           TestModel::realEntities());
        // The same connection and folder are used again. Logging in afterwards shows that the
        // seeding took place this time and was not skipped because of files left by the first
        // attempt.
        QVERIFY2(connection.open(), qPrintable(connection.lastError().text()));
        QVERIFY(connection.registerSession(QStringLiteral("admin"), configuredPassword));
        kr::DataConnection::removeDatabase(connection.connectionName());
    }

    void localConnectionOverEmptyFolder()
    {
        QTemporaryDir folder;
        kr::DataConnection connection =
            addLocalConnection(folder.filePath(QStringLiteral("localdb")));
        QVERIFY2(connection.open(), qPrintable(connection.lastError().text()));
        QCOMPARE(connection.type(), QStringLiteral("local"));
        QVERIFY(connection.fullRestoreClassScheme(true));

        {
            // A second connection looks straight into the file while the first stays open. The
            // block exists for lifetime: the QSqlDatabase and its query must be gone before
            // removeDatabase() below, or Qt warns that the connection is still in use.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("SQLITEXT"), QStringLiteral("inspect"));
            db.setDatabaseName(folder.filePath(QStringLiteral("localdb/public.db")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            // WAL mode is stored in the database file, so this separate connection sees what the
            // driver set.
            QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
            const QList<kr::KoDbStruct *> entities =
                kr::DbStructCollection::completeEntitiesInstances(true);
            for (const kr::KoDbStruct *entity : entities) {
                // Entities with a storage of their own are passed over, since only public.db is
                // open here.
                if (!entity->storage().isEmpty())
                    continue;
                // An SQLite file has no schemas of its own, so the schema becomes part of the
                // name: client_type in skud is looked for as skud_client_type and
                // skud_client_type_real.
                const QString table = entity->schemaName() + QLatin1Char('_') + entity->tableName();
                QVERIFY(query.exec(
                    QStringLiteral(
                        "SELECT count(*) FROM sqlite_master WHERE name IN ('%1', '%1_real')")
                        .arg(table)));
                // An entity with its own table must have both names, which counts 2. One missing
                // name, or a view with a second object, fails here with the table's name.
                QVERIFY(query.next());
                // A view entity has its view only, over its base entity's table.
                QVERIFY2(query.value(0).toInt() == (entity->isView() ? 1 : 2), qPrintable(table));
            }
            // Replaces the query with an empty one, releasing its statement before the database is
            // closed.
            query = QSqlQuery();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
        // Other users of the machine must not read or write the files. One set bit is enough to
        // fail: mode 0644 fails on group and other reading, while 0600 passes.
        for (const char *name : {"public.db", "fias.db", "logs.db"}) {
            const QFileDevice::Permissions mode = QFile::permissions(
                folder.filePath(QStringLiteral("localdb/") + QLatin1String(name)));
            QVERIFY2(!(mode &
                       (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::WriteOther)),
                     name);
        }

        QVERIFY2(connection.registerSession(QStringLiteral("admin"), configuredPassword),
                 qPrintable(connection.lastError().text()));

        checkSeededAccounts(connection);
        // The built-in default is no password once another one is configured.
        QVERIFY(!connection.registerSession(QStringLiteral("admin"), QStringLiteral("vexol")));
        // The reason for a refused login is taken from driverText(), and the whole user-facing
        // message is compared.
        QCOMPARE(connection.lastError().driverText(),
                 QStringLiteral("Ошибка авторизации пользователя : неверный пароль!"));
        kr::DataConnection::removeDatabase(connection.connectionName());
    }

    // A "pgsql" connection on an empty database builds every table of the model, as the
    // model's schema script does (the seed's change log, logs.base_logs, comes on top); a
    // second restore changes nothing; queries read rows.
    void pgsqlConnectionBuildsTheModel()
    {
        TestSupport::PostgresAddress server;
        TARN_REQUIRE_POSTGRES(server);
        // The driver builds one database and the generated script fills the other, so two
        // independent routes from the model can be compared column by column.
        PgTestDatabase built;
        PgTestDatabase scripted;
        QString error;
        // The second database is created only if the first succeeded, so error describes whichever
        // step failed.
        QVERIFY2(built.create(server, &error) && scripted.create(server, &error),
                 qPrintable(error));
        ModelSchemaWriter writer;
        QVERIFY2(writer.loadFile(TestSupport::sourcePath(TARN_MODEL_FILE), &error),
                 qPrintable(error));
        QVERIFY2(scripted.exec(writer.schemaSql(), &error), qPrintable(error));

        kr::DataConnection::Parameters parameters;
        parameters.database = built.address().database;
        parameters.host = server.host;
        parameters.port = server.port;
        parameters.user = server.user;
        parameters.password = server.password;
        kr::DataConnection connection = kr::DataConnection::addDatabase(
            QStringLiteral("pgsql"), QStringLiteral("central_test"), parameters);
        QVERIFY2(connection.open(), qPrintable(connection.lastError().text()));
        QCOMPARE(connection.type(), QStringLiteral("pgsql"));
        QVERIFY2(connection.fullRestoreClassScheme(true),
                 qPrintable(connection.lastError().text()));

        // Folds all columns into one string of schema.table.column and type entries. The ORDER BY
        // inside string_agg fixes their order, without which equal structures could compare as
        // different. Only names and types are covered, not defaults or indexes.
        const QString columns = QStringLiteral(
            "SELECT string_agg(c.table_schema || '.' || c.table_name || '.' || c.column_name || "
            "' ' || c.udt_name, ',' ORDER BY c.table_schema, c.table_name, c.column_name) FROM "
            "information_schema.columns c JOIN "
            "information_schema.tables t ON t.table_schema = c.table_schema AND t.table_name = "
            "c.table_name WHERE t.table_type = 'BASE TABLE' AND c.table_schema NOT IN "
            "('pg_catalog', 'information_schema', 'ddl_count') AND NOT (c.table_schema = "
            "'logs' AND c.table_name = 'base_logs')");
        const QStringList builtColumns = built.scalar(columns).toString().split(QLatin1Char(','));
        // Guards the comparison below: with no columns found, both sides would split into the same
        // single empty entry and match.
        QVERIFY(builtColumns.size() > 500);
        QCOMPARE(builtColumns, scripted.scalar(columns).toString().split(QLatin1Char(',')));

        // Remembers how many schema commands were recorded after the first restore, so that only
        // those of the second are looked at.
        const int ddl = built.ddlCount();
        QVERIFY(connection.fullRestoreClassScheme(true));
        // mid(ddl) leaves the commands issued since the mark. Joining them into one string makes a
        // failure print the commands themselves instead of a count.
        QCOMPARE(built.ddlCommands().mid(ddl).join(QLatin1Char(';')), QString());

        // The rows go in through the test database and are read through the connection, so the
        // query has to fetch them from the server.
        QVERIFY(built.exec(QStringLiteral("INSERT INTO skud.client_type(name, code) VALUES "
                                          "('Сотрудник', 1), ('Гость', 2)")));
        kr::DataQuery types(QStringLiteral("client_type"), QStringLiteral("t"));
        types.addField(kr::ObjectField(QStringLiteral("name"), QStringLiteral("t")));
        // Code 1 sorts first, so the first row read must be the one inserted with it.
        types.addOrderBy(kr::DataOrderBy(kr::ObjectField(QStringLiteral("code"))));
        kr::DataQueryExecutor executor(connection);
        QVERIFY2(executor.exec(types), qPrintable(executor.lastError().text()));
        QCOMPARE(executor.size(), 2);
        QVERIFY(executor.next());
        QCOMPARE(executor.record().value(QStringLiteral("name")).toString(),
                 QStringLiteral("Сотрудник"));
        kr::DataConnection::removeDatabase(connection.connectionName());
    }

private:
    // All local tests use the same connection name, so only one such connection may be registered
    // at a time and each caller has to remove its own.
    static kr::DataConnection addLocalConnection(const QString &folder)
    {
        kr::DataConnection::Parameters parameters;
        // For a local connection the database is a folder that holds several files, such as
        // public.db and logs.db, not a single file.
        parameters.database = folder;
        return kr::DataConnection::addDatabase(QStringLiteral("local"),
                                               QStringLiteral("transport_test"), parameters);
    }

    // Cyrillic letters and a space make this a test of the text handling too: the value must come
    // through the settings, the seeding and the login unchanged.
    const QString configuredPassword = QStringLiteral("Настроенный-пароль 7");
    // Holds both the settings and model.json for the whole run. failedSetUpFailsOpen() rewrites
    // the model here.
    QTemporaryDir m_config;
};

QTEST_GUILESS_MAIN(TestTransportPlugin)

#include "tst_transportplugin.moc"

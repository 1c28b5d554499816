// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A new central database set up by the "pgsql" driver: the seed schema, the system entities'
// tables and the built-in accounts, all or nothing; then the model's restore leaves the seed's
// tables as they are, and logins write their security events.
#include "pgtestdatabase.h"
#include "seededdatabase.h"
#include "sqltransport/sqltransport.h"
#include "testmodel.h"

#include <krcore/dataconnection.h>
#include <krcore/permissionshandler.h>
#include <krcore/pluginscollection.h>
#include <krcore/settingshandler.h>

#include <support/logcapture.h>
#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using SeededDatabase::adminId;
using SeededDatabase::aibId;
static const char guestId[] = "22b3aa07-2a39-46e6-9454-a58a1331f649";

// An event trigger that stops the DDL commands of a tag that meet the condition (on the record
// r of pg_event_trigger_ddl_commands()) with an error.
static QString failingDdl(const QString &tag, const QString &condition)
{
    return QStringLiteral(
               "CREATE FUNCTION public.i45_fail_ddl() RETURNS event_trigger LANGUAGE plpgsql AS $$ "
               "DECLARE r record; BEGIN FOR r IN SELECT * FROM pg_event_trigger_ddl_commands() "
               "LOOP "
               "IF r.command_tag = '%1' AND %2 THEN "
               "RAISE EXCEPTION 'injected failure on %', r.object_identity; END IF; "
               "END LOOP; END $$; "
               "CREATE EVENT TRIGGER i45_fail_ddl ON ddl_command_end EXECUTE FUNCTION "
               "public.i45_fail_ddl();")
        .arg(tag, condition);
}

static const char dropFailingDdl[] =
    "DROP EVENT TRIGGER IF EXISTS i45_fail_ddl; DROP FUNCTION IF EXISTS public.i45_fail_ddl();";

class tst_SqlTransportSetup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        TestModel::install(m_config.filePath(QStringLiteral("model.json")),
                           TestModel::realEntities());
        SettingsHandler::initialize(m_config.path());
        SettingsHandler::getInstance()->setValue(QStringLiteral("central_database"),
                                                 QStringLiteral("admin_password"), m_adminPassword);
        kr::PluginsCollection::setPluginsPath(TestSupport::buildPath(TRANSPORT_PLUGIN_DIR));
        kr::PluginsCollection::instance()->reload();
        TARN_REQUIRE_POSTGRES(m_server);
    }

    // The scripts carry no password: the digests come from the settings.
    void scriptsHoldNoPassword()
    {
        static const QRegularExpression digest(QStringLiteral("[0-9a-f]{128}"));
        for (const char *name :
             {"pgsql_database.sql", "createsuperuser.sql", "superuserregister.sql"}) {
            QFile file(QStringLiteral(":/sql/dataForRestoreSchema/") + QLatin1String(name));
            QVERIFY2(file.open(QIODevice::ReadOnly), name);
            const QString text = QString::fromUtf8(file.readAll());
            QVERIFY2(!text.contains(QLatin1String("PLUMB")) && !text.contains(QLatin1String("zox")),
                     name);
            QVERIFY2(!digest.match(text).hasMatch(), name);
            QVERIFY2(!text.contains(QLatin1String("OIDS"), Qt::CaseInsensitive), name);
        }
    }

    void freshDatabase()
    {
        PgTestDatabase database;
        QString error;
        QVERIFY2(database.create(m_server, &error), qPrintable(error));
        kr::SqlTransport driver;
        QVERIFY2(SeededDatabase::open(driver, database, &error), qPrintable(error));
        QSqlQuery query(driver.connection());
        QVERIFY(query.exec(QStringLiteral("SHOW search_path")) && query.next());
        const QString searchPath = query.value(0).toString();

        QVERIFY(driver.isNewDb());
        QVERIFY2(driver.initDb(), qPrintable(driver.lastError().text()));
        QVERIFY(!driver.isNewDb());
        QCOMPARE(driver.currentSession().login(), QStringLiteral("fakeuser"));
        QCOMPARE(driver.currentSession().userId(),
                 QUuid::fromString(QStringLiteral("00000001-0001-0001-0101-010101010101")));

        // The seed's empty search path did not outlive it.
        QVERIFY(query.exec(QStringLiteral("SHOW search_path")) && query.next());
        QCOMPARE(query.value(0).toString(), searchPath);
        QVERIFY(query.exec(QStringLiteral("SHOW check_function_bodies")) && query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("on"));

        // Every function run with its owner's rights has a search path of its own.
        QVERIFY(query.exec(QStringLiteral(
            "SELECT string_agg(p.proname || ':' || coalesce(p.proconfig @> "
            "ARRAY['search_path=pg_catalog, public, pg_temp'], false)::text, ';' ORDER BY "
            "p.proname) FROM pg_proc p JOIN pg_namespace n ON n.oid = "
            "p.pronamespace WHERE p.prosecdef AND n.nspname IN ('abstract', "
            "'access_permissions_system', 'logs')")));
        QVERIFY(query.next());
        const QString path = QStringLiteral(":true");
        QCOMPARE(query.value(0).toString(),
                 QStringList({QStringLiteral("change_password") + path,
                              QStringLiteral("create_full_log_month_table") + path,
                              QStringLiteral("create_full_log_table") + path,
                              QStringLiteral("register_session") + path,
                              QStringLiteral("save_access_event") + path,
                              QStringLiteral("table_logs_full_tr_fn") + path})
                     .join(QLatin1Char(';')));

        // The accounts: the configured password, the default one, and a closed guest.
        const QString passwords = QStringLiteral(
            "SELECT login || '=' || password FROM access_permissions_system.users WHERE id = '%1'");
        QCOMPARE(database.scalar(passwords.arg(QLatin1String(adminId))).toString(),
                 QStringLiteral("admin=") +
                     kr::PermissionsHandler::createPasswordHash(m_adminPassword));
        QCOMPARE(database.scalar(passwords.arg(QLatin1String(aibId))).toString(),
                 QStringLiteral("aib=") +
                     kr::PermissionsHandler::createPasswordHash(QStringLiteral("zox")));
        QCOMPARE(database.scalar(passwords.arg(QLatin1String(guestId))).toString(),
                 QStringLiteral("guest=!"));
        // The first login must change the password; the seeded dates stay as written.
        QCOMPARE(database
                     .scalar(QStringLiteral("SELECT count(*) FROM access_permissions_system.users "
                                            "WHERE next_change_password <= now() AND "
                                            "date_vnes_inf = '2013-01-29' AND operator_id IS NULL"))
                     .toInt(),
                 3);
        // A second set-up of the same connection runs nothing new.
        QVERIFY(driver.registerSuperRootUser());
    }

    void failureAtEachStep_data()
    {
        QTest::addColumn<QString>("injection");
        QTest::addColumn<bool>("seeded");
        // The last statement of the seed: nothing of it may remain.
        QTest::addRow("seed schema")
            << failingDdl(QStringLiteral("CREATE TABLE"),
                          QStringLiteral("r.object_identity = 'logs.setup_pending'"))
            << false;
        QTest::addRow("system entity")
            << failingDdl(QStringLiteral("CREATE TABLE"),
                          QStringLiteral("r.object_identity = 'access_permissions_system.groups'"))
            << true;
        QTest::addRow("super-root user")
            << failingDdl(QStringLiteral("CREATE TABLE"),
                          QStringLiteral("r.object_identity LIKE '%.temp_user_tab'"))
            << true;
        // Only once the super-root user is registered: the accounts' own statements.
        QTest::addRow("accounts")
            << failingDdl(
                   QStringLiteral("ALTER TABLE"),
                   QStringLiteral("r.object_identity = 'access_permissions_system.users' AND "
                                  "to_regclass('pg_temp.temp_user_tab') IS NOT NULL"))
            << true;
    }

    void failureAtEachStep()
    {
        QFETCH(QString, injection);
        QFETCH(bool, seeded);
        PgTestDatabase database;
        QString error;
        QVERIFY2(database.create(m_server, &error), qPrintable(error));
        QVERIFY2(database.exec(injection, &error), qPrintable(error));
        {
            kr::SqlTransport driver;
            QVERIFY2(SeededDatabase::open(driver, database, &error), qPrintable(error));
            TestSupport::LogCapture log;
            QVERIFY(!driver.initDb());
            QVERIFY(!driver.lastError().text().isEmpty());
            QVERIFY(driver.isNewDb());
            QCOMPARE(database
                         .scalar(QStringLiteral("SELECT count(*) FROM "
                                                "information_schema.schemata WHERE "
                                                "schema_name = 'logs'"))
                         .toInt(),
                     seeded ? 1 : 0);
            if (seeded) {
                QCOMPARE(database
                             .scalar(QStringLiteral("SELECT count(*) FROM "
                                                    "access_permissions_system.users"))
                             .toInt(),
                         0);
            }
        }
        QVERIFY2(database.exec(QLatin1String(dropFailingDdl), &error), qPrintable(error));
        // The next open completes the set-up.
        kr::SqlTransport driver;
        QVERIFY2(SeededDatabase::open(driver, database, &error), qPrintable(error));
        QVERIFY(driver.isNewDb());
        QVERIFY2(driver.initDb(), qPrintable(driver.lastError().text()));
        QVERIFY(!driver.isNewDb());
        QCOMPARE(database
                     .scalar(QStringLiteral("SELECT string_agg(login, ',' ORDER BY login) "
                                            "FROM access_permissions_system.users"))
                     .toString(),
                 QStringLiteral("admin,aib,guest"));
        QVERIFY(database
                    .scalar(QStringLiteral("SELECT to_regclass('access_permissions_system.groups') "
                                           "IS NOT NULL"))
                    .toBool());
    }

    // The framework's open sets the database up; the admin logs in with the configured
    // password; the model's restore leaves the seed's tables as they are.
    void openSetsUpAndRestoreKeepsSeedTables()
    {
        PgTestDatabase database;
        QString error;
        QVERIFY2(database.create(m_server, &error), qPrintable(error));
        kr::DataConnection connection = frameworkConnection(database);
        QVERIFY2(connection.open(), qPrintable(connection.lastError().text()));
        QVERIFY(!connection.driver()->isNewDb());

        QSqlQuery login(QSqlDatabase::database(database.connectionName()));
        login.prepare(QStringLiteral("SELECT user_id_out FROM "
                                     "access_permissions_system.register_session(?, ?, ?, 60, ?)"));
        login.addBindValue(QStringLiteral("admin"));
        login.addBindValue(m_adminPassword);
        login.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
        login.addBindValue(QStringLiteral("127.0.0.1"));
        QVERIFY(login.exec() && login.next());
        QCOMPARE(login.value(0).toString(), QLatin1String(adminId));

        // Every DDL statement of the restore, as it was sent.
        QVERIFY(database.exec(QStringLiteral(
            "CREATE TABLE public.i45_ddl(n serial, statement text); "
            "CREATE FUNCTION public.i45_log_ddl() RETURNS event_trigger LANGUAGE plpgsql AS $$ "
            "BEGIN INSERT INTO public.i45_ddl(statement) VALUES (current_query()); END $$; "
            "CREATE EVENT TRIGGER i45_log_ddl ON ddl_command_end EXECUTE FUNCTION "
            "public.i45_log_ddl();")));
        QVERIFY2(connection.fullRestoreClassScheme(true),
                 qPrintable(connection.lastError().text()));
        QVERIFY(database.scalar(QStringLiteral("SELECT count(*) FROM public.i45_ddl")).toInt() > 0);
        // On the seed's tables only the keys to tables that the set-up does not make (or makes
        // after the table that points at them) are added.
        const QString onSeedTables =
            database
                .scalar(QStringLiteral(
                    "SELECT string_agg(statement, E'\\n' ORDER BY n) FROM public.i45_ddl WHERE "
                    "statement ~ '^(ALTER TABLE|COMMENT ON TABLE|COMMENT ON COLUMN|CREATE TABLE|"
                    "CREATE INDEX [^ ]+ ON) \"(abstract\"\\.\"(base_entity_bigint|base_entity_uuid|"
                    "base_tree_bigint)|logs\"\\.\"base_logs|access_permissions_system\"\\.\""
                    "(access|access_objects|access_settings|session|specific_roles_permissions|"
                    "specific_users_permissions|users))\"'"))
                .toString();
        const QStringList statements = onSeedTables.split(QLatin1Char('\n'));
        QCOMPARE(statements.size(), 2);
        QVERIFY2(statements.at(0).contains(QLatin1String(
                     "ADD CONSTRAINT \"access_objects_access_object_type_id_fkey\" FOREIGN KEY")),
                 qPrintable(onSeedTables));
        QVERIFY2(statements.at(1).contains(
                     QLatin1String("ADD CONSTRAINT \"users_position_id_fkey\" FOREIGN KEY")),
                 qPrintable(onSeedTables));
        kr::DataConnection::removeDatabase(connection.connectionName());
    }

    // A new central database as a site gets it: the open's set-up, the model's restore (which
    // points the security events at their kinds) and the server functions, loaded twice.
    // Every login, refused or not, writes its event through the driver.
    void loginsAfterRestoreWriteTheirEvents()
    {
        PgTestDatabase database;
        QString error;
        QVERIFY2(database.create(m_server, &error), qPrintable(error));
        kr::DataConnection connection = frameworkConnection(database);
        QVERIFY2(connection.open(), qPrintable(connection.lastError().text()));
        QVERIFY2(connection.fullRestoreClassScheme(true),
                 qPrintable(connection.lastError().text()));
        QCOMPARE(database
                     .scalar(QStringLiteral(
                         "SELECT count(*) FROM pg_constraint WHERE conrelid = "
                         "'access_permissions_system.access'::regclass AND confrelid = "
                         "'enum_codifiers.access_access_type_enum'::regclass"))
                     .toInt(),
                 1);
        QVERIFY2(SeededDatabase::loadServerFunctions(database, &error), qPrintable(error));
        QVERIFY2(SeededDatabase::loadServerFunctions(database, &error), qPrintable(error));
        QCOMPARE(database
                     .scalar(QStringLiteral("SELECT string_agg(id || ' ' || code || ' ' || name, "
                                            "'|' ORDER BY id) FROM "
                                            "enum_codifiers.access_access_type_enum"))
                     .toString(),
                 QStringLiteral("0 0 нет информации|1 1 Вход в систему|2 2 Проверка сессии|"
                                "3 3 Неудачная проверка сессии|4 4 Смена пароля|"
                                "5 5 Ошибка аутентификации|6 6 Блокировка пользователя|"
                                "7 7 Попытка авторизации заблокированного пользователя|"
                                "8 8 Выход из системы"));

        struct Login
        {
            const char *login;
            QString password;
            bool accepted;
            int kind;
        };
        const Login logins[] = {{"admin", QStringLiteral("wrong"), false, 3},
                                {"nobody", QStringLiteral("wrong"), false, 3},
                                {"admin", m_adminPassword, true, 1}};
        kr::TransportDriver *driver = connection.driver();
        for (const Login &login : logins) {
            const QString name = QLatin1String(login.login);
            QCOMPARE(driver->registerSession(name, login.password).isValid(), login.accepted);
            QCOMPARE(database
                         .scalar(QStringLiteral("SELECT access_type FROM "
                                                "access_permissions_system.access WHERE "
                                                "description LIKE '%%1%' ORDER BY date_event DESC "
                                                "LIMIT 1")
                                     .arg(name))
                         .toInt(),
                     login.kind);
        }
        QVERIFY(driver->isSessionActive());
        driver->unregisterSession();
        QCOMPARE(database
                     .scalar(QStringLiteral("SELECT string_agg(access_type::text, ',' ORDER BY "
                                            "date_event) FROM access_permissions_system.access"))
                     .toString(),
                 QStringLiteral("3,3,1,1,8"));
        kr::DataConnection::removeDatabase(connection.connectionName());
    }

private:
    kr::DataConnection frameworkConnection(const PgTestDatabase &database) const
    {
        kr::DataConnection::Parameters parameters;
        parameters.database = database.address().database;
        parameters.host = m_server.host;
        parameters.port = m_server.port;
        parameters.user = m_server.user;
        parameters.password = m_server.password;
        return kr::DataConnection::addDatabase(QStringLiteral("pgsql"), QStringLiteral("seed_test"),
                                               parameters);
    }

    const QString m_adminPassword = QStringLiteral("Пароль администратора 9");
    QTemporaryDir m_config;
    TestSupport::PostgresAddress m_server;
};

TARN_TEST_GUILESS_MAIN(tst_SqlTransportSetup)

#include "tst_sqltransportsetup.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's jobs on their own, without the driver around them: each runs on the
// test's own connection to a central database the driver set up.
#include "pgobjectsfixture.h"
#include "sqltransport/pgdatabasesetup.h"
#include "sqltransport/pgobjectlists.h"
#include "sqltransport/pgobjectstore.h"
#include "sqltransport/pgschema.h"
#include "sqltransport/pgschemarestore.h"
#include "sqltransport/pgsessions.h"
#include "sqltransport/pgstatementrunner.h"
#include "sqltransport/pgtemptables.h"
#include "transportdriverplugin/sqlmessenger.h"

#include <krcore/dataquery.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/objectfield.h>
#include <krcore/permissionshandler.h>
#include <krcore/settingshandler.h>
#include <krcore/sqlscriptwriter.h>

#include <support/testclasses.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// Statements run once on a plain connection; a failure is kept as the last error.
class PgPlainRunner : public kr::PgStatementRunner
{
public:
    explicit PgPlainRunner(const QString &connectionName) : m_name(connectionName) {}

    QString connectionName() const override { return m_name; }
    // Looks the connection up by name on each call. The false keeps Qt from opening a closed
    // connection, so the runner works only while the test's own connection is open.
    QSqlDatabase connection() override { return QSqlDatabase::database(m_name, false); }
    // The unnamed flag has no effect here: the statement runs once whichever value the job passes.
    bool execQuery(QSqlQuery *query, const QString &sql, bool) override
    {
        return kept(query->exec(sql), *query);
    }
    // The caller must have prepared the query and bound its values; exec() without a text runs
    // what is prepared.
    bool execPrepared(QSqlQuery *query, bool) override { return kept(query->exec(), *query); }
    // Errors a job raises by itself land in the same field as those of failed statements, so a
    // test has one place to look.
    void setLastError(const kr::TransportError &error) override { lastError = error; }
    // A plain connection is not opened again.
    bool reopenAfterFailure(const QSqlError &) override { return false; }

    // Written on failure and not cleared on success, so it says something about a call only when
    // that call failed or the runner is new. Each test makes its own runner for this reason among
    // others.
    kr::TransportError lastError;

private:
    bool kept(bool done, const QSqlQuery &query)
    {
        if (!done)
            lastError = kr::TransportError(query.lastError());
        return done;
    }

    QString m_name;
};

// What the driver gives the set-up for names and scripts, on the plain connection: ":entity:"
// becomes its schema.table, and a resource script runs as one text.
static QString plainTableNames(QString text, const QStringList &entities)
{
    // An entity the collection does not know keeps its placeholder in the text. With gear in the
    // list, ":gear:" becomes "stock.gear"; the colons on both sides keep a longer name such as
    // ":gear_x:" from being touched.
    for (const QString &name : entities) {
        if (const kr::KoDbStruct *entity = kr::DbStructCollection::init(name)) {
            text.replace(QLatin1Char(':') + name + QLatin1Char(':'),
                         entity->schemaName() + QLatin1Char('.') + entity->tableName());
        }
    }
    return text;
}

static bool runPlainScript(const QString &connectionName, const QString &path,
                           const QStringList &entities)
{
    QFile file(path);
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    // An unreadable file gives false before any SQL is sent. The whole script goes out in one
    // exec, and PostgreSQL treats several statements sent in one text as a single transaction
    // unless the script controls transactions itself.
    return file.open(QIODevice::ReadOnly) &&
           query.exec(plainTableNames(QString::fromUtf8(file.readAll()), entities));
}

class tst_SqlTransportJobs : public PgObjectsFixture::Suite
{
    Q_OBJECT

public:
    tst_SqlTransportJobs() : Suite(Scope::WholeRun) {}

private:
    void opened() override
    {
        QString error;
        // The server's digest() stores the password as a hexadecimal SHA-512 text, the form the
        // login test depends on. Both dates lie ahead of now, so neither a password change nor the
        // end of the account is due when the test logs in.
        QVERIFY2(m_central->exec(
                     QStringLiteral(
                         "INSERT INTO stock.gear(name, sizes) VALUES ('a', '{1,2,3}'), ('b', NULL);"
                         "INSERT INTO access_permissions_system.users (surname, name, middlename, "
                         "birthday, login, password, next_change_password, expiration_date) "
                         "VALUES ('Петров', 'Пётр', 'Петрович', '1990-01-01', 'jobs', "
                         "encode(digest('jobs pw 1', 'sha512'), 'hex'), now() + interval '1 year', "
                         "'2100-01-01')"),
                     &error),
                 qPrintable(error));
    }

    // The jobs run on the very connection m_central uses. Temporary tables are visible only in the
    // session that made them, so the counts through m_central would fail with a second connection.
    QString connectionName() const { return m_central->database().connectionName(); }

    // Sets no id: the delete test expects the save to supply one, and the bulk test sets its own.
    kr::DataObject gear(const QString &name) const
    {
        kr::DataObject object(QStringLiteral("gear"));
        object.setFieldData(QStringLiteral("name"), name);
        return object;
    }

    // Counts by name, so the tests that use it pick names no other test stores.
    int gearRows(const QString &name) const
    {
        return m_central
            ->scalar(QStringLiteral("SELECT count(*) FROM stock.gear WHERE name = '%1'").arg(name))
            .toInt();
    }

private Q_SLOTS:
    void tempTableNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("given name") << "jobs_gear";
        // An empty name asks the job to make one from the entity.
        QTest::addRow("made from the entity") << QString();
    }

    // A given name is taken once; names made from the entity never meet, even within one
    // millisecond.
    void tempTableNames()
    {
        QFETCH(QString, name);
        PgPlainRunner runner(connectionName());
        const kr::SqlScriptWriter writer;
        kr::PgTempTables tables(runner, writer,
                                [](const QString &, const QString &) { return true; });
        // No condition is set, so the temporary table takes in every gear row there is.
        kr::DataQuery query(QStringLiteral("gear"), QString());
        query.addField(kr::ObjectField(QStringLiteral("name"), QString(), QString()), QString());
        // The job answers with the name of the table it made, and with an empty text on failure.
        const QString first =
            tables.create(query, QStringLiteral("gear"), false, false, name, QString(), QString());
        QVERIFY2(!first.isEmpty(), qPrintable(runner.lastError.text()));
        // The two rows are gears a and b from opened(). Tests further down add gears and leave
        // some behind, so with data kept for the whole run this number relies on running before
        // them.
        QCOMPARE(
            m_central->scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(first)).toInt(), 2);
        // The same arguments again while the first table still exists in the session: "jobs_gear"
        // must be refused, while a generated name must come out different.
        const QString second =
            tables.create(query, QStringLiteral("gear"), false, false, name, QString(), QString());
        if (name.isEmpty()) {
            QVERIFY2(!second.isEmpty(), qPrintable(runner.lastError.text()));
            QVERIFY(second != first);
        } else {
            QVERIFY(second.isEmpty());
            QCOMPARE(runner.lastError.text(),
                     QStringLiteral("temporary table %1 already exists").arg(name));
        }
    }

    void login_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("valid");
        // This is the text opened() hashed into the users row; the other row differs in its last
        // character only.
        QTest::addRow("right password") << "jobs pw 1" << true;
        QTest::addRow("wrong password") << "jobs pw 2" << false;
    }

    // The login fills the session it was given; the server keeps it until the logout.
    void login()
    {
        QFETCH(QString, password);
        QFETCH(bool, valid);
        PgPlainRunner runner(connectionName());
        const kr::SqlScriptWriter writer;
        kr::Session session;
        // The hooks give an empty list, a null id and false, and the last one does nothing, so no
        // state of a driver enters into the result.
        kr::PgSessions sessions(
            runner, writer, session,
            {[] { return QList<QUuid>(); }, [] { return QUuid(); }, [] { return false; }, [] {}});
        const kr::Session answer = sessions.login(QStringLiteral("jobs"), password);
        QCOMPARE(answer.isValid(), valid);
        // A refused login must leave both an error and no active session. The return keeps this
        // row away from the checks that need a session.
        if (!valid) {
            QVERIFY(runner.lastError.isValid());
            QVERIFY(!sessions.isActive());
            return;
        }
        QCOMPARE(session.sessionId(), answer.sessionId());
        // Surname, name and middle name of the inserted user, joined in this order with single
        // spaces.
        QCOMPARE(session.name(), QStringLiteral("Петров Пётр Петрович"));
        QVERIFY(sessions.isActive());
        QCOMPARE(sessions.serverUserId(), session.userId());
        // Must end both sides: the id in the session object handed to the job and the session the
        // server knows.
        sessions.logout();
        QVERIFY(session.sessionId().isNull());
        QVERIFY(!sessions.isActive());
    }

    // The set-up, the restore and the schema jobs alone make a new database on a plain
    // connection: seed, system tables and built-in accounts, after which it is new no more.
    void newDatabaseSetUp()
    {
        QTemporaryDir settings;
        QVERIFY(settings.isValid());
        // Points the settings at a temporary directory, so the password set next does not end up
        // in the settings of whoever runs the test.
        SettingsHandler::initialize(settings.path());
        // Has to be set before initDb(), since the stored hash of the admin account is later
        // compared with the hash of this value.
        SettingsHandler::getInstance()->setValue(QStringLiteral("central_database"),
                                                 QStringLiteral("admin_password"),
                                                 QStringLiteral("jobs admin pw"));
        // A second database at the same server address as the central one, which already has its
        // tables and could not show a first set-up.
        PgTestDatabase fresh;
        QString error;
        QVERIFY2(fresh.create(m_central->database().address(), &error), qPrintable(error));
        PgPlainRunner runner(fresh.connectionName());
        kr::PgSchema schema(runner);
        kr::Session session;
        // The set-up and the restore call each other, so the pointer is declared first and filled
        // once the restore exists. The hook holds it by reference; it must not be called before
        // the assignment further down.
        std::unique_ptr<kr::PgDatabaseSetup> setup;
        // The second hook refers to the restore object while that object is still being built.
        // This works because the lambda only keeps a reference and is called later.
        kr::PgSchemaRestore restore(schema, session,
                                    {[&] { return setup->registerSuperRootUser(); },
                                     [&](const QString &entity) { return restore.restore(entity); },
                                     [](const QString &) { return true; }});
        setup = std::make_unique<kr::PgDatabaseSetup>(
            runner, schema, session,
            kr::PgDatabaseSetup::Hooks{
                [] { return true; },
                [&](const QStringList &entities) { return restore.restore(entities); },
                plainTableNames,
                [&](const QString &path, const QStringList &entities) {
                    // The script has to run on the new database's connection, the same one the
                    // runner uses.
                    return runPlainScript(fresh.connectionName(), path, entities);
                },
                [&] { return runner.lastError; }});
        // Asked before and after initDb(), so the test shows that the set-up itself changes the
        // answer.
        QVERIFY(setup->isNewDb());
        QVERIFY2(setup->initDb(), qPrintable(runner.lastError.toString()));
        QVERIFY(!setup->isNewDb());
        QCOMPARE(fresh
                     .scalar(QStringLiteral("SELECT password FROM access_permissions_system.users "
                                            "WHERE login = 'admin'"))
                     .toString(),
                 kr::PermissionsHandler::createPasswordHash(QStringLiteral("jobs admin pw")));
        // A hexadecimal digest can never equal "!", so no password hashed that way matches the
        // guest's.
        QCOMPARE(fresh
                     .scalar(QStringLiteral("SELECT password FROM access_permissions_system.users "
                                            "WHERE login = 'guest'"))
                     .toString(),
                 QStringLiteral("!"));
    }

    void deleteHeldBack_data()
    {
        QTest::addColumn<int>("secondsBeforeStoredChange");
        QTest::addColumn<int>("rowsLeft");
        // With no shift the object's time equals the stored one, and the row goes: equal times do
        // not hold a delete back.
        QTest::addRow("the stored change") << 0 << 0;
        // The object is taken back an hour, which makes the stored row the newer one, and it
        // stays.
        QTest::addRow("older than the stored change") << 3600 << 1;
    }

    // A saved object loads back through another store; its delete goes only when the row was
    // not changed after the object's time.
    void deleteHeldBack()
    {
        QFETCH(int, secondsBeforeStoredChange);
        QFETCH(int, rowsLeft);
        PgPlainRunner runner(connectionName());
        kr::SqlMessenger messenger;
        messenger.init(connectionName());
        kr::PgObjectStore store(runner, messenger);
        // Gives "store 0" and "store 3600", so the row left over by one data row is not counted in
        // the other.
        const QString name = QStringLiteral("store %1").arg(secondsBeforeStoredChange);
        kr::DataObject object = gear(name);
        object.setFieldData(QStringLiteral("sizes"), QVariantList{4, 7});
        QVERIFY2(store.saveObject(&object, true, true), qPrintable(runner.lastError.text()));
        // The object was built without an id, so the one found here was filled in by the save.
        QVERIFY(!object.idValue().isNull());

        // A second store has none of the first one's state, so what it loads has to come from the
        // database.
        kr::PgObjectStore other(runner, messenger);
        kr::DataObject loaded(QStringLiteral("gear"));
        QVERIFY2(other.loadObject(&loaded, object.idValue()), qPrintable(runner.lastError.text()));
        QCOMPARE(loaded.fieldData(QStringLiteral("name")).toString(), name);
        // Shows the array column in both directions: a list of values goes in and the same list
        // comes back.
        QCOMPARE(loaded.fieldData(QStringLiteral("sizes")).toList(), (QVariantList{4, 7}));

        const QDateTime stored = loaded.fieldData(QStringLiteral("date_time_mod")).toDateTime();
        QVERIFY(stored.isValid());
        // Only the object in memory is changed; the stored row keeps its time. For the second data
        // row the object then claims to be 3600 seconds older than the row.
        loaded.setFieldData(QStringLiteral("date_time_mod"),
                            stored.addSecs(-secondsBeforeStoredChange));
        // Held back is no failure: the newer change wins.
        QVERIFY2(other.delObject(&loaded, true), qPrintable(runner.lastError.text()));
        // For the older object this is the real check, because delObject() answers true in both
        // cases.
        QCOMPARE(gearRows(name), rowsLeft);
    }

    // The bulk way matches a stored record by its search-exchange value, maps the list's id to
    // the stored one and updates it, and inserts the rest in the same transaction.
    void bulkSaveMatchesStoredRecord()
    {
        QVERIFY(m_central->exec(
            QStringLiteral("INSERT INTO stock.gear(name, note) VALUES ('lists stored', 'old')")));
        // Read after the INSERT, as the server chose the id. It comes back without braces, the
        // form the map's value is compared in.
        const QString storedId =
            m_central
                ->scalar(QStringLiteral("SELECT id FROM stock.gear WHERE name = 'lists stored'"))
                .toString();
        PgPlainRunner runner(connectionName());
        kr::SqlMessenger messenger;
        messenger.init(connectionName());
        kr::PgObjectStore store(runner, messenger);
        // Gear has neither person numbers nor multi-group rows: no framework connection is needed.
        kr::PgObjectLists lists(runner, store, messenger, [] { return kr::DataConnection(); });
        QList<kr::DataObject> objects{gear(QStringLiteral("lists stored")),
                                      gear(QStringLiteral("lists new"))};
        // Differs from the stored id on purpose: the match has to be found through the name.
        const QString ownId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Set as a text without braces, and the map is asked with the same text. The second object
        // carries a QUuid, so both forms of an id go through the save.
        objects[0].setFieldData(QStringLiteral("id"), ownId);
        objects[0].setFieldData(QStringLiteral("note"), QStringLiteral("new"));
        objects[1].setFieldData(QStringLiteral("id"), QUuid::createUuid());
        QMap<QString, QString> idMap;
        QVERIFY2(lists.saveObjectList(objects, false, false, &idMap, false, false, nullptr),
                 qPrintable(runner.lastError.text()));
        // The map leads from the id the caller used to the one that is stored, which lets the
        // caller redirect references to the object.
        QCOMPARE(idMap.value(ownId), storedId);
        // Still one row: the match was updated, not inserted a second time next to the old record.
        QCOMPARE(gearRows(QStringLiteral("lists stored")), 1);
        QCOMPARE(
            m_central
                ->scalar(QStringLiteral("SELECT note FROM stock.gear WHERE name = 'lists stored'"))
                .toString(),
            QStringLiteral("new"));
        // The object without a match has to be stored too, in the same call.
        QCOMPARE(gearRows(QStringLiteral("lists new")), 1);
    }
};

TARN_TEST_GUILESS_MAIN(tst_SqlTransportJobs)
#include "tst_sqltransportjobs.moc"

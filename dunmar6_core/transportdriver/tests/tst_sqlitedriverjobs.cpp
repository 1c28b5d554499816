// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The local driver's jobs on real folders with no driver around them: the folder's files and
// connection set-up, the deletion log, the accounts a session checks, the column clauses, the
// stored tables of a schema restore, the restore of an entity, single objects, object saves and
// deletes, sessions, the removal of stored files, report tables, the rows of a refresh, the
// signatures of stored files.
#include "sqlitetransport/sqliteaccounts.h"
#include "sqlitetransport/sqlitecolumns.h"
#include "sqlitetransport/sqlitedeletionlog.h"
#include "sqlitetransport/sqlitefileremoval.h"
#include "sqlitetransport/sqlitefilesignatures.h"
#include "sqlitetransport/sqlitefolder.h"
#include "sqlitetransport/sqliteobjectdeletes.h"
#include "sqlitetransport/sqliteobjects.h"
#include "sqlitetransport/sqliteobjectsaves.h"
#include "sqlitetransport/sqliterefresh.h"
#include "sqlitetransport/sqliterestore.h"
#include "sqlitetransport/sqliteschema.h"
#include "sqlitetransport/sqlitesessions.h"
#include "sqlitetransport/sqlitetablenames.h"
#include "sqlitetransport/sqlitetemptables.h"
#include "testmodel.h"
#include "transportdriverplugin/sqlstatementrunner.h"

#include <krcore/dataconnection.h>
#include <krcore/dataquery.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/objectfield.h>
#include <krcore/settingshandler.h>
#include <krcore/variantops.h>

#include <support/testclasses.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QUuid>

#include <stdexcept>

// The base name handed to the deletion log, which opens its own connection under this name with
// "_logs" appended. The test opens no connection under the bare name.
static const char jobsConnection[] = "sqlite_jobs_test";
// Has to match, letter for letter, the context the jobs pass when they ask for a text: the
// translator compares it with qstrcmp, and the recorded entries start with it.
static const char driverContext[] = "kr::SqliteTransportDriver";

// A translation file of the driver's context, as an installed one would be: every text asked
// for is recorded with its context, and the driver's are translated.
class RecordingTranslator : public QTranslator
{
public:
    // A QTranslator with nothing loaded counts as empty, and QCoreApplication::installTranslator()
    // answers false for an empty one. Without this override the QVERIFY around the install would
    // fail.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        // Recorded before the context is looked at, so a text asked for under a wrong context also
        // shows in the list that a failing test prints.
        asked.append(QString::fromUtf8(context) + QLatin1Char('|') + QString::fromUtf8(source));
        // A null string tells Qt that this translator has no entry, so texts of other contexts,
        // such as Qt's own, fall through to the next translator or to the source text.
        return qstrcmp(context, driverContext) == 0
                   ? QStringLiteral("translated: ") + QString::fromUtf8(source)
                   : QString();
    }
    // Mutable because translate() is const in QTranslator and still has to add to the list.
    mutable QStringList asked;
};

// A job's statements on a plain connection of the test, as its driver would run them.
class PlainRunner : public kr::SqlStatementRunner
{
public:
    // QSqlDatabase is a shared handle: the copy kept here, and the one connection() gives out,
    // refer to the same open connection. A transaction begun by a test on its own handle is
    // therefore the one the job's statements run in.
    explicit PlainRunner(const QSqlDatabase &db) : m_db(db) {}
    QSqlDatabase connection() override { return m_db; }
    // The flag of the interface is ignored, and nothing is logged or retried. A failure comes back
    // as false, with its text left in the query's lastError().
    bool execQuery(QSqlQuery *query, const QString &sql, bool) override { return query->exec(sql); }

private:
    QSqlDatabase m_db;
};

// Every test works on a database folder of its own, a temporary one that goes with the test. What
// the tests share is the installed model, the settings and the file store under m_config, all made
// once in initTestCase(); a setting changed by one test stays changed for the tests after it.
class TestSqliteDriverJobs : public QObject
{
    Q_OBJECT

private:
    // Reads the log for a window of an hour on either side of now, so whatever the running test
    // has logged falls inside it. The result maps an object's id to its fields and their logged
    // values. The error is dropped, so a failed read can show only through the map the caller
    // checks.
    static QMap<QString, QMap<QString, QString>> deleted(kr::SqliteDeletionLog &log,
                                                         const QString &entity)
    {
        const QDateTime now = QDateTime::currentDateTime();
        kr::TransportError error;
        return log.deletedObjects(entity, now.addSecs(-3600), now.addSecs(3600), &error);
    }

    // A connection on the main file of a new folder, set up by the folder job.
    static QSqlDatabase openFolder(const QString &folder)
    {
        QString path;
        // When the folder cannot be prepared, an invalid handle goes back. Its isOpen() is false,
        // so the callers' check of isOpen() covers this case as well as a failed open.
        if (!kr::SqliteFolder::prepare(folder, QString(), &path))
            return QSqlDatabase();
        // The false keeps Qt from opening the connection on this lookup. The file name and the
        // connect options take effect only at open(), so both have to be set before it.
        QSqlDatabase db = QSqlDatabase::database(kr::SqliteFolder::registerConnection(), false);
        db.setDatabaseName(path);
        db.setConnectOptions(kr::SqliteFolder::connectOptions());
        // The result is not looked at here; callers ask isOpen() before they use the handle. The
        // connection stays registered under its name until cleanup() removes it.
        db.open();
        return db;
    }

    // The stored table of the model's zones (a tree) and its rows' count.
    static QString zonesTable()
    {
        // Tests put this name into their SQL unquoted, as the jobs' own table names have to agree
        // with it.
        return kr::SqliteTableNames::storedTable(QStringLiteral("zones"), QStringLiteral("skud"),
                                                 true, true);
    }

    static int rowCount(const QSqlDatabase &db, const QString &table)
    {
        // A failed statement gives -1 rather than 0, so a missing table or a misspelt name cannot
        // pass for an empty table in a comparison. The name goes into the SQL as given: a caller
        // whose table name needs quotes has to quote it first.
        QSqlQuery query(db);
        return query.exec(QStringLiteral("SELECT count(*) FROM %1").arg(table)) && query.next()
                   ? query.value(0).toInt()
                   : -1;
    }

    // The same path is stored as the local_filepath setting in initTestCase(), so files the tests
    // create under it are the ones the file-removal job resolves its relative paths to.
    QString storeRoot() const { return m_config.filePath(QStringLiteral("store")); }

    // A new folder's main file with two zones ("hall" sorted after "desk"), a runner on it, and
    // the error and the calls back to the driver of the job under test.
    struct ZonesFolder
    {
        // Also answers false for a connection that did not open, so one QVERIFY on it covers the
        // whole set-up of the struct. The rows go in as z1 then z2 but sort as z2 then z1, so a
        // result in sort order cannot come from insertion order by chance.
        bool addZones()
        {
            QSqlQuery query(db);
            return db.isOpen() && query.exec(QStringLiteral("INSERT INTO %1 (id, name, sort) "
                                                            "VALUES ('z1', 'hall', 2), ('z2', "
                                                            "'desk', 1)")
                                                 .arg(zonesTable()));
        }

        // The order of these members matters, because they are initialised in it: db opens a file
        // inside dir, and runner takes its handle from db. Moving dir or db down would use a
        // member before it is built.
        QTemporaryDir dir;
        QSqlDatabase db = openFolder(dir.path());
        PlainRunner runner{db};
        // Jobs and driver callbacks are given the addresses of error and calls, so the struct has
        // to outlive them and must not be copied or moved in between.
        kr::TransportError error;
        QStringList calls;
    };

    // The report tables' calls back to their driver, done by their neighbours: the entity's
    // structure copied by the schema job, a query written as a select of its fields from the
    // zones' stored table. Each call is recorded in *calls.
    static kr::SqliteTempTables::Driver reportDriver(const QSqlDatabase &db,
                                                     kr::SqlStatementRunner &runner,
                                                     kr::TransportError *error, QStringList *calls)
    {
        // The callbacks keep a reference to the runner and the two pointers as given, so the
        // runner, the error and the list must live as long as the returned driver or a copy of it.
        kr::SqliteTempTables::Driver driver;
        driver.connectionName = db.connectionName();
        driver.copyStructure = [&runner, error, calls](const QString &entity,
                                                       const QString &table) {
            // The call is recorded before any work, so a copy that fails is still in the list, and
            // a test can tell a failed call from one that was never made.
            calls->append(QStringLiteral("copy ") + entity);
            const kr::KoDbStruct *known = kr::DbStructCollection::init(entity);
            // An entity the model does not know gives a null structure. The test for null comes
            // first, so it ends in false and nothing is dereferenced; *error is not filled on that
            // path.
            return known && kr::SqliteSchema(runner).copyStructure(*known, table, error);
        };
        // Only the names of the query's fields are used, in their order; conditions and sorting
        // are ignored. A query without fields would give "SELECT  FROM ...", which SQLite refuses,
        // so the job has to fill in the fields before it calls this.
        driver.queryToSql = [calls](const kr::DataQuery &query) {
            QStringList columns;
            const kr::DataNodeList fields = query.fields();
            for (const kr::DataNode &field : fields)
                columns.append(kr::variantops::quotedIdentStr(field.toObjectField().name()));
            calls->append(QStringLiteral("sql ") + query.className());
            return QStringLiteral("SELECT %1 FROM %2")
                .arg(columns.join(QLatin1String(", ")), zonesTable());
        };
        return driver;
    }

    // Holds model.json, the settings, the file store and the file "outside" next to the store. As
    // a member it lasts until the last test has run.
    QTemporaryDir m_config;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // The model goes in before any test looks up an entity. The settings handler is then
        // initialised on the same folder, and only after that can a value be set through its
        // instance.
        TestModel::install(m_config.filePath(QStringLiteral("model.json")),
                           TestModel::realEntities());
        SettingsHandler::initialize(m_config.path());
        SettingsHandler::getInstance()->setValue(QStringLiteral("connection"),
                                                 QStringLiteral("local_filepath"), storeRoot(),
                                                 QString(), QString(), kr::DataConnection());
        // Opening a QFile for writing does not create missing folders, so the file-removal test
        // needs "docs" to exist beforehand.
        QVERIFY(QDir().mkpath(storeRoot() + QStringLiteral("/docs")));
    }

    void cleanup()
    {
        // Qt Test calls this after each test function and each data row, when the locals of the
        // test, with their handles and queries, are gone; removing a connection still in use makes
        // Qt warn and breaks its queries. Log connections go too, so a name used again, such as
        // sqlite_jobs_test_logs, starts fresh. connectionNames() returns a list of its own, so
        // removing while looping is fine.
        for (const QString &name : QSqlDatabase::connectionNames())
            QSqlDatabase::removeDatabase(name);
    }

    // A folder set up and opened by the folder job alone: owner-only files from the
    // templates, every file of the connection in WAL mode.
    void folderJobSetsUpAConnection()
    {
        QTemporaryDir dir;
        // Neither "new" nor "localdb" exists yet, so the job has to create the whole path and not
        // just its last folder.
        const QString folder = dir.filePath(QStringLiteral("new/localdb"));
        QString mainPath;
        QString fiasPath;
        QVERIFY(kr::SqliteFolder::prepare(folder, QString(), &mainPath));
        // The second call meets a folder that already exists and asks for a further database by
        // name. The first, with an empty name, gave public.db, and logs.db is expected beside them
        // although no call named it.
        QVERIFY(kr::SqliteFolder::prepare(folder, QStringLiteral("fias"), &fiasPath));
        QCOMPARE(mainPath, folder + QStringLiteral("/public.db"));
        for (const QString &path : {mainPath, fiasPath, folder + QStringLiteral("/logs.db")}) {
            QVERIFY2(QFile::exists(path), qPrintable(path));
            // Qt reports the rights of the current user next to those of the owner, and for one's
            // own file they repeat each other. Mode 0600 comes back as 0x6600; without the two
            // user bits 0x6000 is left, which is owner read and write. A bit for the group or for
            // others would survive the mask and fail the comparison.
            QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        // Each call registers a connection under a name of its own, so two folders open at once do
        // not replace each other's connection. The extra one made by the next line is dropped in
        // cleanup().
        const QString name = kr::SqliteFolder::registerConnection();
        QVERIFY(name != kr::SqliteFolder::registerConnection());
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.setDatabaseName(mainPath);
            db.setConnectOptions(kr::SqliteFolder::connectOptions());
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("ATTACH DATABASE '%1' AS fias").arg(fiasPath)));
            const QStringList pragmas = kr::SqliteFolder::pragmas(QString()) +
                                        kr::SqliteFolder::pragmas(QStringLiteral("fias"));
            for (const QString &pragma : pragmas)
                QVERIFY2(query.exec(pragma), qPrintable(pragma));
            // The mode is read back because a successful exec proves little: SQLite answers a
            // request for WAL with the mode now in force, without an error, even if it could not
            // switch.
            for (const char *sql : {"PRAGMA journal_mode", "PRAGMA fias.journal_mode"}) {
                QVERIFY(query.exec(QLatin1String(sql)) && query.next());
                QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
            }
        }
        // A folder under a plain file cannot be made.
        QFile plain(dir.filePath(QStringLiteral("plain")));
        // Making a folder below this path has to fail, as a regular file cannot hold entries. The
        // null pointer in the call further down shows that a caller without interest in the path
        // may leave it out.
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(!kr::SqliteFolder::prepare(plain.fileName() + QStringLiteral("/db"), QString(),
                                           nullptr));
    }

    // Rows written by the log job alone, over more than one page of the read: only committed
    // rows count, and of an id deleted twice the newest copy is the one read.
    void deletionLogJobKeepsCommittedRows()
    {
        QTemporaryDir dir;
        QVERIFY(kr::SqliteFolder::prepare(dir.path(), QString(), nullptr));
        const kr::KoDbStruct *users = kr::DbStructCollection::init(QStringLiteral("users"));
        QVERIFY(users);
        const QUuid operatorId = QUuid::createUuid();
        // The log derives its connection from the base name and the file from the folder, so the
        // base connection need not exist.
        kr::SqliteDeletionLog log(QLatin1String(jobsConnection), dir.path());
        QCOMPARE(kr::SqliteDeletionLog::connectionNameOf(QLatin1String(jobsConnection)),
                 QStringLiteral("sqlite_jobs_test_logs"));
        QVERIFY(log.open());

        QStringList rows;
        // row() gives the text of a statement and does not touch the database; write() runs a
        // whole list of them. With ids id-0 to id-519 and the second id-7 added below, 521
        // statements stand for 520 objects.
        for (int i = 0; i < 520; ++i) {
            rows.append(kr::SqliteDeletionLog::row(
                *users, operatorId, QStringLiteral("id-%1").arg(i),
                QStringLiteral(R"({"login":"first %1"})").arg(i).toUtf8()));
        }
        // Written last and in the same batch as the first copy, so the two can carry nearly the
        // same time. The read still has to prefer this one.
        rows.append(kr::SqliteDeletionLog::row(*users, operatorId, QStringLiteral("id-7"),
                                               R"({"login":"second 7"})"));
        kr::TransportError error;
        // write() alone does not make the rows lasting: they wait in a transaction until commit(),
        // and rollback() drops them, as the next block checks.
        QVERIFY(log.write(rows, &error));
        QVERIFY(log.commit(users->entityName(), &error));

        // Rolled back: neither these rows nor the ones before a failing statement are kept.
        QVERIFY(log.write({kr::SqliteDeletionLog::row(*users, operatorId, QStringLiteral("gone"),
                                                      R"({"login":"gone"})")},
                          &error));
        log.rollback();
        // The first row is valid and the second statement is not. No rollback is called here, so
        // write() itself has to undo the row already in. The read below runs on the same
        // connection and would see "lost" if it still hung in an open transaction.
        QVERIFY(!log.write({kr::SqliteDeletionLog::row(*users, operatorId, QStringLiteral("lost"),
                                                       R"({"login":"lost"})"),
                            QStringLiteral("INSERT INTO no_such_table VALUES (1)")},
                           &error));
        QVERIFY(error.isValid());

        // 520 is the number of different ids: the second id-7 replaces the first in the map and
        // adds no entry. Id id-519 comes from the far end of the batch, so a read that stopped
        // after its first page would miss it.
        const auto objects = deleted(log, users->entityName());
        QCOMPARE(objects.size(), 520);
        QCOMPARE(objects.value(QStringLiteral("id-7")).value(QStringLiteral("login")),
                 QStringLiteral("second 7"));
        QCOMPARE(objects.value(QStringLiteral("id-519")).value(QStringLiteral("login")),
                 QStringLiteral("first 519"));
        QVERIFY(!objects.contains(QStringLiteral("gone")));
        QVERIFY(!objects.contains(QStringLiteral("lost")));
        // The log holds rows of users only, so an empty answer for another entity shows that the
        // read filters by entity.
        QVERIFY(deleted(log, QStringLiteral("orders")).isEmpty());

        // The same connection moved to another folder reads that folder's log.
        QTemporaryDir other;
        QVERIFY(kr::SqliteFolder::prepare(other.path(), QString(), nullptr));
        // Built with the same base name while the first log object still exists, so both share one
        // connection name. open() has to point it at the other folder's file; if it kept the old
        // one, the 520 objects would show up here.
        kr::SqliteDeletionLog moved(QLatin1String(jobsConnection), other.path());
        QVERIFY(moved.open());
        QVERIFY(deleted(moved, users->entityName()).isEmpty());
    }

    // The seeded accounts of a new folder's users, checked by the accounts job alone: the
    // configured password opens them, a stored legacy MD5 digest is rewritten at the login.
    void accountsJobChecksLogins()
    {
        QTemporaryDir dir;
        const kr::KoDbStruct *users = kr::DbStructCollection::init(QStringLiteral("users"));
        QVERIFY(users);
        {
            QSqlDatabase db = openFolder(dir.path());
            QVERIFY(db.isOpen());
            kr::SqliteAccounts accounts(db, *users);
            kr::TransportError error;
            // Letters outside ASCII make the encoding count: the legacy digest below is taken over
            // the UTF-8 bytes, and a job that hashed other bytes would refuse the login.
            const QString password = QStringLiteral("s3cret-Пароль");
            // Has to come before the first login, because it is what gives the seeded accounts
            // this password.
            QVERIFY(accounts.setSeededPasswords(password, &error));

            kr::SqliteAccounts::User user;
            QVERIFY(accounts.checkLogin(QStringLiteral("admin"), password, &user, &error));
            QCOMPARE(user.id, QUuid(QStringLiteral("67a0bf19-9f85-87d1-3728-e49f8885e162")));
            QCOMPARE(user.fullName, QStringLiteral("Администратор Администратор Администратор"));
            // A known login with a wrong password and an unknown login are refused with different
            // texts, and each text is checked.
            QVERIFY(!accounts.checkLogin(QStringLiteral("admin"), QStringLiteral("vexol"), &user,
                                         &error));
            QVERIFY(error.toString().contains(QStringLiteral("неверный пароль")));
            QVERIFY(!accounts.checkLogin(QStringLiteral("nobody"), password, &user, &error));
            QVERIFY(error.toString().contains(QStringLiteral("не найден")));

            // The legacy form is the lower-case hex of an unsalted MD5 over the UTF-8 password. It
            // is written straight into the stored table, past the job, to stand for a row from an
            // older database.
            const QString md5 = QString::fromLatin1(
                QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("UPDATE access_permissions_system_users_real "
                                              "SET password = '%1' WHERE login = 'aib'")
                                   .arg(md5)));
            // This login has to accept the old digest and replace it in the same call. The
            // repeated login further down then checks the password against the new form, which
            // shows that the rewrite did not lock the account out.
            QVERIFY(accounts.checkLogin(QStringLiteral("aib"), password, &user, &error));
            QVERIFY(query.exec(QStringLiteral("SELECT password FROM "
                                              "access_permissions_system_users_real "
                                              "WHERE login = 'aib'")));
            QVERIFY(query.next());
            QVERIFY(query.value(0).toString() != md5);
            QVERIFY(accounts.checkLogin(QStringLiteral("aib"), password, &user, &error));

            // The id is given in the braced form of QUuid::toString(), so the lookup must not
            // depend on the two braces.
            const kr::SqliteAccounts::User byId =
                accounts.userById(QStringLiteral("{e3dd51e1-1686-75c1-b7c5-39feed96c393}"), &error);
            QCOMPARE(byId.login, QStringLiteral("aib"));
            QCOMPARE(byId.fullName, QStringLiteral("АИБ АИБ АИБ"));
        }
    }

    // The sessions job alone on a new folder's seeded accounts and three branches: the
    // configured password opens a login, whose session carries the user's main branch and the
    // branches below it, asked of the driver while the session is the new user's; a wrong
    // password leaves the current session as it was; a branch chosen narrows the available ones.
    void sessionsJobOpensSessions()
    {
        QTemporaryDir dir;
        QSqlDatabase db = openFolder(dir.path());
        QVERIFY(db.isOpen());
        const QUuid north = QUuid::createUuid();
        const QUuid northHall = QUuid::createUuid();
        const QUuid south = QUuid::createUuid();
        // The ids are written without braces because the ladder column uses braces itself, around
        // the list of ids: '{a,b}'.
        const auto text = [](const QUuid &id) { return id.toString(QUuid::WithoutBraces); };
        QSqlQuery query(db);
        // Two trees: north at level 1 with hall below it at level 2, and south alone at level 1. A
        // ladder lists the ids from the top down to the row itself, so hall's is north, hall. A
        // session on north must therefore find hall and leave out south.
        QVERIFY2(query.exec(QStringLiteral(
                                "INSERT INTO config_branches_real (id, parent_id, ladder, level, "
                                "name) VALUES ('%1', NULL, '{%1}', 1, 'north'), ('%2', '%1', "
                                "'{%1,%2}', 2, 'hall'), ('%3', NULL, '{%3}', 1, 'south')")
                                .arg(text(north), text(northHall), text(south))),
                 qPrintable(query.lastError().text()));
        const QString password = QStringLiteral("jobs-Пароль");
        // setSeededPasswords() of this job takes no password as an argument and uses the
        // configured one, so the setting has to be in place before that call.
        SettingsHandler::getInstance()->setValue(QStringLiteral("local_database"),
                                                 QStringLiteral("admin_password"), password,
                                                 QString(), QString(), kr::DataConnection());

        PlainRunner runner(db);
        kr::TransportError error;
        kr::Session current;
        QUuid askedFor;
        kr::SqliteSessions::Branches branches;
        // Reads the user out of the current session at the moment the job asks. If the job asked
        // for the branches before it switched the session, askedFor would hold the previous user
        // and the comparison below would fail.
        branches.mainIds = [&current, &askedFor, north]() {
            askedFor = current.userId();
            return QList<QUuid>{north};
        };
        branches.mainId = [north]() { return north; };
        branches.allAvailable = []() { return false; };
        // The job works on current and error through pointers, so both are declared before it and
        // outlive it.
        kr::SqliteSessions sessions(runner, &current, branches, &error);
        QVERIFY(sessions.setSeededPasswords());

        const QUuid admin(QStringLiteral("67a0bf19-9f85-87d1-3728-e49f8885e162"));
        const kr::Session opened = sessions.registerLogin(QStringLiteral("admin"), password);
        QCOMPARE(opened.userId(), admin);
        QCOMPARE(askedFor, admin);
        QCOMPARE(current.sessionId(), opened.sessionId());
        QVERIFY(!opened.sessionId().isNull());
        QCOMPARE(opened.branchId(), north);
        // North comes from mainIds, hall from the tree below it. South is in the table too but
        // must not appear.
        QCOMPARE(opened.availableBranches(), (QList<QUuid>{north, northHall}));

        // A refused login shows as a session with a null id. The current session keeps the id of
        // the one opened before, so a mistyped password does not log the user out.
        QVERIFY(sessions.registerLogin(QStringLiteral("admin"), QStringLiteral("vexol"))
                    .sessionId()
                    .isNull());
        QVERIFY(error.toString().contains(QStringLiteral("неверный пароль")));
        QCOMPARE(current.sessionId(), opened.sessionId());

        sessions.setBranch(south);
        QCOMPARE(current.branchId(), south);
        // Nothing lies below south, so choosing it leaves a list of one.
        QCOMPARE(current.availableBranches(), QList<QUuid>{south});
        // An empty list asks for no particular branch, and all three come back, the two of level 1
        // before the one of level 2.
        QCOMPARE(sessions.availableBranchIds({}), (QList<QUuid>{north, south, northHall}));

        // A session opened by id needs no password. It starts from the user's main branch again:
        // south, chosen above, does not carry over into it.
        const kr::Session byId =
            sessions.registerUser(QStringLiteral("{e3dd51e1-1686-75c1-b7c5-39feed96c393}"));
        QCOMPARE(byId.login(), QStringLiteral("aib"));
        QCOMPARE(byId.branchId(), north);
        QCOMPARE(byId.availableBranches(), (QList<QUuid>{north, northHall}));
        QCOMPARE(askedFor, byId.userId());
    }

    // Column clauses of the columns job make a table SQLite takes, whose defaults fill a row.
    void columnsJobClausesMakeATable()
    {
        QTemporaryDir dir;
        QSqlDatabase db = openFolder(dir.path());
        QVERIFY(db.isOpen());
        auto field = [](const QString &name, const QString &dataType, const QString &defaultValue,
                        bool isArray = false) {
            kr::ObjectField result(name);
            result.setDataType(dataType);
            result.setDefaultValue(defaultValue);
            result.setArray(isArray);
            return result;
        };
        // The key is spelled "Id" here and read as "id" below, which works because SQLite compares
        // column names without regard to case, quoted or not.
        const QList<kr::ObjectField> fields{
            field(QStringLiteral("Id"), QStringLiteral("int8"), QString()),
            field(QStringLiteral("active"), QStringLiteral("boolean"), QStringLiteral("true")),
            field(QStringLiteral("amount"), QStringLiteral("numeric(10,2)"), QStringLiteral("0")),
            field(QStringLiteral("note"), QStringLiteral("varchar"), QStringLiteral("'none'")),
            field(QStringLiteral("tags"), QStringLiteral("int4"), QString(), true)};
        QStringList clauses;
        // The second argument names the key columns of the table, so the clause of "Id" carries
        // the primary key as well.
        for (const kr::ObjectField &each : fields)
            clauses.append(kr::SqliteColumns::definition(each, {QStringLiteral("Id")}));
        QSqlQuery query(db);
        QVERIFY2(query.exec(QStringLiteral("CREATE TABLE jobs_columns (%1)")
                                .arg(clauses.join(QLatin1Char(',')))),
                 qPrintable(query.lastError().text()));
        // Only tags gets a value, so whatever the other columns hold afterwards was produced by
        // their clauses.
        QVERIFY(query.exec(QStringLiteral("INSERT INTO jobs_columns (tags) VALUES ('{1,2}')")));
        QVERIFY(query.exec(QStringLiteral("SELECT \"id\", active, amount, typeof(amount), note, "
                                          "typeof(tags) FROM jobs_columns")));
        QVERIFY(query.next());
        // SQLite fills in a number only for a column declared exactly INTEGER PRIMARY KEY. Had
        // int8 been passed through as the type, the id would be NULL and toInt() would give 0, not
        // 1.
        QCOMPARE(query.value(0).toInt(), 1);
        QCOMPARE(query.value(1).toInt(), 1);
        QCOMPARE(query.value(2).toDouble(), 0.0);
        // The affinity shows in the stored type: with the name numeric(10,2) kept, SQLite would
        // store the default 0 as an integer. "real" means the clause gave the column a floating
        // type.
        QCOMPARE(query.value(3).toString(), QStringLiteral("real"));
        QCOMPARE(query.value(4).toString(), QStringLiteral("none"));
        // SQLite has no arrays, so the list stays one text in braces, {1,2}, whatever its element
        // type.
        QCOMPARE(query.value(5).toString(), QStringLiteral("text"));
        // Asked before and after the index is made, so an answer that never changes fails one of
        // the two checks.
        QVERIFY(!kr::SqliteColumns::isIndexed(db, QStringLiteral("jobs_columns"),
                                              QStringLiteral("note")));
        QVERIFY(query.exec(QStringLiteral("CREATE INDEX jobs_note ON jobs_columns (note)")));
        QVERIFY(kr::SqliteColumns::isIndexed(db, QStringLiteral("jobs_columns"),
                                             QStringLiteral("note")));
    }
    // The schema job alone rebuilds a table the way a restore does: the new table from the
    // fields, the old rows copied with a not-null default for their NULLs, an older version's
    // array side table folded into its column, the renamed table's index name freed.
    void schemaJobRebuildsATable()
    {
        QTemporaryDir dir;
        QSqlDatabase db = openFolder(dir.path());
        QVERIFY(db.isOpen());
        PlainRunner runner(db);
        kr::SqliteSchema schema(runner);
        // createTable() and its neighbours take nodes, so each field is wrapped in a DataNode
        // here; toObjectField() gets it back out below.
        auto field = [](const QString &name, const QString &dataType, const QString &defaultValue,
                        bool notNull, bool isArray) {
            kr::ObjectField result(name);
            result.setDataType(dataType);
            result.setDefaultValue(defaultValue);
            result.setNotNull(notNull);
            result.setArray(isArray);
            return kr::DataNode(result);
        };
        const kr::DataNodeList fields{
            field(QStringLiteral("id"), QStringLiteral("varchar"), QString(), true, false),
            field(QStringLiteral("name"), QStringLiteral("varchar"), QStringLiteral("'none'"), true,
                  false),
            field(QStringLiteral("tags"), QStringLiteral("int4"), QString(), false, true)};
        const QString table = QStringLiteral("jobs_items");
        const QString stored = kr::SqliteTableNames::storedTable(table, QString(), true, true);
        QSqlQuery query(db);
        // The older table lacks the tags column and lets name be NULL, and row 'a' makes use of
        // that. Row 'b' has a name, which has to come through the copy unchanged.
        QVERIFY(query.exec(
            QStringLiteral("CREATE TABLE %1 (id varchar PRIMARY KEY, name varchar)").arg(stored)));
        QVERIFY(query.exec(
            QStringLiteral("INSERT INTO %1 VALUES ('a', NULL), ('b', 'kept')").arg(stored)));
        QVERIFY(
            query.exec(QStringLiteral("CREATE INDEX jobs_items_name ON %1 (name)").arg(stored)));
        QVERIFY(schema.tableExists(table, QString()));
        QList<kr::SqliteSchema::Column> columns;
        QVERIFY(schema.columns(table, QString(), &columns));
        QCOMPARE(columns.size(), 2);
        QVERIFY(columns.at(0).key && !columns.at(1).key);
        // Row 'a' does hold a NULL name, yet the answer is false, because the field's default
        // 'none' can take its place during the copy. With the default removed, the same row makes
        // the answer true: only a NULL that nothing can replace stands in the way of NOT NULL.
        QVERIFY(!schema.hasNullIn(fields.at(1).toObjectField(), table, QString()));
        kr::ObjectField withoutDefault = fields.at(1).toObjectField();
        withoutDefault.setDefaultValue(QString());
        QVERIFY(schema.hasNullIn(withoutDefault, table, QString()));

        const QString trash = kr::SqliteSchema::trashName(table, QString());
        // The old table moves aside and does not go away, so its rows can still be read once the
        // new one has taken its name.
        QVERIFY(query.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(stored, trash)));
        // A renamed SQLite table keeps its indexes under their old names, and an index name can
        // exist only once in a database. Unless they are dropped here, creating jobs_items_name on
        // the new table fails.
        schema.dropIndexesAndTriggers(trash, table, QString());
        kr::TransportError error;
        QVERIFY(
            schema.createTable(table, QString(), fields, {QStringLiteral("id")}, false, &error));
        QVERIFY2(
            query.exec(QStringLiteral("CREATE INDEX jobs_items_name ON %1 (name)").arg(stored)),
            qPrintable(query.lastError().text()));
        // The list holds just the columns both tables have; tags is left out because the old table
        // has no such column. On the way the NULL name of 'a' becomes 'none'.
        QVERIFY(schema.copyRows(trash, stored, {fields.at(0), fields.at(1)}));

        // The array's side table is named after the table and the field, here jobs_items_tags,
        // with one row per element: the owner's id and the value.
        const QString side = kr::SqliteTableNames::storedTable(table + QStringLiteral("_tags"),
                                                               QString(), true, true);
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE %1 (id varchar, value int)").arg(side)));
        // The repeated 2 is there on purpose: the folded column must read {1,2}. Row 'b' has no
        // element at all and must end with NULL, not with an empty list.
        QVERIFY(query.exec(
            QStringLiteral("INSERT INTO %1 VALUES ('a', 1), ('a', 2), ('a', 2)").arg(side)));
        QVERIFY(schema.restoreArrays(table, QString(), fields, {QStringLiteral("id")}));
        // Once its elements are in the column, the side table has to be gone, or a later restore
        // would fold it in again.
        QVERIFY(!schema.tableExists(table + QStringLiteral("_tags"), QString()));

        QVERIFY(
            query.exec(QStringLiteral("SELECT id, name, tags FROM %1 ORDER BY id").arg(stored)));
        QVERIFY(query.next());
        QCOMPARE(query.value(1).toString(), QStringLiteral("none"));
        QCOMPARE(query.value(2).toString(), QStringLiteral("{1,2}"));
        QVERIFY(query.next());
        QCOMPARE(query.value(1).toString(), QStringLiteral("kept"));
        QVERIFY(query.value(2).isNull());
    }

    // The restore job alone brings an older zones table of a new folder to the model: a key
    // and a not-null column the model lacks make a rebuild in one transaction of the driver,
    // the rows copied over; the view shows them and the insert trigger gives a new row its id.
    void restoreJobRebuildsATable()
    {
        QTemporaryDir dir;
        QSqlDatabase db = openFolder(dir.path());
        QVERIFY(db.isOpen());
        const QString zones = zonesTable();
        const QString view =
            kr::SqliteTableNames::view(QStringLiteral("zones"), QStringLiteral("skud"), true, true);
        QSqlQuery query(db);
        // The statements run in the order listed. The view is dropped along with the table, so the
        // one read at the end can only be the restore's work. The old table has no key, and its
        // legacy column is NOT NULL: left in place, it would refuse the insert further down, which
        // gives it no value.
        for (const QString &sql :
             {QStringLiteral("DROP VIEW IF EXISTS %1").arg(view),
              QStringLiteral("DROP TABLE %1").arg(zones),
              QStringLiteral("CREATE TABLE %1 (id varchar, obj_name varchar, name varchar, "
                             "legacy varchar NOT NULL)")
                  .arg(zones),
              QStringLiteral("INSERT INTO %1 VALUES ('z1', 'zones', 'hall', 'x')").arg(zones)}) {
            QVERIFY2(query.exec(sql), qPrintable(sql + query.lastError().text()));
        }

        PlainRunner runner(db);
        kr::TransportError error;
        QStringList transaction;
        QStringList movedFieldsOf;
        kr::SqliteRestore::Driver driver;
        // Each transaction statement is noted and then really run on the test's connection, so the
        // list shows how the restore bracketed its work and the database still behaves
        // accordingly.
        const auto run = [&db, &transaction](const QString &sql) {
            transaction.append(sql);
            return QSqlQuery(db).exec(sql);
        };
        driver.begin = [&run]() { return run(QStringLiteral("BEGIN IMMEDIATE")); };
        driver.commit = [&run]() { return run(QStringLiteral("COMMIT")); };
        driver.rollback = [&run]() { return run(QStringLiteral("ROLLBACK")); };
        // The reference to driver is followed when the callback runs, so a nested restore sees the
        // callbacks assigned after this one too. For the same reason driver must not go away while
        // a restore is using it.
        driver.restoreClass = [&](const QString &className) {
            return kr::SqliteRestore(runner, driver, &error).restoreClassScheme(className);
        };
        driver.restoreMovedFields = [&movedFieldsOf](const QString &className,
                                                     const QList<QString> &) {
            movedFieldsOf.append(className);
        };
        // An empty text stands for a field without a computed column.
        driver.computedColumn = [](const kr::ObjectField &, const QString &) { return QString(); };
        kr::SqliteRestore restore(runner, driver, &error);
        QVERIFY2(restore.restoreClassScheme(QStringLiteral("zones")), qPrintable(error.toString()));
        // One pair for the whole rebuild: a second BEGIN would mean the work is split up, and a
        // ROLLBACK in the list would mean a step had failed.
        QCOMPARE(transaction,
                 (QStringList{QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("COMMIT")}));
        QCOMPARE(movedFieldsOf, QStringList{QStringLiteral("zones")});

        QList<kr::SqliteSchema::Column> columns;
        QVERIFY(kr::SqliteSchema(runner).columns(QStringLiteral("zones"), QStringLiteral("skud"),
                                                 &columns));
        QStringList names;
        for (const kr::SqliteSchema::Column &column : std::as_const(columns))
            names.append(column.name);
        // A column the model does not have is dropped with the old table, and one the model has,
        // such as ladder, is there although the old table never had it.
        QVERIFY(!names.contains(QStringLiteral("legacy")));
        QVERIFY(names.contains(QStringLiteral("ladder")));
        QVERIFY(query.exec(QStringLiteral("SELECT name FROM %1 WHERE id = 'z1'").arg(view)));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("hall"));

        // No id is given. The trigger has to supply one, and it must parse as a uuid: fromString()
        // gives a null id for NULL or for other text.
        QVERIFY2(query.exec(QStringLiteral("INSERT INTO %1 (name) VALUES ('new')").arg(zones)),
                 qPrintable(query.lastError().text()));
        QVERIFY(query.exec(QStringLiteral("SELECT id FROM %1 WHERE name = 'new'").arg(view)));
        QVERIFY(query.next());
        QVERIFY(!QUuid::fromString(query.value(0).toString()).isNull());
        QVERIFY(!restore.restoreClassScheme(QStringLiteral("no_such_entity")));
    }

    // The objects job alone on a new folder's zones (a tree): an object loaded and found, a new
    // child prepared with its ladder and its parent marked, a parent chain that comes back on
    // itself refused, a field of a row updated.
    void objectsJobWalksATree()
    {
        QTemporaryDir dir;
        QSqlDatabase db = openFolder(dir.path());
        QVERIFY(db.isOpen());
        const QString zones = kr::SqliteTableNames::storedTable(QStringLiteral("zones"),
                                                                QStringLiteral("skud"), true, true);
        const QString root = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString hall = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSqlQuery query(db);
        // Root already carries the mark for children and hall does not, so the mark found on hall
        // later can only come from prepare(). The insert sets no ladder.
        QVERIFY2(
            query.exec(QStringLiteral("INSERT INTO %1 (id, parent_id, name, has_children) "
                                      "VALUES ('%2', NULL, 'root', 1), ('%3', '%2', 'hall', 0)")
                           .arg(zones, root, hall)),
            qPrintable(query.lastError().text()));
        PlainRunner runner(db);
        kr::SqliteObjects objects(runner);
        kr::TransportError error;

        kr::DataObject loaded(QStringLiteral("zones"));
        QVERIFY(objects.load(&loaded, hall, &error));
        QCOMPARE(loaded.fieldData(QStringLiteral("name")).toString(), QStringLiteral("hall"));
        // The object is refused for an id without a row, as a load that finds nothing must not
        // pass for an empty object.
        QVERIFY(!objects.load(&loaded, QUuid::createUuid().toString(), &error));
        QCOMPARE(objects.find(hall, QStringLiteral("zones"), nullptr, &error).toString(), hall);

        kr::DataObject child(QStringLiteral("zones"));
        const QString childId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        child.setFieldData(QStringLiteral("id"), childId, false, false);
        child.setFieldData(QStringLiteral("parent_id"), hall, false, false);
        // prepare() does not store the child. It fills in the missing fields, and it writes to the
        // parent's row: has_children of hall turns from 0 to 1.
        QVERIFY(objects.prepare(&child, nullptr, &error));
        const QVariantList ladder = child.fieldData(QStringLiteral("ladder")).toList();
        // Three ids, from the top down: root, hall, the child itself.
        QCOMPARE(ladder.size(), 3);
        QCOMPARE(ladder.first().toUuid(), QUuid(root));
        QCOMPARE(ladder.last().toUuid(), QUuid(childId));
        QVERIFY(!child.fieldData(QStringLiteral("date_vnes_inf")).isNull());
        QVERIFY(query.exec(
            QStringLiteral("SELECT has_children FROM %1 WHERE id = '%2'").arg(zones, hall)));
        QVERIFY(query.next());
        QVERIFY(query.value(0).toBool());

        // The map goes from a row's id to its new value, so this hangs root below hall. Hall is
        // already below root, which makes the chain root, hall, root and so on.
        QVERIFY(objects.updateField(QStringLiteral("zones"), QStringLiteral("parent_id"),
                                    {{root, hall}}, &error));
        kr::DataObject looped(QStringLiteral("zones"));
        // Only the parent is given. Walking up from root never reaches a top, so prepare() has to
        // notice an id it has met before and stop, where a plain walk would not end.
        looped.setFieldData(QStringLiteral("parent_id"), root, false, false);
        QVERIFY(!objects.prepare(&looped, nullptr, &error));
        QVERIFY(error.toString().contains(QStringLiteral("зацикливание")));
    }

    // The saves job alone on a new folder's zones (a tree), its re-saves counted where they go
    // back to the driver: a new child completes its ladder and marks its parent; a moved zone
    // re-levels the zone below it once and moves the child mark; a list inside the caller's
    // transaction is a savepoint of it, undone alone at a failed save.
    void savesJobKeepsATree()
    {
        QTemporaryDir dir;
        QSqlDatabase db = openFolder(dir.path());
        QVERIFY(db.isOpen());
        PlainRunner runner(db);
        kr::TransportError error;
        // The driver holds a pointer to it, and the re-saves below are built from the same driver,
        // so outer and nested saves share one record of the tree work.
        kr::SqliteObjectSaves::TreeUpkeep upkeep;
        int resaves = 0;
        kr::SqliteObjectSaves::Driver driver;
        driver.connectionName = db.connectionName();
        driver.folder = dir.path();
        driver.upkeep = &upkeep;
        driver.load = [&runner, &error](kr::DataObject *object, const QVariant &id) {
            return kr::SqliteObjects(runner).load(object, id, &error);
        };
        // A nested save gets a job of its own but the same driver. Only saves the job sends back
        // come through here; the test's direct calls of saves.save() are not counted.
        driver.save = [&](kr::DataObject *object, bool isNew, bool reload,
                          QMap<QString, QString> *idMap, bool skipExchange, bool keepExisting,
                          QMap<QString, QString> *tableMap) {
            ++resaves;
            return kr::SqliteObjectSaves(runner, driver, &error)
                .save(object, isNew, reload, idMap, skipExchange, keepExisting, tableMap);
        };
        kr::SqliteObjectSaves saves(runner, driver, &error);
        const auto zone = [](const QVariant &parent, const QString &name) {
            kr::DataObject object(QStringLiteral("zones"));
            object.setFieldData(QStringLiteral("parent_id"), parent, false, false);
            object.setFieldData(QStringLiteral("name"), name, false, false);
            return object;
        };
        // Reads the row again from the database, so the checks do not rest on what a save left in
        // the caller's object.
        const auto stored = [&runner, &error](const QVariant &id, const QString &field) {
            kr::DataObject object(QStringLiteral("zones"));
            kr::SqliteObjects(runner).load(&object, id, &error);
            return object.fieldData(field);
        };
        // Comparing as QUuid makes the test independent of how an id is written, with braces or
        // without.
        const auto uuids = [](const QVariant &ladder) {
            QList<QUuid> ids;
            for (const QVariant &id : ladder.toList())
                ids.append(id.toUuid());
            return ids;
        };

        kr::DataObject root = zone(QVariant(), QStringLiteral("root"));
        kr::DataObject other = zone(QVariant(), QStringLiteral("other"));
        // The flags follow the order seen in driver.save: new, no reload, no id map, exchange
        // skipped, existing values not kept, no table map. The id is left to the save, since
        // zone() sets none.
        QVERIFY2(saves.save(&root, true, false, nullptr, true, false, nullptr),
                 qPrintable(error.toString()));
        QVERIFY(saves.save(&other, true, false, nullptr, true, false, nullptr));
        const QUuid rootId = root.idValue().toUuid();
        const QUuid otherId = other.idValue().toUuid();
        QCOMPARE(uuids(stored(rootId, QStringLiteral("ladder"))), QList<QUuid>{rootId});

        kr::DataObject hall = zone(rootId, QStringLiteral("hall"));
        // Saved with reload on, so the ladder can be read from the object in hand. The saves with
        // reload off are checked through stored().
        QVERIFY(saves.save(&hall, true, true, nullptr, true, false, nullptr));
        const QUuid hallId = hall.idValue().toUuid();
        QCOMPARE(uuids(hall.fieldData(QStringLiteral("ladder"))), (QList<QUuid>{rootId, hallId}));
        QVERIFY(stored(rootId, QStringLiteral("has_children")).toBool());
        kr::DataObject desk = zone(hallId, QStringLiteral("desk"));
        QVERIFY(saves.save(&desk, true, false, nullptr, true, false, nullptr));
        const QUuid deskId = desk.idValue().toUuid();

        // Set back to zero because the saves that built the tree may have passed through the
        // driver as well; only the move is to be counted.
        resaves = 0;
        hall.setFieldData(QStringLiteral("parent_id"), otherId, false, false);
        QVERIFY2(saves.save(&hall, false, false, nullptr, true, false, nullptr),
                 qPrintable(error.toString()));
        // The desk is below the hall and holds its id in its ladder: re-saved once.
        QCOMPARE(resaves, 1);
        // Desk still has hall as its parent, and only the top of its path is new: root, hall, desk
        // becomes other, hall, desk.
        QCOMPARE(uuids(stored(deskId, QStringLiteral("ladder"))),
                 (QList<QUuid>{otherId, hallId, deskId}));
        // Hall was root's only child, so root loses its mark while other gains one.
        QVERIFY(!stored(rootId, QStringLiteral("has_children")).toBool());
        QVERIFY(stored(otherId, QStringLiteral("has_children")).toBool());

        const int before = rowCount(db, zonesTable());
        QSqlQuery query(db);
        // The transaction is the caller's, opened past the driver. "kept" is saved in it before
        // the list that fails, so it shows whether earlier work of the caller survives.
        QVERIFY(query.exec(QStringLiteral("BEGIN")));
        kr::DataObject kept = zone(otherId, QStringLiteral("kept"));
        QVERIFY(saves.save(&kept, true, false, nullptr, true, false, nullptr));
        // Changed in the driver before the job for the list is built from it, which tells that job
        // to use a savepoint, as SQLite allows no BEGIN inside an open transaction.
        driver.inTransaction = true;
        // The first object is valid and gets as far as the table; the second fails for its unknown
        // entity. The whole list has to be undone, not just the object that failed.
        QList<kr::DataObject> list{zone(otherId, QStringLiteral("undone")),
                                   kr::DataObject(QStringLiteral("no_such_entity"))};
        QVERIFY(!kr::SqliteObjectSaves(runner, driver, &error)
                     .saveList(list, true, false, nullptr, true, false, nullptr));
        QVERIFY(error.toString().contains(QStringLiteral("no_such_entity")));
        // The COMMIT is a check too: if the failed list had rolled back the caller's whole
        // transaction, none would be open and SQLite would refuse it. The count then grows by one,
        // for "kept" and not for "undone".
        QVERIFY(query.exec(QStringLiteral("COMMIT")));
        QCOMPARE(rowCount(db, zonesTable()), before + 1);
    }

    // The deletes job alone on a new folder's zones: an object older than its stored row is
    // held back; a newer one's row goes, its copy in the folder's log under the given operator;
    // inside a savepoint of the caller, a rollback of the caller brings the row back.
    void deletesJobLogsWhatItDeletes()
    {
        QTemporaryDir dir;
        QSqlDatabase db = openFolder(dir.path());
        QVERIFY(db.isOpen());
        const QString zones = zonesTable();
        const QString hall = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSqlQuery query(db);
        QVERIFY2(query.exec(QStringLiteral("INSERT INTO %1 (id, name, date_time_mod) VALUES "
                                           "('%2', 'hall', '2026-01-01T00:00:00.000')")
                                .arg(zones, hall)),
                 qPrintable(query.lastError().text()));
        const auto rows = [&db, &zones]() { return rowCount(db, zones); };
        const int stored = rows();
        PlainRunner runner(db);
        const QUuid operatorId = QUuid::createUuid();
        int twinDeletes = 0;
        // The callback stands for deleting an object's twin; it just counts, so the test can show
        // that it was not called.
        kr::SqliteObjectDeletes deletes(runner, db.connectionName(), dir.path(), operatorId,
                                        [&twinDeletes](const kr::DataObject *, bool) {
                                            ++twinDeletes;
                                            return true;
                                        });
        kr::TransportError error;
        kr::DataObject zone(QStringLiteral("zones"));
        zone.setIdValue(hall);
        // One day before the stored 2026-01-01, so the stored row is the newer one. remove()
        // answers true all the same: holding back is a regular outcome and not an error, and
        // neither the table nor the log changes.
        zone.setFieldData(QStringLiteral("date_time_mod"),
                          QDateTime(QDate(2025, 12, 31), QTime(0, 0)), false, false);
        QVERIFY(deletes.remove(&zone, false, &error));
        QCOMPARE(rows(), stored);
        QVERIFY(deletes
                    .deleted(QStringLiteral("zones"), QDateTime::currentDateTime().addSecs(-60),
                             QDateTime::currentDateTime().addSecs(60), &error)
                    .isEmpty());

        zone.setFieldData(QStringLiteral("date_time_mod"),
                          QDateTime(QDate(2026, 2, 1), QTime(0, 0)), false, false);
        QVERIFY(query.exec(QStringLiteral("BEGIN")));
        // The flag tells the job that the caller has a transaction open. The row is gone inside
        // it, and the caller's ROLLBACK brings it back, so the job must not have committed
        // anything itself.
        QVERIFY(deletes.remove(&zone, true, &error));
        QCOMPARE(rows(), stored - 1);
        QVERIFY(query.exec(QStringLiteral("ROLLBACK")));
        QCOMPARE(rows(), stored);
        // Without a transaction of the caller the deletion lasts.
        QVERIFY(deletes.remove(&zone, false, &error));
        QCOMPARE(rows(), stored - 1);
        // The zones carry no exchange search fields: no twin is looked for.
        QCOMPARE(twinDeletes, 0);

        kr::SqliteDeletionLog log(db.connectionName(), dir.path());
        QVERIFY(log.open());
        const auto logged = deleted(log, QStringLiteral("zones"));
        // The map has one entry per object id, so the two removals of the same zone count as one
        // here, however many copies the log holds.
        QCOMPARE(logged.size(), 1);
        // The object handed to remove() had only an id and a date. The name can only come from the
        // stored row, so the copy is taken from the database before the row goes.
        QCOMPARE(logged.value(hall).value(QStringLiteral("name")), QStringLiteral("hall"));
        // The log opened this connection above; the false just looks it up without opening it
        // again.
        QSqlDatabase logs = QSqlDatabase::database(
            kr::SqliteDeletionLog::connectionNameOf(db.connectionName()), false);
        QSqlQuery logQuery(logs);
        QVERIFY(logQuery.exec(QStringLiteral("SELECT DISTINCT operator_id FROM base_logs WHERE "
                                             "object_id = '%1'")
                                  .arg(hall)));
        QVERIFY(logQuery.next());
        QCOMPARE(QUuid(logQuery.value(0).toString()), operatorId);

        // Without an id there is no row to name, so the job refuses and says so.
        kr::DataObject nameless(QStringLiteral("zones"));
        QVERIFY(!deletes.remove(&nameless, false, &error));
        QVERIFY(error.toString().contains(QStringLiteral("идентификатора")));
    }

    // The jobs' texts are the driver's: an installed translation of its context reaches them.
    void jobTextsAreTranslatedInTheDriversContext_data()
    {
        // The source has to equal the text in the job's code to the letter, since the translator
        // records it before any argument is filled in. The action picks the branch that provokes
        // it.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("source");
        QTest::newRow("objects: a missing row") << "load"
                                                << "Данные не найдены!";
        QTest::newRow("objects: an unknown entity") << "find"
                                                    << "entity %1 no found";
        QTest::newRow("objects: a parent loop")
            << "loop"
            << "Внимание произошло зацикливание списка, проверьте введенные данные";
        QTest::newRow("deletes: an unknown entity") << "delete"
                                                    << "entity %1 no found";
        QTest::newRow("report tables: an unknown entity") << "indexed"
                                                          << "entity %1 no found";
        QTest::newRow("accounts: an unknown login")
            << "login"
            << "Ошибка авторизации пользователя : пользователь не найден!";
    }

    void jobTextsAreTranslatedInTheDriversContext()
    {
        QFETCH(QString, action);
        QFETCH(QString, source);
        QTemporaryDir dir;
        QSqlDatabase db = openFolder(dir.path());
        QVERIFY(db.isOpen());
        PlainRunner runner(db);
        RecordingTranslator translator;
        // Texts are translated at the moment they are asked for, so the translator goes in before
        // the job runs, and after the folder is set up. If a check below returns early, the
        // destructor of QTranslator takes it out of the application.
        QVERIFY(QCoreApplication::installTranslator(&translator));
        kr::TransportError error;
        if (action == QLatin1String("load")) {
            kr::SqliteObjects objects(runner);
            kr::DataObject zone(QStringLiteral("zones"));
            QVERIFY(!objects.load(&zone, QUuid::createUuid().toString(), &error));
        } else if (action == QLatin1String("find")) {
            kr::SqliteObjects objects(runner);
            QVERIFY(!objects
                         .find(QUuid::createUuid().toString(), QStringLiteral("nothing"), nullptr,
                               &error)
                         .isValid());
        } else if (action == QLatin1String("loop")) {
            const QString root = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const QString hall = QUuid::createUuid().toString(QUuid::WithoutBraces);
            QSqlQuery query(db);
            // The two rows name each other as parent, so the loop is there from the start and
            // needs no later update.
            QVERIFY(query.exec(QStringLiteral("INSERT INTO %1 (id, parent_id, name) VALUES "
                                              "('%2', '%3', 'root'), ('%3', '%2', 'hall')")
                                   .arg(zonesTable(), root, hall)));
            kr::SqliteObjects objects(runner);
            kr::DataObject looped(QStringLiteral("zones"));
            looped.setFieldData(QStringLiteral("parent_id"), root, false, false);
            QVERIFY(!objects.prepare(&looped, nullptr, &error));
        } else if (action == QLatin1String("delete")) {
            kr::SqliteObjectDeletes deletes(runner, db.connectionName(), dir.path(), QVariant(),
                                            [](const kr::DataObject *, bool) { return true; });
            kr::DataObject unknown(QStringLiteral("nothing"));
            // The id is set so that the refusal comes from the unknown entity and not from a
            // missing id, which has a text of its own.
            unknown.setIdValue(QUuid::createUuid().toString());
            QVERIFY(!deletes.remove(&unknown, false, &error));
        } else if (action == QLatin1String("indexed")) {
            QStringList calls;
            kr::SqliteTempTables tables(runner, reportDriver(db, runner, &error, &calls), &error);
            QVERIFY(tables.createIndexed(QStringLiteral("nothing"), {QStringLiteral("name")})
                        .isEmpty());
        } else {
            // The remaining action, "login": a new folder has no such account.
            const kr::KoDbStruct *users = kr::DbStructCollection::init(QStringLiteral("users"));
            QVERIFY(users);
            kr::SqliteAccounts accounts(db, *users);
            kr::SqliteAccounts::User user;
            QVERIFY(
                !accounts.checkLogin(QStringLiteral("nobody"), QStringLiteral("x"), &user, &error));
        }
        // Taken out before the checks, so nothing asked for by them is added to the list under
        // test.
        QCoreApplication::removeTranslator(&translator);
        QVERIFY2(
            translator.asked.contains(QLatin1String(driverContext) + QLatin1Char('|') + source),
            qPrintable(translator.asked.join(QLatin1Char('\n'))));
        // The message has its argument filled in, so only the part before the placeholder can be
        // compared: "entity %1 no found" gives "entity ". A source without a percent sign is
        // compared whole.
        QVERIFY2(error.toString().contains(QStringLiteral("translated: ") +
                                           source.section(QLatin1Char('%'), 0, 0)),
                 qPrintable(error.toString()));
    }

    void fileRemovalJobKeepsToTheStore_data()
    {
        QTest::addColumn<QString>("relationpath");
        QTest::addColumn<bool>("removed");
        QTest::newRow("stored file") << QStringLiteral("/docs/kept") << true;
        // From store/docs two steps up lead to the folder that holds the store, where the test
        // really places a file named "outside". A wrong removal would therefore be seen, not just
        // fail for want of a file.
        QTest::newRow("step out of the store") << QStringLiteral("/docs/../../outside") << false;
        QTest::newRow("no path") << QString() << false;
    }

    // The file-removal job alone on a new folder's file tables: a stored file goes with its
    // rows; a path out of the store root deletes nothing and says why.
    void fileRemovalJobKeepsToTheStore()
    {
        QFETCH(QString, relationpath);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        QSqlDatabase db = openFolder(dir.path());
        QVERIFY(db.isOpen());
        const QString inside = storeRoot() + QStringLiteral("/docs/kept");
        const QString outside = m_config.filePath(QStringLiteral("outside"));
        // Both files are written anew for every data row, because the first row's job deletes the
        // one inside the store.
        for (const QString &path : {inside, outside}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("bytes"), 5);
        }
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSqlQuery query(db);
        // A null path has to reach the table as NULL and not as the text '' in quotes, so the
        // quotes are added only around a real path.
        QVERIFY2(query.exec(QStringLiteral("INSERT INTO public_fileinfo_real (id, file_name, "
                                           "relationpath) VALUES ('%1', 'f', %2)")
                                .arg(id, relationpath.isNull() ? QStringLiteral("NULL")
                                                               : QLatin1Char('\'') + relationpath +
                                                                     QLatin1Char('\''))),
                 qPrintable(query.lastError().text()));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO public_filelinkobject_real (id, file_id) "
                                          "VALUES ('%1', '%2')")
                               .arg(QUuid::createUuid().toString(QUuid::WithoutBraces), id)));

        PlainRunner runner(db);
        kr::TransportError error;
        QCOMPARE(kr::SqliteFileRemoval(runner).remove(id, &error), removed);
        // Counts the file's row and its link together: 2 as set up, 0 after a removal. A result of
        // 1 would mean that only one of the tables was cleaned.
        QVERIFY(query.exec(QStringLiteral("SELECT (SELECT count(*) FROM public_fileinfo_real "
                                          "WHERE id = '%1') + (SELECT count(*) FROM "
                                          "public_filelinkobject_real WHERE file_id = '%1')")
                               .arg(id)));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), removed ? 0 : 2);
        // In both refused cases the stored file stays as well, and "outside" survives all three
        // rows of data.
        QCOMPARE(QFile::exists(inside), !removed);
        QVERIFY(QFile::exists(outside));
        if (relationpath.contains(QLatin1String("..")))
            QVERIFY(error.toString().contains(QStringLiteral("за пределы хранилища")));
        QVERIFY(!kr::SqliteFileRemoval(runner).remove(QUuid::createUuid().toString(), &error));
    }

    void tempTablesJobFillsATable_data()
    {
        QTest::addColumn<QString>("tableName");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("calls");
        const QStringList both{QStringLiteral("copy zones"), QStringLiteral("sql zones")};
        QTest::newRow("named") << QStringLiteral("zones_report") << QString() << both;
        QTest::newRow("named after a new uuid") << QString() << QString() << both;
        // The structure comes first and the query second, so after a refused copy the list must
        // end with the copy.
        QTest::newRow("structure refused")
            << QStringLiteral("zones_report") << QStringLiteral("refused")
            << QStringList{QStringLiteral("copy zones")};
        QTest::newRow("query not written") << QStringLiteral("zones_report")
                                           << QStringLiteral("Failed to create SQL query") << both;
    }

    // The report tables' job alone on a new folder's zones: a query without fields copies the
    // stored columns into a table named as asked, or after a new uuid; a refused structure asks
    // for no SQL, and a query that cannot be written gives no table; each says why.
    void tempTablesJobFillsATable()
    {
        QFETCH(QString, tableName);
        QFETCH(QString, failure);
        QFETCH(QStringList, calls);
        ZonesFolder folder;
        QVERIFY(folder.addZones());
        kr::SqliteTempTables::Driver driver =
            reportDriver(folder.db, folder.runner, &folder.error, &folder.calls);
        if (failure == QLatin1String("refused")) {
            // The callback itself puts the reason into the shared error. The job has to leave that
            // text alone, as the test compares it exactly.
            driver.copyStructure = [&folder](const QString &entity, const QString &) {
                folder.calls.append(QStringLiteral("copy ") + entity);
                folder.error = kr::TransportError(QStringLiteral("refused"));
                return false;
            };
        } else if (!failure.isEmpty()) {
            // The original callback is copied before it is replaced. Calling driver.queryToSql
            // from inside its own replacement would go round in a circle. The copy is run for its
            // entry in calls, and the exception then takes the place of its SQL; the job has to
            // catch it and answer with its own text.
            const auto write = driver.queryToSql;
            driver.queryToSql = [write](const kr::DataQuery &query) -> QString {
                write(query);
                throw std::runtime_error("no SQL for this query");
            };
        }
        const QString name = kr::SqliteTempTables(folder.runner, driver, &folder.error)
                                 .create(kr::DataQuery(QStringLiteral("zones")),
                                         QStringLiteral("zones"), false, false, tableName);
        QCOMPARE(folder.calls, calls);
        if (!failure.isEmpty()) {
            QVERIFY(name.isEmpty());
            QCOMPARE(folder.error.text(), failure);
            return;
        }
        // The generated name is the hex form of a uuid's text, two digits per character, as "ab"
        // would be 6162. Decoded, it has to parse as a uuid.
        if (tableName.isEmpty())
            QVERIFY(!QUuid::fromString(QString::fromLatin1(QByteArray::fromHex(name.toLatin1())))
                         .isNull());
        else
            QCOMPARE(name, tableName);
        QSqlQuery query(folder.db);
        // Quoted because a name made of hex digits may start with a digit, which SQL does not take
        // as a bare name. The inner select sorts the rows before they are joined into one text.
        QVERIFY2(query.exec(QStringLiteral("SELECT group_concat(id || ' ' || name || ' ' || sort) "
                                           "FROM (SELECT * FROM %1 ORDER BY sort)")
                                .arg(kr::variantops::quotedIdentStr(name))),
                 qPrintable(query.lastError().text()));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("z2 desk 1,z1 hall 2"));
    }

    // The indexed report table of the job alone: the zones' key and fields copied, an index per
    // field named after the table and the field's position; a failing index is refused, and an
    // unknown entity asks its driver for nothing.
    void tempTablesJobIndexesTheFields()
    {
        ZonesFolder folder;
        QVERIFY(folder.addZones());
        kr::SqliteTempTables tables(
            folder.runner, reportDriver(folder.db, folder.runner, &folder.error, &folder.calls),
            &folder.error);
        const QString table = tables.createIndexed(
            QStringLiteral("zones"), {QStringLiteral("name"), QStringLiteral("sort")});
        QVERIFY2(!table.isEmpty(), qPrintable(folder.error.toString()));
        QCOMPARE(rowCount(folder.db, kr::variantops::quotedIdentStr(table)), 2);
        QSqlQuery query(folder.db);
        // SQLite lists the indexes it makes itself, such as one for a primary key, with a NULL in
        // the sql column; leaving those out keeps only the indexes the job created. The table name
        // is compared as a value here, so it is written as a string and not as a quoted name.
        QVERIFY(query.exec(QStringLiteral("SELECT group_concat(name) FROM (SELECT name FROM "
                                          "sqlite_master WHERE type = 'index' AND sql IS NOT "
                                          "NULL AND tbl_name = %1 ORDER BY name)")
                               .arg(kr::variantops::variantToSqliteSql(table))));
        QVERIFY(query.next());
        // Positions count from 1 in the order of the list: _ind1 is on name, _ind2 on sort.
        QCOMPARE(query.value(0).toString(),
                 table + QStringLiteral("_ind1,") + table + QStringLiteral("_ind2"));
        // Two ways to fail: a column the table does not have, and no table name at all. Both have
        // to come back as false.
        QVERIFY(!tables.createIndex(table, QStringLiteral("no_such_column"), 3));
        QVERIFY(!tables.createIndex(QString(), QStringLiteral("\"name\""), 1));

        // Emptied so that the last check sees only what the unknown entity caused. An empty list
        // means the entity was looked up before the driver was asked for anything.
        folder.calls.clear();
        QVERIFY(
            tables.createIndexed(QStringLiteral("nothing"), {QStringLiteral("name")}).isEmpty());
        QCOMPARE(folder.error.text(), QStringLiteral("entity nothing no found"));
        QVERIFY(folder.calls.isEmpty());
    }

    void refreshJobWritesAllRowsOrNone_data()
    {
        QTest::addColumn<bool>("callerTransaction");
        QTest::addColumn<bool>("refusedRow");
        QTest::addColumn<QStringList>("transaction");
        QTest::addColumn<int>("written");
        QTest::newRow("own transaction")
            << false << false
            << QStringList{QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("COMMIT")} << 3;
        // The second of three rows is refused, and the rollback also takes the first, which was
        // already in.
        QTest::newRow("own transaction, a row refused")
            << false << true
            << QStringList{QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("ROLLBACK")} << 0;
        QTest::newRow("the caller's transaction") << true << false << QStringList() << 3;
        // One row is left: s1 was written, s2 refused, s3 not tried. No statement of the job
        // undoes s1; that is the caller's decision.
        QTest::newRow("the caller's transaction, a row refused")
            << true << true << QStringList() << 1;
    }

    // Rows written by the refresh job alone into a new folder's signatures (whose file id is
    // not null): all or none in a transaction of its driver; inside the caller's transaction
    // the job opens none, stops at a refused row and leaves the outcome to the caller.
    void refreshJobWritesAllRowsOrNone()
    {
        QFETCH(bool, callerTransaction);
        QFETCH(bool, refusedRow);
        QFETCH(QStringList, transaction);
        QFETCH(int, written);
        QTemporaryDir dir;
        QSqlDatabase db = openFolder(dir.path());
        QVERIFY(db.isOpen());
        const kr::KoDbStruct *signatures = kr::DbStructCollection::init(QStringLiteral("eds"));
        QVERIFY(signatures);
        const QString table = kr::SqliteTableNames::storedTable(
            signatures->tableName(), signatures->schemaName(), true, true);
        PlainRunner runner(db);
        kr::TransportError error;
        QStringList statements;
        const auto run = [&db, &statements](const QString &sql) {
            statements.append(sql);
            return QSqlQuery(db).exec(sql);
        };
        // Just the three transaction callbacks are set, as inserting given rows needs no restore.
        kr::SqliteRestore::Driver driver;
        driver.begin = [&run]() { return run(QStringLiteral("BEGIN IMMEDIATE")); };
        driver.commit = [&run]() { return run(QStringLiteral("COMMIT")); };
        driver.rollback = [&run]() { return run(QStringLiteral("ROLLBACK")); };
        const QString file = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto row = [&file](const QString &id, bool withFile) {
            // The quote inside the value has to be escaped or bound by the job; pasted in as it
            // is, it would end the SQL string early and every row would fail.
            QMap<QString, QVariant> values{{QStringLiteral("id"), id},
                                           {QStringLiteral("sha1"), QStringLiteral("a'b")}};
            if (withFile)
                values.insert(QStringLiteral("file_id"), file);
            return values;
        };
        // Leaving out file_id in the middle row breaks that column's NOT NULL, so there is one
        // good row before the refusal and one after it.
        const QList<QMap<QString, QVariant>> rows{row(QStringLiteral("s1"), true),
                                                  row(QStringLiteral("s2"), !refusedRow),
                                                  row(QStringLiteral("s3"), true)};
        QSqlQuery caller(db);
        if (callerTransaction)
            QVERIFY(caller.exec(QStringLiteral("BEGIN")));
        // The callback tells the job whether a transaction is already open; on true it must not
        // send a BEGIN, which SQLite would refuse.
        QCOMPARE(kr::SqliteRefresh(
                     runner, driver, [callerTransaction]() { return callerTransaction; }, &error)
                     .insertRows(rows, *signatures),
                 !refusedRow);
        QCOMPARE(statements, transaction);
        // Counted on the same connection, which sees its own uncommitted rows, so the count is
        // right even while the caller's transaction is open.
        QCOMPARE(rowCount(db, table), written);
        if (refusedRow)
            QVERIFY2(error.toString().contains(QStringLiteral("file_id")),
                     qPrintable(error.toString()));
        if (callerTransaction) {
            // The rollback empties the table even where all three rows went in, which shows that
            // the job did not commit behind the caller's back.
            QVERIFY(caller.exec(QStringLiteral("ROLLBACK")));
            QCOMPARE(rowCount(db, table), 0);
        }
    }

    // A refresh by the job alone restores the entity's table through its driver first; a remote
    // that cannot answer leaves the local table as it was, opens no transaction and says why.
    void refreshJobRestoresFirstAndKeepsTheTableOnAFailedFetch()
    {
        ZonesFolder folder;
        QVERIFY(folder.addZones());
        QStringList &calls = folder.calls;
        kr::SqliteRestore::Driver driver;
        // Only notes the call; the table is already in shape in a new folder.
        driver.restoreClass = [&calls](const QString &className) {
            calls.append(QStringLiteral("restore ") + className);
            return true;
        };
        driver.begin = [&calls]() {
            calls.append(QStringLiteral("begin"));
            return true;
        };
        // All three note the same word: the test expects none of them, so which one was called
        // does not matter.
        driver.commit = driver.begin;
        driver.rollback = driver.begin;
        // A connection that was never set up or opened plays the remote that cannot answer.
        kr::DataConnection closed;
        QVERIFY(!kr::SqliteRefresh(
                     folder.runner, driver, []() { return false; }, &folder.error)
                     .refresh(*kr::DbStructCollection::init(QStringLiteral("zones")), closed));
        // The restore is the only call, so the fetch was tried before a transaction was opened and
        // before any local row was touched. Both zones are therefore still there.
        QCOMPARE(calls, QStringList{QStringLiteral("restore zones")});
        QVERIFY(folder.error.isValid());
        QCOMPARE(rowCount(folder.db, zonesTable()), 2);
    }

    // Signatures added by the file-signatures job alone to a new folder's stored file: the hash
    // and the signature kept as given, quotes and all, and the file's last signature the newest;
    // a signature that cannot be stored leaves the file's mark as it was.
    void fileSignaturesJobMarksTheLastSignature()
    {
        QTemporaryDir dir;
        QSqlDatabase db = openFolder(dir.path());
        QVERIFY(db.isOpen());
        const QString file = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSqlQuery query(db);
        QVERIFY2(query.exec(QStringLiteral("INSERT INTO public_fileinfo_real (id, file_name) "
                                           "VALUES ('%1', 'f')")
                                .arg(file)),
                 qPrintable(query.lastError().text()));
        // The join asks for two things at once: the file's last_eds has to name a signature, and
        // that signature has to belong to the file. If either fails, no row comes back and the
        // text is null, which matches none of the expected values.
        const auto lastSignature = [&query, &file]() {
            return query.exec(QStringLiteral("SELECT s.sha1 || '|' || s.eds FROM "
                                             "public_fileinfo_real f JOIN public_eds_real s ON "
                                             "s.id = f.last_eds AND s.file_id = f.id "
                                             "WHERE f.id = '%1'")
                                  .arg(file)) &&
                           query.next()
                       ? query.value(0).toString()
                       : QString();
        };
        const kr::KoDbStruct *signatures = kr::DbStructCollection::init(QStringLiteral("eds"));
        QVERIFY(signatures);
        PlainRunner runner(db);
        kr::SqliteFileSignatures job(runner);
        kr::TransportError error;
        // Quotes, a closing bracket and a whole statement inside the values: they have to come
        // back letter for letter, which works only if the job binds or escapes them.
        QVERIFY2(job.add(*signatures, file, QStringLiteral("ab'c"),
                         QStringLiteral("sig'); DROP TABLE x; --"), &error),
                 qPrintable(error.toString()));
        QCOMPARE(lastSignature(), QStringLiteral("ab'c|sig'); DROP TABLE x; --"));
        QVERIFY(
            job.add(*signatures, file, QStringLiteral("second"), QStringLiteral("sig2"), &error));
        QCOMPARE(lastSignature(), QStringLiteral("second|sig2"));
        // The second signature moves the mark and does not replace the first, whose row stays.
        QCOMPARE(rowCount(db, QStringLiteral("public_eds_real")), 2);

        // The zones' table has no column for a signature.
        const kr::KoDbStruct *zones = kr::DbStructCollection::init(QStringLiteral("zones"));
        // The insert has to fail here. The mark must still name the second signature, so it may
        // not be moved for a signature that was not stored.
        QVERIFY(!job.add(*zones, file, QStringLiteral("third"), QStringLiteral("sig3"), &error));
        QVERIFY(error.isValid());
        QCOMPARE(lastSignature(), QStringLiteral("second|sig2"));
    }
};

// The test class with its Q_OBJECT is declared in a source file and not in a header, so the moc
// file has to be included at the end, after the class.
TARN_TEST_GUILESS_MAIN(TestSqliteDriverJobs)
#include "tst_sqlitedriverjobs.moc"

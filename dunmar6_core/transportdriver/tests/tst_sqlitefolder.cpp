// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Opening a folder of SQLite files: set-up from the templates, file modes, pragmas, the attached
// schema file, a folder that cannot be made, a writer that waits for another process's lock.
#include "sqlitetransport/sqlitetransportdriver.h"
#include "testmodel.h"

#include <krcore/dbstructcollection.h>

#include <support/childprocess.h>
#include <support/logcapture.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

// Opens the driver on temporary folders and checks what it leaves there, mostly by single-value
// queries on the driver's own connection. The test model is installed once, before a driver is
// opened or the entities are counted. Each test then makes its own folder and driver, so the tests
// share no database. The program has two modes: main() normally runs the tests, but when
// TST_HOLD_LOCK names a file it holds a write lock on it instead, which is how the lock test gets
// its second process from the same executable.
static QVariant scalar(const kr::SqliteTransportDriver &driver, const QString &sql)
{
    // With false Qt hands back the connection without opening it, so a query here can't hide a
    // connection that the driver left closed.
    QSqlQuery query(QSqlDatabase::database(driver.connectionName(), false));
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

class TestSqliteFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_modelDir.isValid());
        TestModel::install(m_modelDir.filePath(QStringLiteral("model.json")),
                           TestModel::realEntities());
    }

    void newFolderIsMadeFromTemplates()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("a/b/localdb"));
        kr::SqliteTransportDriver driver;
        QVERIFY(driver.open(folder, QString(), QString(), QString(), 0, QString()));
        QCOMPARE(driver.connectionName().left(8), QStringLiteral("sqllite_"));
        // A file with even one of these group or other bits fails the check below, while owner
        // read and write must both be set.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        // SQLite removes the -wal and -shm files when the last connection closes, so the driver
        // has to stay open during this loop.
        for (const char *name :
             {"public.db", "logs.db", "fias.db", "public.db-wal", "public.db-shm"}) {
            const QString path = folder + QLatin1Char('/') + QLatin1String(name);
            QVERIFY2(QFile::exists(path), name);
            const QFileDevice::Permissions mode = QFile::permissions(path);
            QVERIFY2(mode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner), name);
            QVERIFY2(!(mode & others), name);
        }
        QCOMPARE(scalar(driver, QStringLiteral("PRAGMA journal_mode")).toString(),
                 QStringLiteral("wal"));
        // Each database file has its own journal mode; the statement above answers for the main
        // one only.
        QCOMPARE(scalar(driver, QStringLiteral("PRAGMA fias.journal_mode")).toString(),
                 QStringLiteral("wal"));
        QCOMPARE(
            scalar(driver,
                   QStringLiteral("SELECT count(*) FROM pragma_database_list WHERE name = 'fias'"))
                .toInt(),
            1);
        // The template's tables are there, and it is a new database.
        QCOMPARE(scalar(driver,
                        QStringLiteral("SELECT count(*) FROM access_permissions_system_users_real"))
                     .toInt(),
                 2);
        QVERIFY(driver.isNewDb());
    }

    // Each row is one statement that yields a single value; several columns are joined with '|' so
    // that one string checks them all.
    void templateRows_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        const int real = int(kr::DbStructCollection::completeEntitiesInstances(true).size());
        const QString objects = QStringLiteral("access_permissions_system_access_objects_real");
        // In order: the lowest id is 101, the objects have one type, no name repeats, and there
        // are more objects than half the entities. The half is an integer division, so 9 entities
        // would ask for at least 5 objects.
        QTest::newRow("protected tables after the seed's ids")
            << "SELECT min(id) || '|' || count(DISTINCT access_object_type_id) || '|' || "
               "(count(*) = count(DISTINCT name)) || '|' || (count(*) > " +
                   QString::number(real / 2) + ") FROM " + objects
            << "101|1|1|1";
        QTest::newRow("protected object")
            << "SELECT description || '|' || folder || '|' || permissions FROM " + objects +
                   " WHERE name = 'session'"
            << "Сессии|Система разграничения прав доступа|10001";
        QTest::newRow("the seed's own objects left to it")
            << "SELECT count(*) FROM " + objects + " WHERE name IN ('users', 'access_objects')"
            << "0";
        QTest::newRow("a restored entity per entity")
            << "SELECT count(DISTINCT restored_entity) FROM config_restore_schema_info_real"
            << QString::number(real);
        // The GLOB finds a character other than 0-9 and a-f, so NOT GLOB together with the length
        // leaves exactly 40 lowercase hex digits; an uppercase digit would fail too.
        QTest::newRow("structure digests")
            << "SELECT count(*) FROM config_restore_schema_info_real WHERE length(version) = 40 "
               "AND version NOT GLOB '*[^0-9a-f]*'"
            << QString::number(real);
        // The expected key name is made of table, column and a suffix: access_objects,
        // access_object_type_id and fkey, joined by underscores.
        QTest::newRow("reference column")
            << "SELECT reference_table_schema || '.' || reference_table_table_name || '.' || "
               "reference_column_name || '|' || fkey_default_name FROM "
               "config_restore_reference_field_info_real WHERE entity_name = 'access_objects' "
               "AND column_name = 'access_object_type_id'"
            << "access_permissions_system.access_object_type.id|access_objects_access_object_type_"
               "id_fkey";
        QTest::newRow("no array or operator column refers")
            << "SELECT count(*) FROM config_restore_reference_field_info_real WHERE "
               "column_is_array OR column_name = 'operator_id'"
            << "0";
        // Id 9 is absent here; sampleDeletionOfTheLogTemplate finds it among the deleted objects.
        QTest::newRow("access kinds 0 to 8") << "SELECT group_concat(id) FROM "
                                                "enum_codifiers_access_access_type_enum_real"
                                             << "0,1,2,3,4,5,6,7,8";
        QTest::newRow("countries") << "SELECT count(*) >= 249 FROM fias.oksm_real"
                                   << "1";
        QTest::newRow("a country as in ISO 3166")
            << "SELECT id || '|' || alfa2 || '|' || alfa3 || '|' || name FROM fias.oksm_real "
               "WHERE alfa2 = 'RU'"
            << "643|RU|RUS|Российская Федерация";
        // %1 over the names of the fias file's tables that match %2, in name order.
        const QString tables =
            QStringLiteral("SELECT %1 FROM (SELECT name FROM fias.sqlite_master WHERE type = "
                           "'table' AND name GLOB '%2' ORDER BY name)");
        // 104 is the sum of the next three rows: 8 named tables, 89 for regions 01 to 89 and 7
        // from 90 on. A table added to the template changes this total as well as its own row.
        QTest::newRow("address register tables")
            << tables.arg(QStringLiteral("count(*)"), QStringLiteral("*_real")) << "104";
        // A WHERE can be appended because the string in tables ends with a subquery. The pattern
        // wants two digits, so the plain addrobj_real stays in the list.
        QTest::newRow("address register tables besides the regions' objects")
            << tables.arg(QStringLiteral("group_concat(name)"), QStringLiteral("*_real")) +
                   " WHERE name NOT GLOB 'addrobj_[0-9][0-9]_real'"
            << "actualstatus_real,addrobj_real,fias_version_real,okrug_real,oksm_real,"
               "operstat_real,region_real,socrbase_real";
        // The pattern also allows 00, but 89 different names from 01 to 89 leave no gap and no 00.
        QTest::newRow("objects of each region")
            << tables.arg(QStringLiteral("count(*) || '|' || min(name) || '|' || max(name)"),
                          QStringLiteral("addrobj_[0-8][0-9]_real"))
            << "89|addrobj_01_real|addrobj_89_real";
        QTest::newRow("objects of the regions from 90")
            << tables.arg(QStringLiteral("group_concat(name)"),
                          QStringLiteral("addrobj_9[0-9]_real"))
            << "addrobj_90_real,addrobj_91_real,addrobj_92_real,addrobj_93_real,addrobj_94_real,"
               "addrobj_95_real,addrobj_99_real";
        // Joins each view to the table with its name plus _real, such as okrug to okrug_real, and
        // counts the pair only if the view's own SQL reads from that table. With 104 tables, 104
        // pairs mean that none lacks its view.
        QTest::newRow("a view of each table under its bare name")
            << "SELECT count(*) FROM fias.sqlite_master v JOIN fias.sqlite_master t ON t.name = "
               "v.name || '_real' WHERE v.type = 'view' AND t.type = 'table' AND v.sql LIKE "
               "'%FROM \"fias\".\"' || t.name || '\"%'"
            << "104";
        // Counts can't be negative, so a sum of 0 means that each of these tables is empty;
        // addrobj_77_real is the one region table sampled.
        QTest::newRow("register filled only with districts, regions and countries")
            << "SELECT (SELECT count(*) FROM fias.addrobj_real) + (SELECT count(*) FROM "
               "fias.addrobj_77_real) + (SELECT count(*) FROM fias.actualstatus_real) + (SELECT "
               "count(*) FROM fias.fias_version_real) + (SELECT count(*) FROM fias.operstat_real) "
               "+ (SELECT count(*) FROM fias.socrbase_real)"
            << "0";
        QTest::newRow("federal districts 0 to 9")
            << "SELECT group_concat(id || ':' || code) FROM (SELECT id, code FROM fias.okrug_real "
               "ORDER BY id)"
            << "0:0,1:1,2:2,3:3,4:4,5:5,6:6,7:7,8:8,9:9";
        QTest::newRow("a federal district") << "SELECT name FROM fias.okrug WHERE id = 1"
                                            << "Центральный федеральный округ";
        QTest::newRow("regions 1 to 99")
            << "SELECT count(*) || '|' || min(id) || '|' || max(id) || '|' || sum(is_last_ua) FROM "
               "fias.region_real"
            << "90|1|99|0";
        // The inner join drops a region whose okrug_id matches no district, so reaching the 90
        // regions of the row above shows that each has one.
        QTest::newRow("every region in a district")
            << "SELECT count(*) FROM fias.region_real r JOIN fias.okrug_real o ON o.id = "
               "r.okrug_id"
            << "90";
        QTest::newRow("Moscow")
            << "SELECT formalname || '|' || regionname || '|' || okato || '|' || okrug_id || '|' "
               "|| kod_tf || '|' || is_last_ua FROM fias.region WHERE id = 77"
            << "Москва|Москва|45000000000|1|77|0";
        // Here the two names differ, unlike Moscow's, and kod_tf keeps its leading zero: 01 for id
        // 1.
        QTest::newRow("a region by its kind")
            << "SELECT formalname || '|' || regionname || '|' || okato || '|' || kod_tf FROM "
               "fias.region WHERE id = 1"
            << "Адыгея|Республика Адыгея|79000000000|01";
        QTest::newRow("an autonomous district within a region")
            << "SELECT okato || '|' || okrug_id FROM fias.region WHERE id = 86"
            << "71100000000|5";
    }

    // The rows a fresh folder starts with, from the templates.
    void templateRows()
    {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        // Each row gets a folder of its own, so its statement sees the templates' rows unchanged.
        // Numbers are compared as text: a count of 104 matches "104".
        QTemporaryDir dir;
        kr::SqliteTransportDriver driver;
        QVERIFY(driver.open(dir.path(), QString(), QString(), QString(), 0, QString()));
        QCOMPARE(scalar(driver, sql).toString(), expected);
    }

    void sampleDeletionOfTheLogTemplate()
    {
        QTemporaryDir dir;
        kr::SqliteTransportDriver driver;
        QVERIFY(driver.open(dir.path(), QString(), QString(), QString(), 0, QString()));
        // The result is keyed by the deleted row's id as text, and the inner map by column name.
        const auto deleted = driver.getDeletedObjects(QStringLiteral("access_access_type_enum"),
                                                      QDateTime(QDate(2013, 1, 1), QTime(0, 0)),
                                                      QDateTime::currentDateTime());
        QCOMPARE(deleted.size(), 1);
        QCOMPARE(deleted.value(QStringLiteral("9")).value(QStringLiteral("name")),
                 QStringLiteral("Печать отчета"));
        // The enumeration of the main template no longer holds it.
        QCOMPARE(scalar(driver, QStringLiteral("SELECT count(*) FROM "
                                               "enum_codifiers_access_access_type_enum_real "
                                               "WHERE id = 9"))
                     .toInt(),
                 0);
    }

    void existingFileIsNeverOverwritten()
    {
        QTemporaryDir dir;
        {
            // The handle and the query live in this block because Qt's removeDatabase wants no
            // object still using the connection.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("SQLITEXT"), QStringLiteral("existing"));
            db.setDatabaseName(dir.filePath(QStringLiteral("public.db")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE mine (v TEXT)")));
            QVERIFY(query.exec(QStringLiteral("INSERT INTO mine VALUES ('kept')")));
            query = QSqlQuery();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("existing"));
        kr::SqliteTransportDriver driver;
        QVERIFY(driver.open(dir.path(), QString(), QString(), QString(), 0, QString()));
        QCOMPARE(scalar(driver, QStringLiteral("SELECT v FROM mine")).toString(),
                 QStringLiteral("kept"));
        QCOMPARE(scalar(driver, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name LIKE "
                                               "'access_permissions_system_users_real'"))
                     .toInt(),
                 0);
    }

    void folderThatCannotBeMadeFails()
    {
        QTemporaryDir dir;
        // A plain file stands where a directory would be needed, so nothing can be created below
        // it.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TestSupport::LogCapture log;
        kr::SqliteTransportDriver driver;
        QVERIFY(!driver.open(dir.filePath(QStringLiteral("file/db")), QString(), QString(),
                             QString(), 0, QString()));
        QVERIFY(log.contains(QStringLiteral("can't make dir"), QtCriticalMsg));
        QVERIFY(!driver.isOpen());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("file/db/public.db"))));
    }

    void unopenedOrClosedDriverTouchesNoFile()
    {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        // A file opened under a relative path would land in the current directory, so that is
        // moved to the empty temporary folder first.
        QVERIFY(QDir::setCurrent(dir.path()));
        kr::SqliteTransportDriver driver;
        QVERIFY(!driver.restoreClassScheme(QStringLiteral("users")));
        QVERIFY(driver.open(dir.filePath(QStringLiteral("db")), QString(), QString(), QString(), 0,
                            QString()));
        driver.close();
        QVERIFY(!driver.restoreClassScheme(QStringLiteral("users")));
        QVERIFY(QDir::setCurrent(previous));
        // Only plain files are listed, so the db folder made by open() doesn't count.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    void secondDriverGetsNextConnectionName()
    {
        QTemporaryDir dir;
        kr::SqliteTransportDriver first;
        kr::SqliteTransportDriver second;
        QVERIFY(first.open(dir.path(), QString(), QString(), QString(), 0, QString()));
        // Both are open at once: with an equal name Qt would replace the first connection by the
        // second.
        QVERIFY(second.open(dir.path(), QString(), QString(), QString(), 0, QString()));
        QVERIFY(first.connectionName() != second.connectionName());
    }

    void reopenKeepsConnectionNameAndAttachment()
    {
        QTemporaryDir dir;
        kr::SqliteTransportDriver driver;
        QVERIFY(driver.open(dir.path(), QString(), QString(), QString(), 0, QString()));
        const QString name = driver.connectionName();
        QVERIFY(driver.reopenConnection());
        QCOMPARE(driver.connectionName(), name);
        // ATTACH belongs to one connection and is lost when it closes, so fias must have been
        // attached again.
        QCOMPARE(
            scalar(driver,
                   QStringLiteral("SELECT count(*) FROM pragma_database_list WHERE name = 'fias'"))
                .toInt(),
            1);
        // A lost connection is re-opened on the next statement.
        QSqlDatabase::database(name, false).close();
        // The handle closed above shares its connection with the driver, so connection() has to
        // notice and open it again.
        QCOMPARE(driver.connection().isOpen(), true);
        QCOMPARE(driver.connectionName(), name);
    }

    void writeWaitsForAnotherProcessLock()
    {
        QTemporaryDir dir;
        kr::SqliteTransportDriver driver;
        QVERIFY(driver.open(dir.path(), QString(), QString(), QString(), 0, QString()));
        // Made before the other process starts, since creating a table needs the write lock too.
        QSqlQuery create(driver.connection());
        QVERIFY(create.exec(QStringLiteral("CREATE TABLE busy_probe (v TEXT)")));

        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The second process is this same program. The variable is set only in the copy of the
        // environment given to it, so the test run itself doesn't switch mode.
        env.insert(QStringLiteral("TST_HOLD_LOCK"), dir.filePath(QStringLiteral("public.db")));
        holder.setProcessEnvironment(env);
        holder.start(QCoreApplication::applicationFilePath(), {});
        // The write below must not start before the lock is held, or it would succeed without
        // waiting.
        QVERIFY(TestSupport::waitForLine(holder, QRegularExpression(QStringLiteral("^locked")))
                    .hasMatch());

        QSqlQuery write(driver.connection());
        // The lock is held for about two seconds, so this returns true only if the driver waits
        // for it instead of failing as busy.
        QVERIFY(driver.execQuery(
            &write, QStringLiteral("INSERT INTO busy_probe VALUES ('after lock')"), true));
        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(holder.exitCode(), 0);
        QCOMPARE(scalar(driver, QStringLiteral("SELECT count(*) FROM busy_probe")).toInt(), 1);
    }

private:
    QTemporaryDir m_modelDir;
};

// Child mode: hold a write lock on the file for two seconds, then commit.
static int holdLock(const QString &path)
{
    int result = 1;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until the
            // first write.
            if (query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
                std::printf("locked\n");
                // Output to a pipe is held back in a buffer, so without the flush the parent would
                // not see the line until the child ends.
                std::fflush(stdout);
                QThread::sleep(2);
                result = query.exec(QStringLiteral("COMMIT")) ? 0 : 1;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    return result;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString lockPath = qEnvironmentVariable("TST_HOLD_LOCK");
    // Decided before any test runs, so the child only holds the lock and never starts the tests
    // itself.
    if (!lockPath.isEmpty())
        return holdLock(lockPath);
    TestSqliteFolder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sqlitefolder.moc"

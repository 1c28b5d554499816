// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Report tables of the local driver: query rows copied into a table of the entity's
// structure, multi-group rows numbered per group, indexes on the copied fields.
#include "queryfixture.h"
#include "sqlitetransport/sqlitetransportdriver.h"
#include "testmodel.h"

#include <krcore/dataquery.h>
#include <krcore/dbstructcollection.h>

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using kr::ObjectField;

// Checks the report tables the local driver makes from query rows. The driver, its folder and the
// entity rows are set up once in initTestCase() and shared by the tests. Tests ask the driver for
// a table, then read it back through the driver's own connection with scalar() or positions(). The
// entity rows are only copied from, so the expected counts, such as 7 gadgets, hold in whatever
// order the tests run.
class tst_SqliteTempTables : public QObject
{
    Q_OBJECT

private:
    // A failed statement and an empty result both give an invalid QVariant, which toInt() turns
    // into 0. A comparison with a non-zero count therefore also catches a statement that did not
    // run.
    QVariant scalar(const QString &sql)
    {
        QSqlQuery query(m_driver->connection());
        if (!query.exec(sql) || !query.next())
            return QVariant();
        return query.value(0);
    }

    // "row_number/is_first_row/is_last_row" of each part, by part name.
    QStringList positions(const QString &table)
    {
        // On failure the database's error text becomes the only list entry, so the comparison in
        // the calling test prints the reason.
        QSqlQuery query(m_driver->connection());
        QStringList result;
        if (!query.exec(QStringLiteral("SELECT part_name, row_number, is_first_row, is_last_row "
                                       "FROM \"%1\" ORDER BY part_name")
                            .arg(table)))
            return {query.lastError().text()};
        while (query.next()) {
            // NULL is shown as "-" to keep it apart from 0: "p1:-/-/1" means that only is_last_row
            // was written, while "p2:2/0/0" means that all three columns were.
            result.append(
                QStringLiteral("%1:%2/%3/%4")
                    .arg(query.value(0).toString(),
                         query.value(1).isNull() ? QStringLiteral("-") : query.value(1).toString(),
                         query.value(2).isNull() ? QStringLiteral("-") : query.value(2).toString(),
                         query.value(3).isNull() ? QStringLiteral("-")
                                                 : query.value(3).toString()));
        }
        return result;
    }

private Q_SLOTS:
    // The model is installed before the driver opens, because restoreClassScheme() looks entities
    // up by name. The rows go in last, over the driver's own connection, once every entity's
    // scheme is there to take them.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        TestModel::install(m_dir.filePath(QStringLiteral("model.json")), QueryFixture::entities());
        QueryFixture::registerFunctions();
        m_driver = std::make_unique<kr::SqliteTransportDriver>();
        QVERIFY(m_driver->open(m_dir.filePath(QStringLiteral("db")), QString(), QString(),
                               QString(), 0, QString()));
        for (const QString &entity : QueryFixture::entityNames())
            QVERIFY2(m_driver->restoreClassScheme(entity),
                     qPrintable(m_driver->lastError().text()));
        QString error;
        QVERIFY2(
            QueryFixture::run(m_driver->connectionName(), QueryFixture::rowStatements(0), &error),
            qPrintable(error));
    }

    // Closes the database while its folder still exists; reset() also does no harm when
    // initTestCase() failed before making the driver.
    void cleanupTestCase() { m_driver.reset(); }

    void numbering_data()
    {
        QTest::addColumn<bool>("first");
        QTest::addColumn<bool>("last");
        // Each text reads row number, first, last. With both flags p1 is "3/0/1", the third and
        // last of its group, and p3 is "1/1/0". The lone p4 is first and last at once, "1/1/1".
        QTest::addColumn<QStringList>("expected");
        // Parts p1..p3 of one gadget (dates falling, so p3 is first), p4 alone.
        QTest::newRow("both flags")
            << true << true << QStringList{"p1:3/0/1", "p2:2/0/0", "p3:1/1/0", "p4:1/1/1"};
        // Without the first flag both row_number and is_first_row stay NULL; is_last_row is still
        // worked out for every part.
        QTest::newRow("only the last row")
            << false << true << QStringList{"p1:-/-/1", "p2:-/-/0", "p3:-/-/0", "p4:-/-/1"};
        QTest::newRow("neither flag")
            << false << false << QStringList{"p1:-/-/-", "p2:-/-/-", "p3:-/-/-", "p4:-/-/-"};
    }

    void numbering()
    {
        QFETCH(bool, first);
        QFETCH(bool, last);
        QFETCH(QStringList, expected);
        kr::DataQuery query(QStringLiteral("gadget_part"));
        query.setRecalcFirstRow(true); // the copy switches the framework's own marks off
        const QString table = m_driver->createTempTable(query, QStringLiteral("gadget_part"), first,
                                                        last, QString(), QString(), QString());
        // The fifth argument is the table name. It is empty here, so the driver makes up a name of
        // fixed length and fixed ends; rowsAlreadyRightAreNotWritten() passes a name and gets the
        // same one back.
        QCOMPARE(table.size(), 76);
        QVERIFY(table.startsWith(QLatin1String("7b")) && table.endsWith(QLatin1String("7d")));
        QCOMPARE(positions(table), expected);
        QVERIFY(m_driver->dropTempTable(table));
    }

    // createTempTable() has already numbered the rows, so calling numberGroups() again on the same
    // table must find nothing to change.
    void rowsAlreadyRightAreNotWritten()
    {
        const QString table = m_driver->createTempTable(
            kr::DataQuery(QStringLiteral("gadget_part")), QStringLiteral("gadget_part"), true, true,
            QStringLiteral("parts_again"), {}, {});
        QCOMPARE(table, QStringLiteral("parts_again"));
        QSqlQuery query(m_driver->connection());
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE updates_seen (n INTEGER)")));
        // The trigger adds one line to updates_seen for each row updated. Being TEMP, it is seen
        // only by this connection, the one the driver works on.
        QVERIFY(query.exec(
            QStringLiteral("CREATE TEMP TRIGGER count_updates AFTER UPDATE ON parts_again "
                           "BEGIN INSERT INTO updates_seen VALUES (1); END")));
        m_driver->numberGroups(*kr::DbStructCollection::init(QStringLiteral("gadget_part")), table,
                               true, true);
        // SQLite fires an UPDATE trigger even when the new values equal the old ones, so 0 means
        // that no row was written at all.
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM updates_seen")).toInt(), 0);
        // A wrong row is written, and counted.
        QVERIFY(query.exec(
            QStringLiteral("UPDATE parts_again SET row_number = 9 WHERE part_name = 'p4'")));
        // The test's own UPDATE above fired the trigger too. Its line is removed so that the count
        // of 1 below belongs to numberGroups() alone, which takes p4 from 9 back to 1 and leaves
        // p1 to p3 untouched.
        QVERIFY(query.exec(QStringLiteral("DELETE FROM updates_seen")));
        m_driver->numberGroups(*kr::DbStructCollection::init(QStringLiteral("gadget_part")), table,
                               true, true);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM updates_seen")).toInt(), 1);
        // positions() sorts by part name, so the last entry is p4.
        QCOMPARE(positions(table).last(), QStringLiteral("p4:1/1/1"));
        m_driver->dropTempTable(table);
    }

    // Both flags are passed for an entity that has no groups to number; the copy must still
    // succeed and hold all its rows.
    void notMultiGroupIsNotNumbered()
    {
        const QString table =
            m_driver->createTempTable(kr::DataQuery(QStringLiteral("gadget")),
                                      QStringLiteral("gadget"), true, true, {}, {}, {});
        QVERIFY(!table.isEmpty());
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)).toInt(), 7);
    }

    void multiGroupWithoutPositions()
    {
        // The capture starts before the table is made, so a numbering statement that failed on
        // missing columns would be caught even though the table itself came out right.
        TestSupport::LogCapture log;
        const QString table =
            m_driver->createTempTable(kr::DataQuery(QStringLiteral("gadget_note")),
                                      QStringLiteral("gadget_note"), true, true, {}, {}, {});
        QVERIFY(!table.isEmpty());
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)).toInt(), 2);
        QVERIFY(!log.contains(QStringLiteral("Failed to execute query"), QtCriticalMsg));
    }

    // The entity is looked up by the second argument; the query itself names a known one. Failure
    // shows as an empty table name, with the reason in lastError().
    void unknownEntity()
    {
        QVERIFY(m_driver
                    ->createTempTable(kr::DataQuery(QStringLiteral("gadget")),
                                      QStringLiteral("nothing"), true, true, {}, {}, {})
                    .isEmpty());
        QCOMPARE(m_driver->lastError().text(), QStringLiteral("entity nothing no found"));
        QVERIFY(
            m_driver->createIndexedTempTable(QStringLiteral("nothing"), {QStringLiteral("name")})
                .isEmpty());
    }

    void indexes()
    {
        const QString table = m_driver->createIndexedTempTable(
            QStringLiteral("gadget"),
            {QStringLiteral("name"), QStringLiteral("made"), QStringLiteral("weight")});
        QCOMPARE(table.size(), 76);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)).toInt(), 7);
        // Made within one millisecond, every index still exists.
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                                       "AND sql IS NOT NULL AND tbl_name = '%1'")
                            .arg(table))
                     .toInt(),
                 3);
        // An empty table name is refused with false.
        QVERIFY(!m_driver->createTempTableIndex(QString(), QStringLiteral("x"), 1));
    }

    // For this entity the indexes are on expressions, the first letter of the surname and the year
    // of birth. SQLite uses such an index only when a query contains the same expression, so the
    // exact text matters.
    void searchIndexes()
    {
        const QString table = m_driver->createIndexedTempTable(
            QStringLiteral("searchable"), {QStringLiteral("surname"), QStringLiteral("born")});
        QVERIFY(!table.isEmpty());
        // All index definitions are joined into one string, so the checks do not depend on the
        // order in which the indexes were made.
        const QString sql =
            scalar(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master "
                                  "WHERE type = 'index' AND sql IS NOT NULL AND tbl_name = '%1'")
                       .arg(table))
                .toString();
        QVERIFY2(sql.contains(QLatin1String("substr(\"surname\",1,1)")), qPrintable(sql));
        QVERIFY2(sql.contains(QLatin1String("strftime('%Y',\"born\")")), qPrintable(sql));
    }

private:
    QTemporaryDir m_dir;
    // Declared after m_dir and so destroyed before it: the database is closed before its folder is
    // deleted.
    std::unique_ptr<kr::SqliteTransportDriver> m_driver;
};

TARN_TEST_GUILESS_MAIN(tst_SqliteTempTables)
#include "tst_sqlitetemptables.moc"

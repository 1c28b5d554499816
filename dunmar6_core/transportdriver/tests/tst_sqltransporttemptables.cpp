// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's temporary tables and results on tables the driver built itself.
#include "pgtestdatabase.h"
#include "sqltransport/sqltransport.h"
#include "testmodel.h"

#include <krcore/dataquery.h>
#include <krcore/dataresult.h>

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestModel::field;

static QJsonObject stockEntity(const QString &name, const QJsonArray &own)
{
    QJsonArray fields = TestModel::systemFields(name);
    for (const QJsonValue &value : own)
        fields.append(value);
    return TestModel::entity(name, QStringLiteral("stock"), name, fields);
}

// Three entities cover the cases: part points to gadget and is numbered within it, gadget is that
// parent, and person stands alone for the index expressions.
static QJsonArray entities()
{
    QJsonObject gadget = stockEntity(QStringLiteral("gadget"),
                                     {field(QStringLiteral("made"), QStringLiteral("date"))});
    gadget.insert(QStringLiteral("primary_date"), QStringLiteral("made"));
    QJsonObject part = stockEntity(
        QStringLiteral("part"), {field(QStringLiteral("gadget_id"), QStringLiteral("uuid"), false,
                                       {}, false, QStringLiteral("gadget")),
                                 field(QStringLiteral("made"), QStringLiteral("date")),
                                 field(QStringLiteral("title"), QStringLiteral("varchar")),
                                 field(QStringLiteral("row_number"), QStringLiteral("integer")),
                                 field(QStringLiteral("is_first_row"), QStringLiteral("boolean")),
                                 field(QStringLiteral("is_last_row"), QStringLiteral("boolean"))});
    // These settings drive the position numbering: parts are grouped by gadget_id, and within a
    // group made sets the order. Parts dated 1, 2 and 3 March under one gadget get row numbers 1,
    // 2 and 3.
    part.insert(QStringLiteral("multi_group"), true);
    part.insert(QStringLiteral("parent_group_field"), QStringLiteral("gadget_id"));
    part.insert(QStringLiteral("primary_date"), QStringLiteral("made"));
    QJsonObject surname = field(QStringLiteral("surname"), QStringLiteral("varchar"));
    // Picks the expression to index instead of the plain column. indexedTempTable() expects
    // first_symbol to give an index on the first character of surname, and year on born to give
    // one on the extracted year.
    surname.insert(QStringLiteral("search_exchange"), QStringLiteral("first_symbol"));
    QJsonObject born = field(QStringLiteral("born"), QStringLiteral("date"));
    born.insert(QStringLiteral("search_exchange"), QStringLiteral("year"));
    return {gadget, part,
            stockEntity(QStringLiteral("person"),
                        {surname, born, field(QStringLiteral("code"), QStringLiteral("integer"))})};
}

// The fields keep the order of the given list. That matters to positionsByPartition(), where the
// index of a named table goes on the first one.
static kr::DataQuery partQuery(const QStringList &columns)
{
    kr::DataQuery query(QStringLiteral("part"), QStringLiteral("p"));
    for (const QString &column : columns)
        query.addField(kr::ObjectField(column, QStringLiteral("p")));
    return query;
}

// The tests share one database, one seed and one driver session, all set up in initTestCase().
// Temporary tables last as long as that session, so tests that create them through the driver also
// drop them by the returned name. None of the tests changes the seeded rows.
class tst_SqlTransportTempTables : public QObject
{
    Q_OBJECT

private:
    // Rows of a statement on the driver's own session (temporary tables live there).
    QStringList rows(const QString &sql)
    {
        // Each row becomes one string with its values joined by a bar, so a whole result compares
        // as a list. Booleans turn into the words true and false: title a1, position 1, first but
        // not last gives a1|1|true|false.
        QStringList result;
        QSqlQuery query(m_driver->connection());
        // A statement that fails returns a single marked row holding its SQL, so the caller's
        // comparison fails and prints the statement instead of showing an empty result.
        if (!query.exec(sql))
            return {QStringLiteral("failed: ") + sql};
        while (query.next()) {
            QStringList values;
            for (int i = 0; i < query.record().count(); ++i)
                values.append(query.value(i).toString());
            result.append(values.join(QLatin1Char('|')));
        }
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The model has to be in place before restoreClassScheme() below, which is given class
        // names only and takes the fields from the model.
        TestModel::install(m_dir.filePath(QStringLiteral("model.json")), entities());
        TARN_REQUIRE_POSTGRES(m_server);
        QString error;
        QVERIFY2(m_db.create(m_server, &error), qPrintable(error));
        m_driver = std::make_unique<kr::SqlTransport>();
        const TestSupport::PostgresAddress address = m_db.address();
        QVERIFY2(m_driver->open(address.database, address.user, address.password, address.host,
                                address.port, QString()),
                 qPrintable(m_driver->lastError().text()));
        // Builds the tables through the driver itself, so the inserts that follow need this to
        // have succeeded. The order of the list is free: part comes before the gadget it points
        // to.
        QVERIFY(m_driver->restoreClassScheme(QStringList{
            QStringLiteral("part"), QStringLiteral("gadget"), QStringLiteral("person")}));
        // The parts go in as a2, a1, a3, out of date order, so numbering by insertion would give
        // wrong positions. Gadget ids are written out because the parts refer to them. All four
        // stored row numbers start at 0, so the 1, 2 and 3 expected later can only come from the
        // driver.
        QVERIFY2(m_db.exec(
                     QStringLiteral("INSERT INTO stock.gadget(id, made) VALUES "
                                    "('00000000-0000-0000-0000-00000000000a', '2024-01-01'), "
                                    "('00000000-0000-0000-0000-00000000000b', '2024-02-01');"
                                    "INSERT INTO stock.part(gadget_id, made, title) VALUES "
                                    "('00000000-0000-0000-0000-00000000000a', '2024-03-02', 'a2'), "
                                    "('00000000-0000-0000-0000-00000000000a', '2024-03-01', 'a1'), "
                                    "('00000000-0000-0000-0000-00000000000a', '2024-03-03', 'a3'), "
                                    "('00000000-0000-0000-0000-00000000000b', '2024-03-05', 'b1');"
                                    "INSERT INTO stock.person(surname, born, code) VALUES "
                                    "('Smith', '1980-05-06', 1), ('Stone', '1990-01-01', 2);"
                                    // Stored positions are matched back on their old value.
                                    "UPDATE stock.part SET row_number = 0"),
                     &error),
                 qPrintable(error));
    }

    // Ends the driver's session while m_db still exists. Plain destruction would keep the same
    // order, because m_driver is declared after m_db.
    void cleanupTestCase() { m_driver.reset(); }

    void positionsByParent()
    {
        kr::DataQuery query =
            partQuery({QStringLiteral("id"), QStringLiteral("gadget_id"), QStringLiteral("made"),
                       QStringLiteral("title"), QStringLiteral("row_number"),
                       QStringLiteral("is_first_row"), QStringLiteral("is_last_row")});
        // An ORDER BY of the caller's query is dropped: it means nothing to a table.
        query.addOrderBy(kr::DataOrderBy(kr::ObjectField(QStringLiteral("title"))));
        // The empty name leaves naming to the driver. The partition arguments are empty as well,
        // so the grouping has to come from the model's parent_group_field.
        const QString table = m_driver->createTempTable(query, QStringLiteral("part"), false, false,
                                                        QString(), QString(), QString());
        QVERIFY2(!table.isEmpty(), qPrintable(m_driver->lastError().text()));
        // Gadget a holds a1, a2 and a3, dated 1 to 3 March, so they get 1, 2 and 3, with the first
        // and last flags at the ends. Numbering starts again for gadget b, whose only part is both
        // first and last.
        QCOMPARE(
            rows(QStringLiteral("SELECT title, row_number, is_first_row, is_last_row FROM %1 "
                                "ORDER BY title")
                     .arg(table)),
            (QStringList{QStringLiteral("a1|1|true|false"), QStringLiteral("a2|2|false|false"),
                         QStringLiteral("a3|3|false|true"), QStringLiteral("b1|1|true|true")}));
        // No index without a given name.
        QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM pg_indexes WHERE tablename = '%1'")
                          .arg(table)),
                 QStringList{QStringLiteral("0")});
        QVERIFY(m_driver->dropTempTable(table));
    }

    // Rows numbered per partition column, by the group field and the parent's date.
    void positionsByPartition()
    {
        // gadget_id leads the list on purpose: the index name checked below is built from the
        // first field.
        const kr::DataQuery query =
            partQuery({QStringLiteral("gadget_id"), QStringLiteral("title"), QStringLiteral("made"),
                       QStringLiteral("row_number"), QStringLiteral("is_first_row"),
                       QStringLiteral("is_last_row")});
        // Here the call names the partition column gadget_id and passes title along with it.
        // Titles and dates sort alike in the seed, so the expected rows equal those of
        // positionsByParent().
        const QString table = m_driver->createTempTable(
            query, QStringLiteral("part"), true, false, QStringLiteral("by_partition"),
            QStringLiteral("gadget_id"), QStringLiteral("title"));
        QCOMPARE(table, QStringLiteral("by_partition"));
        QCOMPARE(
            rows(QStringLiteral("SELECT title, row_number, is_first_row, is_last_row FROM %1 "
                                "ORDER BY title")
                     .arg(table)),
            (QStringList{QStringLiteral("a1|1|true|false"), QStringLiteral("a2|2|false|false"),
                         QStringLiteral("a3|3|false|true"), QStringLiteral("b1|1|true|true")}));
        // A given name gets an index on the query's first field.
        QCOMPARE(rows(QStringLiteral("SELECT indexname FROM pg_indexes WHERE tablename = '%1'")
                          .arg(table)),
                 QStringList{QStringLiteral("by_partition_gadget_id_idx")});

        // A taken given name: no table, an error.
        TestSupport::LogCapture log;
        // The name is still in use because the table above has not been dropped. The refusal shows
        // in two places: an empty name is returned and lastError() names the table.
        QCOMPARE(m_driver->createTempTable(query, QStringLiteral("part"), false, false,
                                           QStringLiteral("by_partition"), QString(), QString()),
                 QString());
        QCOMPARE(m_driver->lastError().text(),
                 QStringLiteral("temporary table by_partition already exists"));
        QVERIFY(m_driver->dropTempTable(table));
    }

    // Tables made one right after the other (often in the same millisecond) get names of their
    // own; a long entity name keeps the whole time suffix.
    void generatedNames_data()
    {
        QTest::addColumn<QString>("entityName");
        QTest::addRow("entity name") << QStringLiteral("part");
        // PostgreSQL cuts identifiers to 63 bytes. With 60 characters of entity name only 3 would
        // be left for the suffix, and names that differ only further on would collapse into one.
        // The driver therefore has to shorten the entity part.
        QTest::addRow("60 characters") << QString(60, QLatin1Char('p'));
    }

    void generatedNames()
    {
        QFETCH(QString, entityName);
        const kr::DataQuery query = partQuery({QStringLiteral("title")});
        QSet<QString> names;
        // All four tables stay alive until the loop is over, so a repeated name would clash on the
        // server as well as in the set.
        for (int i = 0; i < 4; ++i) {
            const QString name = m_driver->createTempTable(query, entityName, false, false,
                                                           QString(), QString(), QString());
            QVERIFY2(!name.isEmpty(), qPrintable(m_driver->lastError().text()));
            QVERIFY(name.size() <= 63);
            // For part the whole name must lead, as left(50) returns short strings unchanged. For
            // the 60-character name the first 50 must survive, which leaves up to 13 characters
            // for the rest.
            QVERIFY(name.startsWith(entityName.left(50)));
            names.insert(name);
        }
        QCOMPARE(names.size(), 4);
        for (const QString &name : std::as_const(names))
            QVERIFY(m_driver->dropTempTable(name));
    }

    // The driver copies a whole entity, here both persons, and puts one index on each listed
    // field, using the field's search_exchange expression where the model sets one.
    void indexedTempTable()
    {
        const QString table = m_driver->createIndexedTempTable(
            QStringLiteral("person"),
            {QStringLiteral("surname"), QStringLiteral("born"), QStringLiteral("code")});
        QVERIFY2(!table.isEmpty(), qPrintable(m_driver->lastError().text()));
        QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM %1").arg(table)),
                 QStringList{QStringLiteral("2")});
        const QStringList indexes =
            rows(QStringLiteral("SELECT indexdef FROM pg_indexes WHERE tablename = '%1' ORDER BY 1")
                     .arg(table));
        QCOMPARE(indexes.size(), 3);
        // This is PostgreSQL's own rendering of the definition: left is quoted because it is a
        // keyword, and the varchar column is shown cast to text. The check depends on that exact
        // form.
        QVERIFY2(
            indexes.join(QLatin1Char(';')).contains(QLatin1String("\"left\"((surname)::text, 1)")),
            qPrintable(indexes.join(QLatin1Char(';'))));
        QVERIFY(indexes.join(QLatin1Char(';')).contains(QLatin1String("EXTRACT(year FROM born)")));
        QVERIFY(indexes.join(QLatin1Char(';')).contains(QLatin1String("btree (code)")));

        TestSupport::LogCapture log;
        // An entity the model does not have gives an empty name and an error, before the unknown
        // field x can matter.
        QCOMPARE(m_driver->createIndexedTempTable(QStringLiteral("nobody"), {QStringLiteral("x")}),
                 QString());
        QCOMPARE(m_driver->lastError().text(), QStringLiteral("entity nobody no found"));
    }

    void results()
    {
        // The caller owns the returned result, hence the unique_ptr. A null pointer means failure,
        // with the reason in lastError().
        std::unique_ptr<kr::DataResult> result(
            m_driver->createResult(partQuery({QStringLiteral("title")})));
        QVERIFY2(result, qPrintable(m_driver->lastError().text()));
        QCOMPARE(result->count(), 4);
        QStringList titles;
        while (result->fetchNext())
            titles.append(result->record().value(QStringLiteral("title")).toString());
        // The query has no ORDER BY, so the server may return the rows in any order. Sorting makes
        // the comparison stable.
        titles.sort();
        QCOMPARE(titles, (QStringList{QStringLiteral("a1"), QStringLiteral("a2"),
                                      QStringLiteral("a3"), QStringLiteral("b1")}));
        QVERIFY(m_driver->QueryToSQL(partQuery({QStringLiteral("title")}))
                    .contains(QLatin1String("\"stock\".\"part\"")));

        // A result over a query of its own drops no table when it goes.
        QVERIFY(m_db.exec(QStringLiteral("SELECT 1")));
        // Made on the driver's connection, because a temporary table is visible only to the
        // session that created it.
        QSqlQuery make(m_driver->connection());
        QVERIFY(make.exec(QStringLiteral("CREATE TEMP TABLE kept AS SELECT 1 AS one")));
        auto shared = std::make_shared<QSqlQuery>(m_driver->connection());
        QVERIFY(shared->exec(QStringLiteral("SELECT one FROM kept")));
        // Deleting the result at once runs its clean-up while the test still holds its own
        // reference to the query. The select after it proves that the table outlived the result.
        delete m_driver->createResult(shared);
        QCOMPARE(rows(QStringLiteral("SELECT one FROM kept")), QStringList{QStringLiteral("1")});
    }

private:
    // Holds the installed model.json, so it has to last as long as the tests do.
    QTemporaryDir m_dir;
    TestSupport::PostgresAddress m_server;
    PgTestDatabase m_db;
    // Empty until initTestCase() creates it. The pointer allows cleanupTestCase() to end the
    // session at a chosen moment.
    std::unique_ptr<kr::SqlTransport> m_driver;
};

TARN_TEST_GUILESS_MAIN(tst_SqlTransportTempTables)

#include "tst_sqltransporttemptables.moc"

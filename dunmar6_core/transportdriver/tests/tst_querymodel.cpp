// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The query model's SQL on real databases: every case runs through createResult on a local
// SQLite folder and, in the PostgreSQL form, on a fresh database with the same rows; both
// give the same rows.
#include "queryfixture.h"
#include "sqlitetransport/sqlitetransportdriver.h"
#include "testmodel.h"

#include <krcore/dataquery.h>
#include <krcore/dataresult.h>
#include <krcore/sqlscriptwriter.h>

#include <support/testclasses.h>

#include <QDate>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <algorithm>

using kr::DataExpression;
using kr::DataFunction;
using kr::DataLiteral;
using kr::DataQuery;
using kr::ObjectField;

// Lets a QVariant hold a DataQuery, which the data table needs for its query column. It has to
// stand at global scope, before the first use of the type in a QVariant.
Q_DECLARE_METATYPE(kr::DataQuery)

static ObjectField objectField(const QString &name, const QString &alias = QString(),
                               kr::FieldType type = kr::FieldTypeNone)
{
    ObjectField f(name, alias);
    f.setType(type);
    return f;
}

// The base most cases start from: all seven gadgets, under the alias g, with the given columns. A
// case adds its own conditions, so its expected count reads as a part of those seven.
static DataQuery gadgets(const QStringList &columns = {QStringLiteral("name")})
{
    DataQuery query(QStringLiteral("gadget"), QStringLiteral("g"));
    for (const QString &column : columns)
        query.addField(objectField(column, QStringLiteral("g")));
    return query;
}

// Takes the query by value, so the caller's query is left without the ORDER BY.
static DataQuery ordered(DataQuery query, const QString &by = QStringLiteral("name"))
{
    query.addOrderBy(kr::DataOrderBy(objectField(by)));
    return query;
}

// Each data row is a query built in the model, not SQL text. It is run once through the SQLite
// driver and once as PostgreSQL text, and the two results are compared with each other and with a
// fixed row count. The count matters because two equally wrong or empty results would also agree.
class tst_QueryModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The model and the functions are set up before the driver opens and builds its schemes,
        // since the entities have computed fields that refer to them.
        TestModel::install(m_dir.filePath(QStringLiteral("model.json")), QueryFixture::entities());
        QueryFixture::registerFunctions();
        m_driver = std::make_unique<kr::SqliteTransportDriver>();
        QVERIFY(m_driver->open(m_dir.filePath(QStringLiteral("db")), QString(), QString(),
                               QString(), 0, QString()));
        // The scheme of each entity must exist before the rows are inserted, which go to its
        // tables.
        for (const QString &entity : QueryFixture::entityNames())
            QVERIFY2(m_driver->restoreClassScheme(entity),
                     qPrintable(m_driver->lastError().text()));
        QString error;
        // The argument picks the SQL form: 0 for the local database here, 1 for PostgreSQL below.
        // The same 1 goes to toScript() in the cases.
        QVERIFY2(
            QueryFixture::run(m_driver->connectionName(), QueryFixture::rowStatements(0), &error),
            qPrintable(error));

        TARN_REQUIRE_POSTGRES(m_server);
        QVERIFY2(m_postgres.create(m_server, &error), qPrintable(error));
        QVERIFY2(
            QueryFixture::run(m_postgres.connectionName(), QueryFixture::rowStatements(1), &error),
            qPrintable(error));
    }

    // Lets go of the driver, and with it the database files, before m_dir removes the folder they
    // lie in.
    void cleanupTestCase() { m_driver.reset(); }

    void sameRowsOnBothDatabases_data()
    {
        QTest::addColumn<DataQuery>("query");
        // True only where the order itself is under test. Otherwise both results are sorted before
        // comparing, because without a full ORDER BY the order is open, and the databases may sort
        // Latin and Cyrillic names differently.
        QTest::addColumn<bool>("keepOrder");
        QTest::addColumn<int>("expectedRows");

        {
            DataQuery q = gadgets();
            // Returns the alias given to the joined entity; the maker's fields must be added with
            // it. All seven gadgets are expected, though the DISTINCT and sub-query cases show
            // that one maker_id group has no maker, so the join has to keep gadgets without one.
            const QString m = kr::addLinkToQuery(&q, QStringLiteral("maker"));
            q.addField(objectField(QStringLiteral("title"), m));
            q.addField(objectField(QStringLiteral("country"), m));
            QTest::newRow("join to an entity") << ordered(q) << false << 7;
        }
        {
            // Counts gadgets per maker_id in a sub-query joined as "s". It has one row per
            // maker_id, so no maker can appear twice. Of the four maker_id groups three find a
            // maker, and the INNER join drops the fourth.
            DataQuery counts(QStringLiteral("gadget"), QStringLiteral("c"));
            counts.addField(objectField(QStringLiteral("maker_id"), QStringLiteral("c")));
            counts.addField(DataFunction(QStringLiteral("count"), QStringLiteral("count(*)")),
                            QStringLiteral("n"));
            counts.addGroupBy(objectField(QStringLiteral("maker_id"), QStringLiteral("c")));
            DataQuery q(QStringLiteral("maker"), QStringLiteral("m"));
            q.addField(objectField(QStringLiteral("title"), QStringLiteral("m")));
            q.addField(objectField(QStringLiteral("n"), QStringLiteral("s")));
            q.addLink(kr::DataLink(
                QStringLiteral("INNER"), counts, QStringLiteral("s"),
                DataExpression(QStringLiteral("="),
                               objectField(QStringLiteral("maker_id"), QStringLiteral("s")),
                               objectField(QStringLiteral("id"), QStringLiteral("m")))));
            QTest::newRow("join to a sub-query")
                << ordered(q, QStringLiteral("title")) << true << 3;
        }
        {
            DataQuery q = gadgets();
            // The OR group must keep its brackets in the SQL. Without them AND would bind tighter,
            // and a gadget of weight 10 would pass through weight < 20 in spite of the != 10
            // condition.
            kr::DataCondition either(QStringLiteral("OR"));
            either.append(DataExpression(QStringLiteral("<"), objectField(QStringLiteral("weight")),
                                         DataLiteral(20)));
            either.append(DataExpression(QStringLiteral(">"), objectField(QStringLiteral("weight")),
                                         DataLiteral(50)));
            q.append(either);
            q.append(DataExpression(QStringLiteral("!="), objectField(QStringLiteral("weight")),
                                    DataLiteral(10)));
            QTest::newRow("nested AND and OR") << q << false << 2;
        }
        {
            // The list runs 0, 5, 10 up to 4995 and finds all seven gadgets, so it tests that a
            // long list gets through whole.
            QVariantList thousand;
            for (int i = 0; i < 1000; ++i)
                thousand.append(i * 5);
            DataQuery q = gadgets();
            q.append(DataExpression(QStringLiteral("in"), objectField(QStringLiteral("weight")),
                                    DataLiteral(thousand)));
            QTest::newRow("IN with 1 000 values") << q << false << 7;
            // An empty list must still become valid SQL that matches nothing; PostgreSQL rejects a
            // bare IN ().
            DataQuery none = gadgets();
            none.append(DataExpression(QStringLiteral("in"), objectField(QStringLiteral("weight")),
                                       DataLiteral(QVariantList())));
            QTest::newRow("IN with none") << none << false << 0;
        }
        {
            DataQuery q = gadgets();
            // A null literal after "=" has to turn into IS NULL, because "= NULL" is not true for
            // any row and would give 0 rows instead of 1.
            q.append(DataExpression(QStringLiteral("="), objectField(QStringLiteral("made")),
                                    DataLiteral(QVariant())));
            QTest::newRow("IS NULL") << q << false << 1;
        }
        {
            DataQuery q = gadgets({QStringLiteral("name"), QStringLiteral("made")});
            // The field is given its date type here, so the bounds are compared as dates. BETWEEN
            // includes both bounds, 1 February and 10 April.
            q.append(DataExpression(QStringLiteral("BETWEEN"),
                                    objectField(QStringLiteral("made"), {}, kr::FieldTypeDate),
                                    DataLiteral(QDate(2024, 2, 1)),
                                    DataLiteral(QDate(2024, 4, 10))));
            QTest::newRow("BETWEEN dates") << q << false << 3;
        }
        {
            DataQuery latin = gadgets();
            latin.append(DataExpression(QStringLiteral("ilike"),
                                        objectField(QStringLiteral("name")),
                                        DataLiteral(QStringLiteral("%ROCK%"))));
            QTest::newRow("ilike Latin") << latin << false << 1;
            // SQLite's own LIKE ignores case for ASCII letters only, so the lower-case pattern
            // finds the name "Ёлка" only if the driver does better than that. The operator is
            // written in capitals here and in small letters above; both must work.
            DataQuery cyrillic = gadgets();
            cyrillic.append(DataExpression(QStringLiteral("ILIKE"),
                                           objectField(QStringLiteral("name")),
                                           DataLiteral(QStringLiteral("ёл%"))));
            QTest::newRow("ilike Cyrillic") << cyrillic << false << 1;
        }
        {
            DataQuery q = gadgets();
            q.append(DataExpression(QStringLiteral(">="), DataLiteral(40),
                                    objectField(QStringLiteral("weight"))));
            // The field goes first and the operator stays: weight >= 40.
            QTest::newRow("literal first") << q << false << 3;
        }
        {
            DataQuery q(QStringLiteral("gadget"), QStringLiteral("g"));
            q.addField(DataFunction(QStringLiteral("count"), QStringLiteral("count(*)")),
                       QStringLiteral("n"));
            // The grouping names only weight, which is enough for the abs() column because it
            // depends on nothing else. Seven groups from seven gadgets mean that no two weights
            // are equal.
            q.addField(DataFunction(QStringLiteral("abs"))
                           .append(DataExpression(QStringLiteral("-"),
                                                  objectField(QStringLiteral("weight")),
                                                  DataLiteral(100))),
                       QStringLiteral("distance"));
            q.addGroupBy(objectField(QStringLiteral("weight")));
            QTest::newRow("count, abs and a template") << q << false << 7;
        }
        {
            DataQuery makers(QStringLiteral("maker"), QStringLiteral("m"));
            makers.addField(objectField(QStringLiteral("id"), QStringLiteral("m")));
            makers.append(DataExpression(QStringLiteral("="),
                                         objectField(QStringLiteral("country")),
                                         DataLiteral(QStringLiteral("RU"))));
            DataQuery q = gadgets();
            // The whole query for makers from RU becomes the right operand; it selects a single
            // column, as IN requires.
            q.append(DataExpression(QStringLiteral("in"), objectField(QStringLiteral("maker_id")),
                                    kr::DataNode(makers)));
            QTest::newRow("sub-query operand") << q << false << 2;
        }
        {
            DataQuery q(QStringLiteral("gadget"), QStringLiteral("g"));
            q.addField(objectField(QStringLiteral("maker_id"), QStringLiteral("g")));
            q.addGroupBy(objectField(QStringLiteral("maker_id"), QStringLiteral("g")));
            // A condition on an aggregate may not stand in WHERE, so the query has to move it to
            // HAVING. Seven gadgets in four groups, three of them larger than one, can only be 2,
            // 2, 2 and 1.
            q.append(DataExpression(
                QStringLiteral(">"),
                DataFunction(QStringLiteral("count"), QStringLiteral("count(*)")), DataLiteral(1)));
            QTest::newRow("GROUP BY with HAVING count(*) > 1") << q << false << 3;
        }
        {
            DataQuery q = gadgets({QStringLiteral("name")});
            kr::DataOrderBy byMaker(objectField(QStringLiteral("maker_id")), Qt::DescendingOrder);
            // The sort key is the title of the linked maker, not the maker_id value. Gadgets of
            // the same maker are then ordered by name, so the order is fixed and can be compared
            // as it stands.
            byMaker.setLinkOrderFieldName(QStringLiteral("title"));
            q.addOrderBy(byMaker);
            q.addOrderBy(kr::DataOrderBy(objectField(QStringLiteral("name"))));
            q.append(DataExpression(QStringLiteral("<"), objectField(QStringLiteral("weight")),
                                    DataLiteral(60)));
            QTest::newRow("ORDER BY desc with a link order field") << q << true << 6;
        }
        {
            // The weights are all different, so the order is definite and both databases must cut
            // out the same rows, the fourth and the fifth.
            DataQuery q = ordered(gadgets({QStringLiteral("name"), QStringLiteral("tags")}),
                                  QStringLiteral("weight"));
            q.setLimit(2);
            q.setOffset(3);
            QTest::newRow("LIMIT and OFFSET, arrays") << q << true << 2;
        }
        {
            // For the gadget "Ёлка" the three computed columns are "Ёлка#", "Acme" and "ЁЛКА", the
            // values computedViewColumnShowsItsValue reads from the local view.
            DataQuery q =
                ordered(gadgets({QStringLiteral("name"), QStringLiteral("label"),
                                 QStringLiteral("maker_title"), QStringLiteral("loud_name")}));
            QTest::newRow("computed fields of the three kinds") << q << false << 7;
        }
        {
            DataQuery q(QStringLiteral("region"), QStringLiteral("r"));
            q.addField(objectField(QStringLiteral("title"), QStringLiteral("r")));
            q.append(DataExpression(QStringLiteral(">"), objectField(QStringLiteral("code")),
                                    DataLiteral(78)));
            QTest::newRow("fias entity") << q << false << 2;
        }
        {
            DataQuery q(QStringLiteral("place"), QStringLiteral("c"));
            q.addField(objectField(QStringLiteral("title"), QStringLiteral("c")));
            // Joins the entity to itself through parent_id. Both sides have a title, so the
            // parent's needs the alias returned here and a column name of its own; the condition
            // uses the same alias to test the parent and not the child.
            const QString parent =
                kr::addLinkToQuery(&q, QStringLiteral("place"), QStringLiteral("parent_id"));
            q.addField(objectField(QStringLiteral("title"), parent),
                       QStringLiteral("parent_title"));
            q.append(DataExpression(QStringLiteral("="),
                                    objectField(QStringLiteral("title"), parent),
                                    DataLiteral(QStringLiteral("Край"))));
            QTest::newRow("tree: children with their parent") << q << false << 2;
        }
        {
            DataQuery breakOut = gadgets();
            // The fixture has one gadget with exactly this name, so a correctly quoted value finds
            // 1 row. If its quote ended the literal, the OR part would be true for all seven.
            breakOut.append(DataExpression(QStringLiteral("="), objectField(QStringLiteral("name")),
                                           DataLiteral(QStringLiteral("x' OR '1'='1"))));
            QTest::newRow("a value that tries to break out of its quotes")
                << breakOut << false << 1;
            DataQuery backslash = gadgets();
            // The C++ literal stands for a single backslash. Doubling or dropping it on the way to
            // either database would miss the gadget.
            backslash.append(DataExpression(QStringLiteral("="),
                                            objectField(QStringLiteral("name")),
                                            DataLiteral(QStringLiteral("back\\slash"))));
            QTest::newRow("backslash stays a character") << backslash << false << 1;
        }
        {
            DataQuery q(QStringLiteral("gadget_part"), QStringLiteral("p"));
            for (const char *column : {"part_name", "row_number", "is_first_row", "is_last_row"})
                q.addField(objectField(QString::fromLatin1(column), QStringLiteral("p")));
            q.setRecalcFirstRow(true);
            q.setRecalcLastRow(true);
            // Parts p1..p3 of one gadget with falling dates, p4 alone.
            QTest::newRow("multi-group positions recalculated by the query")
                << ordered(q, QStringLiteral("part_name")) << true << 4;
        }
        {
            DataQuery q = gadgets();
            q.setDistinct(true);
            // Takes out the name that gadgets() added. With it in the list, DISTINCT would compare
            // pairs of name and maker_id and not merge gadgets of one maker.
            q.clearFieldList();
            q.addField(objectField(QStringLiteral("maker_id"), QStringLiteral("g")));
            QTest::newRow("DISTINCT") << q << false << 4;
        }
    }

    void sameRowsOnBothDatabases()
    {
        QFETCH(DataQuery, query);
        QFETCH(bool, keepOrder);
        QFETCH(int, expectedRows);

        // The caller owns the result; a null pointer means that the query failed, with the reason
        // in lastError().
        std::unique_ptr<kr::DataResult> result(m_driver->createResult(query));
        QVERIFY2(result, qPrintable(m_driver->lastError().text()));
        QList<QStringList> local;
        while (result->fetchNext()) {
            const kr::DataRecord record = result->record();
            QStringList row;
            for (int i = 0; i < record.count(); ++i)
                row.append(QueryFixture::comparable(record.value(i)));
            local.append(row);
        }
        QString error;
        // The text form carries the whole query: the same SQL comes out of it.
        const kr::DataNode reread = kr::DataNode::fromString(query.saveToString());
        QCOMPARE(reread.toScript(1), kr::DataNode(query).toScript(1));
        // The reread query must also give the same SQLite text, so nothing that only the local
        // form uses gets lost in the round trip.
        QCOMPARE(m_driver->QueryToSQL(reread.toQuery()), m_driver->QueryToSQL(query));

        QList<QStringList> central = QueryFixture::rows(m_postgres.connectionName(),
                                                        kr::DataNode(query).toScript(1), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (!keepOrder) {
            std::sort(local.begin(), local.end());
            std::sort(central.begin(), central.end());
        }
        QCOMPARE(local, central);
        QCOMPARE(local.size(), expectedRows);
        // Set by the multi-group case alone, whose columns are name, row number, first and last.
        // Numbers go by date: p1 is the newest of its gadget and gets 3 and "last", p3 the oldest
        // with 1 and "first", while p4 is alone and so both.
        if (query.recalcFirstRow()) {
            QCOMPARE(local, (QList<QStringList>{{"p1", "3", "0", "1"},
                                                {"p2", "2", "0", "0"},
                                                {"p3", "1", "1", "0"},
                                                {"p4", "1", "1", "1"}}));
        }
    }

    void computedViewColumnShowsItsValue()
    {
        // The local view carries the kind-2 column itself.
        QSqlQuery query(m_driver->connection());
        // Reads the view with plain SQL, past createResult, so the values must come from the view
        // itself. SQLite's built-in upper() changes only ASCII letters, so "ЁЛКА" shows that a
        // Unicode-aware function is at work.
        QVERIFY(query.exec(QStringLiteral("SELECT maker_title, loud_name, label FROM test_gadget "
                                          "WHERE name = 'Ёлка'")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("Acme"));
        QCOMPARE(query.value(1).toString(), QStringLiteral("ЁЛКА"));
        QCOMPARE(query.value(2).toString(), QStringLiteral("Ёлка#"));
    }

    void literalsRunOnBothDatabases_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("date") << QVariant(QDate(2024, 2, 29));
        QTest::newRow("time") << QVariant(QTime(12, 30));
        QTest::newRow("list") << QVariant(QVariantList{1, 2});
    }

    // Writes one value as a literal with each side's own writer and lets that side's database
    // evaluate it, so the literal is tested for being accepted as well as for its value.
    void literalsRunOnBothDatabases()
    {
        QFETCH(QVariant, value);
        const QString postgres =
            kr::SqlScriptWriter().variantToSqlForExp(value, QStringLiteral("NULL"));
        const QString sqlite = m_driver->variantToSqlForExp(value, QStringLiteral("NULL"));
        const bool isList = value.metaType().id() == QMetaType::QVariantList;
        // A list can't be selected as a value on both databases, so it is tested through
        // membership. The literal must bring its own brackets, giving "SELECT 2 IN (1, 2)".
        auto probe = [isList](const QString &literal) {
            return isList ? QStringLiteral("SELECT 2 IN %1").arg(literal)
                          : QStringLiteral("SELECT %1").arg(literal);
        };
        QString error;
        const auto central =
            QueryFixture::rows(m_postgres.connectionName(), probe(postgres), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const auto local = QueryFixture::rows(m_driver->connectionName(), probe(sqlite), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(local.size(), 1);
        QCOMPARE(central.size(), 1);
        // The answer to IN is the number 1 in SQLite, which has no boolean type, and true in
        // PostgreSQL.
        if (isList) {
            QCOMPARE(local.first().first(), QStringLiteral("1"));
            QVERIFY(central.first().first() == QLatin1String("true"));
        } else {
            // Only the first five characters of the local text are compared, "12:30" for the time,
            // since the databases may print seconds and what follows differently.
            QVERIFY(central.first().first().startsWith(local.first().first().left(5)));
        }
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<kr::SqliteTransportDriver> m_driver;
    TestSupport::PostgresAddress m_server;
    QueryFixture::PostgresDatabase m_postgres;
};

TARN_TEST_GUILESS_MAIN(tst_QueryModel)
#include "tst_querymodel.moc"

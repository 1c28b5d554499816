// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's server functions on a fresh database of the test server: computed
// fields over their owner's row, functions over two entities' rows, the stored body compared,
// and the restore of every function of its own.
#include "pgobjectsfixture.h"

#include <krcore/datanode.h>
#include <krcore/datasourcefunction.h>
#include <krcore/datasourcefunctioncollection.h>

#include <support/testclasses.h>

#include <QTest>

// Builds function descriptions in memory, has the driver turn them into PostgreSQL functions, and
// checks both the generated text and the answers the server gives when they are called. The
// builders ahead of the suite make the computed field several tests share; the tests hand it to
// driver() to generate, restore or compare, and read results back through m_central. The SELECTs
// work on the rows inserted in opened(). Both tests that need gear_total on the server restore it
// first, so neither relies on the other having run.
static kr::ObjectField output(const QString &name, const QString &dataType)
{
    kr::ObjectField field(name);
    // The type string reaches the generated header: "integer" given here is what the first test
    // finds after RETURNS.
    field.setDataType(dataType);
    return field;
}

// The gear's computed field: twice the number of its sizes.
static kr::DataSourceFunction sizesTwice(const QString &templ)
{
    // The first two arguments tie the function to the field total of the entity gear. Tests that
    // pass empty strings there describe a function without an owner, whose inputs must come from
    // parameter nodes.
    kr::DataSourceFunction function(QStringLiteral("gear"), QStringLiteral("total"),
                                    QStringLiteral("pgsql"));
    function.setName(QStringLiteral("gear_total"));
    // The appended field fills %1 of the template: ":sizes:" ends up as $1.sizes, where $1 is the
    // gear row passed in.
    function.setFunctionNode(kr::DataFunction(QStringLiteral("twice"), templ)
                                 .append(kr::ObjectField(QStringLiteral(":sizes:"))));
    function.setOutputNodes(
        {kr::DataNode(output(QStringLiteral("total"), QStringLiteral("integer")))});
    return function;
}

class tst_SqlTransportFunctions : public PgObjectsFixture::Suite
{
    Q_OBJECT

public:
    tst_SqlTransportFunctions() : Suite(Scope::WholeRun) {}

private:
    void opened() override
    {
        // Gear b has NULL sizes so that the coalesce in the template is put to use, and the single
        // tag gives a cross join with one gear exactly one row.
        QVERIFY(m_central->exec(QStringLiteral(
            "INSERT INTO stock.gear(name, sizes) VALUES ('a', '{1,2,3}'), ('b', NULL);"
            "INSERT INTO public.tag(label) VALUES ('x')")));
    }

private Q_SLOTS:
    void computedFieldOverTheOwnersRow()
    {
        const kr::DataSourceFunction function =
            sizesTwice(QStringLiteral("coalesce(array_length(%1, 1), 0) * 2"));
        const QString sql = driver().generateFunction(&function);
        // The parameter is the table's row type, so the function can be called with a whole row.
        // The quotes and the line break before RETURNS belong to the expected text, so a new
        // layout in the generator fails here even if the SQL still works.
        QVERIFY2(sql.contains(QLatin1String("\"gear_total\"(\"stock\".\"gear\")\nRETURNS integer")),
                 qPrintable(sql));
        QVERIFY(sql.contains(QLatin1String("$1.sizes")));
        QVERIFY2(driver().restoreFunction(&function), qPrintable(driver().lastError().text()));
        // Gear a has three sizes, 3 * 2 = 6. For b array_length gives NULL, coalesce makes it 0,
        // and 0 * 2 = 0. The ORDER BY inside string_agg fixes the order as a, b.
        QCOMPARE(m_central
                     ->scalar(QStringLiteral("SELECT string_agg(gear_total(t)::text, ',' ORDER BY "
                                             "name) FROM stock.gear t"))
                     .toString(),
                 QStringLiteral("6,0"));
    }

    void storedBodyCompared()
    {
        kr::DataSourceFunction function =
            sizesTwice(QStringLiteral("coalesce(array_length(%1, 1), 0) * 2"));
        QVERIFY(driver().restoreFunction(&function));
        QVERIFY(driver().functionExists(&function));
        // White space at the ends of the stored source does not count.
        QVERIFY(m_central->exec(QStringLiteral("CREATE OR REPLACE FUNCTION gear_total(stock.gear) "
                                               "RETURNS integer AS $$ \n %1 \n $$ LANGUAGE plpgsql")
                                    .arg(driver().getFunctionBody(&function))));
        // The body put back differs from the generated one only by a space, a line break and a
        // space at each end, so a comparison without trimming would answer false.
        QVERIFY(driver().functionExists(&function));
        // Only the factor changes from 2 to 3. Name, owner and signature stay the same, so the
        // false answer can come only from comparing bodies.
        kr::DataSourceFunction changed =
            sizesTwice(QStringLiteral("coalesce(array_length(%1, 1), 0) * 3"));
        QVERIFY(!driver().functionExists(&changed));
        kr::DataSourceFunction unknown = changed;
        unknown.setName(QStringLiteral("no_such_function"));
        QVERIFY(!driver().functionExists(&unknown));
    }

    void twoParameterEntities()
    {
        kr::DataSourceFunction function(QString(), QString(), QStringLiteral("pgsql"));
        function.setName(QStringLiteral("gear_tag"));
        // Placeholders are filled in the order of the append calls: ":name:" for %1, ":label:" for
        // %2.
        function.setFunctionNode(
            kr::DataFunction(QStringLiteral("join"), QStringLiteral("%1 || '/' || %2"))
                .append(kr::ObjectField(QStringLiteral(":name:")))
                .append(kr::ObjectField(QStringLiteral(":label:"))));
        // Each node names a field and its entity. The header takes the entities' row types in list
        // order, gear then tag, as the check on the generated text shows.
        function.setParamNodes({kr::DataNode(kr::ObjectField(QStringLiteral("name"), QString(),
                                                             QStringLiteral("gear"))),
                                kr::DataNode(kr::ObjectField(QStringLiteral("label"), QString(),
                                                             QStringLiteral("tag")))});
        function.setOutputNodes(
            {kr::DataNode(output(QStringLiteral("joined"), QStringLiteral("text")))});
        // Generated ahead of the restore so that the SQL can be printed if the server refuses it.
        const QString sql = driver().generateFunction(&function);
        QVERIFY2(sql.contains(QLatin1String("(IN \"stock\".\"gear\",IN \"public\".\"tag\")")),
                 qPrintable(sql));
        QVERIFY2(driver().restoreFunction(&function), qPrintable(sql));
        QCOMPARE(
            m_central
                ->scalar(QStringLiteral("SELECT gear_tag(g, t) FROM stock.gear g, public.tag t "
                                        "WHERE g.name = 'a'"))
                .toString(),
            QStringLiteral("a/x"));
    }

    void withoutParametersNothingIsMade()
    {
        kr::DataSourceFunction function(QString(), QString(), QStringLiteral("pgsql"));
        function.setName(QStringLiteral("lonely"));
        // With neither an owner nor parameter nodes there is no row to read from, and the
        // generator is expected to give back an empty text.
        function.setFunctionNode(kr::DataFunction(QStringLiteral("one"), QStringLiteral("1")));
        // Must come before the call. QTest fails the test if the message never arrives, so its
        // wording is part of what is checked.
        QTest::ignoreMessage(QtDebugMsg, "no input params");
        QVERIFY(driver().generateFunction(&function).isEmpty());
    }

    void restoreAllGoesOnAfterAFailure()
    {
        kr::DataSourceFunction good(QString(), QString(), QStringLiteral("pgsql"));
        good.setName(QStringLiteral("free_one"));
        good.setDriverText(QStringLiteral("pgsql"),
                           QStringLiteral("CREATE OR REPLACE FUNCTION free_one() RETURNS int AS "
                                          "$$ SELECT 1 $$ LANGUAGE sql"));
        kr::DataSourceFunction broken(QString(), QString(), QStringLiteral("pgsql"));
        broken.setName(QStringLiteral("broken"));
        // The statement stops inside the parameter list, so the server rejects it as a syntax
        // error.
        broken.setDriverText(QStringLiteral("pgsql"), QStringLiteral("CREATE FUNCTION broken("));
        // Added ahead of the good function, so a restore that walked the collection in this order
        // and stopped at the first error would never create free_one. The collection is reached
        // through static calls, and nothing in this test takes the entries out again.
        kr::DataSourceFunctionCollection::add(broken);
        kr::DataSourceFunctionCollection::add(good);
        // A computed field has an owner and is left to its entity's restore.
        kr::DataSourceFunctionCollection::add(sizesTwice(QStringLiteral("no such column")));
        // One failed function makes the whole result false; the SELECT that follows proves that
        // free_one was created all the same.
        QVERIFY(!driver().restoreAllFunction());
        QCOMPARE(m_central->scalar(QStringLiteral("SELECT free_one()")).toInt(), 1);
    }
};

TARN_TEST_GUILESS_MAIN(tst_SqlTransportFunctions)
#include "tst_sqltransportfunctions.moc"

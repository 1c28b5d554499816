// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The SQL texts of the query model in the PostgreSQL and SQLite forms: expressions,
// functions, values, joins and whole queries. Whether the texts run and give the right rows
// is shown on real databases by the transport plug-in's tests.
#include <krcore/dataquery.h>
#include <krcore/datasourcefunction.h>
#include <krcore/datasourcefunctioncollection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/sqlitescriptwriter.h>
#include <krcore/sqlscriptwriter.h>

#include <support/testclasses.h>

#include <QDate>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace kr;

// Builds query nodes by hand and compares their SQL, blank for blank, in the PostgreSQL and the
// SQLite form. initTestCase() loads a small model of two linked entities, on which table names,
// joins and the computed field depend; the expression tests mostly work without it. The tests go
// from single expressions through functions, values and joins up to whole queries, then to input
// that must be refused and to the node tree itself. The declaration below lets a DataNode travel
// in a test data column.
Q_DECLARE_METATYPE(kr::DataNode)

static const char model[] = R"({"name": "writer", "entities": [
  {"entity": "kind", "schema": "test", "table": "kind", "primary_key": "id", "fields": [
    {"name": "id", "type": "uuid", "not_null": true},
    {"name": "title", "type": "varchar"}]},
  {"entity": "gadget", "schema": "test", "table": "gadget", "primary_key": "id", "fields": [
    {"name": "id", "type": "uuid", "not_null": true},
    {"name": "name", "type": "varchar"},
    {"name": "made", "type": "date"},
    {"name": "kind_id", "type": "uuid", "link": "kind"},
    {"name": "weight", "type": "int4"},
    {"name": "label", "type": "varchar", "computed": true}]}
]})";

// The alias and type are optional: without an alias the writer falls back on the default alias it
// is given, and the type matters only where the SQL depends on it, as for SQLite dates.
static ObjectField field(const QString &name, const QString &alias = QString(),
                         FieldType type = FieldTypeNone)
{
    ObjectField f(name, alias);
    f.setType(type);
    return f;
}

// Gives a field a child node of its own, which the writer must not put into the SQL.
static DataNode fieldWithChild(const QString &name)
{
    DataNode node(field(name));
    node.append(DataLiteral(1));
    return node;
}

class tst_SqlScriptWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile file(m_dir.filePath(QStringLiteral("model.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(model);
        // Closed before the model is read, so that the buffered text is really in the file.
        file.close();
        // The order matters: first the file is named, then what was loaded before is dropped, then
        // init() reads the entity from the new file.
        DbStructCollection::setModelFile(file.fileName());
        DbStructCollection::reset();
        QVERIFY(DbStructCollection::init(QStringLiteral("gadget")));
        // The computed label: the name and the weight.
        DataSourceFunction label(QStringLiteral("gadget"), QStringLiteral("label"),
                                 QStringLiteral("pgsql"));
        // A name between colons stands for a field of the same entity. queryDetails() shows the
        // result: (name || '/' || weight).
        label.setSqlText(QStringLiteral(":name: || '/' || :weight:"));
        DataSourceFunctionCollection::add(label);
    }

    void expressions_data()
    {
        QTest::addColumn<DataNode>("node");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("expectedSide");

        // In SQL a comparison "= NULL" is never true, so the operator is changed to "is".
        QTest::newRow("= NULL becomes is")
            << DataNode(DataExpression("=", field("a"), DataLiteral(QVariant()))) << " a is NULL"
            << "";
        // Only "=" is changed for NULL; this row fixes that "!=" is written as given.
        QTest::newRow("!= NULL keeps its operator")
            << DataNode(DataExpression("!=", field("a"), DataLiteral(QVariant()))) << " a != NULL"
            << "";
        // The field is written first whatever the order of the children, and the operator is not
        // turned round: ">" with 5 and a gives "a > 5".
        QTest::newRow("literal first is written after the field")
            << DataNode(DataExpression(">", DataLiteral(5), field("a"))) << " a > 5"
            << "";
        // The alias of the field goes before the default alias, which is empty in these rows.
        QTest::newRow("field alias of its own")
            << DataNode(DataExpression("<=", field("a", "g"), DataLiteral(5))) << " g.a <= 5"
            << "";
        // The blanks are part of the compared text, so a change to the spacing shows up here even
        // though the SQL would mean the same.
        QTest::newRow("BETWEEN starts with two blanks")
            << DataNode(DataExpression("BETWEEN", field("d"), DataLiteral(QDate(2024, 1, 1)),
                                       DataLiteral(QDate(2024, 12, 31))))
            << "  d BETWEEN date '2024-01-01' AND date '2024-12-31'"
            << "";
        // BETWEEN needs a field and two bounds. With one bound missing only a blank is left, not
        // half a condition.
        QTest::newRow("BETWEEN with one bound writes nothing")
            << DataNode(DataExpression("BETWEEN", field("d"), DataLiteral(1))) << " "
            << "";
        QTest::newRow("IN a list")
            << DataNode(DataExpression("in", field("w"), DataLiteral(QVariantList{1, 2})))
            << " w in (1,2)"
            << "";
        // "in ()" is a syntax error in PostgreSQL, so an empty list is written as (NULL), which no
        // value equals.
        QTest::newRow("IN an empty list finds nothing")
            << DataNode(DataExpression("in", field("w"), DataLiteral(QVariantList{})))
            << " w in (NULL)"
            << "";
        // A comparison with a function leaves the main text empty and lands in the side text,
        // which query() shows as the HAVING clause. An aggregate such as count(*) is not allowed
        // in a WHERE.
        QTest::newRow("function other than ANY goes to the side clause")
            << DataNode(DataExpression(">", DataFunction("count", "count(*)"), DataLiteral(1)))
            << ""
            << " count(*) > 1";
        // ANY is the exception to the rule above, as it belongs in the WHERE. Its list is written
        // as the array text '{1,2}' and not as (1,2).
        QTest::newRow("ANY stays in place")
            << DataNode(DataExpression("=", field("w"),
                                       DataFunction("ANY").append(DataLiteral(QVariantList{1, 2}))))
            << " w = ANY('{1,2}')"
            << "";
        // With a function as the only operand, the operator follows it, and the text goes to the
        // side clause as well.
        QTest::newRow("lone function held back")
            << DataNode(DataExpression("exists",
                                       DataFunction("f").append(field("a")).append(field("b"))))
            << ""
            << " f(a,b) exists ";
        // The number of arguments decides here: with one argument instead of two, both texts stay
        // empty.
        QTest::newRow("lone function of one argument writes nothing")
            << DataNode(DataExpression("exists", DataFunction("f").append(field("a")))) << ""
            << "";
        QTest::newRow("no operands") << DataNode(DataExpression("=")) << ""
                                     << "";
        // Entity nodes do not count as operands, so two of them leave nothing but a blank.
        QTest::newRow("two children and no operand")
            << DataNode(DataExpression("=", DataEntity("x"), DataEntity("y"))) << " "
            << "";
        // An expression below a unary operator is put in parentheses. The inner one has a single
        // operand, so its operator comes before the field.
        QTest::newRow("unary over an expression")
            << DataNode(
                   DataExpression("NOT").append(DataExpression("=", field("a")).toExpression()))
            << " NOT (  = a)"
            << "";
        // fieldToSQL() ends each field with a comma for use in a field list, and that comma must
        // not be left over here. The literal below the field is not written either.
        QTest::newRow("unary over a field has no trailing comma")
            << DataNode(DataExpression("NOT").append(fieldWithChild("flag"))) << "NOT flag"
            << "";
        // A name that is not a plain identifier is quoted, and a quote inside it is doubled; plain
        // names stay as they are.
        QTest::newRow("quoted identifiers")
            << DataNode(DataExpression("=", field("Odd\"Name"), DataLiteral(1)))
            << " \"Odd\"\"Name\" = 1"
            << "";
        // Each single quote is doubled, so the whole input remains one text value and adds no
        // condition.
        QTest::newRow("value that tries to break out of its quotes")
            << DataNode(DataExpression("=", field("a"), DataLiteral("x' OR '1'='1")))
            << " a = 'x'' OR ''1''=''1'"
            << "";
        // The sub-query is written in parentheses with its own alias and the full table name. The
        // lambda only serves to build it in place.
        QTest::newRow("sub-query operand")
            << DataNode(DataExpression("in", field("kind_id"),
                                       [] {
                                           DataQuery sub(QStringLiteral("kind"),
                                                         QStringLiteral("k"));
                                           sub.addField(field("id", "k"));
                                           return DataNode(sub);
                                       }()))
            << " kind_id in (SELECT k.id\nFROM \"test\".\"kind\" k)"
            << "";
    }

    void expressions()
    {
        QFETCH(DataNode, node);
        QFETCH(QString, expected);
        QFETCH(QString, expectedSide);
        const SqlScriptWriter writer;
        QString side;
        // The side text is an output parameter: it has to be checked along with the result, since
        // a condition may be in either of them.
        QCOMPARE(
            writer.ExpressionToSQL(node.toExpression(), QStringLiteral("AND"), side, QString()),
            expected);
        QCOMPARE(side, expectedSide);
    }

    void sideClauseJoinsWithTheOperator()
    {
        const SqlScriptWriter writer;
        QString side;
        // Both comparisons hold functions, so the main text stays empty and the side text collects
        // them, joined by the OR of the list and not by a fixed AND.
        DataCondition condition(QStringLiteral("OR"));
        condition.append(DataExpression(">", DataFunction("count", "count(*)"), DataLiteral(1)));
        condition.append(
            DataExpression("<", DataFunction("max").append(field("w")), DataLiteral(9)));
        QCOMPARE(writer.ExpressionListToSQL(condition.childList(), QStringLiteral("OR"), side, {}),
                 QString());
        QCOMPARE(side, QStringLiteral(" count(*) > 1 OR  max(w) < 9"));
    }

    void nestedConditions()
    {
        const SqlScriptWriter writer;
        DataCondition inner(QStringLiteral("OR"));
        inner.append(DataExpression("=", field("a"), DataLiteral(1)));
        inner.append(DataExpression("=", field("b"), DataLiteral(2)));
        DataCondition outer;
        outer.append(DataExpression("=", field("c"), DataLiteral(3)));
        // A nested condition is put in parentheses. Without them AND would bind tighter and "c = 3
        // AND a = 1 OR b = 2" would also find rows with another c.
        outer.append(inner);
        QString side;
        // The default alias "t" has to reach the fields of the inner condition too.
        QCOMPARE(writer.ExpressionListToSQL(outer.childList(), QStringLiteral("AND"), side,
                                            QStringLiteral("t")),
                 QStringLiteral(" t.c = 3 AND ( t.a = 1 OR  t.b = 2)"));
    }

    void functions_data()
    {
        QTest::addColumn<DataNode>("node");
        QTest::addColumn<QString>("expected");
        // Twelve markers show that %1 is not replaced inside %10, %11 and %12, which would give
        // "c10" with a wrong argument in front of the zero.
        DataFunction twelve(QStringLiteral("f"),
                            QStringLiteral("f(%1,%2,%3,%4,%5,%6,%7,%8,%9,%10,%11,%12)"));
        for (int i = 1; i <= 12; ++i)
            twelve.append(field(QStringLiteral("c%1").arg(i)));
        QTest::newRow("markers 1 to 12")
            << DataNode(twelve) << "f(c1,c2,c3,c4,c5,c6,c7,c8,c9,c10,c11,c12)";
        QTest::newRow("template with alias")
            << DataNode(DataFunction("lower", "lower(%1) || %2", "low")
                            .append(field("a"))
                            .append(DataLiteral("b")))
            << "lower(a) || 'b' as low";
        // Without a template the function is written as its name and the arguments, joined by
        // commas without blanks.
        QTest::newRow("name and arguments without blanks")
            << DataNode(DataFunction("coalesce").append(field("a")).append(DataLiteral(0)))
            << "coalesce(a,0)";
        // The entity node is not a usable argument and gets no number, so b takes %2 although it
        // is the third child.
        QTest::newRow("dropped argument kind moves the next one up")
            << DataNode(DataFunction("g", "g(%1,%2)")
                            .append(field("a"))
                            .append(DataEntity("x"))
                            .append(field("b")))
            << "g(a,b)";
        // The arguments contain marker texts themselves. Filling the template marker by marker
        // would replace the '%2' just inserted; all markers have to be filled in one pass.
        QTest::newRow("a literal argument is not filled again")
            << DataNode(DataFunction("h", "h(%2,%1)")
                            .append(DataLiteral("%1"))
                            .append(DataLiteral("%2")))
            << "h('%2','%1')";
        QTest::newRow("argument of a joined table keeps its alias")
            << DataNode(DataFunction("upper", "upper(%1)").append(field("surname", "c")))
            << "upper(c.surname)";
        QTest::newRow("expression argument")
            << DataNode(DataFunction("abs").append(DataExpression("-", field("a"), field("b"))))
            << "abs( a - b)";
    }

    void functions()
    {
        QFETCH(DataNode, node);
        QFETCH(QString, expected);
        QCOMPARE(SqlScriptWriter().functionToSQL(node.toFunction(), QString()), expected);
    }

    void storedFunctionIsExpanded()
    {
        DataSourceFunction twice(QStringLiteral("doubled"), QString(), QStringLiteral("pgsql"));
        twice.setName(QStringLiteral("doubled"));
        twice.setSqlText(QStringLiteral("pv * 2"));
        // Parameters and arguments are matched by position: the argument w takes the place of pv
        // in "pv * 2". The result is put in parentheses so that it can stand inside a larger
        // expression.
        twice.setParamNodes({DataNode(field("pv"))});
        DataSourceFunctionCollection::add(twice);
        // Starts as true, so that the check below proves that the call itself set it to false.
        bool expanded = true;
        QCOMPARE(SqlScriptWriter().functionToSQL(
                     DataFunction("doubled").append(field("w")).toFunction(), QString(), &expanded),
                 QStringLiteral("(w * 2)"));
        QVERIFY(!expanded);
    }

    void literals_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("postgres");
        QTest::addColumn<QString>("sqlite");
        // PostgreSQL takes a typed literal, while SQLite has no date type and gets a call of its
        // date function.
        QTest::newRow("date") << QVariant(QDate(2024, 2, 29)) << "date '2024-02-29'"
                              << "date('2024-02-29')";
        QTest::newRow("time") << QVariant(QTime(12, 0)) << "time '12:00:00.000'"
                              << "time('12:00:00.000')";
        // The text keeps the T between date and time and always shows milliseconds, here .000.
        QTest::newRow("date-time") << QVariant(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)))
                                   << "timestamp '2024-01-02T03:04:05.000'"
                                   << "datetime('2024-01-02T03:04:05.000')";
        QTest::newRow("list") << QVariant(QVariantList{1, 2}) << "(1,2)"
                              << "(1,2)";
        QTest::newRow("empty list") << QVariant(QVariantList{}) << "(NULL)"
                                    << "(NULL)";
        // For a null the writer returns the second argument unchanged, so the caller decides how a
        // null reads.
        QTest::newRow("null") << QVariant() << "NULLTEXT"
                              << "NULLTEXT";
        QTest::newRow("number") << QVariant(qint64(-7)) << "-7"
                                << "-7";
        QTest::newRow("text with quote") << QVariant(QStringLiteral("o'k")) << "'o''k'"
                                         << "'o''k'";
    }

    void literals()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, postgres);
        QFETCH(QString, sqlite);
        QCOMPARE(SqlScriptWriter().variantToSqlForExp(value, QStringLiteral("NULLTEXT")), postgres);
        QCOMPARE(SqliteScriptWriter().variantToSqlForExp(value, QStringLiteral("NULLTEXT")),
                 sqlite);
    }

    void sqliteIlike_data()
    {
        QTest::addColumn<DataNode>("node");
        QTest::addColumn<QString>("expected");
        // SQLite has no ILIKE, so both sides are put in capitals and compared with LIKE. The
        // blanks around the value are part of the expected text.
        QTest::newRow("field and literal")
            << DataNode(DataExpression("ilike", field("a"), DataLiteral("%x%")))
            << " upper(a) LIKE  upper('%x%') ";
        // The operator is recognised in any letter case, and the literal given first still ends up
        // after the field.
        QTest::newRow("any letter case")
            << DataNode(DataExpression("ILike", DataLiteral("%x%"), field("a")))
            << " upper(a) LIKE  upper('%x%') ";
        QTest::newRow("two fields") << DataNode(DataExpression("ilike", field("a"), field("b")))
                                    << " upper(a) LIKE upper(b)";
        QTest::newRow("like stays")
            << DataNode(DataExpression("like", field("a"), DataLiteral("x"))) << " a like 'x'";
        // The field type makes the writer wrap the column in date(), so that both sides of the
        // comparison have the same form.
        QTest::newRow("date field cast")
            << DataNode(DataExpression(">", field("d", {}, FieldTypeDate),
                                       DataLiteral(QDate(2024, 1, 1))))
            << " date(d) > date('2024-01-01')";
    }

    void sqliteIlike()
    {
        QFETCH(DataNode, node);
        QFETCH(QString, expected);
        QString side;
        QCOMPARE(SqliteScriptWriter().ExpressionToSQL(node.toExpression(), {}, side, {}), expected);
    }

    void joinRenderer()
    {
        const SqlScriptWriter writer;
        // LinkToSQL() appends to this text, so it has to hold the main table already.
        QString from = QStringLiteral("\"test\".\"gadget\" t");
        // A marker value: the call gets this text by reference and must leave it as it is.
        QString second = QStringLiteral("kept");
        QString side;
        // The id has no alias and gets the alias of the joined table, k, while kind_id names the
        // outer table itself.
        writer.LinkToSQL(DataLink(QStringLiteral("LEFT"), QStringLiteral("kind"),
                                  QStringLiteral("k"),
                                  DataExpression("=", field("id"), field("kind_id", "t"))),
                         from, second, side);
        QCOMPARE(from,
                 QStringLiteral(
                     "\"test\".\"gadget\" t LEFT JOIN \"test\".\"kind\" k ON  k.id = t.kind_id"));
        QCOMPARE(second, QStringLiteral("kept"));
        // A comparison over functions stays in the join: in the WHERE it would drop the rows a
        // LEFT join keeps without a match.
        DataFunction lower(QStringLiteral("abs"));
        lower.append(field("n", "k"));
        DataFunction upper(QStringLiteral("abs"));
        upper.append(field("n", "t"));
        DataCondition condition(QStringLiteral("AND"));
        condition.append(DataExpression("!=", field("id"), field("kind_id", "t")));
        condition.append(DataExpression("=", lower, upper));
        // Reset because the call before has appended its join to the text.
        from = QStringLiteral("\"test\".\"gadget\" t");
        writer.LinkToSQL(DataLink(QStringLiteral("LEFT"), QStringLiteral("kind"),
                                  QStringLiteral("k"), condition),
                         from, second, side);
        QCOMPARE(
            from,
            QStringLiteral(
                "\"test\".\"gadget\" t LEFT JOIN \"test\".\"kind\" k ON  k.id != t.kind_id AND "
                "abs(k.n) = abs(t.n)"));
        // In an ordinary condition these functions would have moved to the side text; in a join it
        // must stay empty.
        QCOMPARE(side, QString());
    }

    void fieldList()
    {
        const SqlScriptWriter writer;
        // The trailing comma is intended: fields are strung together into a list, and whoever uses
        // a single one has to cut it off.
        QCOMPARE(writer.fieldToSQL(field("name"), QStringLiteral("t")), QStringLiteral("t.name,"));
        QCOMPARE(writer.fieldToSQL(field("name", "g"), QStringLiteral("t")),
                 QStringLiteral("g.name,"));
        ObjectField linked = field("title");
        // With a link set, the field belongs to the joined table, so its alias k wins over the
        // default alias t.
        linked.setQueryLink(
            DataLink(QStringLiteral("LEFT"), QStringLiteral("kind"), QStringLiteral("k")));
        QCOMPARE(linked.link().alias(), QStringLiteral("k"));
        QCOMPARE(writer.fieldToSQL(linked, QStringLiteral("t")), QStringLiteral("k.title,"));
        QVERIFY(field("x").link().isNull());
    }

    // An order by a column the query selects under a name of its own (a function's).
    void ordersBySelectedColumn()
    {
        DataQuery q(QStringLiteral("gadget"), QStringLiteral("t"));
        q.addField(field("name", "t"));
        q.addField(DataFunction("gap", "abs(%1 - 1)").append(field("weight", "t")),
                   QStringLiteral("gap"));
        // "gap" is no field of the entity but the name of a selected column, so it is written
        // quoted and without the table alias. The name below is a real field and gets t.
        q.addOrderBy(DataOrderBy(field("gap")));
        q.addOrderBy(DataOrderBy(field("name"), Qt::DescendingOrder));
        QCOMPARE(DataNode(q).toScript(1),
                 QStringLiteral("SELECT t.name, abs(t.weight - 1) as \"gap\"\n"
                                "FROM \"test\".\"gadget\" t\n"
                                "ORDER BY \"gap\", t.name DESC"));
    }

    // A join is found through the joined entity's link as well; none is added where nothing
    // links the two.
    void joinsEitherDirection()
    {
        DataQuery kinds(QStringLiteral("kind"), QStringLiteral("k"));
        // The link is declared on the gadget, as kind_id, but the query starts from the kind. The
        // join condition therefore reads t1.kind_id = k.id.
        const QString g = addLinkToQuery(&kinds, QStringLiteral("gadget"));
        QCOMPARE(g, QStringLiteral("t1"));
        kinds.addField(field("name", g));
        QCOMPARE(
            DataNode(kinds).toScript(1),
            QStringLiteral(
                "SELECT t1.name\nFROM \"test\".\"kind\" k LEFT JOIN \"test\".\"gadget\" t1 ON  "
                "t1.kind_id = k.id"));
        DataQuery alone(QStringLiteral("kind"), QStringLiteral("k"));
        // The kind has no link to itself, so the empty alias reports that no join was added, and
        // the query stays unchanged.
        QCOMPARE(addLinkToQuery(&alone, QStringLiteral("kind")), QString());
        QVERIFY(alone.links().isEmpty());
    }

    void query()
    {
        DataQuery q(QStringLiteral("gadget"), QStringLiteral("t"));
        q.setDistinct(true);
        // Joined tables get generated aliases; the returned one has to be used for the fields of
        // that table.
        const QString k = addLinkToQuery(&q, QStringLiteral("kind"));
        QCOMPARE(k, QStringLiteral("t1"));
        q.addField(field("name", "t"));
        q.addField(field("title", k), QStringLiteral("kind_title"));
        // The alias given to the function itself is written as it is, while a name passed as
        // second argument of addField() is quoted, as with "kind_title".
        q.addField(DataFunction("count", "count(*)", "n"));
        q.condition().append(DataExpression("ilike", field("name"), DataLiteral("%a%")));
        q.addGroupBy(field("name", "t"));
        q.addGroupBy(field("title", k));
        // Appended like any other condition, but its count(*) moves it out of the WHERE into the
        // HAVING clause.
        q.append(DataExpression(">", DataFunction("count", "count(*)"), DataLiteral(1)));
        q.addOrderBy(DataOrderBy(field("name"), Qt::DescendingOrder));
        q.setLimit(10);
        q.setOffset(5);
        const QString expected = QStringLiteral(
            "SELECT DISTINCT t.name, t1.title as \"kind_title\", count(*) as n\n"
            "FROM \"test\".\"gadget\" t LEFT JOIN \"test\".\"kind\" t1 ON  t.kind_id = t1.id\n"
            "WHERE t.name ilike '%a%'\n"
            "GROUP BY t.name, t1.title\n"
            "HAVING count(*) > 1\n"
            "ORDER BY t.name DESC\n"
            "LIMIT 10 OFFSET 5");
        // The argument 1 selects the PostgreSQL form; 0 is the SQLite form.
        QCOMPARE(DataNode(q).toScript(1), expected);
        // The text form gives the same query back.
        QCOMPARE(DataNode::fromString(q.saveToString()).toScript(1), expected);
        QCOMPARE(DataNode(q).toScriptDefault(), expected);
    }

    void queryDetails_data()
    {
        QTest::addColumn<DataNode>("node");
        QTest::addColumn<QString>("expected");
        DataQuery computed(QStringLiteral("gadget"));
        computed.addField(field("label"));
        QTest::newRow("computed field inlined")
            << DataNode(computed)
            << "SELECT (name || '/' || weight) as \"label\"\nFROM \"test\".\"gadget\"";
        DataQuery ordered(QStringLiteral("gadget"), QStringLiteral("g"));
        ordered.addField(field("name"));
        DataOrderBy byKind(field("kind_id"), Qt::DescendingOrder);
        // Orders by the title of the linked kind instead of its id. The writer does this with a
        // sub-select in the ORDER BY, so no join is added to the query.
        byKind.setLinkOrderFieldName(QStringLiteral("title"));
        ordered.addOrderBy(byKind);
        // An offset without a limit is written alone, and on the same line as the ordering.
        ordered.setOffset(3);
        QTest::newRow("link order field and a bare offset")
            << DataNode(ordered)
            << "SELECT g.name\nFROM \"test\".\"gadget\" g\nORDER BY (SELECT o.title FROM "
               "\"test\".\"kind\" o WHERE o.id = g.kind_id) DESC OFFSET 3";
        // A query without fields selects the columns of the model by name, not with a star. The
        // condition that finds nothing is written as 1 = 0.
        DataQuery all(QStringLiteral("kind"));
        all.append(DataCondition::notFound());
        QTest::newRow("every stored column; nothing found")
            << DataNode(all) << "SELECT id, title\nFROM \"test\".\"kind\"\nWHERE ( 1 = 0)";
        DataQuery joined(QStringLiteral("gadget"), QStringLiteral("g"));
        // The field "n" exists only in the sub-query, so it has to be accepted by its alias s
        // without being in the model.
        joined.addField(field("n", "s"));
        DataQuery sub(QStringLiteral("kind"), QStringLiteral("k"));
        sub.addField(field("id", "k"));
        sub.addField(DataFunction("count", "count(*)"), QStringLiteral("n"));
        sub.addGroupBy(field("id", "k"));
        joined.addLink(DataLink(QStringLiteral("INNER"), sub, QStringLiteral("s"),
                                DataExpression("=", field("id", "s"), field("kind_id", "g"))));
        QTest::newRow("join of a sub-query")
            << DataNode(joined)
            << "SELECT s.n\nFROM \"test\".\"gadget\" g INNER JOIN (SELECT k.id, count(*) as "
               "\"n\"\nFROM \"test\".\"kind\" k\nGROUP BY k.id) s ON  s.id = g.kind_id";
    }

    void queryDetails()
    {
        QFETCH(DataNode, node);
        QFETCH(QString, expected);
        QCOMPARE(node.toScript(1), expected);
    }

    // Names, operators and join types go into the SQL without quotes around them, so doubling
    // quotes cannot protect them. Anything that does not fit must raise an error instead of being
    // written.
    void refusesWhatItCannotWrite_data()
    {
        QTest::addColumn<DataNode>("node");
        QTest::newRow("unknown entity") << DataNode(DataQuery(QStringLiteral("nothing")));
        DataQuery badField(QStringLiteral("gadget"));
        badField.addField(field("nope"));
        QTest::newRow("unknown field") << DataNode(badField);
        DataQuery badOp(QStringLiteral("gadget"));
        // The operator has to be refused as a whole; writing it would end the condition and start
        // a second statement.
        badOp.append(DataExpression("= 1; DROP TABLE x; --", field("name"), DataLiteral(1)));
        QTest::newRow("operator with a statement in it") << DataNode(badOp);
        DataQuery badFunction(QStringLiteral("gadget"));
        badFunction.addField(DataFunction("f(1);--"));
        QTest::newRow("function name with a statement in it") << DataNode(badFunction);
        DataQuery badJoin(QStringLiteral("gadget"));
        badJoin.addLink(
            DataLink(QStringLiteral("LEFT; --"), QStringLiteral("kind"), QStringLiteral("k")));
        QTest::newRow("join type") << DataNode(badJoin);
        DataQuery comment(QStringLiteral("gadget"));
        // Two dashes start a comment in SQL and would cut off the rest of the line.
        comment.append(DataExpression("-- ", field("name"), DataLiteral(1)));
        QTest::newRow("operator opening a comment") << DataNode(comment);
        // An entity alone is a valid node but not a query, so there is no script for it.
        QTest::newRow("entity node") << DataNode(DataEntity(QStringLiteral("gadget")));
    }

    void refusesWhatItCannotWrite()
    {
        QFETCH(DataNode, node);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, node.toScript(1));
    }

    void sqliteNeedsTheDriverForTableNames()
    {
        // The SQLite form of a table name cannot be made by the writer alone, so a whole query
        // raises an error here. An expression names no table and can still be written.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 DataNode(DataQuery(QStringLiteral("kind"))).toScript(0));
        QCOMPARE(DataNode(DataExpression("ilike", field("a"), field("b"))).toScript(0),
                 QStringLiteral(" upper(a) LIKE upper(b)"));
    }

    void nodeModel()
    {
        DataCondition root;
        root.append(DataExpression("=", field("a"), DataLiteral(1)));
        DataCondition inner(QStringLiteral("OR"));
        inner.append(DataExpression("=", field("b"), DataLiteral(2)));
        root.append(inner);
        QCOMPARE(root.childList().size(), 2);
        // With true the list covers all levels: the first expression with its field and literal
        // makes 3, the inner condition 1, and its expression with field and literal 3 more.
        QCOMPARE(root.childList(true).size(), 7);
        // Converting a node to a kind it does not have gives a null node, so a caller can test the
        // kind by converting.
        QVERIFY(root.toExpression().isNull());
        QVERIFY(!root.toCondition().isNull());
        QVERIFY(root.childList().at(1).isCondition());
        QVERIFY(DataCondition::notFound().isNotFoundCondition());
        QVERIFY(!root.isNotFoundCondition());
        // Saving, reading and saving again must give the same text, and the tree must keep all 7
        // nodes.
        const DataNode back = DataNode::fromString(root.saveToString());
        QCOMPARE(back.saveToString(), root.saveToString());
        QCOMPARE(back.childList(true).size(), 7);
        root.clear();
        QVERIFY(root.childList().isEmpty());
        // Text that is not JSON gives a null node and raises no error.
        QVERIFY(DataNode::fromString(QStringLiteral("not json")).isNull());

        DataQuery q(QStringLiteral("gadget"), QStringLiteral("t"));
        q.addField(field("name"));
        q.setRecalcFirstRow(true);
        // The alias "t" is already the query's own, and the first generated one is t1.
        QCOMPARE(q.makeNewAlias(), QStringLiteral("t1"));
        q.clearFieldList();
        QVERIFY(q.fields().isEmpty());
        q.setFields({DataNode(field("id")), DataNode(field("name"))});
        // A field without an alias answers with its name.
        QCOMPARE(q.fieldAliases(), (QStringList{"id", "name"}));
        q.append(DataQuery::formEqCondition(field("name"), QStringLiteral("x")));
        QCOMPARE(q.conditions().size(), 1);
        const DataQuery back2 = DataNode::fromString(q.saveToString()).toQuery();
        // The flag does not show in the field list or the conditions, so its way through the text
        // form is checked by itself.
        QVERIFY(back2.recalcFirstRow());
        QCOMPARE(back2.entityNode().alias(), QStringLiteral("t"));
        q.clearConditions();
        QVERIFY(q.conditions().isEmpty());
    }

private:
    // Holds the model file; it is removed with the test object, after the last test has run.
    QTemporaryDir m_dir;
};

TARN_TEST_GUILESS_MAIN(tst_SqlScriptWriter)
#include "tst_sqlscriptwriter.moc"

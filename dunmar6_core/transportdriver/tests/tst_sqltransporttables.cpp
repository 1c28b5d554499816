// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's table upkeep on a fresh database per case: what it builds is read back
// from the catalogue, and what it changes from the DDL count of an event trigger.
#include "pgtestdatabase.h"
#include "sqltransport/sqltransport.h"
#include "testmodel.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using TestModel::field;

static QJsonObject withKey(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return object;
}

// An entity of the "stock" schema with the system columns, inheriting the abstract base.
static QJsonObject stockEntity(const QString &name, const QJsonArray &own,
                               const QString &base = QStringLiteral("base_entity"))
{
    // An own field of a system column's name takes its place.
    QJsonArray fields;
    const QJsonArray system = TestModel::systemFields(name);
    for (const QJsonValue &value : system) {
        const QString column = value.toObject().value(QStringLiteral("name")).toString();
        if (std::none_of(own.begin(), own.end(), [&column](const QJsonValue &mine) {
                return mine.toObject().value(QStringLiteral("name")).toString() == column;
            })) {
            fields.append(value);
        }
    }
    for (const QJsonValue &value : own)
        fields.append(value);
    QJsonObject entity = TestModel::entity(name, QStringLiteral("stock"), name, fields);
    if (!base.isEmpty())
        entity.insert(QStringLiteral("inherits"), base);
    return entity;
}

static QJsonObject baseEntity(const QString &name = QStringLiteral("base_entity"))
{
    return TestModel::entity(name, QStringLiteral("abstract"), name, TestModel::systemFields(name));
}

class tst_SqlTransportTables : public QObject
{
    Q_OBJECT

private:
    void install(const QJsonArray &entities)
    {
        TestModel::install(m_dir.filePath(QStringLiteral("model.json")), entities);
    }

    // Restores every entity of the list, in order; fails the test when one fails.
    void restore(const QStringList &names)
    {
        for (const QString &name : names)
            QVERIFY2(m_driver->restoreClassScheme(name), qPrintable(name));
    }

    QString scalarText(const QString &sql) const { return m_db->scalar(sql).toString(); }

    QString columnType(const QString &table, const QString &column) const
    {
        return scalarText(QStringLiteral("SELECT format_type(atttypid, atttypmod) FROM "
                                         "pg_attribute WHERE attrelid = '%1'::regclass AND "
                                         "attname = '%2'")
                              .arg(table, column));
    }

    // The key on a column: name, target table and delete rule ("" when there is none).
    QString foreignKey(const QString &table, const QString &column) const
    {
        return scalarText(
            QStringLiteral("SELECT c.conname || ' ' || c.confrelid::regclass || ' ' || "
                           "c.confdeltype::text FROM pg_constraint c JOIN pg_attribute a ON "
                           "a.attrelid = c.conrelid AND a.attnum = ANY(c.conkey) WHERE c.contype "
                           "= 'f' AND c.conrelid = '%1'::regclass AND a.attname = '%2'")
                .arg(table, column));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        TARN_REQUIRE_POSTGRES(m_server);
    }

    void init()
    {
        m_db = std::make_unique<PgTestDatabase>();
        QString error;
        QVERIFY2(m_db->create(m_server, &error), qPrintable(error));
        m_driver = std::make_unique<kr::SqlTransport>();
        const TestSupport::PostgresAddress address = m_db->address();
        QVERIFY2(m_driver->open(address.database, address.user, address.password, address.host,
                                address.port, QString()),
                 qPrintable(m_driver->lastError().text()));
    }

    void cleanup()
    {
        m_driver.reset();
        m_db.reset();
    }

    void newTablesThenNoDdl()
    {
        QJsonObject weight = field(QStringLiteral("weight"), QStringLiteral("float(10,2)"));
        QJsonObject ratio = field(QStringLiteral("ratio"), QStringLiteral("float"));
        install(
            {baseEntity(),
             withKey(stockEntity(QStringLiteral("maker"),
                                 {field(QStringLiteral("title"), QStringLiteral("varchar(40)"))}),
                     QStringLiteral("display_name"), QStringLiteral("Производитель")),
             stockEntity(QStringLiteral("gadget"),
                         {weight, ratio,
                          field(QStringLiteral("tags"), QStringLiteral("varchar"), false, {}, true),
                          field(QStringLiteral("maker_id"), QStringLiteral("uuid"), false, {},
                                false, QStringLiteral("maker")),
                          withKey(field(QStringLiteral("shown"), QStringLiteral("varchar")),
                                  QStringLiteral("computed"), true)})});
        restore({QStringLiteral("base_entity"), QStringLiteral("maker"), QStringLiteral("gadget")});
        if (QTest::currentTestFailed())
            return;

        QVERIFY(m_driver->schemaExists(QStringLiteral("stock")));
        QVERIFY(m_driver->tableExists(QStringLiteral("stock"), QStringLiteral("gadget")));
        QCOMPARE(columnType(QStringLiteral("stock.gadget"), QStringLiteral("weight")),
                 QStringLiteral("numeric(10,2)"));
        QCOMPARE(columnType(QStringLiteral("stock.gadget"), QStringLiteral("ratio")),
                 QStringLiteral("double precision"));
        QCOMPARE(columnType(QStringLiteral("stock.gadget"), QStringLiteral("tags")),
                 QStringLiteral("character varying[]"));
        QCOMPARE(columnType(QStringLiteral("stock.maker"), QStringLiteral("title")),
                 QStringLiteral("character varying(40)"));
        QVERIFY(!m_driver->columnExists(kr::DbStructCollection::init(QStringLiteral("gadget")),
                                        QStringLiteral("shown")));
        QCOMPARE(scalarText(QStringLiteral("SELECT inhparent::regclass FROM pg_inherits WHERE "
                                           "inhrelid = 'stock.gadget'::regclass")),
                 QStringLiteral("abstract.base_entity"));
        QCOMPARE(scalarText(QStringLiteral("SELECT obj_description('stock.maker'::regclass, "
                                           "'pg_class')")),
                 QStringLiteral("Производитель"));
        QCOMPARE(foreignKey(QStringLiteral("stock.gadget"), QStringLiteral("maker_id")),
                 QStringLiteral("gadget_maker_id_fkey stock.maker a"));
        QCOMPARE(scalarText(QStringLiteral("SELECT column_default FROM information_schema.columns "
                                           "WHERE table_name = 'gadget' AND column_name = 'id'")),
                 QStringLiteral("uuid_generate_v4()"));

        const int ddl = m_db->ddlCount();
        QVERIFY(ddl > 0);
        restore({QStringLiteral("base_entity"), QStringLiteral("maker"), QStringLiteral("gadget")});
        QCOMPARE(m_db->ddlCommands().mid(ddl).join(QLatin1Char(';')), QString());
    }

    // The stamp columns' current-time default by the column's type: a column without time
    // zone is stamped on UTC, one with time zone holds the moment now() gives, whatever the
    // session's zone.
    void stampDefaultByType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("modelDefault");
        QTest::addColumn<QString>("stored");
        const QString utc = QStringLiteral("timezone('UTC'::text, CURRENT_TIMESTAMP)");
        QTest::newRow("without time zone, CURRENT_TIMESTAMP") << "timestamp without time zone"
                                                              << "CURRENT_TIMESTAMP" << utc;
        QTest::newRow("without time zone, now()") << "timestamp"
                                                  << "now()" << utc;
        QTest::newRow("with time zone, now()") << "timestamp with time zone"
                                               << "now()"
                                               << "now()";
        QTest::newRow("timestamptz, CURRENT_TIMESTAMP") << "timestamptz"
                                                        << "CURRENT_TIMESTAMP"
                                                        << "CURRENT_TIMESTAMP";
    }

    void stampDefaultByType()
    {
        QFETCH(QString, type);
        QFETCH(QString, modelDefault);
        QFETCH(QString, stored);
        QJsonArray fields = TestModel::systemFields(QStringLiteral("ledger"));
        for (QJsonValueRef value : fields) {
            if (value.toObject().value(QStringLiteral("name")) == QLatin1String("date_time_mod"))
                value = field(QStringLiteral("date_time_mod"), type, true, modelDefault);
        }
        install({TestModel::entity(QStringLiteral("ledger"), QStringLiteral("stock"),
                                   QStringLiteral("ledger"), fields)});
        restore({QStringLiteral("ledger")});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(scalarText(QStringLiteral("SELECT column_default FROM information_schema.columns "
                                           "WHERE table_name = 'ledger' AND "
                                           "column_name = 'date_time_mod'")),
                 stored);
        // A second restore finds the column as the model has it.
        const int ddl = m_db->ddlCount();
        restore({QStringLiteral("ledger")});
        QCOMPARE(m_db->ddlCommands().mid(ddl).join(QLatin1Char(';')), QString());
    }

    // One column changes its description between two restores over rows that are kept.
    void columnChanges_data()
    {
        QTest::addColumn<QJsonObject>("before");
        QTest::addColumn<QJsonObject>("after");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("expected");
        QTest::addRow("type change needing USING")
            << field(QStringLiteral("v"), QStringLiteral("varchar"))
            << field(QStringLiteral("v"), QStringLiteral("integer")) << QStringLiteral("'12'")
            << QStringLiteral("v + 1") << QStringLiteral("13");
        QTest::addRow("NOT NULL fills the default")
            << field(QStringLiteral("v"), QStringLiteral("integer"))
            << field(QStringLiteral("v"), QStringLiteral("integer"), true, QStringLiteral("7"))
            << QStringLiteral("NULL") << QStringLiteral("v") << QStringLiteral("7");
        QTest::addRow("array wraps the value")
            << field(QStringLiteral("v"), QStringLiteral("integer"), false, QStringLiteral("3"))
            << field(QStringLiteral("v"), QStringLiteral("integer"), false, {}, true)
            << QStringLiteral("5") << QStringLiteral("array_to_string(v, ',')")
            << QStringLiteral("5");
        QTest::addRow("comment") << field(QStringLiteral("v"), QStringLiteral("text"))
                                 << withKey(field(QStringLiteral("v"), QStringLiteral("text")),
                                            QStringLiteral("display_name"),
                                            QStringLiteral("Значение 'v'"))
                                 << QStringLiteral("'x'")
                                 << QStringLiteral("col_description('stock.thing'::regclass, 2)")
                                 << QStringLiteral("Значение 'v'");
        QTest::addRow("varchar widened")
            << field(QStringLiteral("v"), QStringLiteral("varchar(3)"))
            << field(QStringLiteral("v"), QStringLiteral("varchar(10)")) << QStringLiteral("'abc'")
            << QStringLiteral("format_type(atttypid, atttypmod) FROM pg_attribute WHERE "
                              "attrelid = 'stock.thing'::regclass AND attname = 'v' AND 1")
            << QStringLiteral("character varying(10)");
    }

    void columnChanges()
    {
        QFETCH(QJsonObject, before);
        QFETCH(QJsonObject, after);
        QFETCH(QString, value);
        QFETCH(QString, read);
        QFETCH(QString, expected);
        auto thing = [](const QJsonObject &column) {
            return TestModel::entity(
                QStringLiteral("thing"), QStringLiteral("stock"), QStringLiteral("thing"),
                {field(QStringLiteral("id"), QStringLiteral("integer"), true), column});
        };
        install({thing(before)});
        restore({QStringLiteral("thing")});
        QString error;
        QVERIFY2(
            m_db->exec(QStringLiteral("INSERT INTO stock.thing(id, v) VALUES (1, %1)").arg(value),
                       &error),
            qPrintable(error));
        install({thing(after)});
        restore({QStringLiteral("thing")});
        const QString sql =
            read.contains(QLatin1String(" FROM "))
                ? QStringLiteral("SELECT %1 = 1").arg(read)
                : QStringLiteral("SELECT %1 FROM stock.thing WHERE id = 1").arg(read);
        QCOMPARE(scalarText(sql), expected);
        const int ddl = m_db->ddlCount();
        restore({QStringLiteral("thing")});
        QCOMPARE(m_db->ddlCommands().mid(ddl).join(QLatin1Char(';')), QString());
    }

    void baseChange()
    {
        const QJsonArray first{baseEntity(QStringLiteral("base_a")),
                               baseEntity(QStringLiteral("base_b")),
                               stockEntity(QStringLiteral("item"), {}, QStringLiteral("base_a"))};
        install(first);
        restore({QStringLiteral("base_a"), QStringLiteral("base_b"), QStringLiteral("item")});
        const QString parents = QStringLiteral(
            "SELECT string_agg(inhparent::regclass::text, ',') FROM pg_inherits WHERE inhrelid = "
            "'stock.item'::regclass");
        QCOMPARE(scalarText(parents), QStringLiteral("abstract.base_a"));

        install({baseEntity(QStringLiteral("base_a")), baseEntity(QStringLiteral("base_b")),
                 stockEntity(QStringLiteral("item"), {}, QStringLiteral("base_b"))});
        restore({QStringLiteral("item")});
        QCOMPARE(scalarText(parents), QStringLiteral("abstract.base_b"));

        // A base the model does not know: every present base is let go.
        install({baseEntity(QStringLiteral("base_b")),
                 stockEntity(QStringLiteral("item"), {}, QStringLiteral("base_gone"))});
        restore({QStringLiteral("item")});
        QCOMPARE(scalarText(parents), QString());
    }

    void foreignKeys_data()
    {
        QTest::addColumn<QJsonObject>("column");
        QTest::addColumn<QString>("expected");
        auto link = [](const QString &name, const QString &target, bool array = false) {
            return field(name, QStringLiteral("uuid"), false, {}, array, target);
        };
        QTest::addRow("plain link") << link(QStringLiteral("owner_id"), QStringLiteral("owner"))
                                    << QStringLiteral("item_owner_id_fkey stock.owner a");
        QTest::addRow("operator_id")
            << link(QStringLiteral("operator_id"), QStringLiteral("owner")) << QString();
        QTest::addRow("array") << link(QStringLiteral("owner_id"), QStringLiteral("owner"), true)
                               << QString();
        QTest::addRow("view without base")
            << link(QStringLiteral("owner_id"), QStringLiteral("loose_view")) << QString();
        QTest::addRow("view over a table")
            << link(QStringLiteral("owner_id"), QStringLiteral("owner_view"))
            << QStringLiteral("item_owner_id_fkey stock.owner a");
        QTest::addRow("abstract") << link(QStringLiteral("owner_id"), QStringLiteral("base_entity"))
                                  << QString();
        QTest::addRow("inherited target")
            << link(QStringLiteral("owner_id"), QStringLiteral("parent_kind")) << QString();
        QTest::addRow("parent link of a multi-group")
            << link(QStringLiteral("group_id"), QStringLiteral("owner"))
            << QStringLiteral("item_group_id_fkey stock.owner c");
    }

    void foreignKeys()
    {
        QFETCH(QJsonObject, column);
        QFETCH(QString, expected);
        const QString name = column.value(QStringLiteral("name")).toString();
        QJsonObject item = stockEntity(QStringLiteral("item"), {column});
        if (name == QLatin1String("group_id")) {
            item.insert(QStringLiteral("multi_group"), true);
            item.insert(QStringLiteral("parent_group_field"), name);
        }
        const QJsonObject looseView{{QStringLiteral("entity"), QStringLiteral("loose_view")},
                                    {QStringLiteral("schema"), QStringLiteral("stock")},
                                    {QStringLiteral("table"), QStringLiteral("loose_view")},
                                    {QStringLiteral("view_of"), QStringLiteral("nothing_known")},
                                    {QStringLiteral("fields"), QJsonArray()}};
        QJsonObject ownerView = looseView;
        ownerView.insert(QStringLiteral("entity"), QStringLiteral("owner_view"));
        ownerView.insert(QStringLiteral("view_of"), QStringLiteral("owner"));
        install({baseEntity(), stockEntity(QStringLiteral("owner"), {}),
                 stockEntity(QStringLiteral("parent_kind"), {}),
                 stockEntity(QStringLiteral("child_kind"), {}, QStringLiteral("parent_kind")),
                 looseView, ownerView, item});
        // A key of another name and rules stands on the column already; it is replaced or
        // dropped.
        restore({QStringLiteral("base_entity"), QStringLiteral("owner"),
                 QStringLiteral("parent_kind")});
        QString error;
        const QString type = column.value(QStringLiteral("array")).toBool()
                                 ? QStringLiteral("uuid[]")
                                 : QStringLiteral("uuid");
        QVERIFY2(
            m_db->exec(QStringLiteral("CREATE TABLE stock.item(id uuid PRIMARY KEY, \"%1\" %2)")
                           .arg(name, type),
                       &error),
            qPrintable(error));
        if (type == QLatin1String("uuid")) {
            QVERIFY2(
                m_db->exec(QStringLiteral("ALTER TABLE stock.item ADD CONSTRAINT old_key "
                                          "FOREIGN KEY (\"%1\") REFERENCES stock.parent_kind(id)")
                               .arg(name),
                           &error),
                qPrintable(error));
        }
        restore({QStringLiteral("item")});
        QCOMPARE(foreignKey(QStringLiteral("stock.item"), name), expected);
        if (name == QLatin1String("group_id")) {
            QVERIFY(m_driver->hasIndex(QStringLiteral("stock"), QStringLiteral("item"),
                                       QStringLiteral("group_id")));
        }
        const int ddl = m_db->ddlCount();
        restore({QStringLiteral("item")});
        QCOMPARE(m_db->ddlCommands().mid(ddl).join(QLatin1Char(';')), QString());
    }

    // Rows with explicit ids in a table of the same schema that draws on the sequence (here an
    // inheriting table): the sequence is moved past them, so the next insert gets a new id.
    void sequenceCountsSharingTables()
    {
        const QJsonObject counter = TestModel::entity(
            QStringLiteral("counter"), QStringLiteral("stock"), QStringLiteral("counter"),
            {field(QStringLiteral("id"), QStringLiteral("integer"), true),
             field(QStringLiteral("note"), QStringLiteral("text"))});
        install({counter});
        restore({QStringLiteral("counter")});
        QCOMPARE(scalarText(QStringLiteral("SELECT column_default FROM information_schema.columns "
                                           "WHERE table_name = 'counter' AND column_name = 'id'")),
                 QStringLiteral("nextval('stock.counter_seq'::regclass)"));
        QString error;
        QVERIFY2(
            m_db->exec(QStringLiteral("CREATE TABLE stock.counter_archive() INHERITS "
                                      "(stock.counter); INSERT INTO stock.counter_archive(id) "
                                      "VALUES (40), (50); INSERT INTO stock.counter(id) VALUES "
                                      "(20)"),
                       &error),
            qPrintable(error));
        restore({QStringLiteral("counter")});
        QCOMPARE(m_db->scalar(QStringLiteral("INSERT INTO stock.counter(note) VALUES ('new') "
                                             "RETURNING id"))
                     .toInt(),
                 51);
        // A sequence already past the rows is left alone.
        restore({QStringLiteral("counter")});
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT last_value FROM stock.counter_seq")).toInt(),
                 51);
    }

    void typeNames_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("base");
        QTest::addRow("array by underscore")
            << QStringLiteral("_int4") << QStringLiteral("integer[]");
        QTest::addRow("array by brackets")
            << QStringLiteral("int4[]") << QStringLiteral("integer[]");
        QTest::addRow("serial4") << QStringLiteral("serial4") << QStringLiteral("serial");
        QTest::addRow("varchar") << QStringLiteral("varchar") << QStringLiteral("varchar");
        QTest::addRow("timestamp")
            << QStringLiteral("timestamp") << QStringLiteral("timestamp without time zone");
        QTest::addRow("float8") << QStringLiteral("float8") << QStringLiteral("double precision");
        QTest::addRow("unknown") << QStringLiteral("Int4") << QStringLiteral("Int4");
    }

    void typeNames()
    {
        QFETCH(QString, type);
        QFETCH(QString, base);
        kr::SqlTransport::toBaseType(type);
        QCOMPARE(type, base);
        QVERIFY(kr::SqlTransport::compareType(QStringLiteral("int4"), QStringLiteral("integer")));
        QVERIFY(m_driver->compareDefaultValue(QStringLiteral("nextval('s.t_seq'::regclass)"),
                                              QStringLiteral("nextval('s.t_seq')")));
        QVERIFY(m_driver->compareDefaultValue(QStringLiteral("'x'::character varying"),
                                              QStringLiteral("'x'")));
        QVERIFY(!m_driver->compareDefaultValue(QStringLiteral("'x'"), QStringLiteral("'y'")));
    }

    void createAndSetColumn()
    {
        install({TestModel::entity(
            QStringLiteral("thing"), QStringLiteral("stock"), QStringLiteral("thing"),
            {field(QStringLiteral("id"), QStringLiteral("integer"), true)})});
        restore({QStringLiteral("thing")});
        const kr::KoDbStruct *thing = kr::DbStructCollection::init(QStringLiteral("thing"));
        kr::ObjectField code(QStringLiteral("code"));
        code.setDataType(QStringLiteral("varchar(8)"));
        QVERIFY(!m_driver->columnExists(thing, QStringLiteral("code")));
        QVERIFY(m_driver->createColumn(thing, &code));
        QVERIFY(m_driver->columnExists(thing, QStringLiteral("code")));
        QCOMPARE(columnType(QStringLiteral("stock.thing"), QStringLiteral("code")),
                 QStringLiteral("character varying(8)"));
        {
            TestSupport::LogCapture log;
            QVERIFY(!m_driver->createColumn(thing, &code));
            QVERIFY(log.contains(QStringLiteral("Error : "), QtCriticalMsg));
        }

        code.setDataType(QStringLiteral("varchar(20)"));
        code.setNotNull(true);
        code.setDefaultValue(QStringLiteral("'none'"));
        QVERIFY(m_db->exec(QStringLiteral("INSERT INTO stock.thing(id) VALUES (1)")));
        QVERIFY(m_driver->setColumn(thing, &code));
        QCOMPARE(columnType(QStringLiteral("stock.thing"), QStringLiteral("code")),
                 QStringLiteral("character varying(20)"));
        QCOMPARE(scalarText(QStringLiteral("SELECT code FROM stock.thing")),
                 QStringLiteral("none"));
        const QList<kr::ObjectField> columns = m_driver->columnsFromBase(thing);
        QCOMPARE(columns.size(), 2);
        QCOMPARE(columns.at(1).name(), QStringLiteral("code"));
        QCOMPARE(columns.at(1).dataType(), QStringLiteral("varchar"));
        QCOMPARE(columns.at(1).length(), 20);
        QVERIFY(columns.at(1).isNotNull());

        code.setDataType(QStringLiteral("no_such_type"));
        QVERIFY(!m_driver->setColumn(thing, &code));
    }

    // "early" has a column of the row type of "later"'s table, so it can only follow it.
    void restoreInPasses()
    {
        const QJsonObject early = TestModel::entity(
            QStringLiteral("early"), QStringLiteral("stock"), QStringLiteral("early"),
            {field(QStringLiteral("id"), QStringLiteral("integer"), true),
             field(QStringLiteral("copy"), QStringLiteral("stock.later"))});
        const QJsonObject later = TestModel::entity(
            QStringLiteral("later"), QStringLiteral("stock"), QStringLiteral("later"),
            {field(QStringLiteral("id"), QStringLiteral("integer"), true)});
        const QJsonObject never = TestModel::entity(
            QStringLiteral("never"), QStringLiteral("stock"), QStringLiteral("never"),
            {field(QStringLiteral("id"), QStringLiteral("integer"), true),
             field(QStringLiteral("note"), QStringLiteral("varchar"), true, QStringLiteral("'n'")),
             field(QStringLiteral("v"), QStringLiteral("no_such_type"))});
        QJsonObject view{{QStringLiteral("entity"), QStringLiteral("seen")},
                         {QStringLiteral("schema"), QStringLiteral("stock")},
                         {QStringLiteral("table"), QStringLiteral("seen")},
                         {QStringLiteral("view_of"), QStringLiteral("later")},
                         {QStringLiteral("fields"), QJsonArray()}};
        install({early, later, never, view});

        TestSupport::LogCapture log;
        QVERIFY(m_driver->restoreClassScheme(QStringList{}));
        const int before = m_db->ddlCount();
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("seen")));
        QCOMPARE(m_db->ddlCount(), before);
        QVERIFY(!m_driver->restoreClassScheme(QStringLiteral("nobody")));
        QVERIFY(!m_driver->restoreClassScheme(QString()));

        QVERIFY(m_driver->restoreClassScheme(
            QStringList{QStringLiteral("early"), QStringLiteral("later")}));
        QVERIFY(log.contains(QStringLiteral("restore early schema failed")));
        QVERIFY(m_driver->columnExists(kr::DbStructCollection::init(QStringLiteral("early")),
                                       QStringLiteral("copy")));

        log.clear();
        QVERIFY(!m_driver->restoreClassScheme(
            QStringList{QStringLiteral("never"), QStringLiteral("later"), QStringLiteral("seen")}));
        QVERIFY(log.contains(QStringLiteral("failed restore  QList(\"never\")"), QtWarningMsg));
        // The column that could not be made costs the new table none of its others.
        QCOMPARE(scalarText(QStringLiteral("SELECT column_default || ' ' || is_nullable FROM "
                                           "information_schema.columns WHERE table_schema = "
                                           "'stock' AND table_name = 'never' AND column_name = "
                                           "'note'")),
                 QStringLiteral("'n'::character varying NO"));
    }

    void dropTrigger()
    {
        install({TestModel::entity(
            QStringLiteral("thing"), QStringLiteral("stock"), QStringLiteral("thing"),
            {field(QStringLiteral("id"), QStringLiteral("integer"), true)})});
        restore({QStringLiteral("thing")});
        QVERIFY(m_db->exec(QStringLiteral(
            "CREATE FUNCTION stock.noop() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; "
            "END $$; CREATE TRIGGER \"thing changed\" BEFORE INSERT ON stock.thing FOR EACH ROW "
            "EXECUTE FUNCTION stock.noop()")));
        QVERIFY(m_driver->dropTrigger(QStringLiteral("thing changed"), QStringLiteral("thing")));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM pg_trigger WHERE tgname = "
                                             "'thing changed'"))
                     .toInt(),
                 0);
        QVERIFY(m_driver->dropTrigger(QStringLiteral("thing changed"), QStringLiteral("thing")));
        QVERIFY(!m_driver->dropTrigger(QStringLiteral("x"), QStringLiteral("nobody")));
    }

private:
    QTemporaryDir m_dir;
    TestSupport::PostgresAddress m_server;
    std::unique_ptr<PgTestDatabase> m_db;
    std::unique_ptr<kr::SqlTransport> m_driver;
};

TARN_TEST_GUILESS_MAIN(tst_SqlTransportTables)

#include "tst_sqltransporttables.moc"

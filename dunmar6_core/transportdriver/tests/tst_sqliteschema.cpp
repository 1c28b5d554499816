// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Keeping stored tables in line with the model: creation, added columns, rebuilds through a
// trash copy, moved fields, folded array side tables, views, indexes and the id trigger; view
// entities as views over their base entity's table.
#include "sqlitetransport/sqlitetransportdriver.h"
#include "testmodel.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <support/testclasses.h>

#include <QDate>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using TestModel::field;

namespace {

// Installs a small JSON model, has the driver bring the stored tables into line with it, and then
// reads SQLite's own catalogue and the rows to see what was done. A model change is played by
// installing another model at the same path and calling restoreClassScheme() again on the same
// open driver, with rows inserted in between. Data lives in tables whose names end in _real, read
// through views without that ending. When a table has to be rebuilt, the old one stays behind
// under a name starting with trash_, so counting those tells a rebuild from a change in place.
const QString gadgetTable = QStringLiteral("test_gadget_real");

// The entity that person_id links to in both gadget and territory, so models with either of them
// include it.
QJsonObject personEntity()
{
    QJsonArray fields = TestModel::systemFields(QStringLiteral("person_common_data"));
    fields.append(field(QStringLiteral("surname"), QStringLiteral("varchar")));
    return TestModel::entity(QStringLiteral("person_common_data"), QStringLiteral("public"),
                             QStringLiteral("person_common_data"), fields);
}

// "gadget": a nullable uuid key (so that an explicit NULL reaches the id trigger), a link
// to persons (indexed) and the extra fields of a test row.
QJsonObject gadgetEntity(const QJsonArray &extra)
{
    QJsonArray fields = TestModel::systemFields(QStringLiteral("gadget"));
    // Relies on systemFields() putting the id first; with another order this would overwrite a
    // different field and leave the not-null id in place.
    fields.replace(0, field(QStringLiteral("id"), QStringLiteral("uuid"), false,
                            QStringLiteral("uuid_generate_v4()")));
    // The last argument names the linked entity, and verifyCompanions() expects an index on this
    // column.
    fields.append(field(QStringLiteral("person_id"), QStringLiteral("uuid"), false, QString(),
                        false, QStringLiteral("person_common_data")));
    for (const QJsonValue &value : extra)
        fields.append(value);
    return TestModel::entity(QStringLiteral("gadget"), QStringLiteral("test"),
                             QStringLiteral("gadget"), fields);
}

// "gadget_view": a view entity over gadget with the given fields.
QJsonObject gadgetViewEntity(const QJsonArray &fields)
{
    QJsonObject view = TestModel::entity(QStringLiteral("gadget_view"), QStringLiteral("test"),
                                         QStringLiteral("gadget_view"), fields);
    // This key makes it a view entity. The entity it names has to be in the same model, since the
    // rows come from that entity's table.
    view.insert(QStringLiteral("view_of"), QStringLiteral("gadget"));
    return view;
}

// "territory": stored in the attached file "fias".
QJsonObject territoryEntity(const QJsonArray &extra)
{
    // The link field is added after the extra ones, so a field added to the model lands in front
    // of an existing one.
    QJsonArray fields = TestModel::systemFields(QStringLiteral("territory"));
    for (const QJsonValue &value : extra)
        fields.append(value);
    fields.append(field(QStringLiteral("person_id"), QStringLiteral("uuid"), false, QString(),
                        false, QStringLiteral("person_common_data")));
    QJsonObject object = TestModel::entity(QStringLiteral("territory"), QStringLiteral("fias"),
                                           QStringLiteral("territory"), fields);
    // The schema is the attached file here, so the table is addressed as fias.territory_real,
    // where gadget gets its schema as a prefix: test_gadget_real.
    object.insert(QStringLiteral("storage"), QStringLiteral("fias"));
    object.insert(QStringLiteral("storage_type"), 2);
    return object;
}

// A computed field: stored as a column when it has a script, in the view only without one.
QJsonObject computedField(const QString &name, const QString &script)
{
    QJsonObject object = field(name, QStringLiteral("numeric"));
    object.insert(QStringLiteral("computed"), true);
    // The key is left out altogether when there is no script, not written as an empty string.
    if (!script.isEmpty())
        object.insert(QStringLiteral("computed_script"), script);
    return object;
}

// "<column in the table><column in the view><name>" of every row of the gadget table.
const QString totalColumns = QStringLiteral(
    "SELECT (SELECT count(*) FROM pragma_table_info('test_gadget_real') WHERE name = 'total') "
    "|| (SELECT count(*) FROM pragma_table_info('test_gadget') WHERE name = 'total') || name "
    "FROM test_gadget_real");

// Rows of the model change table for computed fields.
void addComputedFieldRows()
{
    const QString varchar = QStringLiteral("varchar");
    // A single row, so that the query over the gadget table returns one line and the trash copy,
    // where there is one, holds one row.
    const QStringList row{
        QStringLiteral("INSERT INTO test_gadget_real (id, name) VALUES ('a', 'x')")};
    // "11x" means that the column is found once in the table and once in the view, and that the
    // row kept its name. The new column allows nulls, so it is added without a rebuild.
    QTest::newRow("computed field with a script stored")
        << QJsonArray{field(QStringLiteral("name"), varchar)} << row
        << QJsonArray{field(QStringLiteral("name"), varchar),
                      computedField(QStringLiteral("total"), QStringLiteral("price * 2"))}
        << totalColumns << QStringLiteral("11x") << false;
    QTest::newRow("computed field without a script in the view only")
        << QJsonArray{field(QStringLiteral("name"), varchar)} << row
        << QJsonArray{field(QStringLiteral("name"), varchar),
                      computedField(QStringLiteral("total"), QString())}
        << totalColumns << QStringLiteral("00x") << false;
    // The inserted row does not name total and so takes its default 'c'. Going from a stored
    // not-null column to none ends in a rebuild: the leading 0 shows that the new table lacks the
    // column, while the old one stays in the trash copy.
    QTest::newRow("not null field turned view-only rebuilt without its column")
        << QJsonArray{field(QStringLiteral("name"), varchar),
                      field(QStringLiteral("total"), varchar, true, QStringLiteral("'c'"))}
        << row
        << QJsonArray{field(QStringLiteral("name"), varchar),
                      computedField(QStringLiteral("total"), QString())}
        << totalColumns << QStringLiteral("00x") << true;
}

} // namespace

// The model directory serves the whole class, while the data folder and driver are made anew for
// each test. Each test starts with the plain gadget model installed but with its table not yet
// restored, so tests call restoreClassScheme() before they insert rows.
class TestSqliteSchema : public QObject
{
    Q_OBJECT

private:
    // Always the same path, so each call replaces the model before it, and entities left out of
    // the new list are no longer part of it.
    void installModel(const QJsonArray &entities)
    {
        TestModel::install(m_modelDir.filePath(QStringLiteral("model.json")), entities);
    }

    void installGadget(const QJsonArray &extra)
    {
        installModel({personEntity(), gadgetEntity(extra)});
    }

    // Returns the first column of the first row. A failed statement and an empty result both log a
    // warning and give an invalid QVariant, which reads as 0 or as an empty string. The query
    // object ends with the call, so no open statement stays on the driver's connection while it
    // alters tables.
    QVariant scalar(const QString &sql)
    {
        QSqlQuery query(m_driver->connection());
        if (!query.exec(sql) || !query.next()) {
            qWarning() << sql << query.lastError().text();
            return QVariant();
        }
        return query.value(0);
    }

    // QVERIFY2 returns from this helper only: the test is marked as failed, but the caller goes on
    // with its next line.
    void exec(const QString &sql)
    {
        QSqlQuery query(m_driver->connection());
        QVERIFY2(query.exec(sql), qPrintable(sql + QLatin1String(": ") + query.lastError().text()));
    }

    // The condition is raw SQL. The unqualified sqlite_master is that of the main file, so objects
    // in an attached file such as fias are not counted.
    int masterCount(const QString &condition)
    {
        return scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE ") + condition)
            .toInt();
    }

    // Main file only, like masterCount(). Tables alone are counted, so an index or view with such
    // a name would not change the result.
    int trashCount()
    {
        return masterCount(QStringLiteral("type = 'table' AND name LIKE 'trash_%'"));
    }

    // The view, the person index and the id trigger stand on the stored table.
    void verifyCompanions()
    {
        QCOMPARE(masterCount(QStringLiteral("type = 'view' AND name = 'test_gadget'")), 1);
        // An index follows its table when SQLite renames it, so the index of a rebuilt table would
        // otherwise belong to the trash copy. The condition on tbl_name shows that it stands on
        // the new table.
        QCOMPARE(masterCount(QStringLiteral("type = 'index' AND name = 'gadget_person_id_ind' "
                                            "AND tbl_name = 'test_gadget_real'")),
                 1);
        QCOMPARE(masterCount(QStringLiteral("type = 'trigger' AND name = 'gadget_insert' "
                                            "AND tbl_name = 'test_gadget_real'")),
                 1);
        // The explicit NULL passes over the column's default, so an id can only come from the
        // trigger. This leaves a further row in the table, and callers therefore check their own
        // data first.
        exec(QStringLiteral("INSERT INTO test_gadget_real (id) VALUES (NULL)"));
        // last_insert_rowid() belongs to the connection, which works because both helpers use the
        // driver's own.
        const QString id =
            scalar(
                QStringLiteral("SELECT id FROM test_gadget_real WHERE rowid = last_insert_rowid()"))
                .toString();
        // fromString() gives a null UUID for text that is not one, so an empty id and a malformed
        // id both fail here.
        QVERIFY2(!QUuid::fromString(id).isNull(), qPrintable(id));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_modelDir.isValid()); }

    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        // The model is installed before the driver opens its folder, and tests replace it later as
        // they need.
        installGadget({});
        m_driver = std::make_unique<kr::SqliteTransportDriver>();
        QVERIFY(m_driver->open(m_folder->path(), QString(), QString(), QString(), 0, QString()));
    }

    void cleanup()
    {
        // Destroying the folder deletes its files, so the driver that has them open goes first.
        m_driver.reset();
        m_folder.reset();
    }

    void newEntityGetsTableViewIndexAndTrigger()
    {
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("gadget")));
        QCOMPARE(masterCount(QStringLiteral("type = 'table' AND name = 'test_gadget_real'")), 1);
        // A first creation finds no earlier table, so there is nothing to put aside.
        QCOMPARE(trashCount(), 0);
        verifyCompanions();
    }

    void unknownOrEmptyEntityFails()
    {
        QVERIFY(!m_driver->restoreClassScheme(QStringLiteral("no_such_entity")));
        // The text is compared as a whole, so a change of the driver's wording has to be made here
        // too.
        QCOMPARE(m_driver->lastError().text(), QStringLiteral("entity no_such_entity no found"));
        // An empty name is refused like an unknown one.
        QVERIFY(!m_driver->restoreClassScheme(QString()));
    }

    // The before and after lists are extra fields of gadget, check is a query giving one value,
    // and rebuilt tells whether one trash copy is expected. Each entry of rows must insert exactly
    // one row, because modelChange() compares the number of statements with the number of rows in
    // the trash copy.
    void modelChange_data()
    {
        QTest::addColumn<QJsonArray>("before");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QJsonArray>("after");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("rebuilt");

        const QString varchar = QStringLiteral("varchar");
        // The row was stored before note existed, so it reads as null there while its name stays:
        // null/x.
        QTest::newRow("nullable column added")
            << QJsonArray{field(QStringLiteral("name"), varchar)}
            << QStringList{QStringLiteral(
                   "INSERT INTO test_gadget_real (id, name) VALUES ('a', 'x')")}
            << QJsonArray{field(QStringLiteral("name"), varchar),
                          field(QStringLiteral("note"), varchar)}
            << QStringLiteral("SELECT coalesce(note, 'null') || '/' || name FROM test_gadget_real")
            << QStringLiteral("null/x") << false;
        // The 5 was stored as an integer. Copied into a text column it becomes text, so typeof,
        // value and name join to "text5x".
        QTest::newRow("type change rebuilt, data carried")
            << QJsonArray{field(QStringLiteral("size"), QStringLiteral("integer")),
                          field(QStringLiteral("name"), varchar)}
            << QStringList{QStringLiteral(
                   "INSERT INTO test_gadget_real (id, size, name) VALUES ('a', 5, 'x')")}
            << QJsonArray{field(QStringLiteral("size"), varchar),
                          field(QStringLiteral("name"), varchar)}
            << QStringLiteral("SELECT typeof(size) || size || name FROM test_gadget_real")
            << QStringLiteral("text5x") << true;
        QTest::newRow("not null over nulls stays nullable")
            << QJsonArray{field(QStringLiteral("label"), varchar)}
            << QStringList{QStringLiteral(
                   "INSERT INTO test_gadget_real (id, label) VALUES ('a', NULL)")}
            << QJsonArray{field(QStringLiteral("label"), varchar, true)}
            << QStringLiteral("SELECT \"notnull\" FROM pragma_table_info('test_gadget_real') WHERE "
                              "name = 'label'")
            << QStringLiteral("0") << false;
        // Here the default makes the change possible: row a had a null and gets x, row b keeps its
        // y. The inner query fixes the order for group_concat.
        QTest::newRow("not null with default fills nulls")
            << QJsonArray{field(QStringLiteral("label"), varchar)}
            << QStringList{QStringLiteral(
                               "INSERT INTO test_gadget_real (id, label) VALUES ('a', NULL)"),
                           QStringLiteral(
                               "INSERT INTO test_gadget_real (id, label) VALUES ('b', 'y')")}
            << QJsonArray{field(QStringLiteral("label"), varchar, true, QStringLiteral("'x'"))}
            << QStringLiteral(
                   "SELECT group_concat(label, ',') FROM (SELECT label FROM test_gadget_real "
                   "WHERE id IN ('a', 'b') ORDER BY id)")
            << QStringLiteral("x,y") << true;
        // The model's true is stored as the default 1. It applies to later inserts, while the
        // existing row keeps its 0, hence "1/0".
        QTest::newRow("bool default changed rebuilt")
            << QJsonArray{field(QStringLiteral("flag"), QStringLiteral("boolean"), false,
                                QStringLiteral("false"))}
            << QStringList{QStringLiteral(
                   "INSERT INTO test_gadget_real (id, flag) VALUES ('a', 0)")}
            << QJsonArray{field(QStringLiteral("flag"), QStringLiteral("boolean"), false,
                                QStringLiteral("true"))}
            << QStringLiteral(
                   "SELECT dflt_value || '/' || (SELECT flag FROM test_gadget_real WHERE id = 'a') "
                   "FROM pragma_table_info('test_gadget_real') WHERE name = 'flag'")
            << QStringLiteral("1/0") << true;
        // The insert leaves code out and takes its default 'c'. A not-null column that the model
        // no longer has is dropped through a rebuild, so none is found and the name is still
        // there: "0x".
        QTest::newRow("dropped not null field rebuilt without it")
            << QJsonArray{field(QStringLiteral("code"), varchar, true, QStringLiteral("'c'")),
                          field(QStringLiteral("name"), varchar)}
            << QStringList{QStringLiteral(
                   "INSERT INTO test_gadget_real (id, name) VALUES ('a', 'x')")}
            << QJsonArray{field(QStringLiteral("name"), varchar)}
            << QStringLiteral("SELECT (SELECT count(*) FROM pragma_table_info('test_gadget_real') "
                              "WHERE name = 'code') "
                              "|| name FROM test_gadget_real")
            << QStringLiteral("0x") << true;
        // SQLite refuses to add a column whose default is CURRENT_TIMESTAMP to an existing table,
        // so the new table is created whole and the rows are copied. The old row gets a stamp on
        // the way, and the comparison gives 1.
        QTest::newRow("not null column with a computed default added through a rebuild")
            << QJsonArray{field(QStringLiteral("name"), varchar)}
            << QStringList{QStringLiteral(
                   "INSERT INTO test_gadget_real (id, name) VALUES ('a', 'x')")}
            << QJsonArray{field(QStringLiteral("name"), varchar),
                          field(QStringLiteral("stamp"),
                                QStringLiteral("timestamp without time zone"), true,
                                QStringLiteral("CURRENT_TIMESTAMP"))}
            << QStringLiteral("SELECT (stamp IS NOT NULL) || name FROM test_gadget_real")
            << QStringLiteral("1x") << true;
        // Adds its rows to the columns declared above, so it has to be called after them.
        addComputedFieldRows();
    }

    // Builds the old table, fills it, installs the changed model and restores again. The last step
    // restores once more without a change, since a difference that is found each time would make
    // another trash copy on every restore.
    void modelChange()
    {
        QFETCH(QJsonArray, before);
        QFETCH(QStringList, rows);
        QFETCH(QJsonArray, after);
        QFETCH(QString, check);
        QFETCH(QString, expected);
        QFETCH(bool, rebuilt);

        installGadget(before);
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("gadget")));
        // as_const keeps the loop from detaching the shared list.
        for (const QString &row : std::as_const(rows))
            exec(row);
        installGadget(after);
        QVERIFY2(m_driver->restoreClassScheme(QStringLiteral("gadget")),
                 qPrintable(m_driver->lastError().toString()));
        // Runs before verifyCompanions(), which adds a row that several of the check queries would
        // also read.
        QCOMPARE(scalar(check).toString(), expected);
        QCOMPARE(trashCount(), rebuilt ? 1 : 0);
        if (rebuilt) {
            // The old rows stay in the trash copy.
            const QString trash =
                scalar(QStringLiteral("SELECT name FROM sqlite_master WHERE name LIKE 'trash_%'"))
                    .toString();
            // The trash name begins with the full name of the table it came from; what follows is
            // left open, so the name is looked up first.
            QVERIFY(trash.startsWith(QLatin1String("trash_test_gadget_real")));
            QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(trash)).toInt(),
                     rows.size());
        }
        // A rebuilt table starts without its view, index and trigger, so they are checked after
        // in-place changes and rebuilds alike.
        verifyCompanions();
        // A second restore finds nothing to change.
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("gadget")));
        // Still the same count, one at most: the second restore made no further copy.
        QCOMPARE(trashCount(), rebuilt ? 1 : 0);
    }

    // Every view entity of the real model reads the rows the loader writes into its base
    // entity's table; a folder of older versions, with a stored table under the view's name,
    // is repaired without touching the base rows.
    void viewEntityReadsItsBaseTable_data()
    {
        // The rows come from the real model, so a view entity added to it is tested without a
        // change here.
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("staleTable");
        const QJsonArray entities = TestModel::realEntities();
        for (const QJsonValue &value : entities) {
            // Entities without view_of have tables of their own and are skipped.
            if (value.toObject().value(QLatin1String("view_of")).toString().isEmpty())
                continue;
            // Kept in a local variable because addRow() formats the row name from its character
            // pointer.
            const QByteArray name =
                value.toObject().value(QLatin1String("entity")).toString().toUtf8();
            QTest::addRow("%s, new folder", name.constData()) << QString::fromUtf8(name) << false;
            QTest::addRow("%s, stale stored table", name.constData())
                << QString::fromUtf8(name) << true;
        }
    }

    void viewEntityReadsItsBaseTable()
    {
        QFETCH(QString, view);
        QFETCH(bool, staleTable);
        // Takes the place of the gadget model that init() installed.
        installModel(TestModel::realEntities());
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(view);
        QVERIFY(entity && entity->isView());
        const kr::KoDbStruct *base = kr::DbStructCollection::init(entity->viewBaseEntity());
        QVERIFY(base && !base->isView());
        // Names asked for with false, false are put in double quotes below, while baseTable, asked
        // for with true, true, goes into the statements as it is.
        const QString viewName =
            m_driver->convTableName(entity->tableName(), entity->schemaName(), false, false);
        const QString staleName =
            m_driver->convTableRealName(entity->tableName(), entity->schemaName(), false, false);
        const QString baseTable =
            m_driver->convTableRealName(base->tableName(), base->schemaName(), true, true);
        // The base table has to exist before its row is inserted, and the view is not restored
        // until later.
        QVERIFY(m_driver->restoreClassScheme(base->entityName()));
        exec(QStringLiteral("INSERT INTO %1 (id) VALUES ('b1')").arg(baseTable));
        if (staleTable) {
            // What older versions made: a table of the view's own and the view over it.
            exec(QStringLiteral("DROP VIEW IF EXISTS \"%1\"").arg(viewName));
            exec(QStringLiteral("CREATE TABLE \"%1\" (id TEXT PRIMARY KEY, surname TEXT)")
                     .arg(staleName));
            // Gives the stale table an index as well, so the check on tbl_name below also covers
            // what hangs on that table.
            exec(QStringLiteral("CREATE INDEX stale_ind ON \"%1\" (surname)").arg(staleName));
            exec(QStringLiteral("INSERT INTO \"%1\" VALUES ('s1', 'x')").arg(staleName));
            exec(QStringLiteral("CREATE VIEW \"%1\" AS SELECT * FROM \"%2\"")
                     .arg(viewName, staleName));
        }
        // In the stale case this has to replace the old view and drop the table under it; in a new
        // folder it writes the view for the first time.
        QVERIFY2(m_driver->restoreClassScheme(view), qPrintable(m_driver->lastError().text()));

        // Looks for the name and for anything attached to it, so neither the table nor its index
        // may remain.
        QCOMPARE(masterCount(QStringLiteral("name = '%1' OR tbl_name = '%1'").arg(staleName)), 0);
        QCOMPARE(masterCount(QStringLiteral("type = 'view' AND name = '%1'").arg(viewName)), 1);
        // Shows b1 from the base table and not s1, the row of the stale table.
        QCOMPARE(
            scalar(QStringLiteral("SELECT group_concat(id) FROM \"%1\"").arg(viewName)).toString(),
            QStringLiteral("b1"));
        // A row written to the base later is seen through the view at once: the view reads the
        // table and holds no copy.
        exec(QStringLiteral("INSERT INTO %1 (id) VALUES ('b2')").arg(baseTable));
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(viewName)).toInt(), 2);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM %1").arg(baseTable)).toInt(), 2);
        // The view offers the fields of its own entity, as many columns as the model lists for it,
        // whatever else the base table stores.
        const QStringList fields = entity->sortedFieldNames(true);
        QCOMPARE(
            scalar(QStringLiteral("SELECT count(*) FROM pragma_table_info('%1')").arg(viewName))
                .toInt(),
            fields.size());
        // Restoring again, and restoring the base, keep the view over the base.
        QVERIFY(m_driver->restoreClassScheme(view));
        QVERIFY(m_driver->restoreClassScheme(base->entityName()));
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(viewName)).toInt(), 2);
        QCOMPARE(masterCount(QStringLiteral("name = '%1'").arg(staleName)), 0);
    }

    // A rebuild renames the base table to its trash copy; the view entity stays on the new table.
    void viewEntityFollowsItsBaseThroughARebuild()
    {
        // Changes the type in the base and in the view entity together, so that the two stay in
        // agreement.
        const auto model = [](const QString &sizeType) {
            return QJsonArray{personEntity(),
                              gadgetEntity({field(QStringLiteral("size"), sizeType)}),
                              gadgetViewEntity({field(QStringLiteral("id"), QStringLiteral("uuid")),
                                                field(QStringLiteral("size"), sizeType)})};
        };
        installModel(model(QStringLiteral("integer")));
        // Only the view entity is restored, yet the insert on the next line needs the base table,
        // so the restore has to create that too.
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("gadget_view")));
        exec(QStringLiteral("INSERT INTO test_gadget_real (id, size) VALUES ('a', 5)"));
        installModel(model(QStringLiteral("varchar")));
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("gadget")));
        // The change from integer to varchar went through a rebuild, so the table the view was
        // first written over is now the trash copy.
        QCOMPARE(trashCount(), 1);
        // Goes into the new table. A view that had followed the renamed table would show the 5 and
        // miss this row.
        exec(QStringLiteral("INSERT INTO test_gadget_real (id, size) VALUES ('b', 'x')"));
        // Expects both the carried row and the new one, in the order of their ids: 5,x.
        QCOMPARE(scalar(QStringLiteral("SELECT group_concat(size) FROM (SELECT size FROM "
                                       "test_gadget_view ORDER BY id)"))
                     .toString(),
                 QStringLiteral("5,x"));
        QCOMPARE(masterCount(QStringLiteral("name = 'test_gadget_view_real'")), 0);
    }

    // A restore of the model the file already follows changes nothing in the file's schema, so
    // other connections keep theirs; a view whose model gained a field is written anew.
    void viewsWrittenOnlyWhenTheyChange_data()
    {
        // The entity is the one restored, and view is the one inspected afterwards, which may
        // belong to another entity. The file is the schema name that SQLite knows it by, main or
        // fias.
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QJsonArray>("before");
        QTest::addColumn<QJsonArray>("after");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("changed");

        const QJsonArray note{field(QStringLiteral("note"), QStringLiteral("varchar"))};
        const QJsonObject id = field(QStringLiteral("id"), QStringLiteral("uuid"));
        const QJsonArray plain{personEntity(), gadgetEntity({})};
        const QJsonArray noted{personEntity(), gadgetEntity(note)};
        // The view entity lists id alone although its base has note, so the base can have a field
        // that the view does not show.
        const QJsonArray view{personEntity(), gadgetEntity(note), gadgetViewEntity({id})};
        // Differs from the model above only in the view's own field list; the base table stays the
        // same.
        const QJsonArray notedView{personEntity(), gadgetEntity(note),
                                   gadgetViewEntity({id, note.first()})};
        const QJsonArray territory{personEntity(), territoryEntity({})};
        const QJsonArray notedTerritory{personEntity(), territoryEntity(note)};
        const QString main = QStringLiteral("main");
        const QString gadget = QStringLiteral("gadget");
        const QString gadgetView = QStringLiteral("gadget_view");
        const QString fias = QStringLiteral("fias");
        QTest::newRow("entity, same model")
            << gadget << plain << plain << main << QStringLiteral("test_gadget") << false;
        QTest::newRow("entity, field added")
            << gadget << plain << noted << main << QStringLiteral("test_gadget") << true;
        QTest::newRow("view entity, same model")
            << gadgetView << view << view << main << QStringLiteral("test_gadget_view") << false;
        // Restores gadget but inspects gadget_view, so the base's restore must leave a dependent
        // view alone when nothing changed.
        QTest::newRow("view entity through its base, same model")
            << gadget << view << view << main << QStringLiteral("test_gadget_view") << false;
        // The counterpart: the restore of the base has to rewrite the dependent view, although the
        // base table itself needs no change.
        QTest::newRow("view entity through its base, field added")
            << gadget << view << notedView << main << QStringLiteral("test_gadget_view") << true;
        // In the attached file the view is named territory without a prefix, as the file name
        // already stands for the schema.
        QTest::newRow("attached file, same model")
            << QStringLiteral("territory") << territory << territory << fias
            << QStringLiteral("territory") << false;
        QTest::newRow("attached file, field added")
            << QStringLiteral("territory") << territory << notedTerritory << fias
            << QStringLiteral("territory") << true;
    }

    void viewsWrittenOnlyWhenTheyChange()
    {
        QFETCH(QString, entity);
        QFETCH(QJsonArray, before);
        QFETCH(QJsonArray, after);
        QFETCH(QString, file);
        QFETCH(QString, view);
        QFETCH(bool, changed);

        // SQLite raises this number with each change of a file's schema, and other connections
        // reload theirs when they see it differ.
        const QString schemaVersion = QStringLiteral("PRAGMA %1.schema_version").arg(file);
        // The rowid is read along with the text, so a view dropped and written again can show up
        // even when its definition is the same.
        const QString viewRow =
            QStringLiteral("SELECT rowid || ':' || sql FROM %1.sqlite_master WHERE type = 'view' "
                           "AND name = '%2'")
                .arg(file, view);
        const QString noteColumns =
            QStringLiteral("SELECT count(*) FROM pragma_table_info('%1', '%2') WHERE name = 'note'")
                .arg(view, file);
        installModel(before);
        QVERIFY(m_driver->restoreClassScheme(entity));
        // Read after the first restore, so only what the second one does can move it.
        const int version = scalar(schemaVersion).toInt();
        const QString row = scalar(viewRow).toString();
        // A missing view would give an empty text both times and the two would compare as equal,
        // so its presence is checked first.
        QVERIFY2(!row.isEmpty(), qPrintable(view));
        installModel(after);
        QVERIFY2(m_driver->restoreClassScheme(entity),
                 qPrintable(m_driver->lastError().toString()));
        // The unchanged cases expect 0 even where gadget has note, because the view inspected
        // there lists id alone.
        QCOMPARE(scalar(noteColumns).toInt(), changed ? 1 : 0);
        if (changed) {
            QVERIFY(scalar(viewRow).toString() != row);
        } else {
            // Both must hold: the view is the same row with the same text, and nothing else in
            // that file's schema was touched.
            QCOMPARE(scalar(viewRow).toString(), row);
            QCOMPARE(scalar(schemaVersion).toInt(), version);
        }
    }

    // A row whose obj_name is that of another entity does not belong in the table. The restore
    // takes it out but keeps it in a trash table, and the entity's own row stays.
    void foreignRowsMoveToTrash()
    {
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("gadget")));
        exec(QStringLiteral(
            "INSERT INTO test_gadget_real (id, obj_name) VALUES ('a', 'gadget'), ('b', 'other')"));
        // The model is the same as before, so it is the rows and not the columns that cause the
        // move.
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("gadget")));
        QCOMPARE(scalar(QStringLiteral("SELECT group_concat(id) FROM test_gadget_real")).toString(),
                 QStringLiteral("a"));
        QCOMPARE(trashCount(), 1);
    }

    // When a field appears in an entity while a linked group entity already stores one of that
    // name, the restore fills it from there. The old column is then renamed, which marks the move
    // as done.
    void movedFieldIsRestoredAndOldColumnRenamed()
    {
        const auto owner = [](bool withPhone) {
            QJsonArray fields = TestModel::systemFields(QStringLiteral("owner"));
            if (withPhone)
                fields.append(field(QStringLiteral("phone"), QStringLiteral("varchar")));
            return TestModel::entity(QStringLiteral("owner"), QStringLiteral("test"),
                                     QStringLiteral("owner"), fields);
        };
        QJsonArray phoneFields = TestModel::systemFields(QStringLiteral("owner_phones"));
        // The link from a phone row to its owner; the values are matched through it.
        phoneFields.append(field(QStringLiteral("owner_id"), QStringLiteral("uuid"), false,
                                 QString(), false, QStringLiteral("owner")));
        phoneFields.append(field(QStringLiteral("is_last_row"), QStringLiteral("integer")));
        phoneFields.append(field(QStringLiteral("phone"), QStringLiteral("varchar")));
        QJsonObject phones =
            TestModel::entity(QStringLiteral("owner_phones"), QStringLiteral("test"),
                              QStringLiteral("owner_phones"), phoneFields);
        phones.insert(QStringLiteral("multi_group"), true);
        // Names the field that leads from a group row to its parent, here the link declared above.
        phones.insert(QStringLiteral("parent_group_field"), QStringLiteral("owner_id"));

        installModel({owner(false), phones});
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("owner")));
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("owner_phones")));
        exec(QStringLiteral("INSERT INTO test_owner_real (id) VALUES ('o1'), ('o2')"));
        // Owner o1 has two phones and the second is marked as the last row; o2 has none. This
        // covers both the choice among several and the case with nothing to copy.
        exec(QStringLiteral(
            "INSERT INTO test_owner_phones_real (id, owner_id, is_last_row, phone) VALUES "
            "('p1', 'o1', 0, '111'), ('p2', 'o1', 1, '222')"));

        // The phones entity keeps its phone field in this model; what changes is that owner now
        // has one too.
        installModel({owner(true), phones});
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("owner")));
        // o1 gets 222 from the row marked as last and not 111. o2 has no phone row, so its null is
        // shown as none.
        QCOMPARE(scalar(QStringLiteral("SELECT group_concat(coalesce(phone, 'none')) FROM "
                                       "(SELECT phone FROM test_owner_real ORDER BY id)"))
                     .toString(),
                 QStringLiteral("222,none"));
        // The renamed column carries the day of the move as its ending, for example
        // phone_2026_03_04.
        const QString renamed =
            QStringLiteral("phone_") + QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd"));
        QCOMPARE(scalar(QStringLiteral(
                            "SELECT count(*) FROM pragma_table_info('test_owner_phones_real') "
                            "WHERE name = '%1'")
                            .arg(renamed))
                     .toInt(),
                 1);
        // Once renamed, a later restore copies nothing again.
        exec(QStringLiteral("UPDATE test_owner_real SET phone = 'kept'"));
        // A second copy would put 222 back over the value just written.
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("owner")));
        QCOMPARE(
            scalar(QStringLiteral("SELECT phone FROM test_owner_real WHERE id = 'o1'")).toString(),
            QStringLiteral("kept"));
    }

    // An array field may have been kept in a side table of its own, named after the table and the
    // field. Once the model has it as an array, its values are gathered into the braces form in
    // the main row.
    void arraySideTableIsFolded()
    {
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("gadget")));
        exec(QStringLiteral("INSERT INTO test_gadget_real (id) VALUES ('A'), ('B')"));
        exec(QStringLiteral("CREATE TABLE test_gadget_tags_real (id TEXT, value TEXT)"));
        exec(QStringLiteral("CREATE VIEW test_gadget_tags AS SELECT * FROM test_gadget_tags_real"));
        // A has a repeated x, B a single value, and the last row has no id and so belongs to
        // neither of them.
        exec(QStringLiteral(
            "INSERT INTO test_gadget_tags_real VALUES ('A', 'x'), ('A', 'y'), ('A', 'x'), "
            "('B', 'z'), (NULL, 'w')"));
        // The fifth argument marks tags as an array; until now the model had no such field, and
        // the side table was left alone.
        installGadget(
            {field(QStringLiteral("tags"), QStringLiteral("varchar"), false, QString(), true)});
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("gadget")));
        const QString a =
            scalar(QStringLiteral("SELECT tags FROM test_gadget_real WHERE id = 'A'")).toString();
        // The repeated x is folded into one. The order of the items is not fixed, so both are
        // accepted.
        QVERIFY2(a == QLatin1String("{x,y}") || a == QLatin1String("{y,x}"), qPrintable(a));
        QCOMPARE(
            scalar(QStringLiteral("SELECT tags FROM test_gadget_real WHERE id = 'B'")).toString(),
            QStringLiteral("{z}"));
        // Neither the side table nor its view keeps its name, so a later restore finds nothing to
        // fold again.
        QCOMPARE(
            masterCount(QStringLiteral("name IN ('test_gadget_tags_real', 'test_gadget_tags')")),
            0);
        // The old values are still there in a trash copy.
        QCOMPARE(masterCount(QStringLiteral("name LIKE 'trash_test_gadget_tags_real%'")), 1);
    }

    // The same type change as for gadget, but in the attached file. The new table, its trash copy,
    // index and trigger must all stay in that file.
    void separatelyStoredEntityIsRebuiltInItsFile()
    {
        const auto territory = [](const QString &sizeType) {
            return territoryEntity({field(QStringLiteral("size"), sizeType)});
        };
        installModel({personEntity(), territory(QStringLiteral("integer"))});
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("territory")));
        exec(QStringLiteral("INSERT INTO fias.territory_real (id, size) VALUES ('r', 7)"));
        installModel({personEntity(), territory(QStringLiteral("varchar"))});
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("territory")));
        // Read through the view, so the result shows both the converted value and that the view
        // stands on the new table: text and 7.
        QCOMPARE(
            scalar(QStringLiteral("SELECT typeof(size) || size FROM fias.territory")).toString(),
            QStringLiteral("text7"));
        // The trash name keeps the file's name with the dot inside it, so such a table has to be
        // quoted as one name.
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM fias.sqlite_master WHERE name LIKE "
                                       "'trash_fias.territory_real%'"))
                     .toInt(),
                 1);
        // Two means that the trigger and the person index both stand on the new table and not on
        // the renamed one.
        QCOMPARE(
            scalar(
                QStringLiteral(
                    "SELECT count(*) FROM fias.sqlite_master WHERE tbl_name = 'territory_real' AND "
                    "name IN ('territory_insert', 'territory_person_id_ind')"))
                .toInt(),
            2);
        // masterCount() reads the main file, where nothing of the entity may appear, the trash
        // copy included.
        QCOMPARE(masterCount(QStringLiteral("name LIKE '%territory%'")), 0);
    }

    void columnIndexAndCopyStructure()
    {
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("gadget")));
        // An index over two columns, with the column asked about below in second place.
        exec(
            QStringLiteral("CREATE INDEX gadget_pair ON test_gadget_real (obj_name, operator_id)"));
        const QSqlDatabase db = m_driver->connection();
        // The table name is passed with its quotes already on.
        const QString table = QStringLiteral("\"test_gadget_real\"");
        // operator_id counts as indexed although it is not the leading column of the index.
        QVERIFY(
            kr::SqliteTransportDriver::isColumnIndexed(db, table, QStringLiteral("operator_id")));
        // The key counts as well, though the test makes no index for it.
        QVERIFY(kr::SqliteTransportDriver::isColumnIndexed(db, table, QStringLiteral("id")));
        QVERIFY(!kr::SqliteTransportDriver::isColumnIndexed(db, table,
                                                            QStringLiteral("date_time_mod")));

        // The first argument is an entity and the second a plain table name, which is used without
        // a schema prefix or the _real ending.
        QVERIFY(m_driver->createTableCopyStruct(QStringLiteral("gadget"),
                                                QStringLiteral("gadget_copy")));
        QCOMPARE(
            scalar(QStringLiteral("SELECT count(*) FROM pragma_table_info('gadget_copy')")).toInt(),
            scalar(QStringLiteral("SELECT count(*) FROM pragma_table_info('test_gadget_real')"))
                .toInt());
        // The copy has the same number of columns but no not-null rule on any of them, so
        // incomplete rows fit in it.
        QCOMPARE(
            scalar(QStringLiteral("SELECT sum(\"notnull\") FROM pragma_table_info('gadget_copy')"))
                .toInt(),
            0);
        // The copy exists by now, and a second call fails where it could have replaced it.
        QVERIFY(!m_driver->createTableCopyStruct(QStringLiteral("gadget"),
                                                 QStringLiteral("gadget_copy")));
    }

    // Checks what the transaction calls return when there is nothing to end, that starting twice
    // is allowed, and that truncation goes by entity name.
    void truncateAndTransactions()
    {
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("gadget")));
        exec(QStringLiteral("INSERT INTO test_gadget_real (id) VALUES ('a')"));
        // No transaction is open, so there is nothing to commit and the call reports failure.
        QVERIFY(!m_driver->commit());
        QVERIFY(m_driver->startTransaction());
        // Starting again succeeds but does not nest: the single rollback below ends it all, and
        // the one after it finds nothing open.
        QVERIFY(m_driver->startTransaction());
        exec(QStringLiteral("INSERT INTO test_gadget_real (id) VALUES ('b')"));
        QVERIFY(m_driver->rollback());
        QVERIFY(!m_driver->rollback());
        // Row b was undone, while row a had been stored before the transaction began.
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM test_gadget_real")).toInt(), 1);
        QVERIFY(m_driver->truncateTable(QStringLiteral("gadget")));
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM test_gadget_real")).toInt(), 0);
        QVERIFY(!m_driver->truncateTable(QStringLiteral("no_such_entity")));
    }

private:
    // Declared first and so destroyed last; the data folder and driver have been reset by
    // cleanup() before that.
    QTemporaryDir m_modelDir;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<kr::SqliteTransportDriver> m_driver;
};

TARN_TEST_GUILESS_MAIN(TestSqliteSchema)

#include "tst_sqliteschema.moc"

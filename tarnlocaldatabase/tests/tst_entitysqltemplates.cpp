// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The per-entity descriptions of the exchange plan: loading, saving and prune rules, built
// from a small model.
#include "planmodelfixture.h"

#include <tarnlocaldatabase/loadingentityinfo.h>
#include <tarnlocaldatabase/removelocaldatainfo.h>
#include <tarnlocaldatabase/savingentityinfo.h>

#include <krcore/dbstructcollection.h>

#include <support/testclasses.h>

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using PlanModelFixture::entity;
using PlanModelFixture::FieldSpec;

// Checks the SQL texts and field lists that LoadingEntityInfo, SavingEntityInfo and
// RemoveLocalDataInfo derive from an entity name; no database is involved. initTestCase installs a
// small model that the info objects look their entity up in, so it has to run before they are
// built, and cleanupTestCase puts the shipped model back. The slots compare whole strings, which
// makes spaces and line breaks part of the expectation. Markers such as :date_time_mod: stay
// unfilled in these texts. The condition below follows the table name in every loading query, and
// filters are appended behind it.
static const QString changedSince = QStringLiteral(" \nWHERE date_time_mod > :date_time_mod:");

// Puts the arguments in an order that suits the tests: the constructor wants the excluded columns
// before the filters, while here the rarely used ones come last and can be left out.
static LoadingEntityInfo
loading(const QString &name, const QList<LoadingEntityInfo::Filter> &filters = {},
        const QString &additionWhere = QString(), const QString &reloadAdditionWhere = QString(),
        const QStringList &excluded = {}, const QStringList &removeInfoFields = {})
{
    return LoadingEntityInfo(name, excluded, filters, additionWhere, reloadAdditionWhere,
                             removeInfoFields);
}

class TestEntitySqlTemplates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void plainEntitySelectsChangedRows();
    void filtersAndConditions_data();
    void filtersAndConditions();
    void excludedColumnKeepsItsType();
    void photoImagesAreSelectedAsFlags();
    void fieldTypes_data();
    void fieldTypes();
    void deletionLogSelect();
    void localTableNames_data();
    void localTableNames();
    void unknownEntityStaysEmpty();
    void savingDescription();
    void pruneRule_data();
    void pruneRule();

private:
    QTemporaryDir m_folder;
};

void TestEntitySqlTemplates::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // A field reads as name, type, linked entity, linked field, not-null flag, array flag. "thing"
    // gathers the link cases: to a key, to a named field, to a field that is itself a link, to the
    // absent entity "ghost", and an array of links. The trailing 0 of "dotted" selects the other
    // form of local table name.
    const QJsonArray model{
        entity("target", "s", "target", {{"code", "integer"}, {"parent_id", "text", "target"}}),
        entity("thing", "s", "thing",
               {{"name", "text", {}, {}, true},
                {"image", "text"},
                {"blob", "bytea"},
                {"tgt_id", "uuid", "target"},
                {"code_ref", "text", "target", "code"},
                {"parent_ref", "text", "target", "parent_id"},
                {"ghost_id", "uuid", "ghost"},
                {"ids", "uuid", "target", {}, false, true},
                {"tags", "text", {}, {}, false, true},
                {"building_id", "uuid"},
                {"device_id", "uuid"},
                {"is_last_row", "boolean"}}),
        entity("photo", "skud", "photo",
               {{"image", "bytea"}, {"source_image", "bytea"}, {"client_id", "uuid"}}),
        entity("dotted", "s", "dotted", {}, 0)};
    QVERIFY2(PlanModelFixture::install(m_folder.path(), model),
             qPrintable(kr::DbStructCollection::lastError()));
}

void TestEntitySqlTemplates::cleanupTestCase()
{
    // The installed model lives outside this object, so it is put back explicitly once the slots
    // are done.
    PlanModelFixture::restoreShippedModel();
}

void TestEntitySqlTemplates::plainEntitySelectsChangedRows()
{
    const LoadingEntityInfo info = loading(QStringLiteral("target"));
    // The model names only code and parent_id; the key and the two date columns are there as well.
    // The key stands first and the others follow alphabetically.
    QCOMPARE(info.fieldNameList(),
             (QStringList{"id", "code", "date_time_mod", "date_vnes_inf", "parent_id"}));
    QCOMPARE(info.pgQueryShablon(),
             "SELECT id, code, date_time_mod, date_vnes_inf, parent_id FROM s.target" +
                 changedSince);
    // Without a reload condition the two queries are the same text.
    QCOMPARE(info.pgQueryReloadShablon(), info.pgQueryShablon());
    QCOMPARE(info.pkeyFieldName(), QStringLiteral("id"));
    // %3 remains in the text as the place for the list of keys to delete.
    QCOMPARE(info.localRemoveShablon(),
             QStringLiteral("DELETE FROM s_target_real WHERE id IN  %3"));
}

// The last two columns hold only what is expected behind the common change condition, so an empty
// string means that nothing is appended.
void TestEntitySqlTemplates::filtersAndConditions_data()
{
    QTest::addColumn<QList<LoadingEntityInfo::Filter>>("filters");
    QTest::addColumn<QString>("additionWhere");
    QTest::addColumn<QString>("reloadAdditionWhere");
    QTest::addColumn<QString>("conditions");
    QTest::addColumn<QString>("reloadConditions");

    using Filters = QList<LoadingEntityInfo::Filter>;
    // A value between colons is a marker for a list, hence = ANY(...) with a cast. The three
    // colons in a row are the end of the marker followed by the PostgreSQL cast ::uuid[].
    QTest::newRow("device list placeholder")
        << Filters{{"device_id", ":check_point_device_id:"}} << QString() << QString()
        << " AND \ndevice_id = ANY(:check_point_device_id:::uuid[])"
        << " AND \ndevice_id = ANY(:check_point_device_id:::uuid[])";
    // A value without colons is put behind the equals sign as it is, so a text value would have to
    // bring its own quotes.
    QTest::newRow("plain value inserted unchanged")
        << Filters{{"is_last_row", "true"}} << QString() << QString() << " AND \nis_last_row = true"
        << " AND \nis_last_row = true";
    // Filters are joined on one line, and each free condition gets brackets, so an OR inside it
    // cannot loosen the other parts. The reload query carries both conditions: name <> '' from the
    // normal one and code > 2 on top.
    QTest::newRow("several filters and both conditions")
        << Filters{{"building_id", ":current_building_id:"}, {"is_last_row", "true"}}
        << "name <> ''"
        << "code > 2"
        << " AND \nbuilding_id = ANY(:current_building_id:::uuid[]) AND is_last_row = true"
           " AND \n(name <> '')"
        << " AND \nbuilding_id = ANY(:current_building_id:::uuid[]) AND is_last_row = true"
           " AND \n(name <> '') AND \n(code > 2)";
    // The reload condition must not leak into the normal query, so that one stays without an
    // addition.
    QTest::newRow("reload condition only")
        << Filters{} << QString() << "code > 2" << QString() << " AND \n(code > 2)";
}

void TestEntitySqlTemplates::filtersAndConditions()
{
    QFETCH(QList<LoadingEntityInfo::Filter>, filters);
    QFETCH(QString, additionWhere);
    QFETCH(QString, reloadAdditionWhere);
    QFETCH(QString, conditions);
    QFETCH(QString, reloadConditions);
    const LoadingEntityInfo info =
        loading(QStringLiteral("target"), filters, additionWhere, reloadAdditionWhere);
    const QString head =
        QStringLiteral("SELECT id, code, date_time_mod, date_vnes_inf, parent_id FROM s.target") +
        changedSince;
    QCOMPARE(info.pgQueryShablon(), head + conditions);
    QCOMPARE(info.pgQueryReloadShablon(), head + reloadConditions);
    // The filters are handed back as given, with their markers and not as the generated SQL.
    QCOMPARE(info.filterList(), filters);
}

void TestEntitySqlTemplates::excludedColumnKeepsItsType()
{
    const LoadingEntityInfo info =
        loading(QStringLiteral("thing"), {}, {}, {}, {"blob", "name", "no_such"});
    // An excluded column leaves the select list but stays in the full field list, so its type can
    // still be asked for.
    QVERIFY(info.fieldNameList().contains(QStringLiteral("blob")));
    QVERIFY(!info.selectFieldNameList().contains(QStringLiteral("blob")));
    QVERIFY(!info.selectFieldNameList().contains(QStringLiteral("name")));
    // Three names are excluded but only two exist in the entity, so the lists differ by 2;
    // "no_such" is ignored.
    QCOMPARE(info.selectFieldNameList().size(), info.fieldNameList().size() - 2);
    QVERIFY(!info.pgQueryShablon().contains(QLatin1String("blob")));
    QCOMPARE(int(info.fieldType(QStringLiteral("blob"))), int(kr::FieldTypeByteArray));
    // Any entity but "photo" selects its "image" column as it is.
    QVERIFY(info.pgQueryShablon().contains(QLatin1String(", image, ")));
    QVERIFY(!info.pgQueryShablon().contains(QLatin1String("CASE")));
}

void TestEntitySqlTemplates::photoImagesAreSelectedAsFlags()
{
    // For this entity the two picture columns are replaced by a true or false telling whether a
    // picture is present, so the query does not fetch the bytes. The alias keeps the column name
    // unchanged.
    const LoadingEntityInfo info = loading(QStringLiteral("photo"));
    QCOMPARE(info.selectFieldNameList(), (QStringList{"id", "client_id", "date_time_mod",
                                                      "date_vnes_inf", "image", "source_image"}));
    QCOMPARE(info.pgQueryShablon(),
             "SELECT id, client_id, date_time_mod, date_vnes_inf, "
             "CASE WHEN image IS NULL THEN false ELSE true END as image, "
             "CASE WHEN source_image IS NULL THEN false ELSE true END as source_image "
             "FROM skud.photo" +
                 changedSince);
    // The type still describes the model's column and not the flag, so the type alone does not
    // tell that the selected value is a boolean.
    QCOMPARE(int(info.fieldType(QStringLiteral("image"))), int(kr::FieldTypeByteArray));
}

void TestEntitySqlTemplates::fieldTypes_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("isArray");
    QTest::newRow("bytea") << "blob" << int(kr::FieldTypeByteArray) << false;
    QTest::newRow("boolean") << "is_last_row" << int(kr::FieldTypeBoolean) << false;
    // The array mark is reported for links only: "tags" is an array in the model and still gives
    // false, while "ids" further down gives true.
    QTest::newRow("plain array is no link array") << "tags" << int(kr::FieldTypeString) << false;
    QTest::newRow("link to the key (own type)") << "tgt_id" << int(kr::FieldTypeUuid) << false;
    // The type comes from the field linked to: code_ref is declared as text, but target.code is an
    // integer, so integer is expected.
    QTest::newRow("link to a named field") << "code_ref" << int(kr::FieldTypeInteger) << false;
    // The field linked to, target.parent_id, is itself a link; here the declared text type of
    // parent_ref counts.
    QTest::newRow("link to a link (own type)") << "parent_ref" << int(kr::FieldTypeString) << false;
    // With no entity to look into, the declared type is used.
    QTest::newRow("link to an unknown entity") << "ghost_id" << int(kr::FieldTypeUuid) << false;
    QTest::newRow("array of links") << "ids" << int(kr::FieldTypeUuid) << true;
    // An unknown name is answered with the "none" type and no array mark instead of an error.
    QTest::newRow("no such field") << "nothing" << int(kr::FieldTypeNone) << false;
}

void TestEntitySqlTemplates::fieldTypes()
{
    QFETCH(QString, field);
    QFETCH(int, type);
    QFETCH(bool, isArray);
    const LoadingEntityInfo info = loading(QStringLiteral("thing"));
    QCOMPARE(int(info.fieldType(field)), type);
    QCOMPARE(info.fieldIsArray(field), isArray);
}

void TestEntitySqlTemplates::deletionLogSelect()
{
    // The requested fields are read from the logged copy of the row, since the row itself is gone,
    // and they keep the order of the request. The time marker is read as UTC. The bound is
    // inclusive, unlike the > of the loading query, so a deletion at exactly the marked moment is
    // still found.
    QCOMPARE(loading(QStringLiteral("thing"), {}, {}, {}, {}, {"name", "code_ref"})
                 .pgRemoveQueryShablon(),
             QStringLiteral("SELECT DISTINCT l.old_id::uuid as old_id, "
                            "l.hstore_value->'name' as name, "
                            "l.hstore_value->'code_ref' as code_ref FROM logs.thing l\n"
                            "    LEFT JOIN s.thing c ON c.id = l.old_id::uuid\n"
                            "    WHERE l.date_time_mod >= (:date_time_mod:::timestamp AT TIME ZONE "
                            "'UTC') AND l.flag_mod = 1 AND c.id IS NULL AND l.object_schema = 's' "
                            "AND l.object_name = 'thing'\n"));
}

// The local name is made of schema, table and the suffix _real. By default an underscore joins
// schema and table; "dotted" keeps the dot.
void TestEntitySqlTemplates::localTableNames_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("localTable");
    QTest::newRow("joined") << "thing"
                            << "s_thing_real";
    QTest::newRow("dotted") << "dotted"
                            << "s.dotted_real";
}

void TestEntitySqlTemplates::localTableNames()
{
    QFETCH(QString, entity);
    QFETCH(QString, localTable);
    // Loading, saving and pruning have to agree on the name, because they work on the same local
    // table.
    QCOMPARE(loading(entity).localTableName(), localTable);
    QCOMPARE(SavingEntityInfo(entity).localTableName(), localTable);
    QCOMPARE(RemoveLocalDataInfo(entity, QStringLiteral("true")).removeQuery(),
             "DELETE FROM " + localTable + " WHERE true");
}

void TestEntitySqlTemplates::unknownEntityStaysEmpty()
{
    // A filter and a condition are passed on purpose: they are remembered, but without a known
    // entity they must not produce any SQL.
    const LoadingEntityInfo info = loading(QStringLiteral("ghost"), {{"a", "b"}}, "x");
    QCOMPARE(info.entityName(), QStringLiteral("ghost"));
    QCOMPARE(info.additionWhere(), QStringLiteral("x"));
    QVERIFY(info.pgQueryShablon().isEmpty());
    QVERIFY(info.pgRemoveQueryShablon().isEmpty());
    QVERIFY(info.localRemoveShablon().isEmpty());
    QVERIFY(info.fieldNameList().isEmpty());
    QVERIFY(info.localTableName().isEmpty());

    const LoadingEntityInfo empty;
    QVERIFY(empty.entityName().isEmpty());
    // A default-constructed object answers a type lookup with 0 even for "id", a name that the
    // entities of the model have.
    QCOMPARE(int(empty.fieldType(QStringLiteral("id"))), 0);
}

void TestEntitySqlTemplates::savingDescription()
{
    const SavingEntityInfo info(QStringLiteral("thing"));
    QCOMPARE(info.entityName(), QStringLiteral("thing"));
    QCOMPARE(info.pgTableName(), QStringLiteral("s.thing"));
    QCOMPARE(info.pkeyFieldName(), QStringLiteral("id"));
    // Saving covers the full field list, the same one that loading reports when nothing is
    // excluded.
    QCOMPARE(info.fieldNameList(), loading(QStringLiteral("thing")).fieldNameList());
    const QHash<QString, kr::ObjectField> notNull = info.notNullFieldMap();
    // "name" is marked not-null in the model; the key counts as not-null without a mark, which
    // makes two.
    QCOMPARE(notNull.size(), 2);
    QCOMPARE(notNull.value(QStringLiteral("name")).dataType(), QStringLiteral("text"));
    QVERIFY(notNull.contains(QStringLiteral("id")));

    // An empty name and an unknown one behave alike: the name is kept and everything derived from
    // it is empty.
    for (const QString &name : {QString(), QStringLiteral("ghost")}) {
        const SavingEntityInfo unknown(name);
        QCOMPARE(unknown.entityName(), name);
        QVERIFY(unknown.pgTableName().isEmpty());
        QVERIFY(unknown.fieldNameList().isEmpty());
        QVERIFY(unknown.notNullFieldMap().isEmpty());
    }
}

void TestEntitySqlTemplates::pruneRule_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("removeQuery");
    QTest::addColumn<QString>("removeSelectQuery");
    // The quotes and the double space show that the condition is copied letter by letter.
    QTest::newRow("known entity")
        << "thing"
        << "name = 'x'  AND code_ref IS NULL"
        << "DELETE FROM s_thing_real WHERE name = 'x'  AND code_ref IS NULL"
        << "SELECT id FROM s_thing_real WHERE name = 'x'  AND code_ref IS NULL";
    // An empty condition gives no query at all. A DELETE without a condition would empty the
    // table, so a rule that wants this has to say "true".
    QTest::newRow("empty condition") << "thing"
                                     << ""
                                     << ""
                                     << "";
    // The condition is valid here, but there is no table to apply it to, so both queries stay
    // empty.
    QTest::newRow("unknown entity") << "ghost"
                                    << "true"
                                    << ""
                                    << "";
    QTest::newRow("empty entity") << ""
                                  << "true"
                                  << ""
                                  << "";
}

void TestEntitySqlTemplates::pruneRule()
{
    QFETCH(QString, entity);
    QFETCH(QString, condition);
    QFETCH(QString, removeQuery);
    QFETCH(QString, removeSelectQuery);
    const RemoveLocalDataInfo rule(entity, condition);
    QCOMPARE(rule.entityName(), entity);
    // Both queries share one condition, so the select lists the keys of exactly the rows that the
    // delete would take from the same data.
    QCOMPARE(rule.removeQuery(), removeQuery);
    QCOMPARE(rule.removeSelectQuery(), removeSelectQuery);
}

TARN_TEST_GUILESS_MAIN(TestEntitySqlTemplates)

#include "tst_entitysqltemplates.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <krcore/dbstructcollection.h>
#include <krcore/enumentity.h>
#include <krcore/fieldtypesinfo.h>
#include <krcore/kr.h>
#include <krcore/variantops.h>

#include <support/testclasses.h>
#include <support/testfiles.h>
#include <support/testpaths.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using kr::DbStructCollection;
using kr::KoDbStruct;
using kr::ObjectField;

// Tests the model collection: reading a JSON model, the entity, field and enumeration descriptions
// built from it, relations between entities, and the refusal of broken files. The collection is
// process-wide: a case names a file with setModelFile() and loads it with reset(). The init() slot
// does this with the fixture model before each function and data row, so a case that switches
// files need not switch back. Cases about single keys bypass the collection and load one
// KoDbStruct from a JSON object. DbStructCollection::init(name) is something else, the lookup of
// an entity.
class tst_DbStructCollection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanupTestCase();

    void listsEntitiesInModelOrder();
    void looksUpEntities();
    void describesFields_data();
    void describesFields();
    void derivesTypesFromSqlTypes_data();
    void derivesTypesFromSqlTypes();
    void findsRelations();
    void findsDerivedEntities_data();
    void findsDerivedEntities();
    void sortsFieldNames();
    void marksInheritedFields();
    void describesTakenOverFields_data();
    void describesTakenOverFields();
    void tellsStorageLayout_data();
    void tellsStorageLayout();
    void castsLinksToTargetKeyType();
    void describesComputedFields_data();
    void describesComputedFields();
    void listsMultiRecordGroups();
    void readsEntityFlags_data();
    void readsEntityFlags();
    void readsEnumerationFields_data();
    void readsEnumerationFields();
    void readsCodifierKeys_data();
    void readsCodifierKeys();
    void formsEnumerationNames_data();
    void formsEnumerationNames();
    void rejectsBrokenModels_data();
    void rejectsBrokenModels();
    void loadsEmbeddedModel();
    void readsWhileReloading();

private:
    void loadGroupsModel();

    QTemporaryDir m_dir;
};

// A person with computed fields and three related entities: two multi-record groups of the
// person and one entity that only links to it.
static const char groupsModel[] = R"({"name": "groups", "entities": [
  {"entity": "person", "schema": "public", "table": "person", "primary_key": "id", "fields": [
    {"name": "id", "type": "uuid", "not_null": true},
    {"name": "surname", "type": "varchar"},
    {"name": "full_name", "type": "varchar", "computed": true},
    {"name": "age", "type": "integer", "computed_script": "return 2026 - :birth_year:;"},
    {"name": "age_flagged", "type": "integer", "computed": true, "computed_script": "return 1;"},
    {"name": "not_computed", "type": "integer", "computed": false}]},
  {"entity": "person_address", "schema": "public", "table": "person_address", "primary_key": "id",
   "multi_group": true, "parent_group_field": "person_id", "fields": [
    {"name": "id", "type": "uuid", "not_null": true},
    {"name": "person_id", "type": "uuid", "link": "person"}]},
  {"entity": "person_note", "schema": "public", "table": "person_note", "primary_key": "id",
   "fields": [
    {"name": "id", "type": "uuid", "not_null": true},
    {"name": "person_id", "type": "uuid", "link": "person"}]},
  {"entity": "person_phone", "schema": "public", "table": "person_phone", "primary_key": "id",
   "multi_group": true, "parent_group_field": "person_id", "fields": [
    {"name": "id", "type": "uuid", "not_null": true},
    {"name": "person_id", "type": "uuid", "link": "person"}]},
  {"entity": "orphan_rows", "schema": "public", "table": "orphan_rows", "primary_key": "id",
   "multi_group": true, "parent_group_field": "missing_id", "fields": [
    {"name": "id", "type": "uuid", "not_null": true}]}
]})";

// The rows show how the keys work together. The schema enum_codifiers makes an entity an
// enumeration, and an explicit "enum" key decides against or without that schema.
// primary_date_unique has an effect only beside a primary_date; alone it reads as false.
void tst_DbStructCollection::readsEntityFlags_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<bool>("isEnum");
    QTest::addColumn<QString>("primaryDate");
    QTest::addColumn<bool>("primaryDateUnique");
    QTest::addRow("plain") << QByteArray(R"("schema": "public")") << false << QString() << false;
    QTest::addRow("enumeration schema")
        << QByteArray(R"("schema": "enum_codifiers")") << true << QString() << false;
    QTest::addRow("enumeration schema, flag off")
        << QByteArray(R"("schema": "enum_codifiers", "enum": false)") << false << QString()
        << false;
    QTest::addRow("flagged enumeration")
        << QByteArray(R"("schema": "public", "enum": true)") << true << QString() << false;
    QTest::addRow("primary date") << QByteArray(R"("schema": "public", "primary_date": "day")")
                                  << false << QStringLiteral("day") << false;
    QTest::addRow("unique primary date")
        << QByteArray(R"("schema": "public", "primary_date": "day", "primary_date_unique": true)")
        << false << QStringLiteral("day") << true;
    QTest::addRow("unique flag without a date")
        << QByteArray(R"("schema": "public", "primary_date_unique": true)") << false << QString()
        << false;
}

// Puts the row's keys into the middle of a minimal entity. The fragment must not end with a comma,
// because the code adds one after it. The entry declares id because a primary key must be a
// declared field, and day for the rows that name it as primary date.
void tst_DbStructCollection::readsEntityFlags()
{
    QFETCH(QByteArray, keys);
    QFETCH(bool, isEnum);
    QFETCH(QString, primaryDate);
    QFETCH(bool, primaryDateUnique);
    const QByteArray entry =
        R"({"entity": "e", "table": "e", "primary_key": "id", )" + keys +
        R"(, "fields": [{"name": "id", "type": "integer"}, {"name": "day", "type": "date"}]})";
    KoDbStruct entity;
    QString error;
    // Malformed JSON turns into an empty object here, and load() refuses that for want of an
    // entity and a table, so a mistyped row fails at this check.
    QVERIFY2(entity.load(QJsonDocument::fromJson(entry).object(), &error), qPrintable(error));
    QCOMPARE(entity.isEnumEntity(), isEnum);
    QCOMPARE(entity.primaryDateName(), primaryDate);
    QCOMPARE(entity.isPrimaryDateUnic(), primaryDateUnique);
}

void tst_DbStructCollection::readsEnumerationFields_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<bool>("isEnum");
    // Each value as "id:name|code|sort|begin|end|description", in id order.
    QTest::addColumn<QStringList>("values");
    QTest::addRow("plain field") << QByteArray() << false << QStringList();
    QTest::addRow("flag without values")
        << QByteArray(R"(, "enum": true)") << true << QStringList();
    // The values alone make the field an enumeration, without an "enum" key. The file gives id 2
    // before id 1, but enumValues() is a map keyed by id, so the expected list starts with 1.
    QTest::addRow("values make an enumeration")
        << QByteArray(R"(, "enum_values": [{"id": 2, "name": "Женский", "code": "F", "sort": 2},
                                           {"id": 1, "name": "Мужской", "code": "M", "sort": 1,
                                            "date_begin": "2020-01-31", "date_end": "2030-12-31",
                                            "description": "по паспорту"}])")
        << true
        << QStringList{"1:Мужской|M|1|2020-01-31|2030-12-31|по паспорту", "2:Женский|F|2|||"};
    // Texts that hold numbers are converted: id "7" becomes the key 7 and sort "3" the int 3. The
    // code, given as the number 5, is compared as text.
    QTest::addRow("values given as texts are typed")
        << QByteArray(R"(, "enum_values": [{"id": "7", "name": "x", "sort": "3", "code": 5}])")
        << true << QStringList{"7:x|5|3|||"};
    // Optional members that cannot be converted do not fail the load: "first" is no integer and
    // "soon" no date, so both stay null. Six empty parts joined by bars give the five bars
    // expected. A missing id is different, see rejectsBrokenModels_data().
    QTest::addRow("a member of the wrong kind stays empty")
        << QByteArray(R"(, "enum_values": [{"id": 1, "sort": "first", "date_begin": "soon"}])")
        << true << QStringList{"1:|||||"};
    // An explicit false wins over the presence of values, but the values can still be read.
    QTest::addRow("flag off keeps the values")
        << QByteArray(R"(, "enum": false, "enum_values": [{"id": 1, "name": "a"}])") << false
        << QStringList{"1:a|||||"};
}

// Loads an entity with one field and writes its enumeration values back in the text form of the
// data rows, so that one list comparison covers values, members and order.
void tst_DbStructCollection::readsEnumerationFields()
{
    QFETCH(QByteArray, keys);
    QFETCH(QStringList, values);
    // No primary_key here: the entry has no id field, and a key that is not a declared field makes
    // load() fail.
    const QByteArray entry =
        R"({"entity": "e", "table": "e", "fields": [{"name": "kind", "type": "integer")" + keys +
        "}]}";
    KoDbStruct entity;
    QString error;
    QVERIFY2(entity.load(QJsonDocument::fromJson(entry).object(), &error), qPrintable(error));
    const ObjectField field = entity.field(QStringLiteral("kind"));
    // QTEST compares with the data column of the given name, so this column needs no QFETCH.
    QTEST(field.isEnum(), "isEnum");
    QStringList read;
    const QMap<int, kr::EnumFields> enumValues = field.enumValues();
    for (auto it = enumValues.cbegin(); it != enumValues.cend(); ++it) {
        const kr::EnumFields &v = it.value();
        // The map key repeats the id stored in the value itself; the two must not drift apart.
        QCOMPARE(v.id.toInt(), it.key());
        // A sort or date is either null or already of its proper type. A raw text left in place
        // would look the same in the joined string below, so the type is checked here.
        QCOMPARE(v.sort.isNull() || v.sort.typeId() == QMetaType::Int, true);
        QCOMPARE(v.dateBegin.isNull() || v.dateBegin.typeId() == QMetaType::QDate, true);
        read.append(QString::number(it.key()) + u':' +
                    QStringList{v.name.toString(), v.code.toString(), v.sort.toString(),
                                v.dateBegin.toDate().toString(Qt::ISODate),
                                v.dateEnd.toDate().toString(Qt::ISODate), v.description.toString()}
                        .join(u'|'));
    }
    QCOMPARE(read, values);
}

void tst_DbStructCollection::readsCodifierKeys_data()
{
    QTest::addColumn<QByteArray>("entityKeys");
    QTest::addColumn<QByteArray>("fieldKeys");
    QTest::addColumn<bool>("isCodifier");
    QTest::addColumn<bool>("isBranchDependent");
    QTest::addColumn<QString>("branchField");
    QTest::addColumn<bool>("isAgg");
    QTest::addRow("plain") << QByteArray() << QByteArray() << false << false << QString() << false;
    // Without a branch_field key, a branch-dependent entity uses the field name branch_id.
    QTest::addRow("branch codifier") << QByteArray(R"("codifier": true, "branch_dependent": true,)")
                                     << QByteArray() << true << true << "branch_id" << false;
    QTest::addRow("named branch field")
        << QByteArray(R"("branch_dependent": true, "branch_field": "branches",)") << QByteArray()
        << false << true << "branches" << false;
    // The field name counts only together with branch_dependent; alone it leaves
    // branchDependField() empty.
    QTest::addRow("branch field without dependence")
        << QByteArray(R"("branch_field": "b",)") << QByteArray() << false << false << "" << false;
    // "array": true makes isAgg() true by itself, "agg": false in the next row takes that back,
    // and "agg": true in the last row works without "array".
    QTest::addRow("array holds a list")
        << QByteArray() << QByteArray(R"(, "array": true)") << false << false << "" << true;
    QTest::addRow("array not a list")
        << QByteArray() << QByteArray(R"(, "array": true, "agg": false)") << false << false << ""
        << false;
    QTest::addRow("flagged list") << QByteArray() << QByteArray(R"(, "agg": true)") << false
                                  << false << "" << true;
}

// The two fragments are joined differently: entityKeys must end with a comma, since more entity
// keys follow it, and fieldKeys must begin with one, since it follows the field's type. Left
// empty, both still give valid JSON.
void tst_DbStructCollection::readsCodifierKeys()
{
    QFETCH(QByteArray, entityKeys);
    QFETCH(QByteArray, fieldKeys);
    QFETCH(bool, isCodifier);
    QFETCH(bool, isBranchDependent);
    QFETCH(QString, branchField);
    QFETCH(bool, isAgg);
    const QByteArray entry =
        R"({"entity": "e", "schema": "codifiers", "table": "e", )" + entityKeys +
        R"( "primary_key": "id", "fields": [{"name": "id", "type": "integer"}, )" +
        R"({"name": "branch_id", "type": "uuid")" + fieldKeys + "}]}";
    KoDbStruct entity;
    QString error;
    QVERIFY2(entity.load(QJsonDocument::fromJson(entry).object(), &error), qPrintable(error));
    QCOMPARE(entity.isCodifierEntity(), isCodifier);
    QCOMPARE(entity.isBranchDependent(), isBranchDependent);
    QCOMPARE(entity.branchDependField(), branchField);
    // The field keys of the row were added to branch_id, so this is the field to ask.
    QCOMPARE(entity.field(QStringLiteral("branch_id")).isAgg(), isAgg);
}

void tst_DbStructCollection::formsEnumerationNames_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("field");
    // The name is entity, field and "enum" joined by underscores. Repeated words stay: access and
    // access_type give access_access_type_enum, not access_type_enum.
    QTest::addColumn<QString>("name");
    // The first two are enumerations of the embedded model.
    QTest::addRow("access type") << "access"
                                 << "access_type"
                                 << "access_access_type_enum";
    QTest::addRow("geo coding") << "address_coordinates_cache"
                                << "geo_coding_type_id"
                                << "address_coordinates_cache_geo_coding_type_id_enum";
    QTest::addRow("short") << "a"
                           << "b"
                           << "a_b_enum";
}

void tst_DbStructCollection::formsEnumerationNames()
{
    QFETCH(QString, entity);
    QFETCH(QString, field);
    QFETCH(QString, name);
    QCOMPARE(kr::xml::EnumEntity::formEnumEntityName(entity, field), name);
}

// Writes groupsModel to the temporary folder and loads it as the current model. A failed check in
// here returns from this helper only and the calling test goes on, so callers must test the entity
// pointer before they use it.
void tst_DbStructCollection::loadGroupsModel()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(TestSupport::writeFiles(m_dir.path(), {{QStringLiteral("groups.json"), groupsModel}}));
    DbStructCollection::setModelFile(m_dir.filePath(QStringLiteral("groups.json")));
    DbStructCollection::reset();
    QCOMPARE(DbStructCollection::lastError(), QString());
    QCOMPARE(DbStructCollection::modelName(), QStringLiteral("groups"));
}

void tst_DbStructCollection::init()
{
    DbStructCollection::setModelFile(
        TestSupport::sourcePath("platform/krcore/tests/data/fixturemodel.json"));
    DbStructCollection::reset();
    // Reports a fixture that no longer loads right here, instead of as null entities in the case
    // that follows.
    QCOMPARE(DbStructCollection::lastError(), QString());
}

void tst_DbStructCollection::cleanupTestCase()
{
    // An empty path removes the override, so the collection no longer refers to a file in the
    // temporary folder, which is deleted along with the test object.
    DbStructCollection::setModelFile(QString());
}

void tst_DbStructCollection::listsEntitiesInModelOrder()
{
    QStringList names;
    const QList<KoDbStruct *> entities = DbStructCollection::completeEntitiesInstances(true);
    for (const KoDbStruct *entity : entities)
        names.append(entity->entityName());
    // The fixture happens to list its entities alphabetically. findsDerivedEntities() checks the
    // same order with names that are not sorted: root, middle, side, leaf.
    QCOMPARE(names, (QStringList{"base_entity_uuid", "building", "client", "client_type",
                                 "client_view", "oksm"}));
    QCOMPARE(DbStructCollection::completeEntitiesList(), names);
    QCOMPARE(DbStructCollection::modelName(), QStringLiteral("fixture"));
}

void tst_DbStructCollection::looksUpEntities()
{
    const KoDbStruct *client = DbStructCollection::init(QStringLiteral("client"));
    QVERIFY(client);
    QCOMPARE(client->schemaName(), QStringLiteral("skud"));
    QCOMPARE(client->tableName(), QStringLiteral("client"));
    QCOMPARE(client->pKeyField(), QStringLiteral("id"));
    QVERIFY(!client->isView());
    QCOMPARE(client->viewBaseEntity(), QString());
    QCOMPARE(client->searchExchangeFieldList(), (QStringList{"surname", "birthdate"}));
    QVERIFY(client->field(QStringLiteral("surname")).firstSymbolSearchExchnage());
    QVERIFY(client->field(QStringLiteral("birthdate")).yearSearchExchange());
    // An unknown or empty entity name gives a null pointer. An unknown field gives an ObjectField
    // object that has to be asked with isNull(), because field() does not return a pointer.
    QVERIFY(!DbStructCollection::init(QStringLiteral("nope")));
    QVERIFY(!DbStructCollection::init(QString()));
    QVERIFY(client->field(QStringLiteral("nope")).isNull());

    const KoDbStruct *view = DbStructCollection::init(QStringLiteral("client_view"));
    QVERIFY(view && view->isView());
    QCOMPARE(view->viewBaseEntity(), QStringLiteral("client"));
    QVERIFY(DbStructCollection::isRealEntity(QStringLiteral("client")));
    // The answer is false for a view and for an unknown name alike, so false does not prove that
    // the entity exists.
    QVERIFY(!DbStructCollection::isRealEntity(QStringLiteral("client_view")));
    QVERIFY(!DbStructCollection::isRealEntity(QStringLiteral("nope")));
    QVERIFY(DbStructCollection::init(QStringLiteral("building"))->isTreeEntity());
    // Compares pointers: the lookup by schema and table must find the very description that the
    // lookup by entity name returns, not an equal copy.
    QCOMPARE(DbStructCollection::findByTable(QStringLiteral("skud"), QStringLiteral("client")),
             client);
}

// The type column holds the number behind the field type, not its name, so these rows also notice
// when the numbers change. dataType holds the SQL type as text, and an empty linkClass means that
// the field is no link.
void tst_DbStructCollection::describesFields_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("dataType");
    QTest::addColumn<bool>("isArray");
    QTest::addColumn<bool>("notNull");
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<QString>("linkClass");

    QTest::newRow("uuid key") << "client"
                              << "id" << 12 << "uuid" << false << true << ""
                              << "";
    QTest::newRow("boolean with default")
        << "client"
        << "is_blocked" << 6 << "boolean" << false << true << "false"
        << "";
    QTest::newRow("date") << "client"
                          << "birthdate" << 5 << "date" << false << false << ""
                          << "";
    QTest::newRow("date-time") << "client"
                               << "date_time_mod" << 11 << "timestamp without time zone" << false
                               << true << ""
                               << "";
    QTest::newRow("time") << "client"
                          << "arrive_time" << 13 << "time without time zone" << false << false << ""
                          << "";
    QTest::newRow("bytes") << "client"
                           << "photo" << 24 << "bytea" << false << false << ""
                           << "";
    QTest::newRow("real") << "client"
                          << "weight" << 4 << "real" << false << false << ""
                          << "";
    QTest::newRow("numeric") << "client"
                             << "balance" << 3 << "numeric(12,2)" << false << false << ""
                             << "";
    // A link has the type 8 even though its column is a uuid, which as an ordinary field has 12.
    // Code that needs the stored form must look at dataType or at the target entity.
    QTest::newRow("link") << "client"
                          << "building_id" << 8 << "uuid" << false << false << ""
                          << "building";
    // For an array, type and dataType describe one element, here a link stored as uuid; that it is
    // an array is told by isArray() alone.
    QTest::newRow("array of links") << "client"
                                    << "zone_ids" << 8 << "uuid" << true << false << ""
                                    << "building";
    QTest::newRow("array") << "building"
                           << "ladder" << 12 << "uuid" << true << false << ""
                           << "";
    // The default is kept as SQL text and not evaluated: the call itself is the value.
    QTest::newRow("text default sql")
        << "base_entity_uuid"
        << "id" << 12 << "uuid" << false << true << "uuid_generate_v4()"
        << "";
}

void tst_DbStructCollection::describesFields()
{
    QFETCH(QString, entity);
    QFETCH(QString, field);
    QFETCH(int, type);
    QFETCH(QString, dataType);
    QFETCH(bool, isArray);
    QFETCH(bool, notNull);
    QFETCH(QString, defaultValue);
    QFETCH(QString, linkClass);
    const ObjectField f = DbStructCollection::init(entity)->field(field);
    // field() answers an unknown name with a null description, so this stops a misspelt row before
    // its attributes are compared.
    QVERIFY(!f.isNull());
    QCOMPARE(f.name(), field);
    QCOMPARE(int(f.type()), type);
    QCOMPARE(f.dataType(), dataType);
    QCOMPARE(f.isArray(), isArray);
    QCOMPARE(f.isNotNull(), notNull);
    QCOMPARE(f.defaultValue(), defaultValue);
    // A field is a link exactly when it names a target entity, so one column serves both checks.
    QCOMPARE(f.isLink(), !linkClass.isEmpty());
    QCOMPARE(f.linkClass(), linkClass);
    // The field names the entity that it was asked from.
    QCOMPARE(f.realEntityName(), entity);
}

// Letter case, a length in parentheses and the array suffix do not affect the result: UUID gives
// 12 like uuid, varchar(20) gives 1, and integer[] gives 2, the type of its element. Different
// spellings meet in one number, such as 11 for the two timestamp forms.
void tst_DbStructCollection::derivesTypesFromSqlTypes_data()
{
    QTest::addColumn<QString>("sqlType");
    QTest::addColumn<int>("type");
    QTest::newRow("uuid") << "uuid" << 12;
    QTest::newRow("upper case") << "UUID" << 12;
    QTest::newRow("bool") << "bool" << 6;
    QTest::newRow("timestamp with zone") << "timestamp with time zone" << 11;
    QTest::newRow("timestamptz") << "timestamptz" << 11;
    QTest::newRow("time") << "time" << 13;
    QTest::newRow("date") << "date" << 5;
    QTest::newRow("bytea") << "bytea" << 24;
    // 3 is also the type of numeric(12,2) in describesFields_data(), whereas float4 shares the 4
    // of real.
    QTest::newRow("double") << "double precision" << 3;
    QTest::newRow("float4") << "float4" << 4;
    QTest::newRow("sized varchar") << "varchar(20)" << 1;
    QTest::newRow("array type") << "integer[]" << 2;
    QTest::newRow("int8") << "int8" << 7;
    QTest::newRow("jsonb") << "jsonb" << 9;
    // No SQL type at all gives 0 rather than a guess.
    QTest::newRow("empty") << "" << 0;
}

void tst_DbStructCollection::derivesTypesFromSqlTypes()
{
    QFETCH(QString, sqlType);
    QFETCH(int, type);
    QCOMPARE(int(kr::FieldTypesInfo::guessFromDataType(sqlType)), type);
}

void tst_DbStructCollection::findsRelations()
{
    QCOMPARE(DbStructCollection::inheritingEntities(QStringLiteral("base_entity_uuid")),
             (QStringList{"building", "client"}));
    // An entity appears once however many of its fields point at the target: client links to
    // building through building_id and zone_ids. building is in its own list because parent_id
    // points back to it.
    QCOMPARE(DbStructCollection::referencingEntities(QStringLiteral("building")),
             (QStringList{"building", "client"}));
    const QList<std::pair<QString, QString>> expected = {
        {"building", "parent_id"}, {"client", "building_id"}, {"client", "zone_ids"}};
    // Here there is one pair per linking field, so client appears twice. Array links such as
    // zone_ids count like single ones.
    QCOMPARE(DbStructCollection::referencesFromAll(QStringLiteral("building")), expected);
    // An entity that nothing links to gives an empty list.
    QCOMPARE(DbStructCollection::referencingEntities(QStringLiteral("oksm")), QStringList());
}

// root <- middle <- leaf, root <- side: derived entities two levels down.
static const char derivedModel[] = R"({"name": "derived", "entities": [
  {"entity": "root", "schema": "public", "table": "root", "primary_key": "id", "fields": [
    {"name": "id", "type": "uuid", "not_null": true}]},
  {"entity": "middle", "schema": "public", "table": "middle", "primary_key": "id",
   "inherits": "root", "fields": [{"name": "id", "type": "uuid", "not_null": true}]},
  {"entity": "side", "schema": "public", "table": "side", "primary_key": "id",
   "inherits": "root", "fields": [{"name": "id", "type": "uuid", "not_null": true}]},
  {"entity": "leaf", "schema": "public", "table": "leaf", "primary_key": "id",
   "inherits": "middle", "fields": [{"name": "id", "type": "uuid", "not_null": true}]}
]})";

void tst_DbStructCollection::findsDerivedEntities_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QStringList>("derived");
    // leaf inherits from middle and not from root directly, so it is found only by following the
    // chain. The entity asked about is not part of its own result.
    QTest::newRow("two levels") << "root" << QStringList{"middle", "side", "leaf"};
    QTest::newRow("one level") << "middle" << QStringList{"leaf"};
    QTest::newRow("leaf") << "leaf" << QStringList();
    // A name missing from the model is no error; it simply has no derived entities.
    QTest::newRow("unknown") << "nope" << QStringList();
    QTest::newRow("empty name") << "" << QStringList();
}

void tst_DbStructCollection::findsDerivedEntities()
{
    QFETCH(QString, entity);
    QFETCH(QStringList, derived);
    QVERIFY(m_dir.isValid());
    QVERIFY(
        TestSupport::writeFiles(m_dir.path(), {{QStringLiteral("derived.json"), derivedModel}}));
    DbStructCollection::setModelFile(m_dir.filePath(QStringLiteral("derived.json")));
    DbStructCollection::reset();
    QCOMPARE(DbStructCollection::lastError(), QString());
    QCOMPARE(DbStructCollection::childrenOfParent(entity), derived);
    // The file's own order, unsorted, which shows that loading keeps the entities as listed.
    QCOMPARE(DbStructCollection::completeEntitiesList(),
             (QStringList{"root", "middle", "side", "leaf"}));
}

void tst_DbStructCollection::sortsFieldNames()
{
    const KoDbStruct *building = DbStructCollection::init(QStringLiteral("building"));
    // With true the names are sorted, but the primary key stays in front: id comes before
    // date_time_mod although i sorts after d.
    QCOMPARE(building->sortedFieldNames(true),
             (QStringList{"id", "date_time_mod", "date_vnes_inf", "ladder", "name", "parent_id"}));
    // With false the fields keep the order of the model; describesTakenOverFields() shows the same
    // with a model defined in this file.
    QCOMPARE(building->sortedFieldNames(false),
             (QStringList{"id", "date_vnes_inf", "date_time_mod", "name", "parent_id", "ladder"}));
    const kr::DataNodeList nodes = building->fieldList(true);
    QCOMPARE(nodes.size(), 6);
    // Position 5 is the last name of the sorted list above, so the nodes follow the same order as
    // sortedFieldNames(true).
    QCOMPARE(nodes.at(5).toObjectField().name(), QStringLiteral("parent_id"));
    QCOMPARE(nodes.at(5).linkClassName(), QStringLiteral("building"));
}

// Separates what client declares itself from what it has through another entity: date_time_mod is
// of the second kind, surname of the first. An unknown field gives a null description and not an
// error.
void tst_DbStructCollection::marksInheritedFields()
{
    const KoDbStruct *client = DbStructCollection::init(QStringLiteral("client"));
    QVERIFY(client->completeFieldDescription(QStringLiteral("date_time_mod")).isFromOtherEntity());
    QVERIFY(!client->completeFieldDescription(QStringLiteral("surname")).isFromOtherEntity());
    QVERIFY(!client->completeFieldDescription(QStringLiteral("surname")).isExcluded());
    QVERIFY(client->completeFieldDescription(QStringLiteral("nope")).isNull());
}

// A patient showing fields of its person, flagged search fields, and a field left out of listings.
static const char takenOverModel[] = R"({"name": "taken", "entities": [
  {"entity": "person_common_data", "schema": "public", "table": "person_common_data", "primary_key": "id",
   "fields": [{"name": "id", "type": "uuid"}, {"name": "surname", "type": "varchar"}]},
  {"entity": "patient", "schema": "public", "table": "patient", "primary_key": "id", "inherits": "person_common_data",
   "fields": [
    {"name": "id", "type": "uuid"},
    {"name": "person_id", "type": "uuid", "link": "person_common_data",
     "external_class": "person_common_data", "external_field": "id"},
    {"name": "surname", "type": "varchar", "search_exchange": "first_symbol",
     "external_class": "person_common_data", "external_field": "surname"},
    {"name": "ward", "type": "varchar", "search_exchange": "whole", "show_in_table": false},
    {"name": "bed", "type": "integer"}]}
]})";

void tst_DbStructCollection::describesTakenOverFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("takenOver");
    QTest::addColumn<QString>("sourceEntity");
    QTest::addColumn<QString>("sourceField");
    QTest::addColumn<bool>("searchField");
    QTest::addColumn<bool>("shown");
    // A field counts as taken over because of its external_class and external_field keys. Neither
    // the inherits key of the entity nor a plain link is enough: ward and bed lack those keys and
    // have an empty source.
    QTest::newRow("person link") << "person_id" << true << "person_common_data"
                                 << "id" << false << true;
    // The two marks are independent: this field is taken over and also a search field.
    QTest::newRow("person surname") << "surname" << true << "person_common_data"
                                    << "surname" << true << true;
    // "whole" makes a search field just as "first_symbol" does for surname. "show_in_table": false
    // hides it, and without that key a field is shown.
    QTest::newRow("own search field, hidden") << "ward" << false << ""
                                              << "" << true << false;
    QTest::newRow("plain") << "bed" << false << ""
                           << "" << false << true;
}

void tst_DbStructCollection::describesTakenOverFields()
{
    QFETCH(QString, field);
    QVERIFY(
        TestSupport::writeFiles(m_dir.path(), {{QStringLiteral("taken.json"), takenOverModel}}));
    DbStructCollection::setModelFile(m_dir.filePath(QStringLiteral("taken.json")));
    DbStructCollection::reset();
    QCOMPARE(DbStructCollection::lastError(), QString());
    const KoDbStruct *patient = DbStructCollection::init(QStringLiteral("patient"));
    QVERIFY(patient);
    const kr::FieldData description = patient->completeFieldDescription(field);
    QTEST(description.isTakenOver(), "takenOver");
    QTEST(description.sourceEntity(), "sourceEntity");
    QTEST(description.sourceField(), "sourceField");
    // linkClassField() and sourceField() reach the same fact by two routes, so both are held
    // against one column.
    QTEST(patient->linkClassField(field), "sourceField");
    QTEST(patient->isSearchExchangeField(field), "searchField");
    QTEST(description.field().isShowInTable(), "shown");
    // Own fields: not the ones the base entity declares too.
    QCOMPARE(patient->sortedOwnFieldNames(false), (QStringList{"person_id", "ward", "bed"}));
    // Sorted by name from the first place on: the key id, which would otherwise lead, is not among
    // the own fields.
    QCOMPARE(patient->sortedOwnFieldNames(true), (QStringList{"bed", "person_id", "ward"}));
}

void tst_DbStructCollection::tellsStorageLayout_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("storageType");
    QTest::addColumn<QString>("storage");
    // Type 0 stands for dotted storage, 1 for joined and 2 for separate. Only the separate kind
    // has a storage named after its schema; the other two lie in public.
    QTest::newRow("dotted") << "skud"
                            << "client" << 0 << "public";
    QTest::newRow("joined") << "services"
                            << "client_type" << 1 << "public";
    QTest::newRow("separate") << "fias"
                              << "oksm" << 2 << "fias";
    // A table missing from the model is judged by its schema. fias is a separate storage, so house
    // gets 2 as well.
    QTest::newRow("unknown table of separate schema") << "fias"
                                                      << "house" << 2 << "fias";
    // skud is no separate storage, so its unknown table gets 1, although the known table
    // skud.client has 0. The type of one table must not be carried over to others of its schema.
    QTest::newRow("unknown table") << "skud"
                                   << "nothing" << 1 << "public";
}

void tst_DbStructCollection::tellsStorageLayout()
{
    QFETCH(QString, schema);
    QFETCH(QString, table);
    QFETCH(int, storageType);
    QFETCH(QString, storage);
    QCOMPARE(Kr::tableStorageType(schema, table), storageType);
    QCOMPARE(Kr::tableStorageName(schema, table), storage);
    // This check and the next do not depend on the row: they describe the loaded model as a whole.
    QCOMPARE(Kr::separatelyStorages(), QStringList{"fias"});
    QCOMPARE(Kr::mainStorageName(), QStringLiteral("public"));
}

void tst_DbStructCollection::castsLinksToTargetKeyType()
{
    using kr::variantops::castVariant;
    // The type link does not say how a value is stored, so the cast looks up the key of the target
    // entity. client_type has an integer key, and the text "42" becomes the long long 42.
    const QVariant numeric = castVariant(QStringLiteral("42"), kr::FieldTypeLink, false,
                                         QStringLiteral("client_type"), QString());
    QCOMPARE(numeric.metaType().id(), QMetaType::LongLong);
    QCOMPARE(numeric.toLongLong(), 42);
    const QUuid id = QUuid::createUuid();
    // With the array flag the braces are read as a list and each member is cast on its own.
    // building has a uuid key, so the result is a list with one QUuid.
    const QVariant uuids =
        castVariant(QStringLiteral("{%1}").arg(id.toString(QUuid::WithoutBraces)),
                    kr::FieldTypeLink, true, QStringLiteral("building"), QString());
    QCOMPARE(uuids.toList(), QVariantList{QVariant::fromValue(id)});
}

// Either key is enough: "computed": true without a script gives a computed field with an empty
// script, and a script without the flag gives a computed field too. An explicit false, like no key
// at all, leaves the field ordinary.
void tst_DbStructCollection::describesComputedFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("computed");
    QTest::addColumn<QString>("script");
    QTest::newRow("plain") << "surname" << false << "";
    QTest::newRow("flag false") << "not_computed" << false << "";
    QTest::newRow("view only") << "full_name" << true << "";
    // The script is kept as written; the placeholder :birth_year: is not replaced when the model
    // is loaded.
    QTest::newRow("script without flag") << "age" << true << "return 2026 - :birth_year:;";
    QTest::newRow("script with flag") << "age_flagged" << true << "return 1;";
}

void tst_DbStructCollection::describesComputedFields()
{
    QFETCH(QString, field);
    QFETCH(bool, computed);
    QFETCH(QString, script);
    loadGroupsModel();
    const KoDbStruct *person = DbStructCollection::init(QStringLiteral("person"));
    QVERIFY(person);
    QCOMPARE(person->field(field).isComputed(), computed);
    QCOMPARE(person->field(field).computedScript(), script);
    // The complete description must carry the same script as the field read directly, since
    // callers can take either way.
    QCOMPARE(person->completeFieldDescription(field).field().computedScript(), script);
}

void tst_DbStructCollection::listsMultiRecordGroups()
{
    loadGroupsModel();
    const KoDbStruct *person = DbStructCollection::init(QStringLiteral("person"));
    QVERIFY(person);
    const QList<kr::xml::GroupOfFields> groups = person->groupsList();
    QStringList names;
    for (const kr::xml::GroupOfFields &group : groups) {
        QVERIFY(group.isMultipleRecordsAllowed());
        // A group is named after the entity that holds its records, so the name can be used for
        // the lookup further down.
        QCOMPARE(group.name(), group.entityNameForMultiRecords());
        names.append(group.entityNameForMultiRecords());
    }
    // Model order; an entity that merely links to the person is no group of it.
    QCOMPARE(names, (QStringList{"person_address", "person_phone"}));
    // The way back: mainEntity() gives the target of the link field that parent_group_field names.
    // Here person_id links to person, so both groups lead to it.
    for (const QString &name : std::as_const(names)) {
        const KoDbStruct *group = DbStructCollection::init(name);
        QVERIFY(group->isFromMultyGroup());
        QCOMPARE(group->mainEntity(), QStringLiteral("person"));
        QCOMPARE(group->linkParentGroupField(), QStringLiteral("person_id"));
        // A group entity has no groups of its own in this model, so a walk down from person ends
        // after one level.
        QVERIFY(group->groupsList().isEmpty());
    }
    QVERIFY(DbStructCollection::init(QStringLiteral("person_note"))->groupsList().isEmpty());
    // A multi-group entity whose parent link is not a field has no main entity to join.
    QCOMPARE(DbStructCollection::init(QStringLiteral("orphan_rows"))->mainEntity(), QString());
    // The fixture model has no multi-group entities at all.
    DbStructCollection::setModelFile(
        TestSupport::sourcePath("platform/krcore/tests/data/fixturemodel.json"));
    // From here on the collection answers from the fixture, while person still points to a
    // description of the groups model. client is therefore looked up afresh.
    DbStructCollection::reset();
    QVERIFY(DbStructCollection::init(QStringLiteral("client"))->groupsList().isEmpty());
}

// A reason is a fragment of the message. Besides unreadable JSON, the rows cover the rules of a
// model: an entity has a name and a table, entity and field names are unique, a primary key is a
// declared field, and an enumeration value has a unique integer id.
void tst_DbStructCollection::rejectsBrokenModels_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QTest::newRow("garbage") << QByteArray("{ not json") << "cannot read model file";
    QTest::newRow("truncated") << QByteArray("{\"name\":\"x\",\"entities\":[{\"entity\":")
                               << "cannot read model file";
    QTest::newRow("entity without table")
        << QByteArray(R"({"entities":[{"entity":"a","fields":[]}]})")
        << "without \"entity\" or \"table\"";
    // The tables differ, a and b, but the entity name alone must be unique, since lookups go by
    // it.
    QTest::newRow("duplicate entity")
        << QByteArray(
               R"({"entities":[{"entity":"a","table":"a","fields":[]},{"entity":"a","table":"b","fields":[]}]})")
        << "entity a listed twice";
    QTest::newRow("duplicate field")
        << QByteArray(
               R"({"entities":[{"entity":"a","table":"a","fields":[{"name":"x","type":"text"},{"name":"x","type":"text"}]}]})")
        << "field x listed twice";
    QTest::newRow("key not a field")
        << QByteArray(R"({"entities":[{"entity":"a","table":"a","primary_key":"id","fields":[]}]})")
        << "primary key id is not a field";
    QTest::newRow("enumeration value without an id")
        << QByteArray(
               R"({"entities":[{"entity":"a","table":"a","fields":[{"name":"x","enum_values":[{"name":"n"}]}]}]})")
        << "entity a, field x: enumeration value without an integer id";
    // The number 1 and the text "1" are the same id after conversion, so the second one counts as
    // a repetition.
    QTest::newRow("enumeration value listed twice")
        << QByteArray(
               R"({"entities":[{"entity":"a","table":"a","fields":[{"name":"x","enum_values":[{"id":1},{"id":"1"}]}]}]})")
        << "entity a, field x: enumeration value 1 listed twice";
}

// A refused file leaves the collection empty. The fixture loaded by init() must not remain
// visible, or callers would go on working with a model other than the one asked for.
void tst_DbStructCollection::rejectsBrokenModels()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QVERIFY(m_dir.isValid());
    const QString file = m_dir.filePath(QStringLiteral("broken.json"));
    QVERIFY(TestSupport::writeFiles(m_dir.path(), {{QStringLiteral("broken.json"), content}}));
    DbStructCollection::setModelFile(file);
    // Must stand before reset(), which logs the message. The reason is escaped because it can hold
    // characters with a meaning in patterns, and as a pattern it may match in the middle of the
    // longer text.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(reason)));
    DbStructCollection::reset();
    // Nothing is returned or thrown by the reset() call as used here; a caller learns of the
    // failure from lastError(), which names both the reason and the file.
    QVERIFY(DbStructCollection::lastError().contains(reason));
    QVERIFY(DbStructCollection::lastError().contains(file));
    QVERIFY(DbStructCollection::completeEntitiesInstances(true).isEmpty());
    QVERIFY(!DbStructCollection::init(QStringLiteral("a")));
}

void tst_DbStructCollection::loadsEmbeddedModel()
{
    // The embedded model is reached when neither an explicit path nor the environment variable
    // points elsewhere, so both are cleared; init() has just set the path.
    DbStructCollection::setModelFile(QString());
    qunsetenv("TARN_MODEL_FILE");
    DbStructCollection::reset();
    QCOMPARE(DbStructCollection::modelFile(), QStringLiteral(":/krcore/accessdata.json"));
    QCOMPARE(DbStructCollection::lastError(), QString());
    QCOMPARE(DbStructCollection::modelName(), QStringLiteral("tarn"));
    QVERIFY(!DbStructCollection::completeEntitiesInstances(true).isEmpty());
    // The environment variable points tests at a fixture file.
    qputenv("TARN_MODEL_FILE",
            TestSupport::sourcePath("platform/krcore/tests/data/fixturemodel.json").toUtf8());
    // The variable takes effect at a reload, so setting it alone would leave the embedded model in
    // place.
    DbStructCollection::reset();
    QCOMPARE(DbStructCollection::modelName(), QStringLiteral("fixture"));
    // Cleared again, as the environment belongs to the whole process and would redirect later
    // reloads that have no explicit path.
    qunsetenv("TARN_MODEL_FILE");
}

void tst_DbStructCollection::readsWhileReloading()
{
    // Descriptions handed out before a reload stay readable after it.
    const KoDbStruct *before = DbStructCollection::init(QStringLiteral("client"));
    // Written by one thread and read by others at the same time, which is why these two are atomic
    // and not plain variables.
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        // Four readers look up the entity without pause while this thread reloads the model. They
        // count wrong answers instead of asserting, because a QVERIFY in the lambda would return
        // from the lambda alone and the loop would not report cleanly.
        readers.emplace_back([&] {
            while (!stop) {
                const KoDbStruct *client = DbStructCollection::init(QStringLiteral("client"));
                // The null test comes first, so a failed lookup is counted and not dereferenced.
                // The field type and the storage type 1 of services.client_type are fixture
                // values, so a reader that met an empty or half-built model would be noticed.
                if (!client ||
                    client->field(QStringLiteral("surname")).type() != kr::FieldTypeString ||
                    Kr::tableStorageType(QStringLiteral("services"),
                                         QStringLiteral("client_type")) != 1)
                    ++failures;
            }
        });
    }
    // Each of the 20 reloads replaces the model under the running readers.
    for (int i = 0; i < 20; ++i)
        DbStructCollection::reset();
    // Must come before the joins, since a reader loops until it sees the flag. No check stands
    // between the start of the threads and their join: an early return would destroy joinable
    // threads, which ends the process.
    stop = true;
    for (std::thread &reader : readers)
        reader.join();
    QCOMPARE(failures.load(), 0);
    // before was fetched ahead of the 20 reloads and is still read through its old pointer.
    QCOMPARE(before->entityName(), QStringLiteral("client"));
}

TARN_TEST_GUILESS_MAIN(tst_DbStructCollection)
#include "tst_dbstructcollection.moc"

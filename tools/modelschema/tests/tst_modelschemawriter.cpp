// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "modelschemawriter.h"

#include <support/childprocess.h>
#include <support/postgresaddress.h>
#include <support/scratchdatabase.h>
#include <support/testfiles.h>
#include <support/testpaths.h>

#include <krcore/variantops.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

namespace {

// The real model. m_model, rawModel() and the command-line tool are all pointed at this one path,
// so their results can be compared with each other. toolPrintsSchema() also expects the file name
// to end in accessdata.json.
QString modelFile()
{
    return TestSupport::sourcePath(TARN_ACCESS_MODEL_FILE);
}

// One column as the PostgreSQL catalogue reports it. A value-initialised Column, which
// QHash::value() returns for an unknown name, has an empty type and no NOT NULL flag, so a missing
// column can't pass a type comparison by accident.
struct Column
{
    QString type;
    bool notNull = false;
};

// Column name -> (type as PostgreSQL spells it, NOT NULL) of one table or view.
QHash<QString, Column> columnsOf(const QSqlDatabase &db, const QString &schema,
                                 const QString &table)
{
    // An empty result means either that the query failed or that the relation doesn't exist, since
    // to_regclass() then yields NULL and no row matches. Callers have to check for emptiness or
    // size before trusting the contents.
    QSqlQuery query(db);
    // quote_ident() is needed because to_regclass() parses its argument like SQL, folding unquoted
    // names to lower case and splitting at dots. System columns have attnum below 1, and dropped
    // columns stay in pg_attribute as marked rows, so both are filtered out to leave only the
    // declared columns.
    query.prepare(QStringLiteral(
        "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull FROM pg_attribute a "
        "WHERE a.attrelid = to_regclass(quote_ident(:schema) || '.' || quote_ident(:table)) "
        "AND a.attnum > 0 AND NOT a.attisdropped"));
    query.bindValue(QStringLiteral(":schema"), schema);
    query.bindValue(QStringLiteral(":table"), table);
    QHash<QString, Column> columns;
    if (!query.exec())
        return columns;
    while (query.next())
        columns.insert(query.value(0).toString(),
                       {query.value(1).toString(), query.value(2).toBool()});
    return columns;
}

// Turns a model type into the text format_type() returns, so that the two can be compared as
// strings. Only varchar is translated: varchar(20) becomes character varying(20), and an array of
// plain varchar becomes character varying[]. Any other type has to be written in the model just as
// PostgreSQL spells it.
QString postgresSpelling(const ModelSchemaWriter::Field &field)
{
    QString type = field.type;
    // The bare name and the name with a length are matched separately, so a type that merely
    // begins with the letters varchar is left alone. Replacing the first 7 characters keeps the
    // parenthesised length.
    if (type == QLatin1String("varchar"))
        type = QStringLiteral("character varying");
    else if (type.startsWith(QLatin1String("varchar(")))
        type.replace(0, 7, QStringLiteral("character varying"));
    return field.isArray ? type + QStringLiteral("[]") : type;
}

// Runs a whole script in one call. The text goes to exec() directly, without prepare(), because
// PostgreSQL accepts several statements in one plain query but not in a prepared one. The error is
// written only on failure, so callers must look at the return value first.
bool runScript(const QSqlDatabase &db, const QString &sql, QString *error)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    *error = query.lastError().text();
    return false;
}

// The model as plain JSON, for keys the test wants to read without going through
// ModelSchemaWriter. Unparsable input gives an empty object here, which makes a later entity
// lookup fail instead of crashing.
QJsonObject rawModel()
{
    return QJsonDocument::fromJson(TestSupport::readFile(modelFile())).object();
}

// Wraps entities in the smallest model the rejection rows need. The order of the array is kept,
// which matters because links may only point to entities defined earlier.
QByteArray modelWith(const QJsonArray &entities)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("name"), QStringLiteral("t")},
                                     {QStringLiteral("entities"), entities}})
        .toJson();
}

// The link key is left out altogether when no link is given, so an unlinked field differs from one
// whose link is an empty string.
QJsonObject field(const QString &name, const QString &type, const QString &link = QString())
{
    QJsonObject object{{QStringLiteral("name"), name}, {QStringLiteral("type"), type}};
    if (!link.isEmpty())
        object.insert(QStringLiteral("link"), link);
    return object;
}

// Builds an entity in schema s whose table has the entity's own name. The primary key is always
// declared as id, whether or not the fields contain it, so a row can provoke the missing key error
// just by leaving id out. An empty name empties both the entity and the table name.
QJsonObject entity(const QString &name, const QJsonArray &fields, const QString &viewOf = QString())
{
    QJsonObject object{{QStringLiteral("entity"), name},
                       {QStringLiteral("schema"), QStringLiteral("s")},
                       {QStringLiteral("table"), name},
                       {QStringLiteral("primary_key"), QStringLiteral("id")},
                       {QStringLiteral("fields"), fields}};
    if (!viewOf.isEmpty())
        object.insert(QStringLiteral("view_of"), viewOf);
    return object;
}

} // namespace

// Checks ModelSchemaWriter at three levels: the loaded model, the SQL text it produces, and the
// effect of that SQL in a scratch PostgreSQL database. Qt Test runs initTestCase() first and then
// the other slots in the order they are declared, feeding each function the rows from the slot of
// the same name ending in _data.
class TestModelSchemaWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void synchronisedEntitiesCarryChangeTimes();
    void localTableNamesFollowStorageType_data();
    void localTableNamesFollowStorageType();
    void queriedColumnsExist_data();
    void queriedColumnsExist();
    void rejectsBrokenModels_data();
    void rejectsBrokenModels();
    void quotesOddIdentifiers();
    void toolPrintsSchema();
    void realSchemaLoadsIntoPostgres();
    void oddIdentifiersLoadIntoPostgres();

private:
    // Filled once by initTestCase() and only read afterwards. Tests that load another model use a
    // writer of their own, so this one keeps describing the real model for every later test.
    ModelSchemaWriter m_model;
};

void TestModelSchemaWriter::initTestCase()
{
    // load() itself refuses duplicate entities and fields, missing primary keys, links to
    // unknown entities or fields, and references to entities defined later.
    QString error;
    QVERIFY2(m_model.loadFile(modelFile(), &error), qPrintable(error));
    QCOMPARE(m_model.modelName(), QStringLiteral("tarn"));
    // A lower bound rather than an exact count, so adding entities doesn't break the test while a
    // model that loads nearly empty still does.
    QVERIFY(m_model.entities().size() > 50);
}

void TestModelSchemaWriter::synchronisedEntitiesCarryChangeTimes()
{
    // This covers every entity, views included, so a new entity without both columns fails here
    // with its name and the missing field in the message.
    for (const ModelSchemaWriter::Entity &entity : m_model.entities()) {
        for (const QString &name :
             {QStringLiteral("date_time_mod"), QStringLiteral("date_vnes_inf")}) {
            const ModelSchemaWriter::Field *f = entity.field(name);
            // QVERIFY2 leaves the function on failure, so the null pointer for an absent field is
            // never dereferenced on the next line.
            QVERIFY2(f, qPrintable(entity.entity + QLatin1Char('.') + name));
            QCOMPARE(f->type, QStringLiteral("timestamp without time zone"));
        }
    }
}

// Each row pairs an entity name with the full local table name expected for it. The entity and its
// table may differ: users is expected to end in system_users_real. Every name but the one for oksm
// carries a schema prefix, and none contains a dot.
void TestModelSchemaWriter::localTableNamesFollowStorageType_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("localName");
    QTest::newRow("service row") << "skud_services"
                                 << "services_skud_services_real";
    QTest::newRow("journal") << "check_point_journal"
                             << "skud_check_point_journal_real";
    QTest::newRow("visits") << "client_visit_history"
                            << "skud_client_visit_history_real";
    QTest::newRow("guest groups") << "guest_groups"
                                  << "guest_guest_groups_real";
    QTest::newRow("visit purpose") << "guest_visit_purpose"
                                   << "guest_guest_visit_purpose_real";
    QTest::newRow("schedule detail") << "schedule_detail"
                                     << "work_time_schedule_detail_real";
    QTest::newRow("load times") << "load_entity_data_info"
                                << "config_load_entity_data_info_real";
    QTest::newRow("global settings") << "global_settings"
                                     << "config_global_settings_real";
    QTest::newRow("users") << "users"
                           << "access_permissions_system_users_real";
    QTest::newRow("check point groups") << "check_point_groups"
                                        << "services_check_point_groups_real";
    QTest::newRow("person") << "person_common_data"
                            << "public_person_common_data_real";
    QTest::newRow("separately stored") << "oksm"
                                       << "oksm_real";
}

void TestModelSchemaWriter::localTableNamesFollowStorageType()
{
    QFETCH(QString, entity);
    QFETCH(QString, localName);
    // Schema, table and storage_type are read from the raw JSON, and the expected name is put
    // together in this function.
    const QJsonArray entities = rawModel().value(QLatin1String("entities")).toArray();
    for (const QJsonValue &value : entities) {
        const QJsonObject object = value.toObject();
        if (object.value(QLatin1String("entity")).toString() != entity)
            continue;
        const QString schema = object.value(QLatin1String("schema")).toString();
        const QString table = object.value(QLatin1String("table")).toString();
        // A missing or non-numeric storage_type becomes -1 and so takes the last branch below.
        // That branch puts a dot in the name, which none of the rows expects, so such an entity
        // fails the comparison. As an example of type 1, schema services and table skud_services
        // give services_skud_services_real.
        const int storageType = object.value(QLatin1String("storage_type")).toInt(-1);
        QString name;
        if (storageType == 1)
            name = schema + QLatin1Char('_') + table + QStringLiteral("_real");
        else if (storageType == 2)
            name = table + QStringLiteral("_real");
        else
            name = schema + QLatin1Char('.') + table + QStringLiteral("_real");
        QCOMPARE(name, localName);
        // The first match ends the test, so reaching the QFAIL after the loop means the entity
        // isn't in the model at all.
        return;
    }
    QFAIL("entity missing from the model");
}

// Each row lists columns that one entity has to offer. The list needn't be complete: extra columns
// in the model are fine, but removing or renaming a listed one fails the row.
void TestModelSchemaWriter::queriedColumnsExist_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QStringList>("columns");
    QTest::newRow("journal list") << "check_point_journal"
                                  << QStringList{"event_date",
                                                 "event_date_only",
                                                 "event_time_only",
                                                 "device_id",
                                                 "check_point_id",
                                                 "direction_id",
                                                 "zone_id",
                                                 "building_id",
                                                 "client_id",
                                                 "check_point_event_type_id",
                                                 "is_confirmed",
                                                 "enter_zone_id",
                                                 "identity_type_id",
                                                 "vellik_id",
                                                 "enter_building_id",
                                                 "attempts_count",
                                                 "addition_data",
                                                 "normalize_fio",
                                                 "action_text",
                                                 "fio_dr",
                                                 "color",
                                                 "icon_name",
                                                 "tooltip",
                                                 "identity_id",
                                                 "error_text",
                                                 "guest_group_id"};
    QTest::newRow("visit upkeep")
        << "client_visit_history"
        << QStringList{
               "visit_event_date",       "visit_zone_id",  "visit_building_id",   "client_id",
               "check_point_journal_id", "check_point_id", "device_id",           "is_last_row",
               "is_first_row",           "row_number",     "visit_event_date_end"};
    QTest::newRow("guest group upkeep") << "guest_groups"
                                        << QStringList{"building_id",
                                                       "guest_count",
                                                       "client_responsible_group_id",
                                                       "security_id",
                                                       "guest_visit_purpose_id",
                                                       "check_point_event_type_id",
                                                       "enter_event_time",
                                                       "exit_event_time"};
    QTest::newRow("service registration")
        << "skud_services" << QStringList{"name",       "service_uuid", "service_type_name",
                                          "service_ip", "date_begin",   "date_end",
                                          "api_key",    "config",       "service_type_id",
                                          "zones_id"};
    QTest::newRow("load times") << "load_entity_data_info"
                                << QStringList{"entity_name", "data_loaded_time"};
    QTest::newRow("guest memo") << "guest_memo"
                                << QStringList{"note_num",
                                               "memo_receive_type_id",
                                               "temporary_card_id",
                                               "citizenship_id",
                                               "doc_type_id",
                                               "doc_exp",
                                               "name_vp",
                                               "doc_podr",
                                               "image",
                                               "security_id"};
    QTest::newRow("new client") << "client"
                                << QStringList{"normalize_surname",
                                               "normalize_name",
                                               "normalize_patromic",
                                               "normalize_fio",
                                               "w",
                                               "card_count",
                                               "template_count",
                                               "groups_id",
                                               "building_admit_id",
                                               "building_admit_group_id",
                                               "users_id"};
    QTest::newRow("branch list") << "branches" << QStringList{"name", "code", "ladder"};
    QTest::newRow("user branches") << "users" << QStringList{"branch_id"};
    QTest::newRow("seeded groups")
        << "groups" << QStringList{"name", "description", "priority_value"};
    QTest::newRow("group rights") << "specific_groups_permissions"
                                  << QStringList{"group_id", "access_object_id", "permissions"};
    QTest::newRow("permissions view")
        << "client_permissions"
        << QStringList{"lock_cards_if_biometrics_presented", "arm_services_id", "is_blocked"};
}

void TestModelSchemaWriter::queriedColumnsExist()
{
    QFETCH(QString, entity);
    QFETCH(QStringList, columns);
    // The entity itself must exist before its fields can be looked up; QVERIFY returns on a null
    // pointer. The loop then stops at the first missing column and reports its name.
    const ModelSchemaWriter::Entity *found = m_model.entity(entity);
    QVERIFY(found);
    for (const QString &column : columns)
        QVERIFY2(found->field(column), qPrintable(column));
}

// Each row holds one defect in an otherwise minimal model, together with a fragment of the error
// it must produce. Keeping to a single defect matters, because a second one could be reported
// first and hide the check that the row is meant to reach.
void TestModelSchemaWriter::rejectsBrokenModels_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");
    // A valid key field and a valid entity a, reused below so that only the part under test is
    // wrong.
    const QJsonObject id = field(QStringLiteral("id"), QStringLiteral("uuid"));
    const QJsonObject a = entity(QStringLiteral("a"), {id});
    QTest::newRow("not json") << QByteArray("{") << "not a JSON object";
    QTest::newRow("duplicate entity") << modelWith({a, a}) << "appears twice";
    QTest::newRow("duplicate field")
        << modelWith({entity(QStringLiteral("a"), {id, id})}) << "field id appears twice";
    QTest::newRow("no primary key")
        << modelWith(
               {entity(QStringLiteral("a"), {field(QStringLiteral("x"), QStringLiteral("uuid"))})})
        << "primary key";
    QTest::newRow("unknown link") << modelWith({entity(
                                         QStringLiteral("a"),
                                         {id, field(QStringLiteral("b_id"), QStringLiteral("uuid"),
                                                    QStringLiteral("b"))})})
                                  << "links to b";
    // Here b does exist, but after a, which sets this row apart from the unknown link above. The
    // generated script is run from top to bottom, so a target has to come before whatever refers
    // to it.
    QTest::newRow("link before its target")
        << modelWith({entity(QStringLiteral("a"),
                             {id, field(QStringLiteral("b_id"), QStringLiteral("uuid"),
                                        QStringLiteral("b"))}),
                      entity(QStringLiteral("b"), {id})})
        << "not defined before";
    QJsonObject linkField =
        field(QStringLiteral("a_code"), QStringLiteral("text"), QStringLiteral("a"));
    // link_field names the column on the target side. Entity a has only id, so a link to its code
    // column has nothing to point at, although the entity itself is known and defined earlier.
    linkField.insert(QStringLiteral("link_field"), QStringLiteral("code"));
    QTest::newRow("link to missing field")
        << modelWith({a, entity(QStringLiteral("b"), {id, linkField})}) << "missing field a.code";
    // A type is SQL text and can't be protected by quoting as a name can, so one that would close
    // the column list and start a new statement has to be refused when the model is loaded.
    QTest::newRow("type with statement")
        << modelWith(
               {entity(QStringLiteral("a"),
                       {field(QStringLiteral("id"), QStringLiteral("uuid); DROP TABLE x; --"))})})
        << "unusable type";
    // v is declared as a view of a, and a has only id. Field y therefore has no column in the base
    // to come from, while id alone would be acceptable.
    QTest::newRow("view field outside base")
        << modelWith({a, entity(QStringLiteral("v"),
                                {id, field(QStringLiteral("y"), QStringLiteral("text"))},
                                QStringLiteral("a"))})
        << "view field y";
    QTest::newRow("nameless table")
        << modelWith({entity(QString(), {id})}) << "usable entity, schema or table name";
}

void TestModelSchemaWriter::rejectsBrokenModels()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    // A new writer for each row, so the final emptiness check can't be influenced by an earlier
    // load.
    ModelSchemaWriter writer;
    QString error;
    QVERIFY(!writer.load(json, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // A rejected model must leave no entities behind, even where the defect sits in the second
    // entity and the first was valid.
    QVERIFY(writer.entities().isEmpty());
}

// Checks the SQL text without a database. Inside a quoted identifier a double quote is written
// twice, so the schema odd "schema must appear as "odd ""schema". The same names are run against a
// real server in oddIdentifiersLoadIntoPostgres().
void TestModelSchemaWriter::quotesOddIdentifiers()
{
    ModelSchemaWriter writer;
    QString error;
    QVERIFY2(
        writer.loadFile(TestSupport::sourcePath(TARN_MODEL_TEST_DATA "/oddnames.json"), &error),
        qPrintable(error));
    const QString sql = writer.schemaSql();
    QVERIFY(sql.contains(QStringLiteral("CREATE SCHEMA IF NOT EXISTS \"odd \"\"schema\";")));
    QVERIFY(sql.contains(QStringLiteral("CREATE TABLE \"odd \"\"schema\".\"we\"\"ird table\" (")));
    QVERIFY(sql.contains(QStringLiteral("    \"sel\"\"ect; DROP TABLE x\" varchar(20),")));
    // Quoting also preserves capitals: an unquoted Key would be folded to lower case and no longer
    // match the column.
    QVERIFY(sql.contains(QStringLiteral("PRIMARY KEY (\"Key\"\"Id\")")));
    QVERIFY(sql.contains(QStringLiteral("FOREIGN KEY (\"parent \"\"id\"\"\") REFERENCES \"odd "
                                        "\"\"schema\".\"we\"\"ird table\" (\"Key\"\"Id\");")));
    // An array link has no foreign key.
    QVERIFY(!sql.contains(QStringLiteral("FOREIGN KEY (\"tags\")")));
}

// Runs the built tool as a separate process and checks its exit code and output streams. It is
// looked for beside the test executable, so both have to be placed in the same directory.
void TestModelSchemaWriter::toolPrintsSchema()
{
    const QString tool =
        QCoreApplication::applicationDirPath() + QStringLiteral("/tarn-model-schema");
    const TestSupport::ProcessResult good = TestSupport::runProcess(tool, {modelFile()});
    QVERIFY(good.started);
    QCOMPARE(good.exitCode, 0);
    // Standard output has to equal the schema text exactly, so any progress or log message the
    // tool prints belongs on standard error.
    QCOMPARE(QString::fromUtf8(good.standardOutput), m_model.schemaSql());

    const TestSupport::ProcessResult missing =
        TestSupport::runProcess(tool, {modelFile() + QStringLiteral(".missing")});
    // A model that can't be read must give exit code 1, nothing on standard output, and an error
    // naming the file. With the output empty, a caller that redirects it never receives part of a
    // schema.
    QVERIFY(missing.finished);
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.standardOutput.isEmpty());
    QVERIFY(missing.standardError.contains("accessdata.json.missing"));
}

void TestModelSchemaWriter::realSchemaLoadsIntoPostgres()
{
    TestSupport::PostgresAddress address;
    TARN_REQUIRE_POSTGRES(address);
    TestSupport::ScratchDatabase scratch(address);
    QVERIFY2(scratch.isOpen(), qPrintable(scratch.error()));
    // QSqlDatabase is a handle, so this copy uses the same connection as the scratch object, which
    // has to outlive the queries made below.
    const QSqlDatabase db = scratch.database();
    QString error;
    QVERIFY2(runScript(db, m_model.schemaSql(), &error), qPrintable(error));

    // Counts the foreign keys the model calls for, one for each link of a table that isn't an
    // array. Views can't carry constraints and array links have none, so both are passed over.
    int foreignKeys = 0;
    for (const ModelSchemaWriter::Entity &entity : m_model.entities()) {
        const QHash<QString, Column> columns = columnsOf(db, entity.schema, entity.table);
        QVERIFY2(!columns.isEmpty(), qPrintable(entity.entity));
        // The equal sizes rule out surplus columns and the lookup by name below rules out missing
        // ones, so together they show that the two sets match.
        QCOMPARE(columns.size(), entity.fields.size());
        for (const ModelSchemaWriter::Field &f : entity.fields) {
            const QString where = entity.entity + QLatin1Char('.') + f.name;
            QVERIFY2(columns.contains(f.name), qPrintable(where));
            QCOMPARE(columns.value(f.name).type, postgresSpelling(f));
            // PostgreSQL doesn't carry NOT NULL over to the columns of a view, so only tables are
            // compared. A primary key column is NOT NULL even if the model doesn't mark it, hence
            // the second condition.
            if (entity.viewOf.isEmpty())
                QVERIFY2(columns.value(f.name).notNull ==
                             (f.isNotNull || f.name == entity.primaryKey),
                         qPrintable(where));
            if (!f.link.isEmpty() && !f.isArray && entity.viewOf.isEmpty())
                ++foreignKeys;
        }
    }
    QSqlQuery query(db);
    // This counts over the whole database, so it relies on the scratch database holding no foreign
    // keys besides those of the script.
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM pg_constraint WHERE contype = 'f'")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), foreignKeys);

    // Column defaults work without the values: a new client row gets its key and stamps.
    QVERIFY2(query.exec(QStringLiteral("INSERT INTO skud.client (surname) VALUES ('Тест') "
                                       "RETURNING id, obj_name, date_time_mod IS NOT NULL")),
             qPrintable(query.lastError().text()));
    QVERIFY(query.next());
    // The insert above gives only a surname, so the key, the object name and the change time must
    // all come from column defaults.
    QVERIFY(!query.value(0).toUuid().isNull());
    QCOMPARE(query.value(1).toString(), QStringLiteral("client"));
    QVERIFY(query.value(2).toBool());
    // A parent table also lists the rows of the tables that inherit from it.
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM abstract.base_entity_uuid")));
    QVERIFY(query.next());
    // The one row is the client inserted above, seen through its parent. The count also depends on
    // the schema script adding no rows of its own to tables that inherit from this one.
    QCOMPARE(query.value(0).toInt(), 1);

    // Covers the rules in one string: outer blanks go, a tab or a run of blanks becomes one space,
    // a hyphen becomes a space, Ё becomes Е, and everything ends up in upper case. NULL has to
    // stay NULL rather than turn into an empty string.
    QVERIFY(query.exec(
        QStringLiteral("SELECT normalize_fio_strings(E'  ЁЛКИНА\\t Анна-Мария  Пётровна '), "
                       "normalize_fio_strings(NULL) IS NULL")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("ЕЛКИНА АННА МАРИЯ ПЕТРОВНА"));
    QVERIFY(query.value(1).toBool());

    // The central function and the service's own normalisation (which the local database's
    // function uses) agree, so a search finds the same people on both databases.
    const QStringList names{QStringLiteral("иванов"),
                            QStringLiteral("  Иванова   Анна "),
                            QStringLiteral("Семёнов"),
                            QStringLiteral("ЁЖИКОВ"),
                            QStringLiteral("45 06 №123456"),
                            QStringLiteral("ив%в_"),
                            QStringLiteral("Smith-Jones"),
                            QStringLiteral("o'brien, d.j."),
                            QStringLiteral("AB\\12/34"),
                            QStringLiteral("\tтаб\nстрока"),
                            QString()};
    for (const QString &name : names) {
        // The name is bound rather than pasted into the SQL, so the quote in o'brien and the
        // backslash in AB\12/34 reach the function unchanged.
        QVERIFY(query.prepare(QStringLiteral("SELECT normalize_fio_strings(?)")));
        query.addBindValue(name);
        QVERIFY2(query.exec() && query.next(), qPrintable(query.lastError().text()));
        // The null QString at the end of the list is bound as SQL NULL. A null and an empty
        // QString compare equal, so for that entry this only requires both sides to come out
        // empty.
        QCOMPARE(query.value(0).toString(), kr::variantops::normalizeFioString(name));
    }
}

// Complements quotesOddIdentifiers() by letting PostgreSQL parse the script, which shows that the
// quoted names come back from the catalogue exactly as the model spells them.
void TestModelSchemaWriter::oddIdentifiersLoadIntoPostgres()
{
    TestSupport::PostgresAddress address;
    TARN_REQUIRE_POSTGRES(address);
    TestSupport::ScratchDatabase scratch(address);
    QVERIFY2(scratch.isOpen(), qPrintable(scratch.error()));
    ModelSchemaWriter writer;
    QString error;
    QVERIFY2(
        writer.loadFile(TestSupport::sourcePath(TARN_MODEL_TEST_DATA "/oddnames.json"), &error),
        qPrintable(error));
    QVERIFY2(runScript(scratch.database(), writer.schemaSql(), &error), qPrintable(error));
    // The names are passed in their plain form because columnsOf() quotes them itself; doubling
    // the quotes here would look for a different table.
    const QHash<QString, Column> columns = columnsOf(
        scratch.database(), QStringLiteral("odd \"schema"), QStringLiteral("we\"ird table"));
    // Four columns mean that the name containing a semicolon and DROP TABLE was taken as one
    // identifier and not split into a further statement.
    QCOMPARE(columns.size(), 4);
    QCOMPARE(columns.value(QStringLiteral("sel\"ect; DROP TABLE x")).type,
             QStringLiteral("character varying(20)"));
    // The array link still gets its column, even though no foreign key is made for it.
    QCOMPARE(columns.value(QStringLiteral("tags")).type, QStringLiteral("text[]"));
}

// Creates a QCoreApplication without a GUI, which is enough here and is needed by
// applicationDirPath(). The moc output is included below because the Q_OBJECT class is defined in
// a source file, not in a header.
QTEST_GUILESS_MAIN(TestModelSchemaWriter)
#include "tst_modelschemawriter.moc"

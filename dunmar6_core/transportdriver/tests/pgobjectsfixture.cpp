// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "pgobjectsfixture.h"
#include "objectsfixture.h"
#include "seededdatabase.h"
#include "testmodel.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QTest>

namespace PgObjectsFixture {

using TestModel::field;

// Builds the merged model for the object tests on PostgreSQL and hands the tests databases that
// hold it. The model from entities() is installed first, because the template's tables are
// restored from the installed structures. A Template is then made once, with its tables, statement
// triggers and log, and is disconnected so that Central can copy it by name. Suite runs these
// steps from the Qt Test slots and opens a Central for each case or one for the run.
static const char counterSql[] =
    "CREATE SCHEMA stmt_count;"
    "CREATE TABLE stmt_count.log(n serial, op text, tab text);"
    "CREATE FUNCTION stmt_count.count_statement() RETURNS trigger LANGUAGE plpgsql AS $$ "
    "BEGIN INSERT INTO stmt_count.log(op, tab) VALUES (TG_OP, TG_TABLE_NAME); RETURN NULL; "
    "END $$;";

// The real person entity with the search fields of the local fixture's.
static QJsonObject searchedPerson(const QJsonObject &real, const QJsonObject &fixture)
{
    // Search kinds by field name. Fixture fields without the key are not recorded, so the real
    // field of that name keeps what it had.
    QHash<QString, QJsonValue> kinds;
    for (const QJsonValue &value : fixture.value(QStringLiteral("fields")).toArray()) {
        const QJsonObject field = value.toObject();
        if (field.contains(QStringLiteral("search_exchange")))
            kinds.insert(field.value(QStringLiteral("name")).toString(),
                         field.value(QStringLiteral("search_exchange")));
    }
    QJsonArray fields;
    for (const QJsonValue &value : real.value(QStringLiteral("fields")).toArray()) {
        QJsonObject field = value.toObject();
        const QString name = field.value(QStringLiteral("name")).toString();
        // Only fields the real entity already has are changed; a kind recorded for another name is
        // dropped without notice.
        if (kinds.contains(name))
            field.insert(QStringLiteral("search_exchange"), kinds.value(name));
        fields.append(field);
    }
    QJsonObject person = real;
    person.insert(QStringLiteral("fields"), fields);
    return person;
}

// The fixture's own entities; the person entity is the real one with search fields.
static QJsonArray fixtureEntities(const QHash<QString, QJsonObject> &real)
{
    QJsonArray result;
    for (const QJsonValue &value : ObjectsFixture::entities()) {
        const QJsonObject entity = value.toObject();
        const QString name = entity.value(QStringLiteral("entity")).toString();
        // The key-less local entity has no place in the central database.
        if (name == QLatin1String("stamp"))
            continue;
        // When a local entity and a real one share a name, the real one wins and the local one is
        // skipped. The person entity is merged instead, so the real model must contain it: value()
        // would give an empty object otherwise.
        if (name == QLatin1String("person_common_data"))
            result.append(searchedPerson(real.value(name), entity));
        else if (!real.contains(name))
            result.append(entity);
    }
    // gear and ledger are added without a look at the real model; entities() then drops a real
    // entity of the same name.
    QJsonArray gear = TestModel::systemFields(QStringLiteral("gear"));
    QJsonObject name = field(QStringLiteral("name"), QStringLiteral("varchar"));
    name.insert(QStringLiteral("search_exchange"), QStringLiteral("whole"));
    gear.append(name);
    gear.append(field(QStringLiteral("parts"), QStringLiteral("uuid"), false, QString(), true));
    gear.append(field(QStringLiteral("sizes"), QStringLiteral("integer"), false, QString(), true));
    gear.append(field(QStringLiteral("spec"), QStringLiteral("jsonb")));
    gear.append(
        field(QStringLiteral("note"), QStringLiteral("varchar"), false, QStringLiteral("'none'")));
    gear.append(field(QStringLiteral("owner_id"), QStringLiteral("uuid")));
    QJsonObject total = field(QStringLiteral("total"), QStringLiteral("integer"));
    total.insert(QStringLiteral("computed_script"), QStringLiteral(":sizes: IS NOT NULL"));
    gear.append(total);
    result.append(TestModel::entity(QStringLiteral("gear"), QStringLiteral("stock"),
                                    QStringLiteral("gear"), gear));
    // ledger spells out its whole field list, bigint key included, where gear starts from
    // systemFields().
    result.append(TestModel::entity(
        QStringLiteral("ledger"), QStringLiteral("stock"), QStringLiteral("ledger"),
        {field(QStringLiteral("id"), QStringLiteral("bigint"), true),
         field(QStringLiteral("date_vnes_inf"), QStringLiteral("timestamp without time zone")),
         field(QStringLiteral("date_time_mod"), QStringLiteral("timestamp without time zone")),
         field(QStringLiteral("name"), QStringLiteral("varchar"))}));
    return result;
}

// Keys the real model by entity name; if a name came twice, the later entry would replace the
// earlier.
static QHash<QString, QJsonObject> realEntities()
{
    QHash<QString, QJsonObject> real;
    for (const QJsonValue &value : TestModel::realEntities())
        real.insert(value.toObject().value(QStringLiteral("entity")).toString(), value.toObject());
    return real;
}

// Skips the real entities whose names the fixture also uses and puts the fixture's set last, so
// person_common_data appears once, in its searched form.
QJsonArray entities()
{
    const QHash<QString, QJsonObject> real = realEntities();
    const QJsonArray own = fixtureEntities(real);
    QSet<QString> ownNames;
    for (const QJsonValue &value : own)
        ownNames.insert(value.toObject().value(QStringLiteral("entity")).toString());
    QJsonArray result;
    for (const QJsonValue &value : TestModel::realEntities()) {
        if (!ownNames.contains(value.toObject().value(QStringLiteral("entity")).toString()))
            result.append(value);
    }
    for (const QJsonValue &value : own)
        result.append(value);
    return result;
}

// Names the fixture's own set, not the merged model, so Template::create() restores and counts
// just these tables.
QStringList entityNames()
{
    QStringList names;
    for (const QJsonValue &value : fixtureEntities(realEntities()))
        names.append(value.toObject().value(QStringLiteral("entity")).toString());
    return names;
}

// The driver must go before m_database, whose destructor drops the database. The explicit reset
// keeps that order even if the members are rearranged.
Central::~Central()
{
    m_driver.reset();
}

bool Template::create(const TestSupport::PostgresAddress &server, QString *error)
{
    if (!m_database.create(server, error))
        return false;
    {
        // The block ends the driver's life before the template is left for copying.
        kr::SqlTransport driver;
        if (!SeededDatabase::setUp(driver, m_database, error) ||
            !m_database.exec(QLatin1String(counterSql), error)) {
            return false;
        }
        if (!driver.restoreClassScheme(entityNames())) {
            *error = QStringLiteral("restore: ") + driver.lastError().text();
            return false;
        }
    }
    // The triggers come last because they need both the restored tables and the function made by
    // counterSql.
    for (const QString &name : entityNames()) {
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
        const QString table =
            QStringLiteral("\"%1\".\"%2\"").arg(entity->schemaName(), entity->tableName());
        // A statement trigger logs once however many rows are touched: an UPDATE of 50 rows, or of
        // none, adds one row. An INSERT with ON CONFLICT DO UPDATE counts as both an INSERT and an
        // UPDATE.
        if (!m_database.exec(
                QStringLiteral("CREATE TRIGGER count_statements AFTER INSERT OR UPDATE OR DELETE "
                               "ON %1 FOR EACH STATEMENT EXECUTE FUNCTION "
                               "stmt_count.count_statement()")
                    .arg(table),
                error)) {
            return false;
        }
    }
    // PostgreSQL refuses to copy a database that has other sessions, so this must happen before
    // the first Central::open(). name() still works afterwards.
    m_database.disconnect();
    return true;
}

bool Central::open(const TestSupport::PostgresAddress &server, const Template &source,
                   QString *error)
{
    // The copy brings the tables, triggers and log along. m_driver is set only after it succeeds,
    // so driver() needs a successful open().
    if (!m_database.create(server, error, source.name()))
        return false;
    m_driver = std::make_unique<kr::SqlTransport>();
    return SeededDatabase::open(*m_driver, m_database, error);
}

// The log holds the bare table name, so `table` is passed without its schema, and same-named
// tables in two schemas would be counted together.
int Central::statements(const QString &op, const QString &table) const
{
    return m_database
        .scalar(QStringLiteral("SELECT count(*) FROM stmt_count.log WHERE op = '%1' AND tab = '%2'")
                    .arg(op, table))
        .toInt();
}

void Central::resetStatements()
{
    exec(QStringLiteral("TRUNCATE stmt_count.log"));
}

void Suite::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The model has to be installed before the template is created, which looks its entities up by
    // name.
    TestModel::install(m_dir.filePath(QStringLiteral("model.json")), entities());
    TARN_REQUIRE_POSTGRES(m_server);
    m_template = std::make_unique<Template>();
    QString error;
    QVERIFY2(m_template->create(m_server, &error), qPrintable(error));
    if (m_scope == Scope::WholeRun)
        openCentral();
}

void Suite::init()
{
    if (m_scope == Scope::EachCase)
        openCentral();
}

void Suite::cleanup()
{
    if (m_scope == Scope::EachCase)
        m_central.reset();
}

void Suite::cleanupTestCase()
{
    m_central.reset();
    m_template.reset();
}

// A failed check returns from this function, so opened() runs only with a working driver. It
// returns just to the calling slot, which is why the call stands last there.
void Suite::openCentral()
{
    m_central = std::make_unique<Central>();
    QString error;
    QVERIFY2(m_central->open(m_server, *m_template, &error), qPrintable(error));
    opened();
}

} // namespace PgObjectsFixture

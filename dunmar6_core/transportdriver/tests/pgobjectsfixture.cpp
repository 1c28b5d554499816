// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "pgobjectsfixture.h"
#include "objectsfixture.h"
#include "testmodel.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QJsonObject>
#include <QTest>

namespace PgObjectsFixture {

using TestModel::field;

static const char counterSql[] =
    "CREATE SCHEMA stmt_count;"
    "CREATE TABLE stmt_count.log(n serial, op text, tab text);"
    "CREATE FUNCTION stmt_count.count_statement() RETURNS trigger LANGUAGE plpgsql AS $$ "
    "BEGIN INSERT INTO stmt_count.log(op, tab) VALUES (TG_OP, TG_TABLE_NAME); RETURN NULL; "
    "END $$;";

QJsonArray entities()
{
    QJsonArray result;
    // The key-less local entity has no place in the central database.
    for (const QJsonValue &value : ObjectsFixture::entities()) {
        if (value.toObject().value(QStringLiteral("entity")).toString() != QLatin1String("stamp"))
            result.append(value);
    }
    QJsonArray gear = TestModel::systemFields(QStringLiteral("gear"));
    QJsonObject name = field(QStringLiteral("name"), QStringLiteral("varchar"));
    name.insert(QStringLiteral("search_exchange"), QStringLiteral("whole"));
    gear.append(name);
    gear.append(field(QStringLiteral("parts"), QStringLiteral("uuid"), false, QString(), true));
    gear.append(field(QStringLiteral("sizes"), QStringLiteral("integer"), false, QString(), true));
    gear.append(field(QStringLiteral("spec"), QStringLiteral("jsonb")));
    gear.append(field(QStringLiteral("note"), QStringLiteral("varchar"), false,
                      QStringLiteral("'none'")));
    gear.append(field(QStringLiteral("owner_id"), QStringLiteral("uuid")));
    QJsonObject total = field(QStringLiteral("total"), QStringLiteral("integer"));
    total.insert(QStringLiteral("computed_script"), QStringLiteral(":sizes: IS NOT NULL"));
    gear.append(total);
    result.append(TestModel::entity(QStringLiteral("gear"), QStringLiteral("stock"),
                                    QStringLiteral("gear"), gear));
    result.append(TestModel::entity(
        QStringLiteral("ledger"), QStringLiteral("stock"), QStringLiteral("ledger"),
        {field(QStringLiteral("id"), QStringLiteral("bigint"), true),
         field(QStringLiteral("date_vnes_inf"), QStringLiteral("timestamp without time zone")),
         field(QStringLiteral("date_time_mod"), QStringLiteral("timestamp without time zone")),
         field(QStringLiteral("name"), QStringLiteral("varchar"))}));
    return result;
}

QStringList entityNames()
{
    QStringList names;
    for (const QJsonValue &value : entities())
        names.append(value.toObject().value(QStringLiteral("entity")).toString());
    return names;
}

Central::~Central()
{
    m_driver.reset();
}

bool Central::open(const TestSupport::PostgresAddress &server, QString *error)
{
    if (!m_database.create(server, error) || !exec(QLatin1String(counterSql), error))
        return false;
    m_driver = std::make_unique<kr::SqlTransport>();
    const TestSupport::PostgresAddress address = m_database.address();
    if (!m_driver->open(address.database, address.user, address.password, address.host,
                        address.port, QString())) {
        *error = m_driver->lastError().text();
        return false;
    }
    if (!m_driver->restoreClassScheme(entityNames())) {
        *error = QStringLiteral("restore: ") + m_driver->lastError().text();
        return false;
    }
    for (const QString &name : entityNames()) {
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
        const QString table = QStringLiteral("\"%1\".\"%2\"").arg(entity->schemaName(),
                                                                 entity->tableName());
        if (!exec(QStringLiteral("CREATE TRIGGER count_statements AFTER INSERT OR UPDATE OR DELETE "
                                 "ON %1 FOR EACH STATEMENT EXECUTE FUNCTION "
                                 "stmt_count.count_statement()")
                      .arg(table),
                  error)) {
            return false;
        }
    }
    return true;
}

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
    TestModel::install(m_dir.filePath(QStringLiteral("model.json")), entities());
    TARN_REQUIRE_POSTGRES(m_server);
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
}

void Suite::openCentral()
{
    m_central = std::make_unique<Central>();
    QString error;
    QVERIFY2(m_central->open(m_server, &error), qPrintable(error));
    opened();
}

} // namespace PgObjectsFixture

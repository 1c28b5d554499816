// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Rows per second of query model results (createResult, every row read through record())
// against the same rendered SQL through a forward-only QSqlQuery, on a local SQLite folder
// and on a fresh PostgreSQL database, over generated rows and a lookup entity.
#include "sqlitetransport/sqlitetransportdriver.h"
#include "transportdriverplugin/dataresultsql.h"

#include <krcore/dataquery.h>
#include <krcore/dbstructcollection.h>
#include <krcore/sqlscriptwriter.h>
#include <krcore/variantops.h>

#include <modelschemawriter.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

#include <memory>

// Compares reading rows through the query result classes with reading them through a plain query.
// The model below goes to a temporary file, from which the tables of both databases are made, and
// the same generator fills them with rows. A single query object is rendered to SQL for each
// database and run bare first, then through the result class. Without a PostgreSQL host in the
// environment, the program ends successfully after the SQLite part. The entity and field names
// here must agree with those in fillStatements and benchQuery.
static const char model[] = R"({"name": "bench", "entities": [
  {"entity": "users", "schema": "access_permissions_system", "table": "users", "primary_key": "id",
   "storage_type": 1, "fields": [{"name": "id", "type": "uuid", "not_null": true}]},
  {"entity": "maker", "schema": "bench", "table": "maker", "primary_key": "id", "storage_type": 1,
   "fields": [{"name": "id", "type": "uuid", "not_null": true}, {"name": "title", "type": "varchar"}]},
  {"entity": "item", "schema": "bench", "table": "item", "primary_key": "id", "storage_type": 1,
   "fields": [{"name": "id", "type": "uuid", "not_null": true}, {"name": "name", "type": "varchar"},
              {"name": "made", "type": "date"}, {"name": "weight", "type": "int4"},
              {"name": "maker_id", "type": "uuid", "link": "maker"}]}
]})";

// Items take maker i % makers, so each item's link points to a maker that exists.
static constexpr int makers = 1000;

static QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// The number is written in decimal, padded to the 12 digits of the last group: 42 gives
// 00000000-0000-4000-8000-000000000042. The same number gives the same id, so items can name their
// maker without looking it up.
static QString makerId(int i)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
}

// Statements filling the rows in batches of 1 000, with the literals of the database.
static QStringList fillStatements(int rows, bool postgres, const QString &maker,
                                  const QString &item)
{
    QStringList statements;
    QStringList values;
    for (int i = 0; i < makers; ++i)
        values.append(QStringLiteral("(%1, %2)")
                          .arg(kr::variantops::variantToSql(makerId(i), {}, postgres),
                               kr::variantops::variantToSql(QStringLiteral("Maker %1").arg(i), {},
                                                            postgres)));
    // The makers come first and fit in one statement; the items that refer to them follow.
    statements.append(QStringLiteral("INSERT INTO %1 (id, title) VALUES %2")
                          .arg(maker, values.join(QLatin1Char(','))));
    values.clear();
    for (int i = 0; i < rows; ++i) {
        // The remainders spread the rows evenly over 1500 days, 5000 weights and 1000 makers. Item
        // 5001 gets day 501, which is 2021-05-16, weight 1 and maker 1.
        values.append(QStringLiteral("(%1, %2, %3, %4, %5)")
                          .arg(kr::variantops::variantToSql(QUuid::createUuid(), {}, postgres),
                               kr::variantops::variantToSql(
                                   QStringLiteral("item %1 изделие").arg(i), {}, postgres),
                               kr::variantops::variantToSql(QDate(2020, 1, 1).addDays(i % 1500), {},
                                                            postgres),
                               QString::number(i % 5000),
                               kr::variantops::variantToSql(makerId(i % makers), {}, postgres)));
        // Closes a batch when it is full or when the rows run out: 2500 rows make batches of 1000,
        // 1000 and 500. With 0 rows the loop does not run and no item statement is made.
        if (values.size() == 1000 || i == rows - 1) {
            statements.append(
                QStringLiteral("INSERT INTO %1 (id, name, made, weight, maker_id) VALUES %2")
                    .arg(item, values.join(QLatin1Char(','))));
            values.clear();
        }
    }
    return statements;
}

// Stops at the first statement that fails and prints the error. Statements already executed are
// not undone here, so a transaction is up to the caller.
static bool run(QSqlDatabase db, const QStringList &statements)
{
    QSqlQuery query(db);
    for (const QString &sql : statements) {
        if (!query.exec(sql)) {
            out() << "failed: " << query.lastError().text() << Qt::endl;
            return false;
        }
    }
    return true;
}

// Selects four columns, three of the item and the title of its linked maker, under three
// conditions and a sort order. readAll and ceiling both count on exactly four columns, so a field
// added here has to be matched there.
static kr::DataQuery benchQuery()
{
    kr::DataQuery query(QStringLiteral("item"), QStringLiteral("i"));
    // The returned alias stands for the joined maker and is what ties the title field to that
    // entity.
    const QString m = kr::addLinkToQuery(&query, QStringLiteral("maker"));
    auto typed = [](const QString &name, const QString &alias, kr::FieldType type) {
        kr::ObjectField field(name, alias);
        field.setType(type);
        return field;
    };
    query.addField(typed(QStringLiteral("name"), QStringLiteral("i"), kr::FieldTypeString));
    query.addField(typed(QStringLiteral("made"), QStringLiteral("i"), kr::FieldTypeDate));
    query.addField(typed(QStringLiteral("weight"), QStringLiteral("i"), kr::FieldTypeInteger));
    query.addField(typed(QStringLiteral("title"), m, kr::FieldTypeString));
    // The list holds 0, 3, 6 up to 2997. Generated weights run from 0 to 4999, so this condition
    // alone keeps 1000 of 5000 weights, a fifth of the rows.
    QVariantList weights;
    for (int i = 0; i < 1000; ++i)
        weights.append(i * 3);
    query.append(kr::DataExpression(QStringLiteral("in"), kr::ObjectField(QStringLiteral("weight")),
                                    kr::DataLiteral(weights)));
    // Generated dates cover days 0 to 1499 from 2020-01-01. The range takes days 152 to 1247, both
    // ends included, which is 1096 of the 1500, so rows drop out at either end.
    query.append(kr::DataExpression(
        QStringLiteral("BETWEEN"), typed(QStringLiteral("made"), QString(), kr::FieldTypeDate),
        kr::DataLiteral(QDate(2020, 6, 1)), kr::DataLiteral(QDate(2023, 6, 1))));
    // The generated names hold this word in lower case, so the pattern matches only if the
    // comparison ignores case for Cyrillic letters too.
    query.append(kr::DataExpression(QStringLiteral("ilike"),
                                    kr::ObjectField(QStringLiteral("name")),
                                    kr::DataLiteral(QStringLiteral("%ИЗДЕЛИЕ%"))));
    query.addOrderBy(kr::DataOrderBy(kr::ObjectField(QStringLiteral("made")), Qt::DescendingOrder));
    return query;
}

// The row count comes from the bare read; each rate is computed from the rows its own read
// counted.
struct Figures
{
    int rows = 0;
    double oursPerSecond = 0;
    double ceilingPerSecond = 0;
};

// Asks for the full record of each row, which is the work to be measured. A row counts only if its
// record has four fields, so a wrong shape would show as a lower rate.
static int readAll(kr::DataResult *result)
{
    int rows = 0;
    while (result->fetchNext()) {
        if (result->record().count() == 4)
            ++rows;
    }
    return rows;
}

// The time runs from before the query is created to the last row, so execution on the database
// side is included. The row count goes back through the pointer. If the query fails, there are no
// rows and the rate is 0.
static double ceiling(QSqlDatabase db, const QString &sql, int *rows)
{
    QElapsedTimer timer;
    timer.start();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.exec(sql);
    *rows = 0;
    while (query.next()) {
        for (int c = 0; c < 4; ++c)
            query.value(c);
        ++*rows;
    }
    return *rows / (timer.nsecsElapsed() / 1e9);
}

static void print(const char *database, const Figures &f)
{
    out() << database << ": rows " << f.rows << ", createResult " << qRound(f.oursPerSecond)
          << " rows/s, ceiling " << qRound(f.ceilingPerSecond) << " rows/s, ratio "
          << QString::number(f.oursPerSecond / f.ceilingPerSecond, 'f', 2) << Qt::endl;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("rows"), QStringLiteral("generated rows"), QStringLiteral("n"),
                      QStringLiteral("200000")});
    parser.process(app);
    const int rows = parser.value(QStringLiteral("rows")).toInt();

    // Holds the model file and the SQLite folder and removes both when main ends. It is declared
    // before the driver, so it is destroyed after it.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("model.json")));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(model);
    // Closing writes out what is still buffered, before the collection is pointed at the file.
    file.close();
    kr::DbStructCollection::setModelFile(file.fileName());
    kr::DbStructCollection::reset();

    const kr::DataQuery query = benchQuery();
    kr::SqliteTransportDriver driver;
    // The steps stop at the first failure. The maker entity is restored before the item entity
    // that links to it.
    if (!driver.open(dir.filePath(QStringLiteral("db")), {}, {}, {}, 0, {}) ||
        !driver.restoreClassScheme(QStringLiteral("maker")) ||
        !driver.restoreClassScheme(QStringLiteral("item")))
        return 1;
    QElapsedTimer timer;
    timer.start();
    constexpr int renders = 200;
    // Rendering alone, with no database involved. The result is thrown away and the average is a
    // whole number: 90 000 000 ns over 200 renders print 450 us.
    for (int i = 0; i < renders; ++i)
        kr::DataNode(query).toScript(1);
    out() << "render: " << timer.nsecsElapsed() / 1000 / renders << " us a query (1 000 IN values)"
          << Qt::endl;

    // One transaction around the whole fill; otherwise SQLite would commit each batch by itself,
    // which costs far more time.
    driver.startTransaction();
    if (!run(driver.connection(), fillStatements(rows, false, QStringLiteral("bench_maker_real"),
                                                 QStringLiteral("bench_item_real"))))
        return 1;
    driver.commit();
    Figures local;
    // The SQL comes from the driver, so that the bare query runs the text rendered for this
    // database. It also sets the row count printed later.
    local.ceilingPerSecond = ceiling(driver.connection(), driver.QueryToSQL(query), &local.rows);
    // Restarted before createResult, so that running the query counts here as it does in the
    // ceiling.
    timer.restart();
    std::unique_ptr<kr::DataResult> result(driver.createResult(query));
    if (!result)
        return 1;
    local.oursPerSecond = readAll(result.get()) / (timer.nsecsElapsed() / 1e9);
    print("SQLite", local);

    const QString host = qEnvironmentVariable("TARN_TEST_PG_HOST");
    if (host.isEmpty()) {
        out() << "PostgreSQL: TARN_TEST_PG_* not set" << Qt::endl;
        return 0;
    }
    const QString database =
        QStringLiteral("tarn_bench_") + QUuid::createUuid().toString(QUuid::Id128);
    {
        // This block keeps the connection handles, the query and the result set in a scope that
        // ends before removeDatabase is called for the first connection.
        QSqlDatabase admin =
            QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
        admin.setHostName(host);
        admin.setPort(qEnvironmentVariable("TARN_TEST_PG_PORT").toInt());
        admin.setUserName(qEnvironmentVariable("TARN_TEST_PG_USER"));
        admin.setPassword(qEnvironmentVariable("TARN_TEST_PG_PASSWORD"));
        admin.setDatabaseName(qEnvironmentVariable("TARN_TEST_PG_DB"));
        if (!admin.open() || !run(admin, {QStringLiteral("CREATE DATABASE ") + database}))
            return 1;
        // The clone takes over host, port and login from the admin connection; only the database
        // name changes. The admin connection stays on its own database, so it can drop the new one
        // later.
        QSqlDatabase db = QSqlDatabase::cloneDatabase(admin, QStringLiteral("bench"));
        db.setDatabaseName(database);
        ModelSchemaWriter writer;
        // The order matters: the schema has to exist before the rows go in, and ANALYZE comes last
        // so that the planner has statistics on the filled tables before anything is timed.
        if (!db.open() || !writer.loadFile(file.fileName()) || !run(db, {writer.schemaSql()}) ||
            !run(db, fillStatements(rows, true, QStringLiteral("bench.maker"),
                                    QStringLiteral("bench.item"))) ||
            !run(db, {QStringLiteral("ANALYZE")}))
            return 1;
        const QString sql = kr::DataNode(query).toScript(1);
        Figures central;
        central.ceilingPerSecond = ceiling(db, sql, &central.rows);
        // What createResult does once the PostgreSQL driver runs it: a scrollable shared
        // query wrapped in the result set.
        timer.restart();
        auto shared = std::make_shared<QSqlQuery>(db);
        shared->exec(sql);
        kr::DataResultSql pgResult(shared, QString());
        pgResult.setQuery(query);
        central.oursPerSecond = readAll(&pgResult) / (timer.nsecsElapsed() / 1e9);
        print("PostgreSQL", central);
        shared.reset();
        db.close();
    }
    // Called only after the block above has ended, since Qt expects no handle or query to be using
    // a connection that is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    {
        // Fetches the connection registered earlier under this name. FORCE ends sessions still
        // open on the database, which would otherwise make the drop fail.
        QSqlDatabase admin = QSqlDatabase::database(QStringLiteral("admin"));
        run(admin, {QStringLiteral("DROP DATABASE ") + database + QStringLiteral(" WITH (FORCE)")});
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    return 0;
}

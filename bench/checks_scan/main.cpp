// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The consistency checks' scans on a large local folder: checkDatabase of the orphan check and
// of the nan check over a multi-group entity of --rows rows (1 % orphans, 0.1 % 'nan' in a REAL
// column) against the same count and existence SQL through QSqlQuery on the same file; then the
// first/last recount of --recount wrong rows, object by object on SQLite against the set-based
// statement on the test PostgreSQL.
#include "benchdatabase.h"
#include "benchfolder.h"
#include "benchmeasures.h"
#include "benchrecorder.h"
#include "benchsqlite.h"
#include "checks/checkdurtymultygroup.h"
#include "checks/checkfirstlastrecords.h"
#include "checks/checknandata.h"
#include "sqltransport/sqltransport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QUuid>

#include <algorithm>

using BenchSqlite::counter;
using BenchSqlite::seconds;
using BenchSqlite::uuidSql;

// Builds known faulty rows with SQL and times how fast the checks find and repair them. The model
// below describes the tables to both databases, and main runs in order: it fills the local tables,
// scans them, then repairs recount_line locally and on PostgreSQL. The local part shares one
// SQLite connection between the filling, the checks and the bare SQL. Both repairs take the same
// Problem and get their rows from recountRows, so the local time is kept until the end and divided
// by the PostgreSQL time. A failed step makes the exit code 1.
static const char model[] = R"json({"name": "bench", "entities": [
  {"entity": "orders", "schema": "bench", "table": "orders", "primary_key": "id", "storage_type": 1,
   "fields": [{"name": "id", "type": "uuid", "not_null": true, "default": "uuid_generate_v4()"},
              {"name": "date_vnes_inf", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "date_time_mod", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "obj_name", "type": "varchar", "not_null": true, "default": "'orders'"},
              {"name": "title", "type": "varchar"}]},
  {"entity": "order_line", "schema": "bench", "table": "order_line", "primary_key": "id", "storage_type": 1,
   "multi_group": true, "parent_group_field": "order_id", "primary_date": "line_date",
   "fields": [{"name": "id", "type": "uuid", "not_null": true, "default": "uuid_generate_v4()"},
              {"name": "date_vnes_inf", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "date_time_mod", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "obj_name", "type": "varchar", "not_null": true, "default": "'order_line'"},
              {"name": "order_id", "type": "uuid", "link": "orders"},
              {"name": "line_date", "type": "date"}, {"name": "weight", "type": "real"},
              {"name": "row_number", "type": "integer"}, {"name": "is_first_row", "type": "boolean"},
              {"name": "is_last_row", "type": "boolean"}]},
  {"entity": "recount_line", "schema": "bench", "table": "recount_line", "primary_key": "id", "storage_type": 1,
   "multi_group": true, "parent_group_field": "order_id", "primary_date": "line_date",
   "fields": [{"name": "id", "type": "uuid", "not_null": true, "default": "uuid_generate_v4()"},
              {"name": "date_vnes_inf", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "date_time_mod", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "obj_name", "type": "varchar", "not_null": true, "default": "'recount_line'"},
              {"name": "order_id", "type": "uuid", "link": "orders"},
              {"name": "line_date", "type": "date"},
              {"name": "row_number", "type": "integer"}, {"name": "is_first_row", "type": "boolean"},
              {"name": "is_last_row", "type": "boolean"}]}
]})json";

// Order k's id, and an id no order has (for orphans).
static QString orderIdSql(const QString &k)
{
    // k is an SQL expression, not a number: "n" when the orders are written, "(n - 1) / 10 + 1"
    // when a row points to its order. The prefix must stay the same as in the PostgreSQL texts
    // that spell it out, or the rows lose their orders.
    return uuidSql(QStringLiteral("00000000-0000-0000-0000"), k);
}

// Groups of ten rows under orders 1..n/10, numbered backwards against their dates.
static QStringList recountRows(const QString &table, int rows, bool postgres)
{
    // lpad fills the last uuid group to its 12 digits, so n = 7 ends in 000000000007. The 0001 in
    // the prefix keeps these ids apart from those of the orders (0000) and of the scanned lines
    // (0002).
    const QString id =
        postgres ? QStringLiteral("('00000000-0000-0000-0001-' || lpad(n::text, 12, '0'))::uuid")
                 : uuidSql(QStringLiteral("00000000-0000-0000-0001"), QStringLiteral("n"));
    // Whole-number division makes the groups: n = 1 to 10 give order 1, n = 11 gives order 2.
    const QString order =
        postgres
            ? QStringLiteral(
                  "('00000000-0000-0000-0000-' || lpad(((n - 1) / 10 + 1)::text, 12, '0'))::uuid")
            : orderIdSql(QStringLiteral("(n - 1) / 10 + 1"));
    const QString date =
        postgres ? QStringLiteral("DATE '2026-01-01' + ((n - 1) % 10)")
                 : QStringLiteral("date('2026-01-01', '+' || ((n - 1) % 10) || ' days')");
    // With k = (n - 1) % 10, a row has the date January k + 1 and the number 10 - k. The right
    // number is k + 1, and the two can't be equal for a whole k, so each row starts out wrong: n =
    // 3 is January 3 with number 8. The flags are swapped too, the earliest date being marked
    // last. Keep the space after the modulo sign, since arg() would take "%10" for a placeholder.
    const QString select =
        QStringLiteral("SELECT %1, %2, %3, 10 - (n - 1) % 10, (n - 1) % 10 = 9, (n - 1) % 10 = 0")
            .arg(id, order, date);
    const QString insert =
        QStringLiteral(
            "INSERT INTO %1(id, order_id, line_date, row_number, is_first_row, is_last_row) ")
            .arg(table);
    // The column list and the order of the selected values are shared, only the source of n
    // differs. For SQLite the text of counter() goes in front of the INSERT and has to supply a
    // source c with a column n.
    if (postgres)
        return {insert + select + QStringLiteral(" FROM generate_series(1, %1) n").arg(rows)};
    return {counter(rows) + insert + select + QStringLiteral(" FROM c")};
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("rows"), QStringLiteral("Rows of the scanned group entity."),
                      QStringLiteral("n"), QStringLiteral("1000000")});
    parser.addOption({QStringLiteral("recount"), QStringLiteral("Wrong rows of the recount."),
                      QStringLiteral("n"), QStringLiteral("100000")});
    parser.addOption({QStringLiteral("runs"),
                      QStringLiteral("Runs of each scan (the best counts)."), QStringLiteral("n"),
                      QStringLiteral("3")});
    parser.process(app);
    const int rows = parser.value(QStringLiteral("rows")).toInt();
    const int recount = parser.value(QStringLiteral("recount")).toInt();
    // At least one run is needed: with none, the loop below would be skipped and the starting
    // values of 1e9 would be printed as results. Text that is not a number becomes 0 in toInt()
    // and so also gives one run.
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());

    BenchFolder bench;
    if (!bench.open(model))
        return 1;
    kr::SqliteTransportDriver &driver = bench.driver();
    // A copied QSqlDatabase still refers to the same connection, so the bare SQL runs on the one
    // the driver hands out.
    QSqlDatabase db = driver.connection();
    out() << "load average " << BenchMeasures::loadAverage() << Qt::endl;
    // With the default 1000000 rows there are 100000 orders, and the last row points to (1000000 -
    // 1) / 10 + 1 = 100000, the last of them.
    const int orders = std::max(1, rows / 10);
    // SQLite keeps text that it can't convert as text even in a REAL column, so 'nan' stays
    // findable by comparison. It falls on n = 1, 1001, 2001 and so on. Orphans fall on multiples
    // of 100, so no row has both faults.
    const QString weight = QStringLiteral("CASE WHEN n % 1000 = 1 THEN 'nan' ELSE n * 0.5 END");
    const QString parent =
        QStringLiteral("CASE WHEN n % 100 = 0 THEN %1 ELSE %2 END")
            .arg(uuidSql(QStringLiteral("ffffffff-0000-0000-0000"), QStringLiteral("n")),
                 orderIdSql(QStringLiteral("(n - 1) / 10 + 1")));
    // One transaction spares a commit per statement. ANALYZE comes after the rows are in, so that
    // the planner has statistics on the full tables for both the checks and the bare SQL.
    if (!BenchSqlite::run(
            db,
            {QStringLiteral("BEGIN"),
             counter(orders) + QStringLiteral("INSERT INTO bench_orders_real(id) SELECT ") +
                 orderIdSql(QStringLiteral("n")) + QStringLiteral(" FROM c"),
             counter(rows) +
                 QStringLiteral(
                     "INSERT INTO bench_order_line_real(id, order_id, line_date, weight) SELECT ") +
                 uuidSql(QStringLiteral("00000000-0000-0000-0002"), QStringLiteral("n")) +
                 QStringLiteral(", %1, '2026-01-01', %2 FROM c").arg(parent, weight),
             QStringLiteral("COMMIT"), QStringLiteral("ANALYZE")}))
        return 1;

    // The same SQL the two checks have the query model write, run bare.
    const QStringList bare{
        QStringLiteral(
            "SELECT count(a.id)\nFROM \"bench_order_line\" a LEFT JOIN \"bench_orders\" b ON  "
            "a.order_id = b.id\nWHERE ( b.id is NULL)"),
        QStringLiteral(
            "SELECT a.id\nFROM \"bench_order_line\" a\nWHERE ( a.weight = 'nan')\nLIMIT 1")};
    // Both are in seconds and start far above a real time, so that the first run replaces them.
    double bestOurs = 1e9;
    double bestBare = 1e9;
    int problems = 0;
    for (int i = 0; i < runs; ++i) {
        // New checks and a new recorder for each run keep the findings from adding up over the
        // runs. They are built before the timer starts, so their construction is not timed.
        CheckDurtyMultyGroup orphans(&driver);
        CheckNanData nan(&driver);
        BenchRecorder recorder({&orphans, &nan});
        QElapsedTimer timer;
        timer.start();
        orphans.checkDatabase({QStringLiteral("order_line")});
        nan.checkDatabase({QStringLiteral("order_line")});
        bestOurs = std::min(bestOurs, seconds(timer));
        problems = recorder.problems;
        timer.restart();
        QSqlQuery query(db);
        for (const QString &sql : bare) {
            // A count gives a row even when it is 0, but the second statement gives one only if a
            // 'nan' exists. Row n = 1 supplies it, since 1 % 1000 = 1.
            if (!query.exec(sql) || !query.next()) {
                out() << "bare query failed: " << query.lastError().text() << Qt::endl;
                return 1;
            }
        }
        bestBare = std::min(bestBare, seconds(timer));
    }
    // The ratio is bare time divided by check time, so lower means slower checks: 200 ms against
    // 100 ms of bare SQL prints 0.50.
    out() << QStringLiteral(
                 "scan of %1 rows (orphans and nan, %2 findings): checks %3 ms, bare SQL %4 ms, "
                 "ratio %5")
                 .arg(rows)
                 .arg(problems)
                 .arg(bestOurs * 1000, 0, 'f', 1)
                 .arg(bestBare * 1000, 0, 'f', 1)
                 .arg(bestBare / bestOurs, 0, 'f', 2)
          << Qt::endl;

    // The object-by-object recount on the local folder.
    const Problem recountProblem(0, QString(), QString(), QString(), 0,
                                 QVariantMap{{"recount_line", QVariantMap{{"orders", "order_id"}}}},
                                 true, QString());
    // No orders are added here. With the default options the rows use orders 1 to 10000, which are
    // among the 100000 written for the scan.
    if (!BenchSqlite::run(
            db, QStringList{QStringLiteral("BEGIN")} +
                    recountRows(QStringLiteral("bench_recount_line_real"), recount, false) +
                    QStringList{QStringLiteral("COMMIT")}))
        return 1;
    double objectSeconds = 0;
    {
        // Timed once and not as the best of several runs, because the repair changes the very rows
        // it is measured on.
        CheckFirstLastRecords check(&driver);
        BenchRecorder recorder({&check});
        QElapsedTimer timer;
        timer.start();
        const bool done = check.resolveConflicts(recountProblem);
        objectSeconds = seconds(timer);
        if (!done || recorder.errors > 0) {
            out() << "object recount failed: " << recorder.firstError << Qt::endl;
            return 1;
        }
    }
    out() << QStringLiteral("recount of %1 wrong rows object by object (SQLite): %2 s, %3 rows/s")
                 .arg(recount)
                 .arg(objectSeconds, 0, 'f', 2)
                 .arg(recount / objectSeconds, 0, 'f', 0)
          << Qt::endl;

    // The local results are already printed, so a machine without the test server settings still
    // ends with success.
    if (!BenchDatabase::configured()) {
        out() << "PostgreSQL: TARN_TEST_PG_* not set" << Qt::endl;
        return 0;
    }
    // Failures after the database is created are kept here instead of returned, so that the
    // closing load average is still printed.
    int result = 0;
    {
        BenchDatabase database;
        if (!database.create(QStringLiteral("i49_checks_bench_")))
            return 1;
        // Declared after database and therefore destroyed before it, at the end of this block.
        kr::SqlTransport central;
        // The order matters: the model's id columns default to uuid_generate_v4(), which comes
        // from the uuid-ossp extension, so the extension has to exist before the tables are
        // created. The || chain stops at the first step that fails.
        if (!central.open(database.name(), database.user(), database.password(), database.host(),
                          database.port(), QString()) ||
            !BenchSqlite::run(central.connection(),
                              {QStringLiteral("CREATE EXTENSION IF NOT EXISTS \"uuid-ossp\"")}) ||
            !central.restoreClassScheme(
                QStringList{QStringLiteral("orders"), QStringLiteral("recount_line")})) {
            out() << "cannot set up PostgreSQL: " << central.lastError().text() << Qt::endl;
            result = 1;
        } else if (BenchSqlite::run(
                       central.connection(),
                       QStringList{
                           QStringLiteral(
                               "INSERT INTO bench.orders(id) SELECT ('00000000-0000-0000-0000-' "
                               "|| lpad(n::text, 12, '0'))::uuid FROM generate_series(1, %1) n")
                               .arg(std::max(1, recount / 10))} +
                           recountRows(QStringLiteral("bench.recount_line"), recount, true) +
                           QStringList{QStringLiteral("ANALYZE")})) {
            // The same class and the same Problem as in the local recount; only the driver passed
            // in differs.
            CheckFirstLastRecords check(&central);
            BenchRecorder recorder({&check});
            QElapsedTimer timer;
            timer.start();
            const bool done = check.resolveConflicts(recountProblem);
            const double setSeconds = seconds(timer);
            QSqlQuery query(central.connection());
            // The dates of a group run from January 1 to 10, so the day of the month is the right
            // number. The count must equal recount, which shows that the rows were really
            // renumbered. It runs after the time is taken.
            const bool right = query.exec(QStringLiteral(
                                   "SELECT count(*) FROM bench.recount_line "
                                   "WHERE row_number = (extract(day from line_date))::int")) &&
                               query.next() && query.value(0).toInt() == recount;
            if (!done || !right) {
                out() << "set-based recount failed: " << recorder.firstError << Qt::endl;
                result = 1;
            } else {
                // Here a higher last figure favours the set-based way: 5 s object by object
                // against 0.5 s prints 10.0.
                out() << QStringLiteral(
                             "recount of %1 wrong rows set-based (PostgreSQL): %2 s, %3 rows/s; "
                             "object path / set-based time %4")
                             .arg(recount)
                             .arg(setSeconds, 0, 'f', 2)
                             .arg(recount / setSeconds, 0, 'f', 0)
                             .arg(objectSeconds / setSeconds, 0, 'f', 1)
                      << Qt::endl;
            }
        } else {
            result = 1;
        }
    }
    // Compare with the figure printed at the start: a clear difference means the load changed
    // while the times were taken.
    out() << "load average " << BenchMeasures::loadAverage() << Qt::endl;
    return result;
}

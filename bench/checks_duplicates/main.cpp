// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The duplicate-records check on a large local folder: checkDatabase over a multi-group entity
// of --rows rows holding --groups pairs of equal rows, against the same GROUP BY ... HAVING
// count(*) > 1 through QSqlQuery on the same file (best of --runs each); then the repair,
// stopped after --merge groups, with one referencing row per merged-away record.
#include "benchdatabase.h"
#include "benchfolder.h"
#include "benchmeasures.h"
#include "benchrecorder.h"
#include "benchsqlite.h"
#include "checks/checkduplicationrecords.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <memory>

using BenchSqlite::counter;
using BenchSqlite::seconds;
using BenchSqlite::uuidSql;

// order_item is the entity under test: its rows belong to an order through order_id, and two rows
// with the same order and code are duplicates. item_ref links to order_item and supplies the
// references a merge has to re-point. The two access tables receive the bench user's permissions
// for both entities. In the SQL below a table is named by schema, table and the ending _real.
static const char model[] = R"json({"name": "bench", "entities": [
  {"entity": "orders", "schema": "bench", "table": "orders", "primary_key": "id", "storage_type": 1,
   "fields": [{"name": "id", "type": "uuid", "not_null": true, "default": "uuid_generate_v4()"},
              {"name": "date_vnes_inf", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "date_time_mod", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "obj_name", "type": "varchar", "not_null": true, "default": "'orders'"}]},
  {"entity": "order_item", "schema": "bench", "table": "order_item", "primary_key": "id", "storage_type": 1,
   "multi_group": true, "parent_group_field": "order_id",
   "fields": [{"name": "id", "type": "uuid", "not_null": true, "default": "uuid_generate_v4()"},
              {"name": "date_vnes_inf", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "date_time_mod", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "obj_name", "type": "varchar", "not_null": true, "default": "'order_item'"},
              {"name": "order_id", "type": "uuid", "link": "orders"},
              {"name": "code", "type": "varchar", "search_exchange": "whole"}]},
  {"entity": "item_ref", "schema": "bench", "table": "item_ref", "primary_key": "id", "storage_type": 1,
   "fields": [{"name": "id", "type": "uuid", "not_null": true, "default": "uuid_generate_v4()"},
              {"name": "date_vnes_inf", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "date_time_mod", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "obj_name", "type": "varchar", "not_null": true, "default": "'item_ref'"},
              {"name": "item_id", "type": "uuid", "link": "order_item"}]},
  {"entity": "access_objects", "schema": "access_permissions_system", "table": "access_objects",
   "primary_key": "id", "storage_type": 1,
   "fields": [{"name": "id", "type": "bigint", "not_null": true},
              {"name": "date_vnes_inf", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "date_time_mod", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "obj_name", "type": "varchar", "not_null": true, "default": "'access_objects'"},
              {"name": "name", "type": "varchar"}, {"name": "permissions", "type": "varchar"}]},
  {"entity": "specific_users_permissions", "schema": "access_permissions_system",
   "table": "specific_users_permissions", "primary_key": "id", "storage_type": 1,
   "fields": [{"name": "id", "type": "bigint", "not_null": true},
              {"name": "date_vnes_inf", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "date_time_mod", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "obj_name", "type": "varchar", "not_null": true, "default": "'specific_users_permissions'"},
              {"name": "user_id", "type": "uuid"}, {"name": "access_object_id", "type": "bigint"},
              {"name": "permissions", "type": "varchar"}]}
]})json";

// The whole run on one worker thread: the repair is stopped by an interruption request, which
// the main thread does not take.
static int bench(int rows, int groups, int mergeLimit, int runs);

// Reads the options and leaves the work to bench() on the worker thread. Its result becomes the
// exit code.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("rows"), QStringLiteral("Rows of the group entity."),
                      QStringLiteral("n"), QStringLiteral("1000000")});
    parser.addOption({QStringLiteral("groups"),
                      QStringLiteral("Duplicate groups (pairs) among them."), QStringLiteral("n"),
                      QStringLiteral("1000")});
    parser.addOption({QStringLiteral("merge"), QStringLiteral("Groups the timed repair merges."),
                      QStringLiteral("n"), QStringLiteral("200")});
    parser.addOption({QStringLiteral("runs"),
                      QStringLiteral("Runs of each scan (the best counts)."), QStringLiteral("n"),
                      QStringLiteral("3")});
    parser.process(app);
    const int rows = parser.value(QStringLiteral("rows")).toInt();
    // At most one pair for ten rows, because a pair takes the last two rows of an order. The lower
    // bound of 1 keeps the division rows / groups defined.
    const int groups =
        std::max(1, std::min(parser.value(QStringLiteral("groups")).toInt(), rows / 10));
    // The interruption is requested from within a message of the repair, so a limit below 1 could
    // not stop it any earlier than 1 does.
    const int mergeLimit = std::max(1, parser.value(QStringLiteral("merge")).toInt());
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    int result = 1;
    // The lambda writes to a local variable of main by reference. This holds because main waits
    // for the thread before it reads the result or returns.
    std::unique_ptr<QThread> worker(QThread::create([&result, rows, groups, mergeLimit, runs] {
        result = bench(rows, groups, mergeLimit, runs);
    }));
    worker->start();
    worker->wait();
    return result;
}

// Fills the folder, times the check against the bare query, then times the repair and looks for
// lost references. Returns 1 as soon as a step fails, and 0 only when no reference was lost.
static int bench(int rows, int groups, int mergeLimit, int runs)
{
    BenchFolder bench;
    if (!bench.open(model))
        return 1;
    kr::SqliteTransportDriver &driver = bench.driver();
    QSqlDatabase db = driver.connection();
    out() << "load average " << BenchMeasures::loadAverage() << Qt::endl;
    // Ten rows per order, each code its own; in every (rows / groups)-th ten the last row repeats
    // the code of the one before it, under the same order and changed a day later.
    const int every = rows / groups;
    // With 1000000 rows and 1000 groups every is 1000, so row 1000 gets the code c999 that row 999
    // has too. The condition n % 10 = 0 keeps both rows in one order. If every is no multiple of
    // ten, only common multiples qualify: for 14 these are 70, 140 and so on, which makes fewer
    // pairs than asked for.
    const QString code =
        QStringLiteral("'c' || CASE WHEN n % %1 = 0 AND n % 10 = 0 THEN n - 1 ELSE n END")
            .arg(every);
    // Uses the same condition as the code above, and the two must stay alike: the repeated row,
    // and no other, carries the later date.
    const QString changed =
        QStringLiteral(
            "CASE WHEN n % %1 = 0 AND n % 10 = 0 THEN '2026-01-02' ELSE '2026-01-01' END")
            .arg(every);
    // The fourth part of the uuid tells the tables apart: 0000 for orders, 0002 for items, 0003
    // for references. Item 1 is 00000000-0000-0000-0002-000000000001, so any statement can work
    // out an id from the row number without a lookup.
    const QString itemId = uuidSql(QStringLiteral("00000000-0000-0000-0002"), QStringLiteral("n"));
    // The inserts share one transaction, so SQLite commits once for all of them. ANALYZE follows
    // the commit and gathers the planner's statistics from the filled tables. Items 1 to 10 go to
    // order 1 and 11 to 20 to order 2, by (n - 1) / 10 + 1 in whole numbers. Each arg call applies
    // to its own literal before the parts are joined, so it does not touch printf's format. The
    // permission rows 1 and 2 point to the access objects with the same ids.
    if (!BenchSqlite::run(
            db,
            {QStringLiteral("BEGIN"),
             counter(std::max(1, rows / 10)) +
                 QStringLiteral("INSERT INTO bench_orders_real(id) SELECT ") +
                 uuidSql(QStringLiteral("00000000-0000-0000-0000"), QStringLiteral("n")) +
                 QStringLiteral(" FROM c"),
             counter(rows) +
                 QStringLiteral("INSERT INTO bench_order_item_real(id, order_id, code, "
                                "date_time_mod) SELECT ") +
                 itemId + QStringLiteral(", ") +
                 uuidSql(QStringLiteral("00000000-0000-0000-0000"),
                         QStringLiteral("(n - 1) / 10 + 1")) +
                 QStringLiteral(", %1, %2 FROM c").arg(code, changed),
             // The older row of each pair is referred to: the merge re-points it.
             counter(rows) +
                 QStringLiteral("INSERT INTO bench_item_ref_real(id, item_id) SELECT ") +
                 uuidSql(QStringLiteral("00000000-0000-0000-0003"), QStringLiteral("n")) +
                 QStringLiteral(", ") +
                 uuidSql(QStringLiteral("00000000-0000-0000-0002"), QStringLiteral("n - 1")) +
                 QStringLiteral(" FROM c WHERE n % %1 = 0 AND n % 10 = 0").arg(every),
             QStringLiteral(
                 "INSERT INTO access_permissions_system_access_objects_real(id, name, permissions) "
                 "VALUES (1, 'order_item', '1111'), (2, 'item_ref', '1111')"),
             QStringLiteral(
                 "INSERT INTO access_permissions_system_specific_users_permissions_real(id, "
                 "user_id, "
                 "access_object_id, permissions) VALUES (1, '%1', 1, '1111'), (2, '%1', 2, '1111')")
                 .arg(bench.user().toString(QUuid::WithoutBraces)),
             QStringLiteral("COMMIT"), QStringLiteral("ANALYZE")}))
        return 1;

    // Groups by code and parent order, the two columns in which the generated pairs agree, so it
    // finds exactly those pairs.
    const QString bare =
        QStringLiteral("SELECT count(*), code, order_id FROM bench_order_item_real "
                       "GROUP BY code, order_id HAVING count(*) > 1");
    // Starting values above any real time in seconds, so the first run sets both.
    double bestCheck = 1e9;
    double bestBare = 1e9;
    int found = 0;
    int bareGroups = 0;
    for (int i = 0; i < runs; ++i) {
        // A new check and recorder for each run, so findings and errors do not add up over the
        // runs. Both are built before the timer starts.
        CheckDuplicationRecords check(&driver);
        BenchRecorder recorder({&check});
        QElapsedTimer timer;
        timer.start();
        check.checkDatabase({QStringLiteral("order_item")});
        bestCheck = std::min(bestCheck, seconds(timer));
        // The check reports errors through a signal and not through a return value, so they have
        // to be looked at after the call. A failed check may have ended early, and its time would
        // not be comparable.
        if (recorder.errors > 0) {
            out() << "check failed: " << recorder.firstError << Qt::endl;
            return 1;
        }
        // The value of the last run is the one printed.
        found = recorder.problems;
        timer.restart();
        QSqlQuery query(db);
        if (!query.exec(bare)) {
            out() << "bare query failed: " << query.lastError().text() << Qt::endl;
            return 1;
        }
        // Set back for each run, otherwise three runs over 1000 pairs would report 3000 groups.
        bareGroups = 0;
        // SQLite produces rows as they are fetched, so the result is read to its end before the
        // time is taken.
        while (query.next())
            ++bareGroups;
        bestBare = std::min(bestBare, seconds(timer));
    }
    // The groups come from the bare query, while the finding count is the number of signals the
    // check sent. The ratio is bare time over check time: 400 ms against 500 ms print as 0.80, and
    // higher is better for the check.
    out() << QStringLiteral("scan of %1 rows (%2 duplicate groups, %3 finding): check %4 ms, bare "
                            "GROUP BY %5 ms, "
                            "ratio %6")
                 .arg(rows)
                 .arg(bareGroups)
                 .arg(found)
                 .arg(bestCheck * 1000, 0, 'f', 1)
                 .arg(bestBare * 1000, 0, 'f', 1)
                 .arg(bestBare / bestCheck, 0, 'f', 2)
          << Qt::endl;

    // The repair, stopped once it has merged mergeLimit groups.
    CheckDuplicationRecords check(&driver);
    // Errors are counted afresh for the repair, apart from those of the scans.
    BenchRecorder recorder({&check});
    int merged = 0;
    // Each message of the check is counted as one merged group, so the count rests on the repair
    // sending one message for each group and none besides. The connection has no receiver object,
    // so the lambda runs directly in the thread that emits the signal, here the worker, and
    // currentThread() is the thread to interrupt. If there are fewer groups than the limit, no
    // interruption is requested.
    QObject::connect(&check, &IConflictFunction::message, [&merged, mergeLimit](const QString &) {
        if (++merged >= mergeLimit)
            QThread::currentThread()->requestInterruption();
    });
    // Built by hand, not taken from the scan. The map names the entity to repair, its parent
    // entity and the field that links them, and has to agree with parent_group_field and the link
    // in the model.
    const Problem finding(1, QString(), QString(), QString(), 0,
                          QVariantMap{{"order_item", QVariantMap{{"orders", "order_id"}}}}, true,
                          QString());
    QElapsedTimer timer;
    timer.start();
    check.resolveConflicts(finding);
    // Taken at once, so that the queries below do not count as repair time.
    const double mergeSeconds = seconds(timer);
    if (recorder.errors > 0) {
        out() << "repair failed: " << recorder.firstError << Qt::endl;
        return 1;
    }
    // The left join leaves i.id empty for a reference whose item no longer exists, so a count of 0
    // means that no merge left one dangling. The operands must stay in this order, as the value
    // can be read only after exec and next have succeeded. A failed query counts as references
    // lost.
    QSqlQuery query(db);
    const bool kept = query.exec(QStringLiteral(
                          "SELECT count(*) FROM bench_item_ref_real r LEFT JOIN "
                          "bench_order_item_real i ON i.id = r.item_id WHERE i.id IS NULL")) &&
                      query.next() && query.value(0).toInt() == 0;
    // The rate covers the whole call, the search for the groups included: 200 groups in 4 s print
    // as 50.0 groups/s.
    out() << QStringLiteral(
                 "repair: %1 groups merged in %2 s, %3 groups/s; every reference kept: %4")
                 .arg(merged)
                 .arg(mergeSeconds, 0, 'f', 2)
                 .arg(merged / mergeSeconds, 0, 'f', 1)
                 .arg(kept ? QStringLiteral("yes") : QStringLiteral("no"))
          << Qt::endl;
    // Printed at the start and at the end, so a reader can see whether other load on the machine
    // may have distorted the times.
    out() << "load average " << BenchMeasures::loadAverage() << Qt::endl;
    return kept ? 0 : 1;
}

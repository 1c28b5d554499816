// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The computed-field check over --records records whose values are all current, against the
// ceiling: the same script through the same executor over the values read by one SELECT of all
// records. The check loads each record by id, so the ratio ceiling/check shows what that costs.
#include "benchfolder.h"
#include "benchmeasures.h"
#include "checks/checkcomputedfields.h"

#include <krcore/dataobject.h>
#include <krcore/datascriptexecutor.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextStream>

#include <algorithm>

// One entity whose total is computed from price and qty. The rows are filled with totals that
// already agree with the script, so both sides have to evaluate each record and find nothing. The
// SQL below names its table bench_calc_real, after schema and table.
static const char model[] = R"json({"name": "bench", "entities": [
  {"entity": "calc", "schema": "bench", "table": "calc", "primary_key": "id", "storage_type": 1,
   "fields": [{"name": "id", "type": "uuid", "not_null": true, "default": "uuid_generate_v4()"},
              {"name": "date_vnes_inf", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "date_time_mod", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "obj_name", "type": "varchar", "not_null": true, "default": "'calc'"},
              {"name": "price", "type": "double precision"}, {"name": "qty", "type": "integer"},
              {"name": "total", "type": "double precision", "computed_script": "record.price * record.qty"}]}
]})json";

// Must stay the same as computed_script in the model, or the two sides would time different work.
// The fill statement repeats the formula in SQL, so a change here needs one there too.
static const QString script = QStringLiteral("record.price * record.qty");

// The stream is created on the first call and shared by later ones.
static QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("records"), QStringLiteral("Records of the entity."),
                      QStringLiteral("n"), QStringLiteral("10000")});
    parser.addOption({QStringLiteral("runs"),
                      QStringLiteral("Runs of each side (the best counts)."), QStringLiteral("n"),
                      QStringLiteral("3")});
    parser.process(app);
    const int records = parser.value(QStringLiteral("records")).toInt();
    // With no run at all the best times would keep their starting value, so at least one is made.
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());

    BenchFolder bench;
    if (!bench.open(model))
        return 1;
    kr::SqliteTransportDriver &driver = bench.driver();
    // Row n gets price n * 0.5, quantity n % 7 and their product: row 10 holds 5.0, 3 and 15.0. In
    // each seventh row quantity and total are 0. The counter's first row is not filtered, so even
    // --records 0 writes one row.
    QSqlQuery query(driver.connection());
    // Concatenated: printf's %012d would be taken for a place marker of QString::arg.
    const QString fill =
        QStringLiteral(
            "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < ") +
        QString::number(records) +
        QStringLiteral(") INSERT INTO bench_calc_real(id, price, qty, total) SELECT "
                       "printf('00000000-0000-0000-0000-%012d', n), n * 0.5, n % 7, "
                       "n * 0.5 * (n % 7) FROM c");
    if (!query.exec(fill)) {
        out() << "cannot fill: " << query.lastError().text() << Qt::endl;
        return 1;
    }
    out() << "load average " << BenchMeasures::loadAverage() << ", " << records << " records"
          << Qt::endl;

    // Larger than any real run in seconds, so the first run replaces it.
    double checkBest = 1e9;
    double ceilingBest = 1e9;
    for (int run = 0; run < runs; ++run) {
        // A new check for each run, with its own count of findings.
        CheckComputedFields check(&driver);
        int problems = 0;
        QObject::connect(&check, &IConflictFunction::newProblemFound, &check,
                         [&problems] { ++problems; });
        QElapsedTimer timer;
        timer.start();
        check.checkDatabase({QStringLiteral("calc")});
        checkBest = std::min(checkBest, timer.nsecsElapsed() / 1e9);
        // All totals were written to match, so a finding means that the check or the data is wrong
        // and its time is worth nothing.
        if (problems != 0) {
            out() << "unexpected findings: " << problems << Qt::endl;
            return 1;
        }

        // Restarted before the query is prepared and run, so the cost of the SELECT belongs to the
        // ceiling.
        timer.restart();
        QSqlQuery all(driver.connection());
        // Has to be set before exec. The result is read once from front to back, so Qt need not
        // keep the rows already passed.
        all.setForwardOnly(true);
        if (!all.exec(QStringLiteral("SELECT id, price, qty, total FROM bench_calc_real"))) {
            out() << "cannot read: " << all.lastError().text() << Qt::endl;
            return 1;
        }
        int stale = 0;
        while (all.next()) {
            kr::DataObject record(QStringLiteral("calc"));
            // The column names serve as field names, which is how the script finds record.price
            // and record.qty.
            const QSqlRecord row = all.record();
            for (int i = 0; i < row.count(); ++i)
                record.setFieldData(row.fieldName(i), all.value(i), false, false);
            QString error;
            // Created anew for each record, so its construction is part of the ceiling's time.
            kr::DataScriptExecutor executor;
            const QVariant value = executor.executeJScript(script, {&record}, error, &driver);
            // qFuzzyCompare compares relative to the size of its operands and does not work
            // against 0. Adding 1.0 to both sides makes the rows with total 0 comparable, such as
            // row 7 with 3.5 * 0.
            if (!error.isEmpty() ||
                !qFuzzyCompare(1.0 + value.toDouble(),
                               1.0 + record.fieldData(QStringLiteral("total")).toDouble()))
                ++stale;
        }
        ceilingBest = std::min(ceilingBest, timer.nsecsElapsed() / 1e9);
        if (stale != 0) {
            out() << "the ceiling found stale values: " << stale << Qt::endl;
            return 1;
        }
    }
    // Both are best times, so a ceiling of 0.3 s and a check of 0.6 s give 0.5. A ratio of 1 would
    // mean that loading records by id costs nothing extra.
    out() << "check " << checkBest << " s, ceiling " << ceilingBest << " s, ratio "
          << ceilingBest / checkBest << " (target >= 0.3)" << Qt::endl;
    return 0;
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Full load of a generated central site into an empty local database through the remote
// loader, against the machine's ceiling for the same rows (COPY TO STDOUT piped into an
// sqlite3 bulk insert in one transaction), and one incremental pass after a few central
// changes.
#include "ceilingcopy.h"
#include "centralfetch.h"
#include "centralsite.h"
#include "localcopy.h"

#include <localdbsupport/centraltestdatabase.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocalcentralload.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>
#include <tarnlocaldatabase/tarnremotedataloader.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

// Every pass below works through this one list, so the ceilings, the loader and the bare central
// read time the same entities. The names must be known to the exchange plan, which gives each its
// select and its local table. The journal comes last; the visit rows are derived from it.
const QStringList loadedEntities{QStringLiteral("client"), QStringLiteral("cards"),
                                 QStringLiteral("check_point_journal")};

// Flushes after each line, because stdout is block-buffered when it goes to a file or a pipe, and
// the progress of a long run would otherwise show only at its end.
void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Returns the exit status as well as printing, so that main can leave with one return statement
// and still run the destructors of the temporary folder and databases.
int fail(const QString &what)
{
    print(QStringLiteral("FAILED: ") + what);
    return 1;
}

// Rows per second, rounded to a whole number. A time under one millisecond counts as 1 ms, which
// keeps the division defined: 200000 rows in 1600 ms give 125000, and 50 rows in 0 ms give 50000.
QString rate(qint64 rows, qint64 milliseconds)
{
    return QString::number(qRound64(double(rows) * 1000.0 / double(qMax<qint64>(1, milliseconds))));
}

// The negative width pads the name on the right to 20 characters while the figures are padded on
// the left, so the lines of all passes stand in the same columns.
QString figureLine(const QString &name, qint64 rows, qint64 milliseconds)
{
    return QStringLiteral("  %1 %2 rows in %3 ms, %4 rows/s")
        .arg(name, -20)
        .arg(rows, 8)
        .arg(milliseconds, 7)
        .arg(rate(rows, milliseconds), 8);
}

// The size and changedRows are always overwritten by parseOptions, so the defaults that count for
// them are the texts given to the parser there. The flags start false and become true only when
// their option is present.
struct Options
{
    CentralSiteSize size;
    int changedRows = 100;
    bool log = false;
    bool keep = false;
    bool visitIndex = false;
    bool breakdown = false;
    bool shellDefaults = false;
};

// False means a value out of range; main then stops before it touches a server. A text that is not
// a number is read by toInt as 0, so it is refused for the clients and counts as zero for the
// other sizes.
bool parseOptions(const QCoreApplication &app, Options *options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Remote loader throughput against COPY | sqlite3 on a generated site."));
    parser.addHelpOption();
    const QCommandLineOption clients(QStringLiteral("clients"), QStringLiteral("Clients."),
                                     QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption cards(QStringLiteral("cards"), QStringLiteral("Cards."),
                                   QStringLiteral("n"), QStringLiteral("200000"));
    const QCommandLineOption journal(QStringLiteral("journal"), QStringLiteral("Journal rows."),
                                     QStringLiteral("n"), QStringLiteral("1000000"));
    const QCommandLineOption changed(QStringLiteral("changed"),
                                     QStringLiteral("Rows changed before the incremental pass."),
                                     QStringLiteral("n"), QStringLiteral("100"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Keep the loader's and saver's info log."));
    const QCommandLineOption keep(QStringLiteral("keep"),
                                  QStringLiteral("Keep the local database folder and the ceiling "
                                                 "database file for inspection."));
    const QCommandLineOption visitIndex(
        QStringLiteral("visit-index"),
        QStringLiteral("Index the visit rows by journal record before loading (the after-save "
                       "visit insert otherwise builds a temporary index on every batch)."));
    const QCommandLineOption breakdown(
        QStringLiteral("breakdown"),
        QStringLiteral("Also time the loader's central read alone, without saving."));
    const QCommandLineOption shellDefaults(
        QStringLiteral("shell-defaults"),
        QStringLiteral("Run the ceilings' sqlite3 shell with SQLite's defaults but "
                       "synchronous=NORMAL, as before it took the loader's connection settings."));
    parser.addOptions(
        {clients, cards, journal, changed, log, keep, visitIndex, breakdown, shellDefaults});
    // Does not return on --help or an unknown option: Qt prints its message and ends the process
    // here.
    parser.process(app);
    options->size.clients = parser.value(clients).toInt();
    options->size.cards = parser.value(cards).toInt();
    options->size.journalRows = parser.value(journal).toInt();
    options->changedRows = parser.value(changed).toInt();
    options->log = parser.isSet(log);
    options->keep = parser.isSet(keep);
    options->visitIndex = parser.isSet(visitIndex);
    options->breakdown = parser.isSet(breakdown);
    options->shellDefaults = parser.isSet(shellDefaults);
    // At least one client is required, while cards, journal rows and changes may be zero.
    return options->size.clients > 0 && options->size.cards >= 0 &&
           options->size.journalRows >= 0 && options->changedRows >= 0;
}

// Sums over the entities of one pass. Callers pass it in zeroed and the pass adds to it, so each
// pass whose rate is compared needs a Totals of its own.
struct Totals
{
    qint64 rows = 0;
    qint64 milliseconds = 0;
};

// The loader's central select of a first load of the entity.
QString firstLoadSelect(const LocalCopy &local, const LoadingEntityInfo &info)
{
    // The reload query takes a time as its variable; the year 1900 serves as the last load of an
    // entity that was never loaded.
    const QDateTime neverLoaded(QDate(1900, 1, 1), QTime(0, 0));
    return local.loader().replacePgQueryVariable(info.pgQueryReloadShablon(), neverLoaded);
}

// The visit rows of the whole copied journal, made with the loader's own after-save
// statements as the loader runs them: each statement over its keys (the journal's ids, its
// clients) in chunks of the loader's size, the chunk's bounds in a table so that the text stays
// the same, without reading back the changed rows. The keys are made untimed: the loader
// collects them as it saves. Before 2026-12-16 each statement ran once over every key; at the
// full site that one statement took as long as the loader's whole journal load.
bool runCeilingVisits(const LocalCopy &local, const CeilingCopy &ceiling, Totals *totals,
                      QString *error)
{
    // Table names come from the plan, so the statements below act on the same names that the
    // copied shapes create.
    const QString journalTable =
        local.plan().loadingEntityInfo(QStringLiteral("check_point_journal")).localTableName();
    const QString visitTable =
        local.plan().loadingEntityInfo(QStringLiteral("client_visit_history")).localTableName();
    QStringList shape;
    QStringList columns;
    // The visit table is asked for with its triggers, since this step belongs to the fair ceiling
    // alone. The column list is not needed here: the rows come from statements and not from a
    // positional import.
    if (!local.shape(visitTable, true, &shape, &columns, error))
        return false;
    // A key is kept once per name: UNIQUE with OR IGNORE drops repeats, so a client with fifty
    // journal rows gives one client_id key. All ids are inserted before the first client, so the
    // rowids of each name form one unbroken run, and the chunk bounds below rely on that.
    const QString keys = QStringLiteral("bench_load_keys");
    const QString chunk = QStringLiteral("bench_load_chunk");
    // The CSV copy turns a null into an empty text; the statements tell a journal row without
    // a client by a null.
    const QStringList setup{
        QStringLiteral("UPDATE %1 SET client_id = NULL WHERE client_id = '';").arg(journalTable),
        QStringLiteral("DROP TABLE IF EXISTS %1;").arg(keys),
        QStringLiteral("CREATE TABLE %1(name TEXT NOT NULL, value, UNIQUE(name, value));")
            .arg(keys),
        QStringLiteral("INSERT OR IGNORE INTO %1(name, value) SELECT 'id', id FROM %2;")
            .arg(keys, journalTable),
        QStringLiteral("INSERT OR IGNORE INTO %1(name, value) SELECT 'client_id', client_id FROM "
                       "%2 WHERE client_id IS NOT NULL;")
            .arg(keys, journalTable),
        QStringLiteral("DROP TABLE IF EXISTS %1;").arg(chunk),
        QStringLiteral("CREATE TABLE %1(one INTEGER PRIMARY KEY, low INTEGER, high INTEGER);")
            .arg(chunk)};
    // Handed over as a callable and not as a finished list, because it reads the bounds of the key
    // table, and those exist only once the setup statements have filled it. It yields pairs of
    // statements: one sets the chunk, the next works on it.
    const auto statements = [&]() {
        QStringList run;
        const QList<TarnLocalDataSaver::AfterSaveQueryInfo> afterSave =
            TarnLocalDataSaver::AFTER_SAVE_QUERY_MAP.value(QStringLiteral("check_point_journal"));
        for (const TarnLocalDataSaver::AfterSaveQueryInfo &info : afterSave) {
            // Only a statement with a single key parameter can be driven by one range of the key
            // table, so the others are left out.
            if (info.isParamNotNull() || info.paramNamesList().size() != 1)
                continue; // the guest group update: the site has no guest groups
            const QString param = info.paramNamesList().constFirst();
            QString bounds;
            // The lower bound is exclusive and the upper inclusive, hence the minus one. With 1000
            // ids and 300 clients, the id keys have rowids 1 to 1000 and give 0 and 1000; the
            // client_id keys have 1001 to 1300 and give 1000 and 1300. With no keys both parts are
            // blank and read as 0, so the loop below adds nothing.
            if (!ceiling.query(QStringLiteral("SELECT min(rowid) - 1, max(rowid) FROM %1 WHERE "
                                              "name = '%2';")
                                   .arg(keys, param),
                               &bounds, error)) {
                return QStringList();
            }
            const QStringList range = bounds.trimmed().split(QLatin1Char('|'));
            const qint64 first = range.value(0).toLongLong();
            const qint64 last = range.value(1).toLongLong();
            QString text = info.query();
            // Puts a subselect where the loader would put its list of keys. It adds no
            // parentheses, so it depends on those around the placeholder in the statement. The
            // range is read from the chunk table each time the statement runs.
            text.replace(QLatin1Char(':') + param + QLatin1Char(':'),
                         QStringLiteral("SELECT value FROM %1 WHERE name = '%2' AND rowid > "
                                        "(SELECT low FROM %3) AND rowid <= (SELECT high FROM %3)")
                             .arg(keys, param, chunk));
            text.replace(QStringLiteral("RETURNING *;"), QStringLiteral(";"));
            // Folds line breaks and runs of spaces into single spaces, so each statement takes one
            // line of the shell's input.
            text = text.simplified();
            const int size = TarnLocalCentralLoad::keysPerStatement();
            // Steps through the range from low, exclusive, to low + size, inclusive, so
            // neighbouring chunks neither overlap nor leave a gap. If size were 400, the bounds
            // 1000 and 1300 would give one chunk, cut by std::min to end at 1300, and 0 and 1000
            // would give three, ending at 400, 800 and 1000.
            for (qint64 low = first; low < last; low += size) {
                // The row always has the primary key 1, so REPLACE keeps the chunk table at one
                // row and the subselects on low and high stay single-valued. This must come
                // directly before the statement that reads it.
                run.append(QStringLiteral("INSERT OR REPLACE INTO %1 VALUES (1, %2, %3);")
                               .arg(chunk)
                               .arg(low)
                               .arg(std::min(last, low + size)));
                run.append(text);
            }
        }
        return run;
    };
    CeilingCopy::Figures figures;
    if (!ceiling.derive(visitTable, shape, setup, statements, &figures, error))
        return false;
    print(QStringLiteral("  %1 %2 rows in %3 ms (the loader's statements in chunks of %4 keys)")
              .arg(QStringLiteral("+ visit rows"), -20)
              .arg(figures.rows, 8)
              .arg(figures.milliseconds, 7)
              .arg(TarnLocalCentralLoad::keysPerStatement()));
    // Only the time is added. The rows stay those of the copied entities, as in runLoader, where
    // visit rows are printed but not counted, so both rates have the same kind of numerator.
    totals->milliseconds += figures.milliseconds;
    return true;
}

// Copies each entity with the select of a first load into a table shaped like the local one. The
// shape is read from the local database, so an index added there beforehand is paid for here too.
// With triggers the visit rows follow and their time joins the total, which makes it comparable to
// a load that also derives them.
bool runCeiling(const LocalCopy &local, const CeilingCopy &ceiling, bool withTriggers,
                Totals *totals, QString *error)
{
    print(withTriggers
              ? QStringLiteral("fair ceiling: the same copy into tables with the local driver's "
                               "insert triggers, then the visit rows by the loader's statements:")
              : QStringLiteral(
                    "plain ceiling: COPY (loader's select) TO STDOUT | sqlite3 .import, one "
                    "transaction, same table and indexes, WAL, the loader's connection "
                    "settings"));
    for (const QString &entity : loadedEntities) {
        const LoadingEntityInfo info = local.plan().loadingEntityInfo(entity);
        QStringList shape;
        QStringList columns;
        if (!local.shape(info.localTableName(), withTriggers, &shape, &columns, error))
            return false;
        QStringList booleans;
        const QStringList selected = info.selectFieldNameList();
        // COPY writes a boolean as t or f, so the boolean fields are named separately for
        // copySelect.
        for (const QString &field : selected) {
            if (info.fieldType(field) == kr::FieldTypeBoolean)
                booleans.append(field);
        }
        // Takes the local table's columns in their order as well as the plan's fields, because
        // .import fills a table by position and not by name.
        const QString select =
            CeilingCopy::copySelect(firstLoadSelect(local, info), columns, selected, booleans);
        CeilingCopy::Figures figures;
        if (!ceiling.copy(info.localTableName(), shape, select, &figures, error))
            return false;
        print(figureLine(entity, figures.rows, figures.milliseconds));
        totals->rows += figures.rows;
        totals->milliseconds += figures.milliseconds;
    }
    // Has to follow the loop: the visit statements read the journal that the loop has just copied.
    if (withTriggers && !runCeilingVisits(local, ceiling, totals, error))
        return false;
    print(figureLine(QStringLiteral("total"), totals->rows, totals->milliseconds));
    return true;
}

// A select that fails gives an invalid value, which converts to 0 and so looks like an empty
// table.
qint64 localCount(const LocalCopy &local, const QString &entity)
{
    return local
        .value(QStringLiteral("SELECT count(*) FROM %1")
                   .arg(local.plan().loadingEntityInfo(entity).localTableName()))
        .toLongLong();
}

// Takes the whole table's row count as the rows loaded, which holds only because the local
// database starts empty. Running it after another load would count the earlier rows again.
bool runLoader(const LocalCopy &local, Totals *totals, QString *error)
{
    print(QStringLiteral("loader: TarnRemoteDataLoader::preloadData, one entity at a time, "
                         "into the empty local database"));
    for (const QString &entity : loadedEntities) {
        QElapsedTimer timer;
        timer.start();
        if (!local.load({entity})) {
            *error = QStringLiteral("the loader failed on %1").arg(entity);
            return false;
        }
        // Read before the count, so that scanning the table is not charged to the loader.
        const qint64 milliseconds = timer.elapsed();
        const qint64 rows = localCount(local, entity);
        print(figureLine(entity, rows, milliseconds));
        totals->rows += rows;
        totals->milliseconds += milliseconds;
    }
    print(figureLine(QStringLiteral("total"), totals->rows, totals->milliseconds));
    print(QStringLiteral("  (visit rows derived from the journal by the after-save statements: "
                         "%1)")
              .arg(local
                       .value(QStringLiteral("SELECT count(*) FROM "
                                             "skud_client_visit_history_real"))
                       .toLongLong()));
    return true;
}

// Uses the same select and the same portion size as a first load, so the difference from the
// loader's time shows what is spent on saving. Its totals are only printed and enter no ratio.
bool runCentralFetch(const LocalCopy &local, QString *error)
{
    print(QStringLiteral("central fetch alone (the loader's cursor and portions, rows as hashes, "
                         "nothing saved):"));
    Totals totals;
    for (const QString &entity : loadedEntities) {
        CentralFetch::Figures figures;
        if (!CentralFetch::run(firstLoadSelect(local, local.plan().loadingEntityInfo(entity)),
                               local.portion(), &figures, error)) {
            return false;
        }
        print(figureLine(entity, figures.rows, figures.milliseconds));
        totals.rows += figures.rows;
        totals.milliseconds += figures.milliseconds;
    }
    print(figureLine(QStringLiteral("total"), totals.rows, totals.milliseconds));
    return true;
}

// Needs a finished full load, since it measures only what changes afterwards. The central changes
// are made before the timer starts; the timer covers a single load call over all the entities,
// unlike runLoader with its call for each. Going over the printed target does not fail the pass,
// but a missing change does.
bool runIncremental(const LocalCopy &local, CentralSite *site, int changedRows, QString *error)
{
    // Taken before the central change, so that the difference after the load is the number of new
    // journal rows.
    const qint64 journalBefore = localCount(local, QStringLiteral("check_point_journal"));
    if (!site->change(changedRows, error))
        return false;
    QElapsedTimer timer;
    timer.start();
    if (!local.load(loadedEntities)) {
        *error = QStringLiteral("the incremental pass failed");
        return false;
    }
    const qint64 milliseconds = timer.elapsed();
    // Integer division rounds the clients and cards down and the journal takes the remainder: 100
    // changes make 40, 30 and 30, and 7 make 2, 2 and 3. The split must agree with the one
    // CentralSite::change makes, or the check below fails on a correct load.
    const int clients = changedRows * 4 / 10;
    const int cards = changedRows * 3 / 10;
    const qint64 newJournal =
        localCount(local, QStringLiteral("check_point_journal")) - journalBefore;
    // Changed clients are recognised by the start of their phone number. This is a plain count and
    // not a difference, so it relies on no client having such a number before the change.
    const qint64 changedClients =
        local
            .value(QStringLiteral("SELECT count(*) FROM skud_client_real WHERE phone LIKE "
                                  "'+7000%'"))
            .toLongLong();
    print(QStringLiteral("incremental pass after %1 central changes (%2 clients, %3 cards "
                         "updated, %4 journal rows new): %5 ms (target under 1000 ms)")
              .arg(changedRows)
              .arg(clients)
              .arg(cards)
              .arg(changedRows - clients - cards)
              .arg(milliseconds));
    print(QStringLiteral("  arrived locally: %1 changed clients, %2 new journal rows")
              .arg(changedClients)
              .arg(newJournal));
    // The numbers must match exactly, so a surplus fails the pass just as a shortfall does.
    if (changedClients != clients || newJournal != changedRows - clients - cards) {
        *error = QStringLiteral("the incremental pass did not bring every change");
        return false;
    }
    return true;
}

} // namespace

// The order of the steps matters: the site is generated before the local copy opens, because that
// needs its building; the ceilings read their shapes and settings from the local copy; the
// incremental pass comes last because it alters the central site. Locals are destroyed in reverse,
// so the local copy goes before the central database, and the folder holding its files goes last.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parseOptions(app, &options))
        return fail(QStringLiteral("bad option value"));
    const auto server = TestSupport::postgresAddress();
    if (!server) {
        return fail(QStringLiteral("no PostgreSQL server: set TARN_TEST_PG_HOST, "
                                   "TARN_TEST_PG_PORT, TARN_TEST_PG_USER, TARN_TEST_PG_PASSWORD "
                                   "and TARN_TEST_PG_DB (see bench/local_load/README.md)"));
    }
    // Silences info and debug messages in every category, so that writing them does not weigh on
    // the timings. Warnings and errors still appear.
    if (!options.log) {
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    }
    print(QStringLiteral("machine: %1 logical CPUs; PostgreSQL on %2:%3")
              .arg(QThread::idealThreadCount())
              .arg(server->host)
              .arg(server->port));

    QTemporaryDir root;
    if (!root.isValid())
        return fail(QStringLiteral("no temporary folder"));
    if (options.keep) {
        // The folder holds both the local database and ceiling.db, so this one switch keeps the
        // two. The path is printed because its name is generated.
        root.setAutoRemove(false);
        print(QStringLiteral("kept in %1").arg(root.path()));
    }
    QString error;
    LocalDbTest::CentralTestDatabase central;
    if (!central.create(*server, &error))
        return fail(QStringLiteral("cannot create the central database: ") + error);
    CentralSite site(central, options.size);
    QElapsedTimer timer;
    timer.start();
    if (!site.generate(&error))
        return fail(QStringLiteral("cannot generate the central site: ") + error);
    print(QStringLiteral("central site: %1 clients, %2 cards, %3 journal rows generated in %4 s")
              .arg(options.size.clients)
              .arg(options.size.cards)
              .arg(options.size.journalRows)
              .arg(double(timer.elapsed()) / 1000.0, 0, 'f', 1));

    LocalCopy local;
    if (!local.open(QDir(root.path()).filePath(QStringLiteral("local")), site.building(), &error))
        return fail(error);
    central.useAsFrameworkCentralDatabase();
    // Done before the ceilings run, so that shape() finds the index among the table's statements
    // and the fair ceiling carries its cost as the loader does.
    if (options.visitIndex) {
        if (!local.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS bench_visit_journal_id_idx ON "
                                       "skud_client_visit_history_real(check_point_journal_id)"),
                        &error)) {
            return fail(error);
        }
        print(QStringLiteral("local visit rows indexed by check_point_journal_id (--visit-index)"));
    }
    // The ceilings' shell takes the loader's connection settings: with SQLite's defaults (a
    // 2 MB page cache, a checkpoint every 1 000 pages) it paid for reads and copies the
    // loader does not, and trailed the loader on the full site.
    QStringList connectionSettings;
    for (const char *pragma : {"synchronous", "cache_size", "temp_store", "wal_autocheckpoint"}) {
        const QString name = QLatin1String(pragma);
        connectionSettings.append(
            QStringLiteral("PRAGMA %1=%2;")
                .arg(name, local.value(QStringLiteral("PRAGMA ") + name).toString()));
    }
    print(QStringLiteral("local connection: journal_mode=%1; %2")
              .arg(local.value(QStringLiteral("PRAGMA journal_mode")).toString(),
                   connectionSettings.join(QLatin1Char(' '))));
    // Replaces the list only after the local settings have been printed, so the output shows both
    // the local connection's values and those the shell really gets.
    if (options.shellDefaults)
        connectionSettings = QStringList{QStringLiteral("PRAGMA synchronous=NORMAL;")};
    print(QStringLiteral("the ceilings' shell: %1").arg(connectionSettings.join(QLatin1Char(' '))));

    const CeilingCopy ceiling(central.address(),
                              QDir(root.path()).filePath(QStringLiteral("ceiling.db")),
                              connectionSettings);
    Totals ceilingTotals;
    Totals triggerTotals;
    // The totals are kept apart because each ceiling has its own ratio below. The second run
    // starts only if the first succeeded.
    if (!runCeiling(local, ceiling, false, &ceilingTotals, &error) ||
        !runCeiling(local, ceiling, true, &triggerTotals, &error)) {
        return fail(error);
    }
    Totals loaderTotals;
    if (!runLoader(local, &loaderTotals, &error))
        return fail(error);
    // Rows per millisecond of the loader over those of the ceiling, so 1 means equal speed and
    // less means the loader is slower: 65 rows/ms against 100 gives 0.65. Times are raised to at
    // least 1 ms to avoid dividing by zero.
    const double ratio =
        (double(loaderTotals.rows) / double(qMax<qint64>(1, loaderTotals.milliseconds))) /
        (double(ceilingTotals.rows) / double(qMax<qint64>(1, ceilingTotals.milliseconds)));
    // The ceiling's time here includes the triggers and the visit statements, so this is the ratio
    // held against the target. It is only printed: a ratio below the target does not change the
    // exit status.
    const double fairRatio =
        (double(loaderTotals.rows) / double(qMax<qint64>(1, loaderTotals.milliseconds))) /
        (double(triggerTotals.rows) / double(qMax<qint64>(1, triggerTotals.milliseconds)));
    print(QStringLiteral("ratio loader / fair ceiling: %1 (target at least 0.6)")
              .arg(fairRatio, 0, 'f', 2));
    print(QStringLiteral("ratio loader / plain ceiling: %1").arg(ratio, 0, 'f', 2));
    // Runs before the incremental pass, while the central site still holds exactly the rows the
    // loader has read.
    if (options.breakdown && !runCentralFetch(local, &error))
        return fail(error);
    if (!runIncremental(local, &site, options.changedRows, &error))
        return fail(error);
    return 0;
}

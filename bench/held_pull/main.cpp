// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Pulls of the synchronising local driver from a central database the "pgsql" driver seeded
// (stamping and change-log triggers, server functions): rows changed centrally, one pull that
// reads them, then quiet pulls with nothing new. One round per count of central sessions idle
// in a transaction begun before the changes (--held, 0 and 1 unless given). Each round also
// deletes rows centrally and inserts them anew; the local table's writes per pull are counted.
#include "sqlitetransport/sqlitetranportdriversync.h"
#include "sqltransport/sqltransport.h"

#include <krcore/dataconnection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/session.h>

#include <support/postgresaddress.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

#include <algorithm>
#include <cstdio>

// The entity pulled, beside the real model (the seed restores its system entities).
static const char item[] = R"json({"entity": "item", "schema": "bench", "table": "item",
  "primary_key": "id", "storage_type": 1,
  "fields": [{"name": "id", "type": "uuid", "not_null": true, "default": "uuid_generate_v4()"},
             {"name": "date_vnes_inf", "type": "timestamp without time zone", "not_null": true,
              "default": "CURRENT_TIMESTAMP"},
             {"name": "date_time_mod", "type": "timestamp without time zone", "not_null": true,
              "default": "CURRENT_TIMESTAMP"},
             {"name": "obj_name", "type": "varchar", "not_null": true, "default": "'item'"},
             {"name": "operator_id", "type": "uuid"},
             {"name": "name", "type": "varchar"}]})json";

static QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Returns false in every case, so a bool function can report and leave in one statement. In main
// the form fail(...) ? 0 : 1 therefore yields exit code 1.
static bool fail(const QString &what)
{
    out() << "failed: " << what << Qt::endl;
    return false;
}

// Runs the statements in order and stops at the first that fails. No transaction is opened here,
// so on a connection without one the statements before the failure stay applied. The message keeps
// 200 characters of the SQL, because a whole script can come through as one string.
static bool run(QSqlDatabase db, const QStringList &statements)
{
    QSqlQuery query(db);
    for (const QString &sql : statements) {
        if (!query.exec(sql))
            return fail(sql.left(200) + QStringLiteral(": ") + query.lastError().text());
    }
    return true;
}

// Gives -1 when the query fails or returns no row, which no count(*) can produce. Callers mostly
// subtract two results, so a failed query there would show up as a shifted difference and not as
// an error.
static qint64 scalar(QSqlDatabase db, const QString &sql)
{
    QSqlQuery query(db);
    return query.exec(sql) && query.next() ? query.value(0).toLongLong() : -1;
}

// The rows the pulls read from the centre, as the driver says it saves them.
static qint64 rowsRead = 0;

// Replaces Qt's message handler while the rounds run, so what it does not print itself is lost.
// Debug messages are the lowest type and are not echoed. The driver's text is the sole source of
// the row count: "Will sync 250 records" adds 250 to rowsRead, and a change of that wording would
// leave the count at 0.
static void countRows(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type >= QtWarningMsg)
        fprintf(stderr, "%s\n", qPrintable(text));
    static const QRegularExpression sync(QStringLiteral("^Will sync (\\d+) records"));
    const QRegularExpressionMatch match = sync.match(text);
    if (match.hasMatch())
        rowsRead += match.captured(1).toLongLong();
}

// The figures of one round, filled by round() and printed by report(). The quiet rows, writes and
// deletes are sums over all quiet pulls of the round, while quietMs keeps one time per pull.
struct Pulls
{
    qint64 changedRows = 0;
    qint64 changedMs = 0;
    QList<qint64> quietMs;
    qint64 quietRows = 0;
    qint64 quietWrites = 0;
    qint64 quietDeletes = 0;
    // Delete triggers fired by the single pull after the central delete and insert. Kept apart
    // from quietDeletes, so that deletions applied again by later pulls can be told from the first
    // time.
    qint64 deletesFirst = 0;
};

// Pads n to 12 decimal digits and adds the SQL quotes: 42 ends in 000000000042. The padding keeps
// uuid order equal to number order, which the BETWEEN below relies on, and must match the lpad in
// the INSERT statements.
static QString itemId(int n)
{
    return QStringLiteral("'00000000-0000-4000-8000-%1'").arg(n, 12, 10, QLatin1Char('0'));
}

// One round on a fresh local folder: the changes (ids from first), the pull that reads them,
// then the quiet pulls.
static bool round(const QString &folder, const kr::DataConnection &remote, QSqlDatabase central,
                  int first, int rows, int quiet, Pulls *pulls)
{
    kr::SqliteTranportDriverSync local;
    // The order matters: the triggers below can be created only on a table that exists. The chain
    // stops at the first failing step, so lastError() is read straight after it.
    if (!local.open(folder, {}, {}, {}, 0, {}) ||
        !local.restoreClassScheme(QStringLiteral("item")) || !local.createInternalEntity())
        return fail(QStringLiteral("local folder: ") + local.lastError().toString());
    // A site's driver works logged in: its deletion log names the operator.
    local.setCurrentSession(kr::Session(QUuid::createUuid(), QStringLiteral("bench"),
                                        QStringLiteral("Bench"), QUuid::createUuid(), QUuid(), {}));
    // The triggers must name the table as the local driver does, so the name is asked of the
    // driver and not written as bench.item.
    const QString table =
        local.convTableRealName(QStringLiteral("item"), QStringLiteral("bench"), false, false);
    // SQLite fires these once per affected row, and an UPDATE that leaves the values as they were
    // still counts. Rows removed by REPLACE conflict handling fire the delete trigger only when
    // recursive_triggers is on.
    if (!run(local.connection(),
             {QStringLiteral("CREATE TABLE writes (what TEXT)"),
              QStringLiteral("CREATE TRIGGER w_i AFTER INSERT ON %1 BEGIN INSERT INTO writes "
                             "VALUES ('i'); END")
                  .arg(table),
              QStringLiteral("CREATE TRIGGER w_u AFTER UPDATE ON %1 BEGIN INSERT INTO writes "
                             "VALUES ('u'); END")
                  .arg(table),
              QStringLiteral("CREATE TRIGGER w_d AFTER DELETE ON %1 BEGIN INSERT INTO writes "
                             "VALUES ('d'); END")
                  .arg(table)}))
        return false;
    const QStringList entities{QStringLiteral("item")};
    // An untimed pull before the changes, so first-time work stays out of changedMs. From the
    // second round on the centre already holds the earlier rounds' rows, and this fresh folder
    // meets them here.
    local.syncRemoteToLocal(remote, entities);

    // Rows changed; the pull that reads them.
    if (!run(central, {QStringLiteral("INSERT INTO bench.item (id, name) SELECT "
                                      "('00000000-0000-4000-8000-' || lpad(g::text, 12, "
                                      "'0'))::uuid, 'Item ' || g FROM generate_series(%1, %2) g")
                           .arg(first)
                           .arg(first + rows - 1)}))
        return false;
    QElapsedTimer timer;
    // Drops what the untimed pull added, so that changedRows counts the next pull alone.
    rowsRead = 0;
    timer.start();
    local.syncRemoteToLocal(remote, entities);
    pulls->changedMs = timer.elapsed();
    pulls->changedRows = rowsRead;

    // A hundred of them deleted and inserted anew; the pull that applies it.
    const int again = std::min(100, rows);
    // BETWEEN includes both ends, hence the - 1: with first 10001 and again 100 the ids are 10001
    // to 10100. The same ids return under new names. The two statements commit separately, so the
    // deletion is already committed when the rows are inserted.
    if (!run(central,
             {QStringLiteral("DELETE FROM bench.item WHERE id BETWEEN %1 AND %2")
                  .arg(itemId(first), itemId(first + again - 1)),
              QStringLiteral("INSERT INTO bench.item (id, name) SELECT ('00000000-0000-4000-8000-' "
                             "|| lpad(g::text, 12, '0'))::uuid, 'Again ' || g FROM "
                             "generate_series(%1, %2) g")
                  .arg(first)
                  .arg(first + again - 1)}))
        return false;
    const QString deletions = QStringLiteral("SELECT count(*) FROM writes WHERE what = 'd'");
    // The writes table is never emptied, so each figure is a difference between a count taken
    // before the pull and one taken after it.
    qint64 deletes = scalar(local.connection(), deletions);
    local.syncRemoteToLocal(remote, entities);
    pulls->deletesFirst = scalar(local.connection(), deletions) - deletes;
    // New baselines, taken after the deletions were applied. Without them the quiet figures would
    // include the writes of the pull above.
    deletes = scalar(local.connection(), deletions);
    const qint64 writes = scalar(local.connection(), QStringLiteral("SELECT count(*) FROM writes"));
    rowsRead = 0;
    // Nothing changes centrally during this loop, so rows read or written here are repeated work.
    // The timer restarts for each pull, while rowsRead and the trigger counts run on through all
    // of them.
    for (int i = 0; i < quiet; ++i) {
        timer.restart();
        local.syncRemoteToLocal(remote, entities);
        pulls->quietMs.append(timer.elapsed());
    }
    pulls->quietRows = rowsRead;
    pulls->quietWrites =
        scalar(local.connection(), QStringLiteral("SELECT count(*) FROM writes")) - writes;
    pulls->quietDeletes = scalar(local.connection(), deletions) - deletes;
    return true;
}

// Takes the figures by value because it sorts quietMs in place; the caller's list keeps the order
// of the pulls.
static void report(const QString &name, Pulls pulls)
{
    std::sort(pulls.quietMs.begin(), pulls.quietMs.end());
    // With an even count this is the upper of the two middle values: 20 pulls give index 10, the
    // eleventh smallest. With no quiet pulls it is 0.
    const qint64 median = pulls.quietMs.isEmpty() ? 0 : pulls.quietMs.at(pulls.quietMs.size() / 2);
    out() << name << ": changed pull " << pulls.changedRows << " rows in " << pulls.changedMs
          << " ms; next pull " << pulls.deletesFirst << " deletions applied; "
          << pulls.quietMs.size() << " quiet pulls: median " << median << " ms, max "
          << (pulls.quietMs.isEmpty() ? 0 : pulls.quietMs.constLast()) << " ms, " << pulls.quietRows
          << " rows read, " << pulls.quietWrites << " local writes, " << pulls.quietDeletes
          << " deletions applied" << Qt::endl;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("rows"), QStringLiteral("rows changed centrally"),
                      QStringLiteral("n"), QStringLiteral("10000")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("quiet pulls"), QStringLiteral("n"),
                      QStringLiteral("20")});
    parser.addOption({QStringLiteral("held"),
                      QStringLiteral("sessions idle in transaction, a round per count"),
                      QStringLiteral("n,n,..."), QStringLiteral("0,1")});
    parser.process(app);
    // Text that is not a number becomes 0. With 0 rows generate_series(1, 0) yields nothing, and
    // with 0 quiet pulls the loop in round() does not run.
    const int rows = parser.value(QStringLiteral("rows")).toInt();
    const int quiet = parser.value(QStringLiteral("rounds")).toInt();
    QList<int> counts;
    for (const QString &count : parser.value(QStringLiteral("held")).split(QLatin1Char(',')))
        counts.append(count.toInt());
    const auto address = TestSupport::postgresAddress();
    if (!address)
        return fail(QStringLiteral("TARN_TEST_PG_* not set")) ? 0 : 1;

    // Holds the model file and one local folder per round; it is removed with its contents when
    // main returns.
    QTemporaryDir dir;
    QFile real(QStringLiteral(TARN_MODEL_FILE));
    QFile file(dir.filePath(QStringLiteral("model.json")));
    if (!real.open(QIODevice::ReadOnly) || !file.open(QIODevice::WriteOnly))
        return 1;
    // The whole model is kept and the item entity is added to its list, then written to a copy.
    // The real model file is only read.
    QJsonObject whole = QJsonDocument::fromJson(real.readAll()).object();
    QJsonArray entities = whole.value(QStringLiteral("entities")).toArray();
    entities.append(QJsonDocument::fromJson(item).object());
    whole.insert(QStringLiteral("entities"), entities);
    file.write(QJsonDocument(whole).toJson());
    // Closing flushes the buffered JSON, so whoever opens the file by name finds it complete. The
    // model is set before either driver is opened, since both are asked to restore item.
    file.close();
    kr::DbStructCollection::setModelFile(file.fileName());
    kr::DbStructCollection::reset();

    TestSupport::PostgresAddress central = *address;
    // A new name per run keeps concurrent runs apart. Twelve hex digits after the prefix leave
    // only lower-case letters, digits and underscores, so the name works unquoted in CREATE
    // DATABASE.
    central.database =
        QStringLiteral("i109_bench_held_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    // Stays connected to the configured database, because PostgreSQL cannot drop the database a
    // session is connected to. The bench database is created and dropped from here.
    QSqlDatabase admin =
        QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
    admin.setHostName(address->host);
    admin.setPort(address->port);
    admin.setUserName(address->user);
    admin.setPassword(address->password);
    admin.setDatabaseName(address->database);
    if (!admin.open() || !run(admin, {QStringLiteral("CREATE DATABASE ") + central.database}))
        return 1;

    kr::SqlTransport pg;
    if (!pg.open(central.database, central.user, central.password, central.host, central.port,
                 {}) ||
        !pg.initDb())
        return fail(QStringLiteral("pgsql: ") + pg.lastError().toString()) ? 0 : 1;
    // The clone copies the settings and not the open connection, so the database name can still be
    // changed. The held sessions are cloned from db in turn and so reach the bench database too.
    QSqlDatabase db = QSqlDatabase::cloneDatabase(admin, QStringLiteral("central"));
    db.setDatabaseName(central.database);
    QFile functions(QStringLiteral(TARN_SERVER_FUNCTIONS_SQL));
    // The script goes to the server as one string, so semicolons inside function bodies need no
    // splitting.
    if (!db.open() || !functions.open(QIODevice::ReadOnly) ||
        !run(db, {QString::fromUtf8(functions.readAll())}))
        return 1;
    if (!pg.restoreClassScheme(QStringLiteral("item")) ||
        !pg.restoreTriggers(QStringLiteral("item")))
        return fail(QStringLiteral("restore: ") + pg.lastError().toString()) ? 0 : 1;
    const kr::DataConnection remote = kr::DataConnection::database(&pg, true);

    qInstallMessageHandler(countRows);
    QList<Pulls> results;
    // Each round takes its own id range, 1 to 10000 and then 10001 to 20000 with the default rows.
    // Reusing a range would collide with the primary keys of rows left by the round before.
    int first = 1;
    for (int count : std::as_const(counts)) {
        // Sessions idle in their transactions from before the round's changes.
        QStringList sessions;
        for (int n = 0; n < count; ++n) {
            const QString name = QStringLiteral("held_%1").arg(n);
            QSqlDatabase held = QSqlDatabase::cloneDatabase(db, name);
            sessions.append(name);
            // The count makes each session touch the table inside its transaction, which then
            // keeps a shared lock on it until the rollback. That lock does not block the round's
            // inserts and deletes.
            if (!held.open() || !held.transaction() ||
                !run(held, {QStringLiteral("SELECT count(*) FROM bench.item")}))
                return 1;
        }
        Pulls pulls;
        if (!round(dir.filePath(QStringLiteral("held%1").arg(count)), remote, db, first, rows,
                   quiet, &pulls))
            return 1;
        first += rows;
        results.append(pulls);
        // The transactions end only after round() has returned, so they stay open through all of
        // its pulls. The false argument fetches the connection without opening it.
        for (const QString &name : std::as_const(sessions)) {
            QSqlDatabase held = QSqlDatabase::database(name, false);
            held.rollback();
            held.close();
        }
        // A second loop, because Qt warns when a connection is removed while a QSqlDatabase handle
        // to it is alive, and held lives until the end of each pass above. Removal also frees
        // held_0 for the next round.
        for (const QString &name : std::as_const(sessions))
            QSqlDatabase::removeDatabase(name);
    }
    qInstallMessageHandler(nullptr);

    // Each count appended exactly one result or ended the program, so the two lists share their
    // indexes.
    for (qsizetype i = 0; i < counts.size(); ++i)
        report(QStringLiteral("%1 sessions idle in transaction").arg(counts.at(i)), results.at(i));
    // Exists on Linux; where it cannot be opened the line is left out.
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        out() << "load: " << load.readAll().trimmed() << Qt::endl;

    // Both connections close first, since PostgreSQL refuses to drop a database that other
    // sessions still use.
    pg.close();
    db.close();
    run(admin, {QStringLiteral("DROP DATABASE IF EXISTS ") + central.database});
    return 0;
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "centraldatabase.h"

#include "benchmeasures.h"
#include "centralsite.h"
#include "eventwait.h"
#include "processtime.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {

// Runs a throwaway PostgreSQL server as the benchmark's central database, fills it and measures
// the load on it. start brings up the server with the site role and an empty database; finishSetUp
// then loads the schema and opens two sessions, one for statements and one that listens for
// notifications. The methods that query or measure work through these sessions, so they need
// finishSetUp first. Server control goes through bash functions and SQL scripts through psql, and
// a step that fails generally leaves its text in m_error.
const QString psqlBinary = QStringLiteral("/usr/lib/postgresql/15/bin/psql");
// The trigger and roundTripMs send on these names, openSessions listens to them and onNotification
// tells them apart.
const QString journalChannel = QStringLiteral("bench_journal");
const QString floorChannel = QStringLiteral("bench_floor");

// Runs a bash line with the throwaway server's functions sourced; its output. The password
// goes in the environment, never on a command line.
bool throwawayPg(const QString &line, const QStringList &arguments, QByteArray *output,
                 const QString &password = QString())
{
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BENCH_PG_PASSWORD"), password);
    shell.setProcessEnvironment(environment);
    // Error text comes with the output, which callers put into their messages.
    shell.setProcessChannelMode(QProcess::MergedChannels);
    // After -c and the line, bash takes the next word as $0, so the first of `arguments` is $1 in
    // the line.
    shell.start(
        QStringLiteral("bash"),
        QStringList{QStringLiteral("-c"),
                    QStringLiteral("source \"" SOURCE_DIR "/scripts/throwaway-pg.sh\" && ") + line,
                    QStringLiteral("throwaway-pg")} +
            arguments);
    // A shell that runs past 180 s, crashes or returns another code than 0 is a failure. The
    // output is read in either case, as it is what explains one.
    const bool done = shell.waitForFinished(180000) && shell.exitStatus() == QProcess::NormalExit &&
                      shell.exitCode() == 0;
    *output = shell.readAll();
    return done;
}

} // namespace

CentralDatabase::CentralDatabase()
    : m_folder(QDir::tempPath() + QStringLiteral("/bench-central-road-XXXXXX"))
{
    m_password = QString::number(QRandomGenerator::system()->generate64(), 16);
    m_sitePassword = QString::number(QRandomGenerator::system()->generate64(), 16);
}

CentralDatabase::~CentralDatabase()
{
    // Here the members still exist, so the server is stopped before its data folder goes.
    stop();
}

bool CentralDatabase::start()
{
    QByteArray output;
    if (!m_folder.isValid() ||
        !throwawayPg(
            QStringLiteral("tarn_pg_start \"$1\" \"$BENCH_PG_PASSWORD\" >\"$1/start.log\" 2>&1 && "
                           "echo \"$tarn_pg_port $tarn_pg_pid\""),
            {m_folder.path()}, &output, m_password)) {
        m_error = QStringLiteral("the central PostgreSQL did not start: ") +
                  QString::fromUtf8(output) +
                  QStringLiteral(" (see %1/start.log)").arg(m_folder.path());
        // The folder stays after a failure so that the log named in the message can be read.
        m_folder.setAutoRemove(false);
        return false;
    }
    // The line echoed above, port then process: "5433 812" gives port 5433 and pid 812. A missing
    // word becomes 0.
    const QList<QByteArray> started = output.trimmed().split(' ');
    m_port = started.value(0).toInt();
    m_pid = started.value(1).toLongLong();
    {
        // The inner block ends the handle and its query before removeDatabase, which must not find
        // the connection still in use.
        QSqlDatabase admin =
            QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("central-admin"));
        admin.setHostName(QStringLiteral("127.0.0.1"));
        admin.setPort(m_port);
        admin.setUserName(QStringLiteral("postgres"));
        admin.setPassword(m_password);
        admin.setDatabaseName(QStringLiteral("postgres"));
        if (!admin.open()) {
            m_error = QStringLiteral("no central database: ") + admin.lastError().text();
            return false;
        }
        QSqlQuery query(admin);
        // The password is the benchmark's own hex digits.
        const QString role = QString::fromLatin1(siteRole);
        // The role comes first, since the database is owned by it and the grant names it. They run
        // one by one because CREATE DATABASE cannot run inside a transaction block.
        for (const QString &sql :
             {QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, m_sitePassword),
              QStringLiteral("CREATE DATABASE tarn_central OWNER %1").arg(role),
              QStringLiteral("GRANT pg_read_all_stats TO %1").arg(role)}) {
            if (!query.exec(sql)) {
                m_error = QStringLiteral("no central database: ") + query.lastError().text();
                return false;
            }
        }
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("central-admin"));
    // Once more with the statement statistics loaded.
    return stopServer() && startServer();
}

void CentralDatabase::stop()
{
    for (QSqlDatabase *db : {&m_db, &m_listener}) {
        if (db->isValid()) {
            // The name is taken while the handle still has it, and the handle is emptied before
            // the connection is removed, as Qt asks.
            const QString name = db->connectionName();
            db->close();
            *db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
        }
    }
    if (m_pid > 0) {
        QByteArray output;
        // Each call is a new shell that knows nothing of the one that started the server, so the
        // pid is handed to it.
        throwawayPg(QStringLiteral("tarn_pg_pid=$2 && tarn_pg_stop \"$1\""),
                    {m_folder.path(), QString::number(m_pid)}, &output);
        // A second stop, such as the destructor's after an explicit one, then has no server to
        // stop.
        m_pid = 0;
    }
}

bool CentralDatabase::serverCommand(const QString &line)
{
    QByteArray output;
    if (throwawayPg(line, {m_folder.path(), QString::number(m_port)}, &output)) {
        m_error.clear();
        // startServer prints the first line of postmaster.pid, which is the new server's process.
        // stopServer prints nothing, which reads as 0 and leaves the old pid in place.
        const qint64 pid = output.trimmed().toLongLong();
        m_pid = pid > 0 ? pid : m_pid;
        return true;
    }
    m_error = QStringLiteral("pg_ctl: ") + QString::fromUtf8(output.right(2000));
    return false;
}

bool CentralDatabase::stopServer()
{
    // Closed but not removed: the handles stay valid, which tells startServer to open them again.
    for (QSqlDatabase *db : {&m_db, &m_listener}) {
        if (db->isValid())
            db->close();
    }
    // Fast mode disconnects the remaining clients instead of waiting for them to leave, and -w
    // returns only once the server is down or 60 s have passed.
    return serverCommand(QStringLiteral(
        "tarn_pg_as_owner \"$tarn_pgbin/pg_ctl\" -D \"$1/data\" -m fast -w -t 60 stop >/dev/null"));
}

bool CentralDatabase::startServer()
{
    // The options of tarn_pg_start, and the statement statistics.
    if (!serverCommand(QStringLiteral(
            "tarn_pg_as_owner \"$tarn_pgbin/pg_ctl\" -D \"$1/data\" -w -t 60 -l \"$1/server.log\" "
            "-o \"-p $2 -c listen_addresses=127.0.0.1 -c unix_socket_directories=$1 -c fsync=off "
            "-c max_connections=200 -c timezone=UTC -c log_timezone=UTC "
            "-c shared_preload_libraries=pg_stat_statements\" start >/dev/null && "
            "head -1 \"$1/data/postmaster.pid\"")))
        return false;
    // Within start there are no sessions yet and nothing to open. After finishSetUp a restart has
    // to bring both back.
    return !m_db.isValid() || openSessions();
}

QString CentralDatabase::address() const
{
    // Holds no password; whoever connects with it must get that another way.
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/tarn_central")
        .arg(QString::fromLatin1(siteRole))
        .arg(m_port);
}

bool CentralDatabase::psql(const QStringList &arguments, const QByteArray &input, bool asSite)
{
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The password must belong to the user chosen below, so both hang on `asSite`.
    environment.insert(QStringLiteral("PGPASSWORD"), asSite ? m_sitePassword : m_password);
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::MergedChannels);
    // -X keeps a user's psqlrc from changing the run. Without ON_ERROR_STOP psql would go on after
    // a failed statement and still exit with 0, and the check below would miss it.
    client.start(psqlBinary,
                 QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                             QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
                             QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                             QString::number(m_port), QStringLiteral("-U"),
                             asSite ? QString::fromLatin1(siteRole) : QStringLiteral("postgres"),
                             QStringLiteral("-d"), QStringLiteral("tarn_central")} +
                     arguments);
    client.write(input);
    // Marks the end of the input. Without it psql would wait for more statements until the time
    // limit.
    client.closeWriteChannel();
    if (client.waitForFinished(300000) && client.exitStatus() == QProcess::NormalExit &&
        client.exitCode() == 0)
        return true;
    m_error = QStringLiteral("psql: ") + QString::fromUtf8(client.readAll().right(2000));
    return false;
}

bool CentralDatabase::finishSetUp()
{
    // As docs/central-database.md has the database's owner do it.
    if (!psql({QStringLiteral("-f"),
               QStringLiteral(SOURCE_DIR "/tools/centraldb/server_functions.sql")},
              QByteArray(), true))
        return false;
    // The tool writes the schema as SQL to its standard output and that goes to psql as input. The
    // channels stay separate here, so messages on standard error cannot get into the SQL.
    QProcess schema;
    schema.start(QStringLiteral(MODEL_SCHEMA_BINARY),
                 {QStringLiteral("--without-tables"), QStringLiteral("--change-notifications"),
                  QStringLiteral(SOURCE_DIR "/tarnlocaldatabase/exchange_settings.json"),
                  QStringLiteral(SOURCE_DIR "/platform/krcore/model/accessdata.json")});
    if (!schema.waitForFinished(120000) || schema.exitCode() != 0) {
        m_error = QStringLiteral("tarn-model-schema: ") +
                  QString::fromUtf8(schema.readAllStandardError());
        return false;
    }
    // Run as the site role, so the objects it creates belong to that role, as do those of the
    // functions file.
    if (!psql({}, schema.readAllStandardOutput(), true))
        return false;
    // Two sessions to the same database as postgres; the site role's statistics therefore leave
    // out the benchmark's own statements.
    for (QSqlDatabase *db : {&m_db, &m_listener}) {
        *db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), db == &m_db
                                                                     ? QStringLiteral("central")
                                                                     : QStringLiteral("listener"));
        db->setHostName(QStringLiteral("127.0.0.1"));
        db->setPort(m_port);
        db->setUserName(QStringLiteral("postgres"));
        db->setPassword(m_password);
        db->setDatabaseName(QStringLiteral("tarn_central"));
    }
    // The driver stays with the connection when it is closed and opened, so connecting once is
    // enough for later restarts too.
    connect(m_listener.driver(), &QSqlDriver::notification, this,
            [this](const QString &name, QSqlDriver::NotificationSource, const QVariant &payload) {
                onNotification(name, payload);
            });
    // The sessions must be open before the statements run. The trigger sends the row's id and
    // event type for each insert and update, such as "<id> 5", with 0 for a missing type;
    // PostgreSQL delivers it when the transaction commits. The trigger returns NULL, which an
    // AFTER row trigger may do without losing the row. The last table serves only roundTripMs.
    return openSessions() && exec(QStringLiteral("CREATE EXTENSION pg_stat_statements")) &&
           exec(QStringLiteral("CREATE FUNCTION public.bench_journal_arrived() RETURNS trigger "
                               "LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_notify('%1', NEW.id::text "
                               "|| ' ' || coalesce(NEW.check_point_event_type_id, 0)); "
                               "RETURN NULL; END $$")
                    .arg(journalChannel)) &&
           exec(QStringLiteral("CREATE TRIGGER bench_journal_arrived AFTER INSERT OR UPDATE ON "
                               "skud.check_point_journal FOR EACH ROW EXECUTE FUNCTION "
                               "public.bench_journal_arrived()")) &&
           exec(QStringLiteral("CREATE TABLE public.bench_floor (id serial PRIMARY KEY, at "
                               "timestamptz NOT NULL DEFAULT now())"));
}

bool CentralDatabase::openSessions()
{
    for (QSqlDatabase *db : {&m_db, &m_listener}) {
        // After a server restart the handle may still hold the old connection, so it is closed
        // before it is opened.
        db->close();
        if (!db->open()) {
            m_error = db->lastError().text();
            return false;
        }
    }
    // LISTEN lasts only as long as its session, so it is repeated each time the sessions are
    // opened.
    QSqlDriver *driver = m_listener.driver();
    if (!driver->subscribeToNotification(journalChannel) ||
        !driver->subscribeToNotification(floorChannel)) {
        m_error = QStringLiteral("no LISTEN: ") + driver->lastError().text();
        return false;
    }
    return true;
}

void CentralDatabase::onNotification(const QString &name, const QVariant &payload)
{
    // Read first, so that taking the payload apart does not add to the time.
    const qint64 now = BenchMeasures::steadyNanos();
    if (name == journalChannel) {
        // The first version that holds the decision; the search's version may come before.
        const QStringList words = payload.toString().split(QLatin1Char(' '));
        // A later update of the same row notifies again; the id already present keeps its earlier
        // time.
        if (words.size() == 2 && isDecision(words.at(1).toInt()) &&
            !m_decided.contains(words.at(0)))
            m_decided.insert(words.at(0), now);
    } else if (name == floorChannel)
        m_floorArrival = now;
}

bool CentralDatabase::exec(const QString &sql)
{
    QSqlQuery query(m_db);
    if (query.exec(sql))
        return true;
    m_error = query.lastError().text();
    return false;
}

QVariant CentralDatabase::value(const QString &sql)
{
    // A failed statement and one without a row both give an invalid QVariant, which sessions()
    // turns into 0.
    QSqlQuery query(m_db);
    if (query.exec(sql) && query.next())
        return query.value(0);
    m_error = query.lastError().text();
    return {};
}

// A site runs, after every save of journal rows, a statement over the whole visit history of
// each client in them: thousands of reads of one client in a few minutes, which no one makes,
// would measure that statement on a history of thousands of rows at every pass.
QHash<QString, qint64> CentralDatabase::addNumberedCards(const QString &templateClientId, int count)
{
    const qint64 first = CentralSite::firstNumberedCard;
    const qint64 last = first + count - 1;
    // Five cards for each client, rounded up: 12 cards need (12 + 4) / 5 = 3 clients, the last
    // with two cards.
    const int clients = (count + 4) / 5;
    QHash<QString, qint64> cards;
    // Copies the template row as JSON with the pairs in %2 laid over it and turns it back into a
    // row of the table. Columns not named there keep the template's values, so the statement needs
    // no list of columns.
    const QString copy = QStringLiteral(
        "INSERT INTO %1 SELECT (jsonb_populate_record(NULL::%1, to_jsonb(t) || "
        "jsonb_build_object(%2))).* FROM %1 t, generate_series(1, %3) n WHERE t.%4 = '%5'");
    // An md5 has 32 hex digits and so casts to a uuid. The same n always gives the same id, so the
    // link rows and cards below can name their client without looking it up; the text must be the
    // same in each place.
    const QString client = QStringLiteral("md5('bench client ' || n)::uuid");
    if (!exec(copy.arg(QStringLiteral("skud.client"),
                       QStringLiteral("'id', %1, 'surname', 'Клиент ' || n").arg(client))
                  .arg(clients)
                  .arg(QStringLiteral("id"), templateClientId)))
        return cards;
    // After the clients, because these rows refer to them.
    for (const QString &links :
         {QStringLiteral("client_skud_groups"), QStringLiteral("client_roles")}) {
        // The id follows from the table name and n alone, so the template client is expected to
        // have one row in each of these tables; two would give copies with the same id.
        const QString values =
            QStringLiteral("'id', md5('bench %1 ' || n)::uuid, 'client_id', %2").arg(links, client);
        if (!exec(copy.arg(QStringLiteral("skud.") + links, values)
                      .arg(clients)
                      .arg(QStringLiteral("client_id"), templateClientId)))
            return cards;
    }
    // Whole-number division puts five consecutive cards on one client: `first` to `first` + 4 go
    // to client 1, and `first` + 5 starts client 2. The start date a year back makes the cards
    // begin before today.
    if (!exec(QStringLiteral("INSERT INTO skud.cards(client_id, card_uid, card_date_begin) SELECT "
                             "md5('bench client ' || (1 + (n - %1) / 5))::uuid, n, "
                             "current_date - 365 FROM generate_series(%1, %2) n")
                  .arg(first)
                  .arg(last)))
        return cards;
    // The insert gives no card ids, so they are read back here to map each id to its number. An
    // empty map means that a step failed, unless no cards were asked for.
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT id::text, card_uid FROM skud.cards WHERE card_uid "
                                   "BETWEEN %1 AND %2")
                        .arg(first)
                        .arg(last))) {
        m_error = query.lastError().text();
        return cards;
    }
    while (query.next())
        cards.insert(query.value(0).toString(), query.value(1).toLongLong());
    return cards;
}

QList<NumberedClient> CentralDatabase::numberedClients(qint64 first, qint64 last)
{
    QList<NumberedClient> clients;
    QSqlQuery query(m_db);
    // One row for each client with its lowest card in the range, in the order of those cards. For
    // cards 101 to 110, five to a client, that is two clients with 101 and 106.
    if (!query.exec(QStringLiteral("SELECT client_id::text, min(card_uid) FROM skud.cards WHERE "
                                   "card_uid BETWEEN %1 AND %2 GROUP BY client_id ORDER BY 2")
                        .arg(first)
                        .arg(last)))
        m_error = query.lastError().text();
    while (query.next())
        clients.append({query.value(0).toString(), query.value(1).toLongLong()});
    return clients;
}

QList<JournalRow> CentralDatabase::journalRows()
{
    QList<JournalRow> rows;
    QSqlQuery query(m_db);
    // A missing check point becomes an empty string and a missing event type 0, so the rows need
    // no null handling.
    if (!query.exec(QStringLiteral("SELECT id::text, coalesce(check_point_id::text, ''), "
                                   "coalesce(check_point_event_type_id, 0), date_time_mod::text "
                                   "FROM skud.check_point_journal")))
        m_error = query.lastError().text();
    while (query.next())
        rows.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toInt(),
                     query.value(3).toString()});
    return rows;
}

double CentralDatabase::roundTripMs()
{
    // Cleared before the statement, or the arrival of an earlier call would end the wait at once.
    m_floorArrival = 0;
    const qint64 start = BenchMeasures::steadyNanos();
    // The insert and the notification are one statement, and the notification leaves with its
    // commit. The figure is thus the cost of a write and its notice without a site in between.
    if (!exec(QStringLiteral("WITH row AS (INSERT INTO public.bench_floor DEFAULT VALUES "
                             "RETURNING id) SELECT pg_notify('%1', id::text) FROM row")
                  .arg(floorChannel)))
        return -1;
    waitForEvents([this] { return m_floorArrival != 0; }, 10000);
    // -1 also stands for a notification that did not come within 10 s, so callers must leave
    // negative values out of their figures.
    return m_floorArrival == 0 ? -1 : double(m_floorArrival - start) / 1e6;
}

double CentralDatabase::cpuMs() const
{
    // A negative reading counts as 0 here.
    double total = qMax(0.0, processCpuMs(m_pid, true));
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : processes) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        qint64 parent = 0;
        // PostgreSQL's session processes are children of the main one, so only processes with
        // m_pid as parent are added. Entries of /proc that are not numbers get -1 and drop out,
        // and m_pid itself was counted above.
        const double ms = number && pid != m_pid ? processCpuMs(pid, false, &parent) : -1;
        if (ms > 0 && parent == m_pid)
            total += ms;
    }
    return total;
}

void CentralDatabase::startSampling(int intervalMs)
{
    m_running.clear();
    m_looks = 0;
    m_heldTotal = 0;
    m_heldMost = 0;
    // Connected anew at each start, so stopSampling must come between two starts; otherwise each
    // tick would be counted twice.
    connect(&m_sampling, &QTimer::timeout, this, [this] {
        QSqlQuery query(m_db);
        // Counts all sessions of the site role, idle ones included, whereas the second query sees
        // only running statements.
        if (query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = '%1'")
                           .arg(QString::fromLatin1(siteRole))) &&
            query.next()) {
            const int held = query.value(0).toInt();
            m_heldTotal += held;
            m_heldMost = qMax(m_heldMost, held);
        }
        // White space is folded and the text cut to 90 characters, so the same statement laid out
        // differently adds to one entry. The sampling session leaves itself out, as it would
        // otherwise be found running at each look.
        if (!query.exec(QStringLiteral(
                "SELECT left(regexp_replace(query, '\\s+', ' ', 'g'), 90) FROM pg_stat_activity "
                "WHERE state = 'active' AND datname = 'tarn_central' AND pid <> pg_backend_pid()")))
            return;
        ++m_looks;
        // A statement running in two sessions at once adds 2 for this look.
        while (query.next())
            ++m_running[query.value(0).toString()];
    });
    m_sampling.start(intervalMs);
}

void CentralDatabase::stopSampling()
{
    m_sampling.stop();
    // Drops the handler that startSampling connected, so that the next start has just one.
    m_sampling.disconnect();
}

QString CentralDatabase::busiestStatements(int count) const
{
    QList<QPair<int, QString>> seen;
    int busy = 0;
    for (auto statement = m_running.cbegin(); statement != m_running.cend(); ++statement) {
        seen.append({statement.value(), statement.key()});
        // Sightings of all statements together, the base of both the average and the shares. With
        // 200 looks and 50 sightings the average is 0.25, and a statement seen 20 times has 40.0
        // %.
        busy += statement.value();
    }
    std::sort(seen.begin(), seen.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    QString text = QStringLiteral("%1 looks, on average %2 statements running")
                       .arg(m_looks)
                       .arg(m_looks > 0 ? double(busy) / m_looks : 0.0, 0, 'f', 2);
    for (const auto &statement : seen.mid(0, count))
        text += QStringLiteral("\n    %1 %  %2")
                    .arg(100.0 * statement.first / qMax(1, busy), 0, 'f', 1)
                    .arg(statement.second);
    return text;
}

qint64 CentralDatabase::sessions()
{
    // A running total of sessions opened in this database, not the number open now; the difference
    // of two readings gives those opened in between.
    return value(QStringLiteral("SELECT sessions FROM pg_stat_database WHERE datname = "
                                "'tarn_central'"))
        .toLongLong();
}

double CentralDatabase::heldSessionsAverage() const
{
    // 0 before the first look, where the division would have no base.
    return m_looks > 0 ? double(m_heldTotal) / m_looks : 0.0;
}

CentreCounters CentralDatabase::counters()
{
    CentreCounters counters;
    QSqlQuery query(m_db);
    // The statistics as they are now, not as this transaction first saw them.
    query.exec(QStringLiteral("SELECT pg_stat_clear_snapshot()"));
    // Totals for the whole database, so the benchmark's own sessions are in them. A query that
    // fails leaves its fields as the struct set them.
    if (query.exec(QStringLiteral("SELECT sessions, xact_commit, tup_returned FROM "
                                  "pg_stat_database WHERE datname = 'tarn_central'")) &&
        query.next()) {
        counters.sessions = query.value(0).toLongLong();
        counters.commits = query.value(1).toLongLong();
        counters.rowsScanned = query.value(2).toLongLong();
    }
    // Only the statements of the site role, unlike the totals above. A sum over no rows is NULL,
    // which coalesce turns into 0.
    if (query.exec(QStringLiteral("SELECT coalesce(sum(s.calls), 0), coalesce(sum(s.rows), 0) "
                                  "FROM pg_stat_statements s JOIN pg_roles r ON r.oid = s.userid "
                                  "WHERE r.rolname = '%1'")
                       .arg(QString::fromLatin1(siteRole))) &&
        query.next()) {
        counters.statements = query.value(0).toLongLong();
        counters.rowsReturned = query.value(1).toLongLong();
    }
    return counters;
}

void CentralDatabase::resetStatements()
{
    // Clears the figures by statement only. The statements and rowsReturned of counters() start
    // again from zero, while its sessions, commits and rowsScanned run on.
    exec(QStringLiteral("SELECT pg_stat_statements_reset()"));
}

QString CentralDatabase::costliestStatements(int count)
{
    QSqlQuery query(m_db);
    // Ordered by total time, so a cheap statement that runs very often can stand above a slow one.
    // On failure the error text is returned in place of the table and m_error is left alone.
    if (!query.exec(
            QStringLiteral(
                "SELECT s.calls, s.rows, s.total_exec_time, left(regexp_replace(s.query, '\\s+', ' "
                "', "
                "'g'), 100) FROM pg_stat_statements s JOIN pg_roles r ON r.oid = s.userid WHERE "
                "r.rolname = '%1' ORDER BY s.total_exec_time DESC LIMIT %2")
                .arg(QString::fromLatin1(siteRole))
                .arg(count)))
        return query.lastError().text();
    QString text;
    while (query.next()) {
        const double calls = qMax(1.0, query.value(0).toDouble());
        // The server's times are in ms: 200 calls with 1000 rows and 500 ms print as 5.0 rows a
        // call, 2.50 ms a call and 0.5 s in all.
        text += QStringLiteral("\n    %1 calls, %2 rows a call, %3 ms a call, %4 s in all: %5")
                    .arg(query.value(0).toLongLong())
                    .arg(query.value(1).toDouble() / calls, 0, 'f', 1)
                    .arg(query.value(2).toDouble() / calls, 0, 'f', 2)
                    .arg(query.value(2).toDouble() / 1000.0, 0, 'f', 1)
                    .arg(query.value(3).toString());
    }
    return text;
}

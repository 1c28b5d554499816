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

const QString psqlBinary = QStringLiteral("/usr/lib/postgresql/15/bin/psql");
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
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(
        QStringLiteral("bash"),
        QStringList{QStringLiteral("-c"),
                    QStringLiteral("source \"" SOURCE_DIR "/scripts/throwaway-pg.sh\" && ") + line,
                    QStringLiteral("throwaway-pg")} +
            arguments);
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
}

CentralDatabase::~CentralDatabase()
{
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
        m_folder.setAutoRemove(false);
        return false;
    }
    const QList<QByteArray> started = output.trimmed().split(' ');
    m_port = started.value(0).toInt();
    m_pid = started.value(1).toLongLong();
    QSqlDatabase admin =
        QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("central-admin"));
    admin.setHostName(QStringLiteral("127.0.0.1"));
    admin.setPort(m_port);
    admin.setUserName(QStringLiteral("postgres"));
    admin.setPassword(m_password);
    admin.setDatabaseName(QStringLiteral("postgres"));
    if (!admin.open() || !QSqlQuery(admin).exec(QStringLiteral("CREATE DATABASE tarn_central"))) {
        m_error = QStringLiteral("no central database: ") + admin.lastError().text();
        return false;
    }
    admin.close();
    return true;
}

void CentralDatabase::stop()
{
    for (QSqlDatabase *db : {&m_db, &m_listener}) {
        if (db->isValid()) {
            const QString name = db->connectionName();
            db->close();
            *db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
        }
    }
    if (m_pid > 0) {
        QByteArray output;
        throwawayPg(QStringLiteral("tarn_pg_pid=$2 && tarn_pg_stop \"$1\""),
                    {m_folder.path(), QString::number(m_pid)}, &output);
        m_pid = 0;
    }
}

QString CentralDatabase::address() const
{
    return QStringLiteral("postgresql://postgres@127.0.0.1:%1/tarn_central").arg(m_port);
}

bool CentralDatabase::psql(const QStringList &arguments, const QByteArray &input)
{
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), m_password);
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(psqlBinary, QStringList{QStringLiteral("-X"), QStringLiteral("-q"),
                                         QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                         QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                         QStringLiteral("-p"), QString::number(m_port),
                                         QStringLiteral("-U"), QStringLiteral("postgres"),
                                         QStringLiteral("-d"), QStringLiteral("tarn_central")} +
                                 arguments);
    client.write(input);
    client.closeWriteChannel();
    if (client.waitForFinished(300000) && client.exitStatus() == QProcess::NormalExit &&
        client.exitCode() == 0)
        return true;
    m_error = QStringLiteral("psql: ") + QString::fromUtf8(client.readAll().right(2000));
    return false;
}

bool CentralDatabase::finishSetUp()
{
    if (!psql({QStringLiteral("-f"),
               QStringLiteral(SOURCE_DIR "/tools/centraldb/server_functions.sql")}))
        return false;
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
    if (!psql({}, schema.readAllStandardOutput()))
        return false;
    for (QSqlDatabase *db : {&m_db, &m_listener}) {
        *db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), db == &m_db
                                                                     ? QStringLiteral("central")
                                                                     : QStringLiteral("listener"));
        db->setHostName(QStringLiteral("127.0.0.1"));
        db->setPort(m_port);
        db->setUserName(QStringLiteral("postgres"));
        db->setPassword(m_password);
        db->setDatabaseName(QStringLiteral("tarn_central"));
        if (!db->open()) {
            m_error = db->lastError().text();
            return false;
        }
    }
    const bool made =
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
    if (!made)
        return false;
    QSqlDriver *driver = m_listener.driver();
    connect(driver, &QSqlDriver::notification, this,
            [this](const QString &name, QSqlDriver::NotificationSource, const QVariant &payload) {
                onNotification(name, payload);
            });
    if (!driver->subscribeToNotification(journalChannel) ||
        !driver->subscribeToNotification(floorChannel)) {
        m_error = QStringLiteral("no LISTEN: ") + driver->lastError().text();
        return false;
    }
    return true;
}

void CentralDatabase::onNotification(const QString &name, const QVariant &payload)
{
    const qint64 now = BenchMeasures::steadyNanos();
    if (name == journalChannel) {
        // The first version that holds the decision; the search's version may come before.
        const QStringList words = payload.toString().split(QLatin1Char(' '));
        if (words.size() == 2 && isDecision(words.at(1).toInt()) && !m_decided.contains(words.at(0)))
            m_decided.insert(words.at(0), now);
    }
    else if (name == floorChannel)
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
    QSqlQuery query(m_db);
    if (query.exec(sql) && query.next())
        return query.value(0);
    m_error = query.lastError().text();
    return {};
}

QHash<QString, qint64> CentralDatabase::addNumberedCards(const QString &clientId, int count)
{
    const qint64 first = CentralSite::firstNumberedCard;
    const qint64 last = first + count - 1;
    QHash<QString, qint64> cards;
    if (!exec(QStringLiteral("INSERT INTO skud.cards(client_id, card_uid, card_date_begin) SELECT "
                             "'%1', n, current_date - 365 FROM generate_series(%2, %3) n")
                  .arg(clientId)
                  .arg(first)
                  .arg(last)))
        return cards;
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

QList<JournalRow> CentralDatabase::journalRows()
{
    QList<JournalRow> rows;
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral(
            "SELECT id::text, coalesce(check_point_id::text, '') FROM skud.check_point_journal")))
        m_error = query.lastError().text();
    while (query.next())
        rows.append({query.value(0).toString(), query.value(1).toString()});
    return rows;
}

double CentralDatabase::roundTripMs()
{
    m_floorArrival = 0;
    const qint64 start = BenchMeasures::steadyNanos();
    if (!exec(QStringLiteral("WITH row AS (INSERT INTO public.bench_floor DEFAULT VALUES "
                             "RETURNING id) SELECT pg_notify('%1', id::text) FROM row")
                  .arg(floorChannel)))
        return -1;
    waitForEvents([this] { return m_floorArrival != 0; }, 10000);
    return m_floorArrival == 0 ? -1 : double(m_floorArrival - start) / 1e6;
}

double CentralDatabase::cpuMs() const
{
    double total = qMax(0.0, processCpuMs(m_pid, true));
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : processes) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        qint64 parent = 0;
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
    connect(&m_sampling, &QTimer::timeout, this, [this] {
        QSqlQuery query(m_db);
        if (!query.exec(QStringLiteral(
                "SELECT left(regexp_replace(query, '\\s+', ' ', 'g'), 90) FROM pg_stat_activity "
                "WHERE state = 'active' AND datname = 'tarn_central' AND pid <> pg_backend_pid()")))
            return;
        ++m_looks;
        while (query.next())
            ++m_running[query.value(0).toString()];
    });
    m_sampling.start(intervalMs);
}

void CentralDatabase::stopSampling()
{
    m_sampling.stop();
    m_sampling.disconnect();
}

QString CentralDatabase::busiestStatements(int count) const
{
    QList<QPair<int, QString>> seen;
    int busy = 0;
    for (auto statement = m_running.cbegin(); statement != m_running.cend(); ++statement) {
        seen.append({statement.value(), statement.key()});
        busy += statement.value();
    }
    std::sort(seen.begin(), seen.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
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
    return value(QStringLiteral("SELECT sessions FROM pg_stat_database WHERE datname = "
                                "'tarn_central'"))
        .toLongLong();
}

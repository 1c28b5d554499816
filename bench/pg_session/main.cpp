// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Login rounds per second through the "pgsql" driver (registerSession, isSessionActive,
// unregisterSession) against their ceiling, the same three server functions called with bound
// values through prepared queries; and the time of initDb on an empty database.
#include "benchdatabase.h"
#include "sqltransport/sqltransport.h"

#include <krcore/dbstructcollection.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QUuid>

#include <cstdio>

// Nanoseconds of n driver rounds, -1 when one fails.
static qint64 driverRounds(kr::SqlTransport &driver, int n)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < n; ++i) {
        // Registration comes first, as the other two calls concern the session it opens. A failed
        // step ends the run with -1, so the time of a partial run never enters the sums in
        // compare.
        if (!driver.registerSession(QStringLiteral("aib"), QStringLiteral("zox")).isValid() ||
            !driver.isSessionActive()) {
            out() << "driver round failed: " << driver.lastError().text() << Qt::endl;
            return -1;
        }
        driver.unregisterSession();
    }
    return timer.nsecsElapsed();
}

// The three server functions through queries prepared once.
class Ceiling
{
public:
    // The queries are tied to the connection and prepared once here, which leaves only binding and
    // executing to rounds. The server resolves function names while preparing, so the functions
    // must exist before an object is made; main loads them before it calls compare.
    explicit Ceiling(const QSqlDatabase &db) : m_login(db), m_active(db), m_logout(db)
    {
        m_login.prepare(QStringLiteral("SELECT * FROM access_permissions_system.register_session("
                                       "?,?,?,60*60*60*60,?)"));
        m_active.prepare(
            QStringLiteral("SELECT * FROM access_permissions_system.is_session_active(?, ?)"));
        m_logout.prepare(QStringLiteral("SELECT access_permissions_system.unregister_session(?)"));
    }

    // Nanoseconds of n rounds, -1 when one fails.
    qint64 rounds(int n)
    {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < n; ++i) {
            // Each round gets a fresh id, and the same id is bound to all three calls, so the
            // check and the logout concern the session just registered.
            const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
            m_login.bindValue(0, QStringLiteral("aib"));
            m_login.bindValue(1, QStringLiteral("zox"));
            m_login.bindValue(2, session);
            m_login.bindValue(3, QStringLiteral("127.0.0.1"));
            m_active.bindValue(0, session);
            m_active.bindValue(1, QStringLiteral("127.0.0.1"));
            m_logout.bindValue(0, session);
            // The steps run left to right and stop at the first failure: the login must return a
            // row whose first value is not null, the check must return true, and only then is the
            // logout sent. next() has to come before value(), as a query starts in front of its
            // first row.
            if (!m_login.exec() || !m_login.next() || m_login.value(0).isNull() ||
                !m_active.exec() || !m_active.next() || !m_active.value(0).toBool() ||
                !m_logout.exec()) {
                out() << "ceiling round failed" << Qt::endl;
                return -1;
            }
        }
        return timer.nsecsElapsed();
    }

private:
    QSqlQuery m_login;
    QSqlQuery m_active;
    QSqlQuery m_logout;
};

// Every login leaves a session row and events that the server functions scan: the two ways
// take turns in blocks, so both meet tables of the same size.
static bool compare(kr::SqlTransport &driver, int rounds)
{
    constexpr int block = 100;
    // Made once outside the loop, so that preparing the queries is not part of any timed block.
    Ceiling ceiling(driver.connection());
    qint64 ceilingNs = 0;
    qint64 driverNs = 0;
    for (int done = 0; done < rounds; done += block) {
        // The last block takes what is left: 250 rounds run as 100, 100 and 50.
        const int n = qMin(block, rounds - done);
        const qint64 server = ceiling.rounds(n);
        const qint64 ours = driverRounds(driver, n);
        // Checked before adding, since -1 is a mark of failure and not a time.
        if (server < 0 || ours < 0)
            return false;
        ceilingNs += server;
        driverNs += ours;
    }
    // The rates come from the summed times of all blocks: 2000 rounds in 4 000 000 000 ns are 500
    // rounds/s. A ratio below 1 means that the driver is slower than the bare calls.
    const double ours = rounds / (driverNs / 1e9);
    const double server = rounds / (ceilingNs / 1e9);
    out() << rounds << " login rounds: driver " << qRound(ours)
          << " rounds/s, prepared server calls " << qRound(server) << " rounds/s, ratio "
          << QString::number(ours / server, 'f', 2) << Qt::endl;
    return true;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("login rounds"),
                                          QStringLiteral("N"), QStringLiteral("2000"));
    parser.addOption(roundsOption);
    parser.process(app);
    const int rounds = parser.value(roundsOption).toInt();
    if (!BenchDatabase::configured()) {
        std::fprintf(stderr, "set TARN_TEST_PG_HOST, _PORT, _USER, _PASSWORD and _DB\n");
        return 1;
    }
    // The script is read before a database is created, so an unreadable file ends the program with
    // nothing to drop.
    QFile functions(QStringLiteral(TARN_SERVER_FUNCTIONS_SQL));
    if (!functions.open(QIODevice::ReadOnly))
        return 1;
    const QString functionsSql = QString::fromUtf8(functions.readAll());
    int status = 1;
    {
        BenchDatabase database;
        // PostgreSQL accepts an encoding that differs from the template's only with template0, so
        // the two options belong together.
        if (!database.create(QStringLiteral("tarn_bench_"),
                             QStringLiteral("TEMPLATE template0 ENCODING 'UTF8'")))
            return 1;
        kr::DbStructCollection::setModelFile(QStringLiteral(TARN_MODEL_FILE));
        {
            // The driver lives in an inner block and is destroyed before the database object drops
            // the database.
            kr::SqlTransport driver;
            if (driver.open(database.name(), database.user(), database.password(), database.host(),
                            database.port(), QString())) {
                QElapsedTimer timer;
                timer.start();
                // Timed alone and first, while the database is still empty; the server functions
                // are loaded afterwards and stay out of this figure.
                const bool setUp = driver.initDb();
                const qint64 initMs = timer.elapsed();
                out() << "initDb on an empty database: " << initMs << " ms"
                      << (setUp ? "" : " (failed)") << Qt::endl;
                // Each step needs the ones before it, and && stops at the first failure: the
                // comparison calls the functions that the script creates. The exit status turns 0
                // only when the whole chain succeeds.
                if (setUp && run(driver.connection(), functionsSql) &&
                    driver.restoreClassScheme(QStringLiteral("branches")) &&
                    compare(driver, rounds)) {
                    status = 0;
                }
            } else {
                out() << "cannot open " << database.name() << ": " << driver.lastError().text()
                      << Qt::endl;
            }
        }
    }
    return status;
}

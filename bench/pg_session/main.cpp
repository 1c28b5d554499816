// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Login rounds per second through the "pgsql" driver (registerSession, isSessionActive,
// unregisterSession) against their ceiling, the same three server functions called with bound
// values through prepared queries; and the time of initDb on an empty database.
#include "sqltransport.h"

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

static QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

static bool run(QSqlDatabase db, const QString &sql)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    out() << "failed: " << sql.left(200) << ": " << query.lastError().text() << Qt::endl;
    return false;
}

static double driverRoundsPerSecond(kr::SqlTransport &driver, int rounds)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        if (!driver.registerSession(QStringLiteral("aib"), QStringLiteral("zox")).isValid()
            || !driver.isSessionActive()) {
            out() << "driver round failed: " << driver.lastError().text() << Qt::endl;
            return 0;
        }
        driver.unregisterSession();
    }
    return rounds / (timer.nsecsElapsed() / 1e9);
}

static double ceilingRoundsPerSecond(QSqlDatabase db, int rounds)
{
    QSqlQuery login(db);
    QSqlQuery active(db);
    QSqlQuery logout(db);
    login.prepare(QStringLiteral("SELECT * FROM access_permissions_system.register_session(?,?,?,"
                                 "60*60*60*60,?)"));
    active.prepare(QStringLiteral("SELECT * FROM access_permissions_system.is_session_active(?, ?)"));
    logout.prepare(QStringLiteral("SELECT access_permissions_system.unregister_session(?)"));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
        login.bindValue(0, QStringLiteral("aib"));
        login.bindValue(1, QStringLiteral("zox"));
        login.bindValue(2, session);
        login.bindValue(3, QStringLiteral("127.0.0.1"));
        active.bindValue(0, session);
        active.bindValue(1, QStringLiteral("127.0.0.1"));
        logout.bindValue(0, session);
        if (!login.exec() || !login.next() || login.value(0).isNull() || !active.exec()
            || !active.next() || !active.value(0).toBool() || !logout.exec()) {
            out() << "ceiling round failed" << Qt::endl;
            return 0;
        }
    }
    return rounds / (timer.nsecsElapsed() / 1e9);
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
    const QString host = qEnvironmentVariable("TARN_TEST_PG_HOST");
    if (host.isEmpty()) {
        std::fprintf(stderr, "set TARN_TEST_PG_HOST, _PORT, _USER, _PASSWORD and _DB\n");
        return 1;
    }
    const QString database =
        QStringLiteral("tarn_bench_") + QUuid::createUuid().toString(QUuid::Id128);
    const int port = qEnvironmentVariable("TARN_TEST_PG_PORT").toInt();
    const QString user = qEnvironmentVariable("TARN_TEST_PG_USER");
    const QString password = qEnvironmentVariable("TARN_TEST_PG_PASSWORD");
    QFile functions(QStringLiteral(TARN_SERVER_FUNCTIONS_SQL));
    if (!functions.open(QIODevice::ReadOnly))
        return 1;
    const QString functionsSql = QString::fromUtf8(functions.readAll());
    int status = 1;
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
        admin.setHostName(host);
        admin.setPort(port);
        admin.setUserName(user);
        admin.setPassword(password);
        admin.setDatabaseName(qEnvironmentVariable("TARN_TEST_PG_DB"));
        if (!admin.open()
            || !run(admin, QStringLiteral("CREATE DATABASE ") + database
                               + QStringLiteral(" TEMPLATE template0 ENCODING 'UTF8'")))
            return 1;
        kr::DbStructCollection::setModelFile(QStringLiteral(TARN_MODEL_FILE));
        {
            kr::SqlTransport driver;
            if (driver.open(database, user, password, host, port, QString())) {
                QElapsedTimer timer;
                timer.start();
                const bool setUp = driver.initDb();
                const qint64 initMs = timer.elapsed();
                out() << "initDb on an empty database: " << initMs << " ms"
                      << (setUp ? "" : " (failed)") << Qt::endl;
                if (setUp && run(driver.connection(), functionsSql)
                    && driver.restoreClassScheme(QStringLiteral("branches"))) {
                    const double ceiling = ceilingRoundsPerSecond(driver.connection(), rounds);
                    const double ours = driverRoundsPerSecond(driver, rounds);
                    out() << rounds << " login rounds: driver " << qRound(ours)
                          << " rounds/s, prepared server calls " << qRound(ceiling)
                          << " rounds/s, ratio "
                          << QString::number(ceiling > 0 ? ours / ceiling : 0, 'f', 2) << Qt::endl;
                    status = 0;
                }
            } else {
                out() << "cannot open " << database << ": " << driver.lastError().text() << Qt::endl;
            }
        }
        run(admin, QStringLiteral("DROP DATABASE ") + database + QStringLiteral(" WITH (FORCE)"));
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    return status;
}

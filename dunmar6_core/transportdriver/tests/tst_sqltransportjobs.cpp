// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's jobs on their own, without the driver around them: each runs on the
// test's own connection to a central database the driver set up.
#include "pgobjectsfixture.h"
#include "pgsessions.h"
#include "pgstatementrunner.h"
#include "pgtemptables.h"

#include <krcore/dataquery.h>
#include <krcore/objectfield.h>
#include <krcore/sqlscriptwriter.h>

#include <support/testclasses.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

// Statements run once on a plain connection; a failure is kept as the last error.
class PgPlainRunner : public kr::PgStatementRunner
{
public:
    explicit PgPlainRunner(const QString &connectionName) : m_name(connectionName) {}

    QString connectionName() const override { return m_name; }
    QSqlDatabase connection() override { return QSqlDatabase::database(m_name, false); }
    bool execQuery(QSqlQuery *query, const QString &sql, bool) override
    {
        return kept(query->exec(sql), *query);
    }
    bool execPrepared(QSqlQuery *query, bool) override { return kept(query->exec(), *query); }
    void setLastError(const kr::TransportError &error) override { lastError = error; }
    // A plain connection is not opened again.
    bool reopenAfterFailure(const QSqlError &) override { return false; }

    kr::TransportError lastError;

private:
    bool kept(bool done, const QSqlQuery &query)
    {
        if (!done)
            lastError = kr::TransportError(query.lastError());
        return done;
    }

    QString m_name;
};

class tst_SqlTransportJobs : public PgObjectsFixture::Suite
{
    Q_OBJECT

public:
    tst_SqlTransportJobs() : Suite(Scope::WholeRun) {}

private:
    void opened() override
    {
        QString error;
        QVERIFY2(m_central->exec(
                     QStringLiteral(
                         "INSERT INTO stock.gear(name, sizes) VALUES ('a', '{1,2,3}'), ('b', NULL);"
                         "INSERT INTO access_permissions_system.users (surname, name, middlename, "
                         "birthday, login, password, next_change_password, expiration_date) "
                         "VALUES ('Петров', 'Пётр', 'Петрович', '1990-01-01', 'jobs', "
                         "encode(digest('jobs pw 1', 'sha512'), 'hex'), now() + interval '1 year', "
                         "'2100-01-01')"),
                     &error),
                 qPrintable(error));
    }

    QString connectionName() const { return m_central->database().connectionName(); }

private Q_SLOTS:
    void tempTableNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("given name") << "jobs_gear";
        QTest::addRow("made from the entity") << QString();
    }

    // A given name is taken once; names made from the entity never meet, even within one
    // millisecond.
    void tempTableNames()
    {
        QFETCH(QString, name);
        PgPlainRunner runner(connectionName());
        const kr::SqlScriptWriter writer;
        kr::PgTempTables tables(runner, writer,
                                [](const QString &, const QString &) { return true; });
        kr::DataQuery query(QStringLiteral("gear"), QString());
        query.addField(kr::ObjectField(QStringLiteral("name"), QString(), QString()), QString());
        const QString first =
            tables.create(query, QStringLiteral("gear"), false, false, name, QString(), QString());
        QVERIFY2(!first.isEmpty(), qPrintable(runner.lastError.text()));
        QCOMPARE(
            m_central->scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(first)).toInt(), 2);
        const QString second =
            tables.create(query, QStringLiteral("gear"), false, false, name, QString(), QString());
        if (name.isEmpty()) {
            QVERIFY2(!second.isEmpty(), qPrintable(runner.lastError.text()));
            QVERIFY(second != first);
        } else {
            QVERIFY(second.isEmpty());
            QCOMPARE(runner.lastError.text(),
                     QStringLiteral("temporary table %1 already exists").arg(name));
        }
    }

    void login_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("valid");
        QTest::addRow("right password") << "jobs pw 1" << true;
        QTest::addRow("wrong password") << "jobs pw 2" << false;
    }

    // The login fills the session it was given; the server keeps it until the logout.
    void login()
    {
        QFETCH(QString, password);
        QFETCH(bool, valid);
        PgPlainRunner runner(connectionName());
        const kr::SqlScriptWriter writer;
        kr::Session session;
        kr::PgSessions sessions(
            runner, writer, session,
            {[] { return QList<QUuid>(); }, [] { return QUuid(); }, [] { return false; }, [] {}});
        const kr::Session answer = sessions.login(QStringLiteral("jobs"), password);
        QCOMPARE(answer.isValid(), valid);
        if (!valid) {
            QVERIFY(runner.lastError.isValid());
            QVERIFY(!sessions.isActive());
            return;
        }
        QCOMPARE(session.sessionId(), answer.sessionId());
        QCOMPARE(session.name(), QStringLiteral("Петров Пётр Петрович"));
        QVERIFY(sessions.isActive());
        QCOMPARE(sessions.serverUserId(), session.userId());
        sessions.logout();
        QVERIFY(session.sessionId().isNull());
        QVERIFY(!sessions.isActive());
    }
};

TARN_TEST_GUILESS_MAIN(tst_SqlTransportJobs)
#include "tst_sqltransportjobs.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The "pgsql" driver's sessions on a central database it set up: logins, the activity test,
// branches, password changes, and the session kept across a lost connection. No log line ever
// holds a password or a session text.
#include "pgtestdatabase.h"
#include "seededdatabase.h"
#include "sqltransport/sqltransport.h"
#include "testmodel.h"

#include <krcore/settingshandler.h>

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

using SeededDatabase::adminId;
using SeededDatabase::aibId;
// Written without braces, a form that both QUuid::fromString and the SQL literals below accept.
// initTestCase inserts both branches but grants the admin only the first.
static const char branchOne[] = "b1000000-0000-0000-0000-000000000001";
static const char branchTwo[] = "b2000000-0000-0000-0000-000000000002";

// The texts a log must never show for a session: its id as the server keeps it.
static QStringList sessionTexts(const kr::Session &session)
{
    return {session.sessionId().toString(QUuid::WithoutBraces),
            session.sessionId().toString(QUuid::WithBraces)};
}

// initTestCase prepares two databases: m_bare as initDb leaves it, and m_database, a copy with
// server functions, branches and extra users. Each case opens its own driver, so no login carries
// over, but the cases share m_database. What a case changes there must therefore be put back, as
// branches() does, or be kept under a name of its own, as changePassword() does. m_database also
// serves as the second connection that alters rows or ends sessions behind the driver's back.
class tst_SqlTransportSession : public QObject
{
    Q_OBJECT

private:
    // A failed open is only logged and the driver is returned all the same, because QVERIFY can't
    // be used in a function that returns a value. The caller's own checks have to notice it.
    std::unique_ptr<kr::SqlTransport> openDriver()
    {
        auto driver = std::make_unique<kr::SqlTransport>();
        QString error;
        if (!SeededDatabase::open(*driver, m_database, &error))
            qWarning() << error;
        return driver;
    }

    // Inserts a user who may log in, with expiry in 2100 and a password change due in a year, then
    // applies extra, a list of SQL assignments, on top. The server stores the password as the hex
    // text of its SHA-512 digest. The texts are pasted between SQL quotes, so they must not
    // contain one. A failed QVERIFY2 leaves only this helper; the calling function goes on.
    void addUser(const QString &login, const QString &password, const QString &extra)
    {
        QString error;
        QVERIFY2(m_database.exec(
                     QStringLiteral("INSERT INTO access_permissions_system.users (surname, name, "
                                    "middlename, birthday, login, password, next_change_password, "
                                    "expiration_date) VALUES ('Иванов', 'Иван', 'Иванович', "
                                    "'1990-01-01', '%1', encode(digest('%2', 'sha512'), 'hex'), "
                                    "now() + interval '1 year', '2100-01-01'); "
                                    "UPDATE access_permissions_system.users SET %3 WHERE login = "
                                    "'%1'")
                         .arg(login, password, extra),
                     &error),
                 qPrintable(error));
    }

    // Asks over the driver's connection but with a plain QSqlQuery, so execQuery's reconnecting
    // plays no part. A failed query gives 0, which is no backend's pid.
    int backendPid(kr::SqlTransport &driver)
    {
        QSqlQuery query(driver.connection());
        return query.exec(QStringLiteral("SELECT pg_backend_pid()")) && query.next()
                   ? query.value(0).toInt()
                   : 0;
    }

    // Tells whom the server takes the connection's user to be. Empty means nobody is logged in, so
    // a failed query answers "failed" instead and can't pass for a logged-out connection.
    QString serverUser(kr::SqlTransport &driver)
    {
        QSqlQuery query(driver.connection());
        if (!query.exec(QStringLiteral("SELECT access_permissions_system.get_current_user_id()")) ||
            !query.next()) {
            return QStringLiteral("failed");
        }
        return query.value(0).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        TestModel::install(m_config.filePath(QStringLiteral("model.json")),
                           TestModel::realEntities());
        // Settings go to the temporary directory, and the admin password is set before a driver
        // opens or initDb runs. The cases later log in as admin with this same text.
        SettingsHandler::initialize(m_config.path());
        SettingsHandler::getInstance()->setValue(QStringLiteral("central_database"),
                                                 QStringLiteral("admin_password"), m_adminPassword);
        TARN_REQUIRE_POSTGRES(m_server);
        QString error;
        // The driver's set-up (initDb) runs once: the database it made is the bare one of
        // withoutBranchFunctions and, copied, the cases' own, which also gets the server
        // functions and the branches.
        QVERIFY2(m_bare.create(m_server, &error), qPrintable(error));
        {
            // The inner scope destroys this driver before the database is copied.
            kr::SqlTransport bare;
            QVERIFY2(SeededDatabase::open(bare, m_bare, &error), qPrintable(error));
            QVERIFY2(bare.initDb(), qPrintable(bare.lastError().text()));
        }
        // PostgreSQL refuses to copy a database while other sessions are connected to it, so this
        // connection has to go as well.
        m_bare.disconnect();
        QVERIFY2(m_database.create(m_server, &error, m_bare.address().database), qPrintable(error));
        kr::SqlTransport driver;
        QVERIFY2(SeededDatabase::open(driver, m_database, &error), qPrintable(error));
        // A copy of a set-up database counts as set up, so initDb is not called again.
        QVERIFY(!driver.isNewDb());
        QVERIFY2(SeededDatabase::loadServerFunctions(m_database, &error), qPrintable(error));
        // Has to come before the INSERT below, which needs the config.branches table.
        QVERIFY(driver.restoreClassScheme(QStringLiteral("branches")));
        // The outer braces around the admin's branch_id enclose a list, here with one entry;
        // branches() later writes two ids in the same place. The second branch exists but is not
        // granted to anyone yet.
        QVERIFY2(
            m_database.exec(
                QStringLiteral(
                    "INSERT INTO config.branches (id, name, ladder, level) VALUES ('%1', "
                    "'Первый', '{%1}', 0), ('%2', 'Второй', '{%2}', 0); "
                    "UPDATE access_permissions_system.users SET branch_id = '{%1}' WHERE id = '%3'")
                    .arg(QLatin1String(branchOne), QLatin1String(branchTwo),
                         QLatin1String(adminId)),
                &error),
            qPrintable(error));
        // Both users have a correct password, so only the ban or the expiry can be what refuses
        // them. The ban lasts an hour from now and thus outlives the run.
        addUser(QStringLiteral("banned"), QStringLiteral("banned pw 1"),
                QStringLiteral("banned_to = now() + interval '1 hour'"));
        addUser(QStringLiteral("expired"), QStringLiteral("expired pw 1"),
                QStringLiteral("expiration_date = '2020-01-01'"));
    }

    // An empty serverText marks the row that must succeed; otherwise it is the start of the
    // server's expected answer. The banned row stops before the date, which depends on when the
    // user was added, while the expired row can name 01.01.2020 because addUser was given that
    // fixed day.
    void logins_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("serverText");
        QTest::addRow("right") << "admin" << m_adminPassword << QString();
        QTest::addRow("wrong") << "admin"
                               << "Не тот пароль"
                               << "Неверный логин или пароль!!!";
        QTest::addRow("guest") << "guest"
                               << "любой"
                               << "Неверный логин или пароль!!!";
        QTest::addRow("banned") << "banned"
                                << "banned pw 1"
                                << "Пользователь заблокирован до";
        QTest::addRow("expired") << "expired"
                                 << "expired pw 1"
                                 << "Пользователь expired заблокирован с 01.01.2020";
    }

    void logins()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, serverText);
        // Capturing starts before the driver opens, so the connection and the login are both
        // covered.
        TestSupport::LogCapture log;
        auto driver = openDriver();
        const kr::Session session = driver->registerSession(login, password);
        QVERIFY(!log.allText().contains(password));
        for (const QString &text : sessionTexts(driver->currentSession()))
            QVERIFY(!log.allText().contains(text));
        // Shows that the capture did see the login's own debug line; without it, the checks for
        // absent secrets could pass on an empty log.
        QVERIFY(log.contains(QStringLiteral("auth query : "), QtDebugMsg));
        if (serverText.isEmpty()) {
            QVERIFY(session.isValid());
            QCOMPARE(session.userId(), QUuid::fromString(QLatin1String(adminId)));
            QCOMPARE(session.login(), QStringLiteral("admin"));
            QCOMPARE(session.name(), QStringLiteral("Администратор Администратор Администратор"));
            QVERIFY(session.mustChangePassword());
            QCOMPARE(session.branchId(), QUuid::fromString(QLatin1String(branchOne)));
            // The second branch is in the table, but it must not turn up for a user who was not
            // granted it.
            QCOMPARE(session.availableBranches(), {QUuid::fromString(QLatin1String(branchOne))});
            QVERIFY(!session.isAllBranchesAvailable());
            QCOMPARE(driver->currentSession().sessionId(), session.sessionId());
            // The login has to be known on the server's side of the connection too, not just in
            // the driver's session object.
            QCOMPARE(serverUser(*driver), QLatin1String(adminId));
            QVERIFY(driver->isSessionActive());
            // No log line of the whole round carries the session's text.
            driver->unregisterSession();
            // Checked once more after unregisterSession, as logging out could write the id as
            // well.
            for (const QString &text : sessionTexts(session))
                QVERIFY(!log.allText().contains(text));
            QVERIFY(!driver->currentSession().isValid());
            QVERIFY(serverUser(*driver).isEmpty());
            return;
        }
        // A refused login must leave no session in the returned value, in the driver or, as the
        // last check shows, on the server.
        QVERIFY(!session.isValid());
        QVERIFY(!driver->currentSession().isValid());
        // The error has two parts: a fixed basic text from the driver and the server's own words
        // in driverText.
        QCOMPARE(driver->lastError().basicText(), QStringLiteral("auth error"));
        QVERIFY2(driver->lastError().driverText().startsWith(serverText),
                 qPrintable(driver->lastError().driverText()));
        QVERIFY(log.contains(QStringLiteral("Ошибка инициализации неверный логин или пароль ("),
                             QtWarningMsg));
        QVERIFY(serverUser(*driver).isEmpty());
    }

    void sessionActivity()
    {
        TestSupport::LogCapture log;
        auto driver = openDriver();
        // Never logged in: no question to the server.
        const int checks = m_database
                               .scalar(QStringLiteral("SELECT count(*) FROM "
                                                      "access_permissions_system.access"))
                               .toInt();
        QVERIFY(!driver->isSessionActive());
        QCOMPARE(m_database
                     .scalar(QStringLiteral("SELECT count(*) FROM "
                                            "access_permissions_system.access"))
                     .toInt(),
                 checks);

        const kr::Session session =
            driver->registerSession(QStringLiteral("aib"), QStringLiteral("zox"));
        QVERIFY(session.isValid());
        QVERIFY(driver->isSessionActive());
        QVERIFY(driver->testCurrentSession());
        // Starts with a space because it is appended to both UPDATE statements below.
        const QString where = QStringLiteral(" WHERE session = '%1'")
                                  .arg(session.sessionId().toString(QUuid::WithoutBraces));

        // Ended on the server.
        QVERIFY(m_database.exec(QStringLiteral("UPDATE access_permissions_system.session SET "
                                               "expired_time = now() - interval '1 second'") +
                                where));
        QVERIFY(!driver->isSessionActive());
        // An expired session is no reason to drop the connection, unlike the changed user further
        // down. The old session object can't be put back in force either.
        QVERIFY(driver->isOpen());
        QVERIFY(!driver->setCurrentSession(session));

        // Another user under the session's text: the connection is closed.
        QVERIFY(m_database.exec(QStringLiteral("UPDATE access_permissions_system.session SET "
                                               "expired_time = now() + interval '1 hour', user_id "
                                               "= '%1'")
                                    .arg(QLatin1String(adminId)) +
                                where));
        QVERIFY(!driver->isSessionActive());
        QVERIFY(log.contains(QStringLiteral("isSessionActive return another user, in session: "),
                             QtCriticalMsg));
        QVERIFY(!driver->isOpen());
        for (const QString &text : sessionTexts(session))
            QVERIFY(!log.allText().contains(text));

        // A session for a known user is this process's own: the server has none, no guest
        // session is made for it, and it is not tested after a reconnect.
        auto trusted = openDriver();
        const int sessions = m_database
                                 .scalar(QStringLiteral("SELECT count(*) FROM "
                                                        "access_permissions_system.session"))
                                 .toInt();
        // This overload takes a user id and no password; login and name are still filled in.
        const kr::Session own = trusted->registerSession(QLatin1String(aibId));
        QCOMPARE(own.login(), QStringLiteral("aib"));
        QCOMPARE(own.name(), QStringLiteral("АИБ АИБ АИБ"));
        QVERIFY(!trusted->isSessionActive());
        QCOMPARE(m_database
                     .scalar(QStringLiteral("SELECT count(*) FROM "
                                            "access_permissions_system.session"))
                     .toInt(),
                 sessions);
        // For such a session isSessionActive says false and testCurrentSession true, so the one
        // can't stand in for the other.
        QVERIFY(trusted->testCurrentSession());
    }

    void branches()
    {
        auto driver = openDriver();
        QVERIFY(driver->registerSession(QStringLiteral("admin"), m_adminPassword).isValid());
        const QUuid one = QUuid::fromString(QLatin1String(branchOne));
        const QUuid two = QUuid::fromString(QLatin1String(branchTwo));
        // Just the granted branch, although the table holds two.
        QCOMPARE(driver->allAvailableUserBrancheIds(), {one});
        QVERIFY(driver->setCurrentBranchId(one));
        QCOMPARE(driver->currentSession().branchId(), one);

        // The server now shows the admin both branches; a refused choice still brings the
        // session's branch data up to date.
        QVERIFY(m_database.exec(
            QStringLiteral("UPDATE access_permissions_system.users SET "
                           "branch_id = '{%1,%2}' WHERE id = '%3'")
                .arg(QLatin1String(branchOne), QLatin1String(branchTwo), QLatin1String(adminId))));
        // A random id is in no list of branches, so the choice is refused and the current branch
        // stays as it was. The null id below is refused too.
        QVERIFY(!driver->setCurrentBranchId(QUuid::createUuid()));
        QCOMPARE(driver->currentSession().branchId(), one);
        QVERIFY(driver->currentSession().availableBranches().contains(one));
        QVERIFY(driver->setCurrentBranchId(QUuid()) == false);
        // The extra parentheses are needed: the preprocessor would otherwise take the comma
        // between the ids as one between macro arguments.
        QCOMPARE(driver->allAvailableUserBrancheIds(), (QList<QUuid>{one, two}));
        QCOMPARE(driver->availableUserBrancheIds({two}), {two});
        QVERIFY(driver->setCurrentBranchId(two));
        QCOMPARE(driver->currentSession().branchId(), two);
        // availableBranches follows the chosen branch: with the second chosen it holds that one
        // alone, though the user has been granted both.
        QCOMPARE(driver->currentSession().availableBranches(), {two});
        // Puts the admin back on the first branch alone, the state initTestCase set up and
        // logins() compares with.
        QVERIFY(m_database.exec(QStringLiteral("UPDATE access_permissions_system.users SET "
                                               "branch_id = '{%1}' WHERE id = '%2'")
                                    .arg(QLatin1String(branchOne), QLatin1String(adminId))));
    }

    // Each refused row breaks a single rule, so its message doesn't depend on the order in which
    // the rules are tested. In the short row both entries agree and the current password is right;
    // its length is counted in characters, 2, not in the 3 bytes it takes in UTF-8. An empty error
    // marks the accepted row.
    void changePassword_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("error");
        QTest::addRow("wrong current") << "Не мой пароль 5"
                                       << "Новый Пароль 7"
                                       << "Новый Пароль 7"
                                       << "Неверный текущий пароль!";
        QTest::addRow("repetition differs") << "Свой пароль 5"
                                            << "Новый Пароль 7"
                                            << "Новый Пароль 8"
                                            << "Пароли не совпадают!";
        QTest::addRow("too short") << "Свой пароль 5"
                                   << "Н1"
                                   << "Н1"
                                   << "Минимальная длина пароля 6, а введено 2";
        QTest::addRow("accepted") << "Свой пароль 5"
                                  << "Новый Пароль 7"
                                  << "Новый Пароль 7" << QString();
    }

    void changePassword()
    {
        QFETCH(QString, current);
        QFETCH(QString, newPassword);
        QFETCH(QString, repeat);
        QFETCH(QString, error);
        // The accepted row really changes a password, so each row gets a user of its own in the
        // shared database.
        const QString login =
            QStringLiteral("changer_") + QUuid::createUuid().toString(QUuid::Id128);
        // addUser's UPDATE needs at least one assignment; this one leaves ban, expiry and password
        // alone. The log capture starts only after this call, whose SQL contains the plain
        // password.
        addUser(login, QStringLiteral("Свой пароль 5"), QStringLiteral("email = NULL"));
        TestSupport::LogCapture log;
        auto driver = openDriver();
        const kr::Session session = driver->registerSession(login, QStringLiteral("Свой пароль 5"));
        QVERIFY(session.isValid());
        // A start value that is no valid answer shows that changePassword writes the text itself,
        // empty on success and the message otherwise.
        QString answer = QStringLiteral("untouched");
        QCOMPARE(driver->changePassword(session.userId(), current, newPassword, repeat, answer),
                 error.isEmpty());
        QCOMPARE(answer, error);
        for (const QString &secret :
             {current, newPassword, repeat, QStringLiteral("Свой пароль 5")})
            QVERIFY2(!log.allText().contains(secret), qPrintable(secret));
        // A new driver logging in with the new password proves that the change reached the server.
        if (error.isEmpty())
            QVERIFY(openDriver()->registerSession(login, newPassword).isValid());
    }

    // A lost backend: the next statement runs once more on a new connection, whose server
    // session is the driver's again.
    // A central database without the server functions and the branches table: a login still
    // goes in, its branches read one by one as empty.
    void withoutBranchFunctions()
    {
        QString error;
        kr::SqlTransport driver;
        QVERIFY2(SeededDatabase::open(driver, m_bare, &error), qPrintable(error));
        // initDb has already run on this database, so it isn't new, even without functions and
        // branches.
        QVERIFY(!driver.isNewDb());
        const kr::Session session =
            driver.registerSession(QStringLiteral("admin"), m_adminPassword);
        QVERIFY(session.isValid());
        QCOMPARE(session.name(), QStringLiteral("Администратор Администратор Администратор"));
        // Missing branch data shows as a null current branch and an empty list, and the session is
        // valid and active all the same.
        QVERIFY(session.branchId().isNull());
        QVERIFY(session.availableBranches().isEmpty());
        QVERIFY(driver.isSessionActive());
        QCOMPARE(driver.currentSession().userId(), QUuid::fromString(QLatin1String(adminId)));
        driver.unregisterSession();
    }

    void killedBackend()
    {
        auto driver = openDriver();
        QVERIFY(driver->registerSession(QStringLiteral("aib"), QStringLiteral("zox")).isValid());
        // The sequence counts how often the statement ran, since nextval is not undone by a
        // rollback. Freshly created, it gives 1 on the first run; a second run would give 2.
        QVERIFY(m_database.exec(QStringLiteral("DROP SEQUENCE IF EXISTS public.i45_runs; CREATE "
                                               "SEQUENCE public.i45_runs")));
        const int pid = backendPid(*driver);
        QVERIFY(pid > 0);
        QVERIFY(m_database.exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid)));
        // Bound to the connection whose backend has just been ended; execQuery must still leave
        // the result of the repeated statement in this same object.
        QSqlQuery query(driver->connection());
        QVERIFY(
            driver->execQuery(&query, QStringLiteral("SELECT nextval('public.i45_runs')"), true));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 1);
        // Another pid proves a new connection. backendPid's 0 would differ as well, but serverUser
        // on the next line would then not find the user.
        QVERIFY(backendPid(*driver) != pid);
        QCOMPARE(serverUser(*driver), QLatin1String(aibId));
    }

    // Connections refused: the statement fails after the driver's own ten seconds of tries,
    // then the next one recovers with the session.
    void refusedConnections()
    {
        auto driver = openDriver();
        QVERIFY(driver->registerSession(QStringLiteral("aib"), QStringLiteral("zox")).isValid());
        const QString database = m_database.address().database;
        Q_ASSERT(!database.contains(QLatin1Char('"')));
        // Only from another database: the server refuses it for the one connected to.
        QString error;
        // Returns the name of a registered Qt connection, which has to be closed and removed by
        // hand further down.
        const QString admin = TestSupport::openPostgres(m_server, &error);
        QVERIFY2(!admin.isEmpty(), qPrintable(error));
        auto allowConnections = [&](bool allowed) {
            // The false keeps database() from opening the connection by itself.
            QSqlQuery query(QSqlDatabase::database(admin, false));
            return query.exec(
                QStringLiteral("ALTER DATABASE \"%1\" WITH ALLOW_CONNECTIONS %2")
                    .arg(database, allowed ? QStringLiteral("true") : QStringLiteral("false")));
        };
        // The refusal must be in place before the backend is ended, or the driver could reconnect
        // at once. It affects new connections only, so the one of m_database stays usable and can
        // still send the terminate call.
        QVERIFY(allowConnections(false));
        const int pid = backendPid(*driver);
        QVERIFY(m_database.exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid)));
        QElapsedTimer timer;
        timer.start();
        QSqlQuery query(driver->connection());
        {
            TestSupport::LogCapture log;
            QVERIFY(!driver->execQuery(&query, QStringLiteral("SELECT 1"), true));
        }
        // Only a lower bound: a statement that failed sooner would have given up before the ten
        // seconds of tries were over.
        QVERIFY2(timer.elapsed() >= 10000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(allowConnections(true));
        // The queries made in the lambda are gone by now, so nothing uses the connection when it
        // is removed.
        QSqlDatabase::database(admin, false).close();
        QSqlDatabase::removeDatabase(admin);
        // The failed statement must not have cost the driver its session: the next one reconnects
        // and the server knows the user again.
        QSqlQuery again(driver->connection());
        QVERIFY(driver->execQuery(&again, QStringLiteral("SELECT 1"), true));
        QCOMPARE(serverUser(*driver), QLatin1String(aibId));
    }

private:
    // One text for the settings, the logins and the search through the log, so the three can't
    // drift apart.
    const QString m_adminPassword = QStringLiteral("Пароль администратора 9");
    // Holds the model file and the settings; the directory is deleted together with this object.
    QTemporaryDir m_config;
    TestSupport::PostgresAddress m_server;
    PgTestDatabase m_bare;
    PgTestDatabase m_database;
};

TARN_TEST_GUILESS_MAIN(tst_SqlTransportSession)

#include "tst_sqltransportsession.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The login, session, password, change-log and tree functions of the seed schema, called over
// SQL on a central database the "pgsql" driver set up. Each case runs on a connection of its
// own, as each client of the server has one.
#include "pgtestdatabase.h"
#include "seededdatabase.h"
#include "sqltransport/sqltransport.h"
#include "testmodel.h"

#include <krcore/settingshandler.h>

#include <support/testclasses.h>

#include <QDate>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using SeededDatabase::adminId;
using SeededDatabase::aibId;

// One client connection of the test server, closed with the object.
class Client
{
public:
    // Opens a connection of its own and keeps only its name. Each method looks the QSqlDatabase up
    // again by that name, because a stored handle would still be alive when the destructor removes
    // the connection.
    explicit Client(const TestSupport::PostgresAddress &address)
        : m_name(TestSupport::openPostgres(address))
    {
    }
    ~Client()
    {
        // The temporary handle ends with this statement, so removeDatabase below finds no handle
        // in use. The false argument stops database() from opening a closed connection just to
        // close it again.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Not copyable: two objects with the same connection name would each close and remove it, and
    // the first to go would cut off the other.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // A row of a statement with bound values; an empty record when it fails or gives none.
    QSqlRecord row(const QString &sql, const QVariantList &values = {})
    {
        // The query is local to the method, so it is gone before the Client can remove its
        // connection. The record handed back holds its own values and outlives it.
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.prepare(sql);
        // Values are bound by position, so their order has to follow the question marks in the
        // statement.
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (!query.exec()) {
            // Set only when a statement fails and not cleared by a later success. error()
            // therefore explains an empty record only if that very call failed; a statement that
            // ran and gave no row leaves the older text in place.
            m_error = query.lastError().text();
            return QSqlRecord();
        }
        // Only the first row is read. The functions called here answer refusals in a row too, with
        // the reason in a column, so an empty record from them points to an SQL error and not to a
        // refused request.
        return query.next() ? query.record() : QSqlRecord();
    }
    // Calls register_session on this connection, which is what ties the connection to the user.
    // Without a session argument each call makes a new random UUID, so repeated logins don't share
    // a session text; sessions() passes its own to be able to ask for it later.
    QSqlRecord login(const QString &login, const QString &password,
                     const QString &session = QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        return row(QStringLiteral("SELECT * FROM access_permissions_system.register_session(?, ?, "
                                  "?, 3600, '10.0.0.1')"),
                   {login, password, session});
    }
    // Asks the database whom this connection acts for. The answer depends on earlier calls on the
    // same connection, so it has to come from the Client that logged in; it is null while nobody
    // is logged in.
    QVariant currentUser()
    {
        return row(QStringLiteral("SELECT access_permissions_system.get_current_user_id()"))
            .value(0);
    }
    QString error() const { return m_error; }

private:
    QString m_name;
    QString m_error;
};

// The cases share one database, filled in initTestCase, and don't undo their changes. They stay
// independent by using logins of their own ("locked", "logged", "changer", a random target) or by
// resetting the rows they depend on first. Statements go two ways: m_database changes and inspects
// the tables directly, while a Client calls the functions the way a logged-in user does.
class tst_PgSeedFunctions : public QObject
{
    Q_OBJECT

private:
    // A user with a known password whose first login need not change it.
    void addUser(const QString &login, const QString &password, const QString &extra = QString())
    {
        // A failed check in here leaves only addUser, not the calling case, which goes on without
        // the user; the failure itself is still recorded.
        QString error;
        // The three texts are pasted into the SQL by arg(), so the login and password must not
        // contain a single quote. The password is stored as the hex text of its SHA-512 digest.
        // The extra statements run after the INSERT in the same call, so they can already change
        // the new row, as the "banned" and "expired" users need.
        QVERIFY2(m_database.exec(
                     QStringLiteral("INSERT INTO access_permissions_system.users (surname, name, "
                                    "birthday, login, password, next_change_password, "
                                    "expiration_date) VALUES ('Фамилия', 'Имя', '1990-01-01', "
                                    "'%1', encode(digest('%2', 'sha512'), 'hex'), now() + "
                                    "interval '1 year', '2100-01-01'); %3")
                         .arg(login, password, extra),
                     &error),
                 qPrintable(error));
    }

    QVariant scalar(const QString &sql) { return m_database.scalar(sql); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        TestModel::install(m_config.filePath(QStringLiteral("model.json")),
                           TestModel::realEntities());
        SettingsHandler::initialize(m_config.path());
        // The setting has to be stored before SeededDatabase::setUp below: the first row of
        // logins_data expects admin to get in with this password, and the second expects the
        // built-in one to be refused.
        SettingsHandler::getInstance()->setValue(QStringLiteral("central_database"),
                                                 QStringLiteral("admin_password"), m_adminPassword);
        // m_server gets its address here, so nothing that needs the server can come earlier.
        TARN_REQUIRE_POSTGRES(m_server);
        QString error;
        QVERIFY2(m_database.create(m_server, &error), qPrintable(error));
        kr::SqlTransport driver;
        QVERIFY2(SeededDatabase::setUp(driver, m_database, &error), qPrintable(error));
        // Both users have a correct password and differ from a normal user in one column only, so
        // a refusal in logins() can come only from the ban or from the expiry date.
        addUser(QStringLiteral("banned"), QStringLiteral("banned pw 1"),
                QStringLiteral("UPDATE access_permissions_system.users SET banned_to = now() + "
                               "interval '1 hour' WHERE login = 'banned'"));
        addUser(QStringLiteral("expired"), QStringLiteral("expired pw 1"),
                QStringLiteral("UPDATE access_permissions_system.users SET expiration_date = "
                               "'2020-01-01' WHERE login = 'expired'"));
    }

    // An empty userId means the login must be refused. The error column holds only the fixed
    // beginning of the message, since the ban and expiry messages go on with a moment that changes
    // from run to run.
    void logins_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("mustChange");
        QTest::addRow("admin, configured password")
            << "admin" << m_adminPassword << adminId << QString() << true;
        QTest::addRow("admin, built-in default is no password")
            << "admin"
            << "PLUMB" << QString() << "Неверный логин или пароль!!!" << false;
        QTest::addRow("aib, default password") << "aib"
                                               << "zox" << aibId << QString() << true;
        // The guest rows, with and without a password, expect the same answer as a wrong password,
        // so the reply doesn't tell whether such a login exists.
        QTest::addRow("guest, any password")
            << "guest"
            << "anything" << QString() << "Неверный логин или пароль!!!" << false;
        QTest::addRow("guest, empty password")
            << "guest"
            << "" << QString() << "Неверный логин или пароль!!!" << false;
        QTest::addRow("quest, any password")
            << "quest"
            << "anything" << QString() << "Неверный логин или пароль!!!" << false;
        QTest::addRow("banned, right password")
            << "banned"
            << "banned pw 1" << QString() << "Пользователь заблокирован до" << false;
        QTest::addRow("expired, right password")
            << "expired"
            << "expired pw 1" << QString() << "Пользователь expired заблокирован с" << false;
    }

    void logins()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, userId);
        QFETCH(QString, error);
        QFETCH(bool, mustChange);
        Client client(m_database.address());
        const QSqlRecord answer = client.login(login, password);
        // A refused login still answers with a row, so an empty record here means that the SQL
        // call itself failed.
        QVERIFY2(!answer.isEmpty(), qPrintable(client.error()));
        QCOMPARE(answer.value(QStringLiteral("user_id_out")).toString(), userId);
        QVERIFY2(answer.value(QStringLiteral("error")).toString().startsWith(error),
                 qPrintable(answer.value(QStringLiteral("error")).toString()));
        // Expected true for the two seeded users that get in, and false for each refusal, even
        // where the password was right.
        QCOMPARE(answer.value(QStringLiteral("must_change_password_out")).toBool(), mustChange);
        // The connection acts for the user only after every check passed.
        QCOMPARE(client.currentUser().toString(), userId);
        // The security log names the login, never the password typed.
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM access_permissions_system.access "
                                       "WHERE description LIKE '%%1%'")
                            .arg(password.isEmpty() ? QStringLiteral("\x01") : password))
                     .toInt(),
                 0);
        // Only the wrong login or password rows leave this entry. The newest access_type 3 row
        // belongs to the login just tried, because the cases run one after another; date_vnes_inf
        // decides between entries with an equal date_event. The log names the login, which the
        // answer to the client does not.
        if (userId.isEmpty() && error.startsWith(QStringLiteral("Неверный"))) {
            QCOMPARE(
                scalar(QStringLiteral("SELECT description FROM "
                                      "access_permissions_system.access WHERE access_type = "
                                      "3 ORDER BY date_event DESC, date_vnes_inf DESC LIMIT 1"))
                    .toString(),
                QStringLiteral("Неверный логин (%1) или пароль").arg(login));
        }
    }

    // Three attempts allowed: the fourth failure does not ban, the fifth does; a ban that runs
    // is neither lifted by the right password nor by another failure.
    void fourAndFiveFailures()
    {
        addUser(QStringLiteral("locked"), QStringLiteral("locked pw 1"));
        Client client(m_database.address());
        // Packs the count and the ban into one text. With banned_to NULL the comparison is NULL
        // and becomes '', giving "4:"; a ban that still runs gives "5:true"; a ban in the past
        // would give "5:false".
        const QString state =
            QStringLiteral("SELECT coalesce(bad_login_count, 0) || ':' || coalesce((banned_to > "
                           "now())::text, '') FROM "
                           "access_permissions_system.users WHERE login = 'locked'");
        // Failures one to four must all get the plain wrong-password answer, so the client gets no
        // hint that a ban is near.
        for (int attempt = 1; attempt <= 4; ++attempt) {
            const QSqlRecord answer =
                client.login(QStringLiteral("locked"), QStringLiteral("wrong"));
            QCOMPARE(answer.value(QStringLiteral("error")).toString(),
                     QStringLiteral("Неверный логин или пароль!!!"));
        }
        QCOMPARE(scalar(state).toString(), QStringLiteral("4:"));
        // The fifth failure itself already answers with the ban message, not just the attempt
        // after it.
        QSqlRecord answer = client.login(QStringLiteral("locked"), QStringLiteral("wrong"));
        QVERIFY(answer.value(QStringLiteral("error"))
                    .toString()
                    .startsWith(QStringLiteral("Пользователь заблокирован до")));
        QCOMPARE(scalar(state).toString(), QStringLiteral("5:true"));
        // Exactly one log entry for the ban: the check comes right after the fifth failure, before
        // the further attempts below.
        QCOMPARE(
            scalar(QStringLiteral("SELECT count(*) FROM access_permissions_system.access WHERE "
                                  "access_type = 4 AND description LIKE 'Пользователь locked "
                                  "заблокирован за превышение%'"))
                .toInt(),
            1);
        // The correct password during the ban must neither return a user nor leave the connection
        // acting for one, so both are checked.
        answer = client.login(QStringLiteral("locked"), QStringLiteral("locked pw 1"));
        QVERIFY(answer.value(QStringLiteral("user_id_out")).isNull());
        QVERIFY(client.currentUser().isNull());
        answer = client.login(QStringLiteral("locked"), QStringLiteral("wrong"));
        QVERIFY(answer.value(QStringLiteral("user_id_out")).isNull());
        // Only the end of the text is compared: whether the count still moves during a ban is left
        // open, but the ban must still be running.
        QVERIFY(scalar(state).toString().endsWith(QLatin1String(":true")));
        // Once the ban is over, the right password lets the user in and clears the count.
        QVERIFY(m_database.exec(QStringLiteral("UPDATE access_permissions_system.users SET "
                                               "banned_to = now() - interval '1 minute' WHERE "
                                               "login = 'locked'")));
        answer = client.login(QStringLiteral("locked"), QStringLiteral("locked pw 1"));
        QVERIFY(!answer.value(QStringLiteral("user_id_out")).isNull());
        // The part after the colon is empty and not "false", so the successful login has set
        // banned_to back to NULL as well as the count to 0.
        QCOMPARE(scalar(state).toString(), QStringLiteral("0:"));
    }

    void sessions()
    {
        // Login and session checks use the same connection on purpose: it already acts for aib, so
        // the refused check below has an identity to clear.
        Client client(m_database.address());
        const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // value(0) of an empty record is an invalid QVariant, which also counts as null. The check
        // thus fails both for a refused login and for a statement that didn't run.
        QVERIFY(
            !client.login(QStringLiteral("aib"), QStringLiteral("zox"), session).value(0).isNull());
        const QString active =
            QStringLiteral("SELECT * FROM access_permissions_system.is_session_active(?, 'host')");
        QSqlRecord answer = client.row(active, {session});
        QCOMPARE(answer.value(QStringLiteral("res_out")).toBool(), true);
        QCOMPARE(answer.value(QStringLiteral("user_id_out")).toString(), QLatin1String(aibId));
        QCOMPARE(answer.value(QStringLiteral("login_out")).toString(), QStringLiteral("aib"));

        // An unknown text: no answer for anyone, no guest, nothing stored under it.
        const int sessions = scalar(QStringLiteral("SELECT count(*) FROM "
                                                   "access_permissions_system.session"))
                                 .toInt();
        answer = client.row(active, {QStringLiteral("unknown-session-text")});
        QCOMPARE(answer.value(QStringLiteral("res_out")).toBool(), false);
        QVERIFY(answer.value(QStringLiteral("user_id_out")).isNull());
        // The connection acted for aib until the unknown text was checked. A refused check must
        // take that identity away, or later calls would still run as aib.
        QVERIFY(client.currentUser().isNull());
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM access_permissions_system.session"))
                     .toInt(),
                 sessions);
        // Neither the unknown text nor the valid session may appear in the log, since whoever
        // reads a running session's text there could use it.
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM access_permissions_system.access "
                                       "WHERE description LIKE '%unknown-session-text%' OR "
                                       "description LIKE '%%1%'")
                            .arg(session))
                     .toInt(),
                 0);

        // Ended: the same.
        QVERIFY(m_database.exec(QStringLiteral("UPDATE access_permissions_system.session SET "
                                               "expired_time = now() - interval '1 second' WHERE "
                                               "session = '%1'")
                                    .arg(session)));
        answer = client.row(active, {session});
        QCOMPARE(answer.value(QStringLiteral("res_out")).toBool(), false);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM access_permissions_system.session"))
                     .toInt(),
                 sessions);
    }

    // The decisive part of the permissions is the third character. "11011" sets every other one
    // and must still be refused, while "00100" sets that one alone and is enough; with no row
    // recorded the answer is no.
    void changePasswordRights_data()
    {
        QTest::addColumn<QString>("rights");
        QTest::addColumn<bool>("allowed");
        QTest::addRow("no right recorded") << QString() << false;
        QTest::addRow("third character 0") << "11011" << false;
        QTest::addRow("third character 1") << "00100" << true;
    }

    void changePasswordRights()
    {
        QFETCH(QString, rights);
        QFETCH(bool, allowed);
        QString error;
        // Clearing the table removes the rights left by the previous data row. Access object 24
        // stays from the first row on, so its INSERT has to tolerate a duplicate id.
        QVERIFY2(
            m_database.exec(
                QStringLiteral(
                    "DELETE FROM access_permissions_system.specific_users_permissions; "
                    "INSERT INTO access_permissions_system.access_objects (id, name, description, "
                    "access_object_type_id, permissions) VALUES (24, 'change_password', "
                    "'Смена пароля', 3, '00000') ON CONFLICT (id) DO NOTHING"),
                &error),
            qPrintable(error));
        // No row is inserted for the empty text, so the first case tests a missing right rather
        // than a right of zeros.
        if (!rights.isEmpty()) {
            QVERIFY(m_database.exec(
                QStringLiteral(
                    "INSERT INTO access_permissions_system.specific_users_permissions (user_id, "
                    "access_object_id, permissions) VALUES ('%1', 24, B'%2')")
                    .arg(QLatin1String(adminId), rights)));
        }
        // The database lives on between data rows, so each one needs a login not used before;
        // Id128 gives the UUID as 32 hex digits without dashes.
        const QString targetLogin =
            QStringLiteral("target_") + QUuid::createUuid().toString(QUuid::Id128);
        addUser(targetLogin, QStringLiteral("target pw 1"));
        const QVariant target =
            scalar(QStringLiteral("SELECT id FROM access_permissions_system.users "
                                  "WHERE login = '%1'")
                       .arg(targetLogin));
        Client client(m_database.address());
        QVERIFY(!client.login(QStringLiteral("admin"), m_adminPassword).value(0).isNull());
        // Admin changes somebody else's password, so the current password is left empty and only
        // the right decides. The new one has letters in both cases, a digit and enough length, so
        // no password rule can be the reason for a refusal.
        const QSqlRecord answer = client.row(
            QStringLiteral("SELECT * FROM access_permissions_system.change_password(?::uuid, '', "
                           "'Новый пароль 1', 'Новый пароль 1', 'host')"),
            {target});
        QCOMPARE(answer.value(QStringLiteral("fl_good")).toBool(), allowed);
        QCOMPARE(answer.value(QStringLiteral("error")).toString(),
                 allowed ? QString() : QStringLiteral("Нет прав на изменение пароля!!!"));
    }

    // Apart from the wildcard row, the rows aim at one rule each. "Ab1" has letters in both cases
    // and a digit and fails only on its length of 3. "12345678" lacks letters and so both cases
    // too, which shows that the letter rule is reported before the case rule.
    void ownPassword_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("error");
        const QString right = QStringLiteral("Старый пароль 1");
        QTest::addRow("wrong current password") << "Другой пароль 1"
                                                << "Abcdef12"
                                                << "Abcdef12"
                                                << "Неверный текущий пароль!";
        QTest::addRow("empty new password") << right << ""
                                            << ""
                                            << "Не заполнен новый пароль!";
        QTest::addRow("repetition differs") << right << "Abcdef12"
                                            << "Abcdef13"
                                            << "Пароли не совпадают!";
        QTest::addRow("too short") << right << "Ab1"
                                   << "Ab1"
                                   << "Минимальная длина пароля 6, а введено 3";
        // Old and new differ only in their last character, 1 against 2, so the difference is 1
        // where 4 is required.
        QTest::addRow("too similar") << right << "Старый пароль 2"
                                     << "Старый пароль 2"
                                     << "Пароли слишком похожи, минимальная разница 4, а у вас 1";
        // As LIKE patterns these would match the old password whole ("too similar").
        QTest::addRow("wildcards are characters")
            << right << "%%%%%%%%%%%%%%1"
            << "%%%%%%%%%%%%%%1"
            << "Пароль должен содержать буквы в разных регистрах!!!";
        QTest::addRow("digits only") << right << "12345678"
                                     << "12345678"
                                     << "Пароль должен содержать буквы!!!";
        QTest::addRow("no digit") << right << "Abcdefgh"
                                  << "Abcdefgh"
                                  << "Пароль должен содержать цифры!!!";
        QTest::addRow("one case") << right << "abcdef12"
                                  << "abcdef12"
                                  << "Пароль должен содержать буквы в разных регистрах!!!";
        QTest::addRow("accepted") << right << "Abcdef12"
                                  << "Abcdef12" << QString();
    }

    void ownPassword()
    {
        QFETCH(QString, current);
        QFETCH(QString, newPassword);
        QFETCH(QString, repeat);
        QFETCH(QString, error);
        // Every rule on; the stored password is the old one again for each case.
        QVERIFY(m_database.exec(QStringLiteral(
            "DELETE FROM access_permissions_system.access_settings; "
            "INSERT INTO access_permissions_system.access_settings (has_letter, has_digits, "
            "both_case) VALUES (true, true, true)")));
        // The user is created for the first data row only; later rows find it and just get its
        // password reset below.
        if (!scalar(QStringLiteral("SELECT count(*) FROM access_permissions_system.users WHERE "
                                   "login = 'changer'"))
                 .toInt()) {
            addUser(QStringLiteral("changer"), QStringLiteral("Старый пароль 1"));
        }
        // Written straight into the table in the same hashed form addUser uses, because
        // change_password would refuse to go back to a password this similar or this
        // rule-breaking.
        QVERIFY(m_database.exec(QStringLiteral(
            "UPDATE access_permissions_system.users SET password = encode(digest('Старый пароль "
            "1', 'sha512'), 'hex') WHERE login = 'changer'")));
        const QVariant changer = scalar(QStringLiteral(
            "SELECT id FROM access_permissions_system.users WHERE login = 'changer'"));
        Client client(m_database.address());
        // Changing a password needs a login, so this must succeed before change_password is
        // called; it also proves that the reset above took effect.
        QVERIFY(!client.login(QStringLiteral("changer"), QStringLiteral("Старый пароль 1"))
                     .value(0)
                     .isNull());
        const QSqlRecord answer = client.row(
            QStringLiteral("SELECT * FROM access_permissions_system.change_password(?::uuid, ?, ?, "
                           "?, 'host')"),
            {changer, current, newPassword, repeat});
        QCOMPARE(answer.value(QStringLiteral("error")).toString(), error);
        QCOMPARE(answer.value(QStringLiteral("fl_good")).toBool(), error.isEmpty());
        // For the accepted row a flag is not enough: the new password has to work in a real login.
        if (error.isEmpty()) {
            QVERIFY(!client.login(QStringLiteral("changer"), newPassword).value(0).isNull());
            QVERIFY(scalar(QStringLiteral("SELECT next_change_password > now() + interval '364 "
                                          "days' FROM access_permissions_system.users WHERE "
                                          "login = 'changer'"))
                        .toBool());
        }
    }

    // This client never logs in. The first call breaks two rules, no target and no login, and must
    // report the missing target, so that check comes first; the second names a target and reaches
    // the login check.
    void changePasswordNeedsALogin()
    {
        Client client(m_database.address());
        QSqlRecord answer = client.row(QStringLiteral(
            "SELECT * FROM access_permissions_system.change_password(NULL, '', 'x', 'x', 'h')"));
        QCOMPARE(answer.value(QStringLiteral("error")).toString(),
                 QStringLiteral("Не указан пользователь которому нужно поменять пароль!"));
        answer = client.row(
            QStringLiteral("SELECT * FROM access_permissions_system.change_password(?::uuid, '', "
                           "'Abcdef12', 'Abcdef12', 'h')"),
            {QLatin1String(aibId)});
        QCOMPARE(answer.value(QStringLiteral("error")).toString(),
                 QStringLiteral("Не осуществлен вход в систему!"));
    }

    // The first logged change of a month makes its table under logs.<table>, under
    // logs.base_logs, as the local copy's removal query reads it.
    void changeLogMonthTables()
    {
        // A user of its own gives a fresh id, so the entries found by old_id further down come
        // from this case alone.
        addUser(QStringLiteral("logged"), QStringLiteral("logged pw 1"));
        const QString id = scalar(QStringLiteral("SELECT id FROM access_permissions_system.users "
                                                 "WHERE login = 'logged'"))
                               .toString();
        QString error;
        // Two statements, one change and one removal, must leave two entries. The row is gone
        // afterwards, which is why its id was read before.
        QVERIFY2(m_database.exec(QStringLiteral("UPDATE access_permissions_system.users SET email "
                                                "= 'a@b.c' WHERE login = 'logged'; DELETE FROM "
                                                "access_permissions_system.users WHERE login = "
                                                "'logged'"),
                                 &error),
                 qPrintable(error));
        // The month table's name ends in the current year and month, for example users_2024_05.
        const QString month = QDate::currentDate().toString(QStringLiteral("yyyy_MM"));
        // Lists each log table with its parent as "child<parent". The expected text asks for two
        // levels, the month table under logs.users and that under logs.base_logs; sorting by name
        // puts users before users_ with the month.
        QCOMPARE(scalar(QStringLiteral("SELECT string_agg(c.relname || '<' || p.relname, ',' "
                                       "ORDER BY c.relname) FROM pg_inherits i JOIN pg_class c ON "
                                       "c.oid = i.inhrelid JOIN pg_class p ON p.oid = i.inhparent "
                                       "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
                                       "n.nspname = 'logs' AND c.relname LIKE 'users%'"))
                     .toString(),
                 QStringLiteral("users<base_logs,users_%1<users").arg(month));
        // Joins the entries into one text in flag_mod order, so a missing or an extra entry fails
        // as well as a wrong value. Both entries must carry the new email, which the user had from
        // the UPDATE until the removal.
        QCOMPARE(scalar(QStringLiteral("SELECT string_agg(flag_mod || ':' || old_id || ':' || "
                                       "object_schema || '.' || object_name || ':' || "
                                       "(change_value -> 'email'), ',' ORDER BY flag_mod) FROM "
                                       "logs.users_%1 WHERE old_id = '%2'")
                            .arg(month, id))
                     .toString(),
                 QStringLiteral("0:%1:access_permissions_system.users:a@b.c,"
                                "1:%1:access_permissions_system.users:a@b.c")
                     .arg(id));
    }

    void treeCycle()
    {
        QString error;
        QVERIFY2(
            m_database.exec(
                QStringLiteral(
                    "INSERT INTO access_permissions_system.access_objects (id, name, description, "
                    "access_object_type_id, permissions) VALUES (901, 'root', 'r', 1, '1000'); "
                    "INSERT INTO access_permissions_system.access_objects (id, name, description, "
                    "access_object_type_id, permissions, parent_id) VALUES (902, 'leaf', 'l', 1, "
                    "'1000', 901)"),
                &error),
            qPrintable(error));
        // The INSERT gave no ladder; the database filled it in with the path from the root down to
        // the row itself, here 901 and then 902.
        QCOMPARE(scalar(QStringLiteral("SELECT ladder::text FROM "
                                       "access_permissions_system.access_objects WHERE id = 902"))
                     .toString(),
                 QStringLiteral("{901,902}"));
        // Adding the child must also have updated the parent's row, which was inserted without
        // this flag.
        QVERIFY(scalar(QStringLiteral("SELECT has_children FROM "
                                      "access_permissions_system.access_objects WHERE id = 901"))
                    .toBool());
        // Putting 901 under its own child would close the loop 901, 902, 901, so the statement has
        // to fail. The same error variable now receives the message checked below.
        QVERIFY(!m_database.exec(QStringLiteral("UPDATE access_permissions_system.access_objects "
                                                "SET parent_id = 902 WHERE id = 901"),
                                 &error));
        QVERIFY2(error.contains(QStringLiteral("Внимание произошло зацикливание списка")),
                 qPrintable(error));
    }

private:
    // Has a default initializer because logins_data and changePasswordRights use it as well as the
    // settings, and all of them must agree on the text.
    const QString m_adminPassword = QStringLiteral("Пароль администратора 9");
    QTemporaryDir m_config;
    TestSupport::PostgresAddress m_server;
    PgTestDatabase m_database;
};

TARN_TEST_GUILESS_MAIN(tst_PgSeedFunctions)

#include "tst_pgseedfunctions.moc"

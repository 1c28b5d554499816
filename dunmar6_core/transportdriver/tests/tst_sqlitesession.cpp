// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Setting up a new local database (system tables, access rights, seeded accounts) and logging in
// against it: digests, the one-time MD5 rewrite, expiry and the branches of the user.
#include "sqlitetransport/sqlitetransportdriver.h"
#include "testmodel.h"

#include <krcore/permissionshandler.h>
#include <krcore/settingshandler.h>

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Written without braces; the session check goes through QUuid::fromString, which takes both
// forms, so the text form does not matter there.
const QString userId = QStringLiteral("5b0c1a52-7c1e-4f57-9a0a-3c2d6a8e9f10");
const QString branchA = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
// Child of branchA: branchesAreThoseOfTheLoggingInUser() inserts it with branchA as its parent,
// while branchB is a separate root.
const QString branchA2 = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000002");
const QString branchB = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000001");

// Hashes the UTF-8 bytes and returns lower-case hex. The "upper-case md5 digest" row relies on
// that case, since it gets its variant by calling toUpper() on this result.
QString md5(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace

// Each test function, and each data row of login(), runs on its own empty folder and a newly
// opened driver, so database rows never carry over. The settings in m_config do carry over: they
// last for the whole run.
class TestSqliteSession : public QObject
{
    Q_OBJECT

private:
    // Returns the first column of the first row. A failed query and an empty result both give an
    // invalid QVariant, which toInt() turns into 0 and toString() into an empty string.
    QVariant scalar(const QString &sql)
    {
        QSqlQuery query(m_driver->connection());
        if (!query.exec(sql) || !query.next())
            return QVariant();
        return query.value(0);
    }

    // Binds the values to the question marks by position. A failing QVERIFY2 marks the test as
    // failed but returns from this helper only, so the calling test function carries on.
    void exec(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query(m_driver->connection());
        query.prepare(sql);
        for (const QVariant &value : values)
            query.addBindValue(value);
        QVERIFY2(query.exec(), qPrintable(sql + QLatin1String(": ") + query.lastError().text()));
    }

    // The password goes into the column exactly as given, so callers pass a digest and not the
    // plain text. Expiry and branches are QVariant so that a caller can store NULL with
    // QVariant().
    void addUser(const QString &id, const QString &login, const QString &password,
                 const QVariant &expiry, const QVariant &branches)
    {
        exec(QStringLiteral(
                 "INSERT INTO access_permissions_system_users_real (id, surname, name, middlename, "
                 "birthday, login, password, expiration_date, branch_id) "
                 "VALUES (?, 'Иванов', 'Иван', NULL, '1990-01-01', ?, ?, ?, ?)"),
             {id, login, password, expiry, branches});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // The model is written into the same directory that SettingsHandler is pointed at next,
        // before any driver is opened.
        TestModel::install(m_config.filePath(QStringLiteral("model.json")),
                           TestModel::realEntities());
        SettingsHandler::initialize(m_config.path());
    }

    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        m_driver = std::make_unique<kr::SqliteTransportDriver>();
        QVERIFY(m_driver->open(m_folder->path(), QString(), QString(), QString(), 0, QString()));
    }

    // The driver is destroyed before its folder, so the directory is not removed under a live
    // driver. QtTest calls this after a failed test function too.
    void cleanup()
    {
        m_driver.reset();
        m_folder.reset();
    }

    void initDbSeedsOnce()
    {
        QVERIFY(m_driver->isNewDb());
        QVERIFY(m_driver->initDb());
        // The inner ORDER BY fixes the order of the joined logins, so the result does not depend
        // on which account was inserted first.
        QCOMPARE(scalar(QStringLiteral("SELECT group_concat(login) FROM (SELECT login FROM "
                                       "access_permissions_system_users_real ORDER BY login)"))
                     .toString(),
                 QStringLiteral("admin,aib"));
        QCOMPARE(scalar(QStringLiteral("SELECT groups_id FROM access_permissions_system_users_real "
                                       "WHERE login = 'admin'"))
                     .toString(),
                 QStringLiteral("{01778c1f-108c-43bd-9734-2e62ec1ed9e5}"));
        // The seed's seventeen beside the template's own, from id 101, each name once.
        QCOMPARE(
            scalar(QStringLiteral("SELECT count(*) FROM "
                                  "access_permissions_system_access_objects_real WHERE id < 101"))
                .toInt(),
            17);
        // Counted rather than hard-coded, so the template can gain or lose objects without
        // breaking the permission total below.
        const int templateObjects =
            scalar(QStringLiteral("SELECT count(*) FROM "
                                  "access_permissions_system_access_objects_real WHERE id >= 101"))
                .toInt();
        QVERIFY(templateObjects > 0);
        // A repeated name makes the difference positive: names a, b, b give 3 - 2 = 1. A NULL name
        // would too, because count(DISTINCT) skips NULLs.
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) - count(DISTINCT name) FROM "
                                       "access_permissions_system_access_objects_real"))
                     .toInt(),
                 0);
        QCOMPARE(
            scalar(QStringLiteral("SELECT count(*) FROM access_permissions_system_groups_real"))
                .toInt(),
            4);
        // group_concat skips NULLs, so coalesce puts a dash in their place. Without it the two
        // groups with no priority would vanish and the result would read "1,1".
        QCOMPARE(scalar(QStringLiteral("SELECT group_concat(coalesce(priority_value, '-')) FROM "
                                       "(SELECT priority_value FROM "
                                       "access_permissions_system_groups_real ORDER BY id)"))
                     .toString(),
                 QStringLiteral("-,-,1,1"));
        // A fixed part of 47 rows plus three rows for each template object; with 10 template
        // objects the total would be 77.
        QCOMPARE(
            scalar(QStringLiteral("SELECT count(*) FROM "
                                  "access_permissions_system_specific_groups_permissions_real"))
                .toInt(),
            15 + 17 + 15 + 3 * templateObjects);
        // The group id is matched here without braces, while groups_id of the user row above holds
        // its id inside braces.
        QCOMPARE(scalar(QStringLiteral("SELECT permissions FROM "
                                       "access_permissions_system_specific_groups_permissions_real "
                                       "WHERE group_id = 'd3d6c4a8-c9b3-499a-8559-a3b8a3c5bbb3' "
                                       "AND access_object_id = 9"))
                     .toString(),
                 QStringLiteral("1011"));
        // initDb() flips the flag on the same driver object; no reopening is needed.
        QVERIFY(!m_driver->isNewDb());
        QVERIFY(
            m_driver->registerSession(QStringLiteral("admin"), QStringLiteral("vexol")).isValid());

        // A second start on the same folder finds the database set up.
        kr::SqliteTransportDriver second;
        // The first driver still has the database open here. initDb() is not called on the second
        // one, so its answer has to come from what the folder already holds.
        QVERIFY(second.open(m_folder->path(), QString(), QString(), QString(), 0, QString()));
        QVERIFY(!second.isNewDb());
    }

    void seededAccountsTakeTheConfiguredPassword()
    {
        // Has to be set before initDb(), which takes the password while it seeds the accounts.
        SettingsHandler::getInstance()->setValue(QStringLiteral("local_database"),
                                                 QStringLiteral("admin_password"),
                                                 QStringLiteral("s3cret-Пароль"));
        TestSupport::LogCapture log;
        QVERIFY(m_driver->initDb());
        // Changing the setting after seeding must not affect the stored accounts, as the two
        // logins below show. It also puts back the value that initDbSeedsOnce() logs in with,
        // since the settings outlive this test.
        SettingsHandler::getInstance()->setValue(QStringLiteral("local_database"),
                                                 QStringLiteral("admin_password"),
                                                 QStringLiteral("vexol"));
        QVERIFY(m_driver->registerSession(QStringLiteral("aib"), QStringLiteral("s3cret-Пароль"))
                    .isValid());
        QVERIFY(
            !m_driver->registerSession(QStringLiteral("admin"), QStringLiteral("vexol")).isValid());
        // Searches for the ASCII part only, so the password is found even if the log wrote its
        // Cyrillic letters in another form.
        QVERIFY(!log.allText().contains(QStringLiteral("s3cret")));
        QVERIFY(!log.allText().contains(
            kr::PermissionsHandler::createPasswordHash(QStringLiteral("s3cret-Пароль"))));
        QVERIFY(!log.allText().contains(md5(QStringLiteral("vexol"))));
    }

    // "stored" is the raw content of the password column, and "password" is what the user types.
    // An empty "error" means that the login must succeed.
    void login_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QVariant>("expiry");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");

        const QString password = QStringLiteral("Пароль-1");
        const QString digest = kr::PermissionsHandler::createPasswordHash(password);
        const QVariant future = QStringLiteral("2100-01-01");
        QTest::newRow("right password") << digest << future << "user1" << password << QString();
        // Besides logging in, this row must end with the digest rewritten, which the last check of
        // login() covers.
        QTest::newRow("legacy md5 digest")
            << md5(password) << future << "user1" << password << QString();
        // The stored MD5 digest is matched with regard to case: the same digest in capitals counts
        // as a wrong password.
        QTest::newRow("upper-case md5 digest")
            << md5(password).toUpper() << future << "user1" << password
            << QStringLiteral("Ошибка авторизации пользователя : неверный пароль!");
        QTest::newRow("wrong password")
            << digest << future << "user1" << QStringLiteral("nope")
            << QStringLiteral("Ошибка авторизации пользователя : неверный пароль!");
        QTest::newRow("unknown login")
            << digest << future << "stranger" << password
            << QStringLiteral("Ошибка авторизации пользователя : пользователь не найден!");
        // The expiry day itself still counts as valid. With an expiry on the 10th, login works on
        // the 10th and fails on the 11th, which the next row covers.
        QTest::newRow("expires today")
            << digest << QVariant(QDate::currentDate().toString(Qt::ISODate)) << "user1" << password
            << QString();
        QTest::newRow("expired yesterday")
            << digest << QVariant(QDate::currentDate().addDays(-1).toString(Qt::ISODate)) << "user1"
            << password
            << QStringLiteral("Ошибка авторизации пользователя : истек срок действия пароль!");
        // A missing date means expired, not unlimited.
        QTest::newRow("no expiry date")
            << digest << QVariant() << "user1" << password
            << QStringLiteral("Ошибка авторизации пользователя : истек срок действия пароль!");
        // The login must be treated as plain data. Pasted into the SQL text, its quote would turn
        // the condition into one that is true for every row.
        QTest::newRow("quote in the login")
            << digest << future << "user1' OR '1'='1" << password
            << QStringLiteral("Ошибка авторизации пользователя : пользователь не найден!");
    }

    // Rows with an expected error stop after the error checks; the others go on to the session and
    // the stored digest.
    void login()
    {
        QFETCH(QString, stored);
        QFETCH(QVariant, expiry);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, error);

        QVERIFY(m_driver->initDb());
        addUser(userId, QStringLiteral("user1"), stored, expiry, QVariant());
        // Capturing starts after the setup, so the log holds just what registerSession() writes.
        TestSupport::LogCapture log;
        const kr::Session session = m_driver->registerSession(login, password);
        // Placed before the branch so that it covers refused logins as well; in the "wrong
        // password" row the text looked for is the wrong one.
        QVERIFY(!log.allText().contains(password));
        if (!error.isEmpty()) {
            QVERIFY(!session.isValid());
            // The basic text is the same for all refusals; the driver text tells the reasons
            // apart.
            QCOMPARE(m_driver->lastError().basicText(), QStringLiteral("auth error"));
            QCOMPARE(m_driver->lastError().driverText(), error);
            return;
        }
        QVERIFY(session.isValid());
        QCOMPARE(session.userId(), QUuid::fromString(userId));
        // Surname and name joined by one space; the NULL middle name leaves no trailing space.
        QCOMPARE(session.name(), QStringLiteral("Иванов Иван"));
        QCOMPARE(m_driver->currentSession().sessionId(), session.sessionId());
        // Whatever digest the row had, it now holds the current form.
        QCOMPARE(scalar(QStringLiteral("SELECT password FROM access_permissions_system_users_real "
                                       "WHERE login = 'user1'"))
                     .toString(),
                 kr::PermissionsHandler::createPasswordHash(password));
    }

    void branchesAreThoseOfTheLoggingInUser()
    {
        QVERIFY(m_driver->initDb());
        // Has to come before the first insert into config_branches_real.
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("branches")));
        const QString insertBranch =
            QStringLiteral("INSERT INTO config_branches_real (id, name, code, ladder, level, "
                           "parent_id) VALUES (?, ?, ?, ?, ?, ?)");
        exec(insertBranch, {branchA, QStringLiteral("Главный"), QStringLiteral("A"),
                            QStringLiteral("{%1}").arg(branchA), 1, QVariant()});
        // The ladder is the path of ids from the root down to the branch itself, and level is its
        // length: two ids here, so level 2, against one id and level 1 for a root.
        exec(insertBranch, {branchA2, QStringLiteral("Дочерний"), QString(""),
                            QStringLiteral("{%1,%2}").arg(branchA, branchA2), 2, branchA});
        exec(insertBranch, {branchB, QStringLiteral("Другой"), QStringLiteral("B"),
                            QStringLiteral("{%1}").arg(branchB), 1, QVariant()});
        const QString digest = kr::PermissionsHandler::createPasswordHash(QStringLiteral("pw"));
        addUser(userId, QStringLiteral("user1"), digest, QStringLiteral("2100-01-01"),
                QStringLiteral("{%1}").arg(branchA));
        addUser(QStringLiteral("6b0c1a52-7c1e-4f57-9a0a-3c2d6a8e9f11"), QStringLiteral("user2"),
                digest, QStringLiteral("2100-01-01"), QStringLiteral("{%1}").arg(branchB));

        kr::Session first =
            m_driver->registerSession(QStringLiteral("user1"), QStringLiteral("pw"));
        QVERIFY(first.isValid());
        QCOMPARE(first.branchId(), QUuid::fromString(branchA));
        // user1 is assigned branch A alone, yet the child A2 comes with it. QList equality also
        // checks the order, so the assigned branch has to come first.
        QCOMPARE(first.availableBranches(),
                 (QList<QUuid>{QUuid::fromString(branchA), QUuid::fromString(branchA2)}));
        QVERIFY(!first.isAllBranchesAvailable());

        // Logs in over the first session on the same driver; nothing of user1's branches may
        // remain in the result.
        kr::Session second =
            m_driver->registerSession(QStringLiteral("user2"), QStringLiteral("pw"));
        QVERIFY(second.isValid());
        QCOMPARE(second.branchId(), QUuid::fromString(branchB));
        QCOMPARE(second.availableBranches(), QList<QUuid>{QUuid::fromString(branchB)});

        // Lists all three branches although the current user, user2, has just B, so this call is
        // not limited to the branches of the session.
        const auto branches = m_driver->availableBranches({});
        QStringList shown;
        for (const auto &branch : branches)
            shown.append(branch.second);
        // Sorted so that the check does not depend on the order in which the driver returns the
        // branches.
        shown.sort();
        QCOMPARE(shown, (QStringList{QStringLiteral("A Главный"), QStringLiteral("B Другой"),
                                     QStringLiteral("Дочерний")}));

        // Moves user2's session from B to A. The available branches are worked out anew for the
        // chosen branch: A and its child A2, hence 2 instead of 1.
        QVERIFY(m_driver->setCurrentBranchId(QUuid::fromString(branchA)));
        QCOMPARE(m_driver->currentSession().availableBranches().size(), 2);

        // This overload takes the user id in braces and no password. The login and the branch come
        // from the user's row, so the result is user1 with branch A again.
        const kr::Session byId = m_driver->registerSession(QStringLiteral("{%1}").arg(userId));
        QCOMPARE(byId.login(), QStringLiteral("user1"));
        QCOMPARE(byId.branchId(), QUuid::fromString(branchA));
    }

private:
    QTemporaryDir m_config;
    // Declared before the driver, so that members, destroyed in reverse order, also release the
    // driver first if cleanup() has not run.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<kr::SqliteTransportDriver> m_driver;
};

// The Q_OBJECT class is defined in a .cpp, so the moc output has to be included below for its
// meta-object code to be built.
TARN_TEST_GUILESS_MAIN(TestSqliteSession)

#include "tst_sqlitesession.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The MSSQL connection goes through unixODBC; no MSSQL server runs here, so the test PostgreSQL
// answers through the PostgreSQL ODBC driver, also registered under the driver name the
// settings keys ask for.
#include "testdbcontroller.h"

#include <service_global/tarndbapicontroller.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/settingshandler.h>

#include <support/logcapture.h>
#include <support/postgresaddress.h>
#include <support/testclasses.h>

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

// Opens the controller's MSSQL connection through Qt's ODBC driver with the address given either
// as one complete odbc_string or as separate keys, each with a right and a wrong password.
// initTestCase() registers the drivers in a temporary folder and creates a login role over an
// admin connection. Each row then stores its settings with configure(), asks a controller for the
// connection, and checks the log and Qt's list of connections. cleanupTestCase() drops the role
// again.
const QString mssqlGroup = QStringLiteral("database_mssql");
// Quoting must keep these characters inside the password.
const QString roleSecret = QStringLiteral("Rs;7}x{=Qp");

} // namespace

class tst_TarnDbApiControllerMssql : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void connectsThroughOdbc_data();
    void connectsThroughOdbc();

private:
    void configure(const QString &form, const QString &user, const QString &password);
    QTemporaryDir m_dir;
    TestSupport::PostgresAddress m_pg;
    // Stays empty until the admin connection is open, which tells cleanupTestCase() whether there
    // is anything to undo.
    QString m_adminName;
    QString m_role;
};

void tst_TarnDbApiControllerMssql::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QFile drivers(m_dir.filePath(QStringLiteral("odbcinst.ini")));
    QVERIFY(drivers.open(QIODevice::WriteOnly));
    // The odbc_string form names the first section and the separate keys lead to the second; both
    // load the same library.
    drivers.write("[PostgreSQL Unicode]\nDriver=psqlodbcw.so\n\n[FreeTDS]\nDriver=psqlodbcw.so\n");
    drivers.close();
    // unixODBC looks for odbcinst.ini in this folder, so the variable must be set before the first
    // ODBC connection.
    qputenv("ODBCSYSINI", m_dir.path().toLocal8Bit());
    kr::config::Info::pathInitialize(m_dir.path());
    TARN_REQUIRE_POSTGRES(m_pg);
    QString error;
    m_adminName = TestSupport::openPostgres(m_pg, &error);
    QVERIFY2(!m_adminName.isEmpty(), qPrintable(error));
    // Id128 gives 32 lower-case hex digits without braces or hyphens. The name therefore needs no
    // quotes, comes back unchanged from current_user, and at 42 characters stays within
    // PostgreSQL's limit of 63.
    m_role = QStringLiteral("tarn_odbc_") + QUuid::createUuid().toString(QUuid::Id128);
    QSqlQuery query(QSqlDatabase::database(m_adminName));
    // CREATE ROLE takes no bound values, so the password is written into the literal; it must not
    // contain a single quote.
    QVERIFY2(
        query.exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(m_role, roleSecret)),
        qPrintable(query.lastError().text()));
}

void tst_TarnDbApiControllerMssql::cleanupTestCase()
{
    if (m_adminName.isEmpty())
        return;
    {
        QSqlQuery query(QSqlDatabase::database(m_adminName));
        // The name is set before the role is created, so IF EXISTS covers a creation that failed.
        if (!m_role.isEmpty())
            QVERIFY(query.exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(m_role)));
    }
    QSqlDatabase::database(m_adminName).close();
    QSqlDatabase::removeDatabase(m_adminName);
}

void tst_TarnDbApiControllerMssql::init()
{
    // An odbc_string left over from one row would override the separate keys of the next.
    QFile::remove(m_dir.filePath(QStringLiteral("config.ini")));
    SettingsHandler::initialize(m_dir.path());
}

// Keys as the daemon copies them from the service's own config.ini.
void tst_TarnDbApiControllerMssql::configure(const QString &form, const QString &user,
                                             const QString &password)
{
    SettingsHandler *settings = SettingsHandler::getInstance();
    if (form == QLatin1String("odbc_string")) {
        // Braces keep the semicolon from ending the value, and a closing brace inside is doubled:
        // Rs;7}x{=Qp is written as {Rs;7}}x{=Qp}.
        settings->setValue(
            mssqlGroup, QStringLiteral("odbc_string"),
            QStringLiteral("Driver={PostgreSQL Unicode};Server=%1;Port=%2;"
                           "Database=%3;Uid=%4;Pwd={%5}")
                .arg(m_pg.host)
                .arg(m_pg.port)
                .arg(m_pg.database, user,
                     QString(password).replace(QLatin1String("}"), QLatin1String("}}"))));
        // Ignored while the string is set.
        settings->setValue(mssqlGroup, QStringLiteral("hosts"), QStringLiteral("192.0.2.1"));
        return;
    }
    // The connection has to be made with the first host of the list.
    settings->setValue(mssqlGroup, QStringLiteral("hosts"),
                       m_pg.host + QStringLiteral(", 192.0.2.1"));
    settings->setValue(mssqlGroup, QStringLiteral("port"), m_pg.port);
    settings->setValue(mssqlGroup, QStringLiteral("databases"), m_pg.database);
    settings->setValue(mssqlGroup, QStringLiteral("user"), user);
    // The password is stored unquoted here, and under a local key while the others are plain, so
    // both kinds must combine into one connection.
    settings->setValue(mssqlGroup, QStringLiteral("local_password"), password);
}

void tst_TarnDbApiControllerMssql::connectsThroughOdbc_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("rightPassword");
    QTest::newRow("odbc string") << "odbc_string" << true;
    QTest::newRow("keys") << "keys" << true;
    QTest::newRow("odbc string, wrong password") << "odbc_string" << false;
    QTest::newRow("keys, wrong password") << "keys" << false;
}

void tst_TarnDbApiControllerMssql::connectsThroughOdbc()
{
    QFETCH(QString, form);
    QFETCH(bool, rightPassword);
    // It has a semicolon and a brace too: with broken quoting the server might never get to refuse
    // the login, which the log check below expects.
    const QString wrong = QStringLiteral("Wr0ng;Pa55}word");
    configure(form, m_role, rightPassword ? roleSecret : wrong);
    const QStringList before = QSqlDatabase::connectionNames();
    TestSupport::LogCapture log;
    auto controller = makeController();
    const QString name = controller->mssqlConnectionName();
    if (!rightPassword) {
        QVERIFY(name.isEmpty());
        QVERIFY(log.contains(QStringLiteral("cannot open the MSSQL database"), QtWarningMsg));
        QVERIFY2(log.allText().contains(QStringLiteral("password authentication failed")),
                 qPrintable(log.allText()));
        // The first five characters end just before the semicolon, so a password cut off there is
        // found as well.
        QVERIFY(!log.allText().contains(wrong.left(5)));
        QCOMPARE(QSqlDatabase::connectionNames(), before);
        return;
    }
    QVERIFY2(!name.isEmpty(), qPrintable(log.allText()));
    QCOMPARE(controller->mssqlConnectionName(), name);
    QCOMPARE(QSqlDatabase::connectionNames().size(), before.size() + 1);
    {
        // The handle and the query must be gone before run() removes the connection, hence the
        // block.
        QSqlDatabase database = QSqlDatabase::database(name, false);
        QCOMPARE(database.driverName(), QStringLiteral("QODBC"));
        QSqlQuery query(database);
        QVERIFY(TarnDbApiController::executeQuery(&query, QStringLiteral("SELECT current_user")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), m_role);
    }
    // "Rs;7}" begins both the plain and the brace-doubled form, so either would be noticed.
    QVERIFY(!log.allText().contains(roleSecret.left(5)));
    controller->run();
    QVERIFY(!QSqlDatabase::contains(name));
    QCOMPARE(QSqlDatabase::connectionNames(), before);
}

TARN_TEST_GUILESS_MAIN(tst_TarnDbApiControllerMssql)
#include "tst_tarndbapicontrollermssql.moc"

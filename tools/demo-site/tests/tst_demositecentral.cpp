// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The demo tool writing a site into a new central database, as run.sh --central runs it: the
// rows land centrally (the local copy is the loader's), the site's config.ini names the
// database, and the password is printed nowhere.
#include <demositeids.h>
#include <support/childprocess.h>
#include <support/postgresaddress.h>
#include <support/scratchdatabase.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// Runs the demo site tool as a child process against a scratch PostgreSQL database and checks what
// it leaves behind. The one test follows the run outwards: first the exit code and output, then
// the config.ini in the site folder, then the rows in the database, which centralValue() reads one
// value at a time. A second run with the same arguments must then be refused, so it depends on the
// first run having filled both the folder and the database.
class TestDemoSiteCentral : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesTheSiteIntoTheCentralDatabase();

private:
    QVariant centralValue(const QSqlDatabase &db, const QString &sql, const QVariant &bound);
};

// Returns the first column of the first row. A failed prepare, a failed query and an empty result
// all give an invalid QVariant, which toInt() turns into 0 and toString() into an empty string, so
// the comparisons in the test fail on them without a separate error path.
QVariant TestDemoSiteCentral::centralValue(const QSqlDatabase &db, const QString &sql,
                                           const QVariant &bound)
{
    QSqlQuery query(db);
    if (!query.prepare(sql))
        return {};
    // An invalid QVariant means the statement has no placeholder, as in the count over
    // skud.client, which passes {}.
    if (bound.isValid())
        query.addBindValue(bound);
    return query.exec() && query.next() ? query.value(0) : QVariant();
}

void TestDemoSiteCentral::writesTheSiteIntoTheCentralDatabase()
{
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    TestSupport::ScratchDatabase central(server);
    QVERIFY2(central.isOpen(), qPrintable(central.error()));
    const TestSupport::PostgresAddress address = central.address();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // A subfolder that does not exist yet, so the tool has to create the site folder itself.
    const QString site = folder.filePath(QStringLiteral("site"));
    const QString connection = QStringLiteral("postgresql://%1@%2:%3/%4")
                                   .arg(address.user, address.host)
                                   .arg(address.port)
                                   .arg(address.database);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The connection string names only user, host, port and database; the password reaches the
    // tool through the environment variable that PostgreSQL clients read.
    environment.insert(QStringLiteral("PGPASSWORD"), address.password);
    const TestSupport::ProcessResult result = TestSupport::runProcess(
        QStringLiteral(DEMO_SITE_BINARY),
        {QStringLiteral("--folder"), site, QStringLiteral("--serial-port"),
         QStringLiteral("/dev/null"), QStringLiteral("--central"), connection},
        QString(), 600000, environment);
    QVERIFY2(result.finished && result.exitCode == 0, result.standardError.constData());
    QVERIFY2(result.standardOutput.contains("central: " + connection.toUtf8()),
             result.standardOutput.constData());
    // The two searches below prove something only when there is a real password to look for.
    QVERIFY(!address.password.isEmpty());
    QVERIFY(!result.standardOutput.contains(address.password.toUtf8()));
    QVERIFY(!result.standardError.contains(address.password.toUtf8()));

    // The site's identity and central database; the local copy is not written.
    const QString configPath = site + QStringLiteral("/config.ini");
    // The file holds the password in plain text, so group and others must not read it. The mask
    // keeps just those two bits: mode 0600 leaves nothing and passes, 0640 leaves ReadGroup and
    // fails.
    QCOMPARE(QFile::permissions(configPath) & (QFile::ReadGroup | QFile::ReadOther),
             QFileDevice::Permissions());
    const QSettings ini(configPath, QSettings::IniFormat);
    const QUuid serviceUuid =
        QUuid::fromString(ini.value(QStringLiteral("service/service_uuid")).toString());
    QVERIFY(!serviceUuid.isNull());
    QCOMPARE(ini.value(QStringLiteral("database_pgsql/hosts")).toString(), address.host);
    QCOMPARE(ini.value(QStringLiteral("database_pgsql/port")).toInt(), address.port);
    QCOMPARE(ini.value(QStringLiteral("database_pgsql/databases")).toString(), address.database);
    QCOMPARE(ini.value(QStringLiteral("database_pgsql/password")).toString(), address.password);
    QVERIFY(!QFile::exists(site + QStringLiteral("/data/localdb")));

    const QSqlDatabase db = central.database();
    // The id is bound as text, hence the cast to uuid in the statement. Exactly one row is
    // expected, so a duplicate registration fails as well as a missing one.
    QCOMPARE(centralValue(db,
                          QStringLiteral("SELECT count(*) FROM services.skud_services WHERE "
                                         "service_uuid = ?::uuid"),
                          serviceUuid.toString(QUuid::WithoutBraces))
                 .toInt(),
             1);
    QCOMPARE(centralValue(db, QStringLiteral("SELECT count(*) FROM skud.client"), {}).toInt(), 3);
    // PostgreSQL arrays count from 1, so ladder[2] is the second element, and it must be the
    // zone's own id. Reading it as text gives the form without braces that the expected value is
    // written in.
    QCOMPARE(centralValue(db,
                          QStringLiteral("SELECT ladder[2]::text FROM skud.zones WHERE id = ?::uuid"),
                          DemoSiteIds::zone.toString(QUuid::WithoutBraces))
                 .toString(),
             DemoSiteIds::zone.toString(QUuid::WithoutBraces));

    // The folder's identity lives in that database: a second run does not replace it.
    const TestSupport::ProcessResult again = TestSupport::runProcess(
        QStringLiteral(DEMO_SITE_BINARY),
        {QStringLiteral("--folder"), site, QStringLiteral("--serial-port"),
         QStringLiteral("/dev/null"), QStringLiteral("--central"), connection},
        QString(), 600000, environment);
    // The exit code and the message are checked together, so a run that fails for some other
    // reason does not pass as the refusal.
    QCOMPARE(again.exitCode, 2);
    QVERIFY(again.standardError.contains("already holds a site"));
}

QTEST_GUILESS_MAIN(TestDemoSiteCentral)
#include "tst_demositecentral.moc"

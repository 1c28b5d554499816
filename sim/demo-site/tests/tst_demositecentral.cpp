// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The demo tool writing a site into a new central database, as run.sh --central runs it: the
// rows land centrally (the local copy is the loader's), the site's config.ini names the
// database, and the password is printed nowhere.
#include <demositeids.h>
#include <support/childprocess.h>
#include <support/postgresaddress.h>
#include <support/scratchdatabase.h>
#include <support/testpaths.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

class TestDemoSiteCentral : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesTheSiteIntoTheCentralDatabase();
    void sitesSideBySideShareOnlyThePeople();
    void aRefusedSetUpLeavesNothing_data();
    void aRefusedSetUpLeavesNothing();

private:
    QVariant centralValue(const QSqlDatabase &db, const QString &sql, const QVariant &bound);
    // Runs the tool for a new site folder on the central database; its output.
    TestSupport::ProcessResult writeSite(const TestSupport::PostgresAddress &address,
                                         const QString &site, const QStringList &arguments);
};

TestSupport::ProcessResult
TestDemoSiteCentral::writeSite(const TestSupport::PostgresAddress &address, const QString &site,
                               const QStringList &arguments)
{
    const QString connection = QStringLiteral("postgresql://%1@%2:%3/%4")
                                   .arg(address.user, address.host)
                                   .arg(address.port)
                                   .arg(address.database);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), address.password);
    return TestSupport::runProcess(
        TestSupport::buildPath(DEMO_SITE_BINARY),
        QStringList{QStringLiteral("--folder"), site, QStringLiteral("--central"), connection} +
            arguments,
        QString(), 600000, environment);
}

QVariant TestDemoSiteCentral::centralValue(const QSqlDatabase &db, const QString &sql,
                                           const QVariant &bound)
{
    QSqlQuery query(db);
    if (!query.prepare(sql))
        return {};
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
    const QString site = folder.filePath(QStringLiteral("site"));
    const QStringList bus{QStringLiteral("--serial-port"), QStringLiteral("/dev/null")};
    const TestSupport::ProcessResult result = writeSite(address, site, bus);
    QVERIFY2(result.finished && result.exitCode == 0, result.standardError.constData());
    const QString connection = QStringLiteral("postgresql://%1@%2:%3/%4")
                                   .arg(address.user, address.host)
                                   .arg(address.port)
                                   .arg(address.database);
    QVERIFY2(result.standardOutput.contains("central: " + connection.toUtf8()),
             result.standardOutput.constData());
    QVERIFY(!address.password.isEmpty());
    QVERIFY(!result.standardOutput.contains(address.password.toUtf8()));
    QVERIFY(!result.standardError.contains(address.password.toUtf8()));

    // The site's identity and central database; the local copy is not written.
    const QString configPath = site + QStringLiteral("/config.ini");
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
    QCOMPARE(centralValue(db,
                          QStringLiteral("SELECT count(*) FROM services.skud_services WHERE "
                                         "service_uuid = ?::uuid"),
                          serviceUuid.toString(QUuid::WithoutBraces))
                 .toInt(),
             1);
    QCOMPARE(centralValue(db, QStringLiteral("SELECT count(*) FROM skud.client"), {}).toInt(), 3);
    QCOMPARE(centralValue(
                 db, QStringLiteral("SELECT ladder[2]::text FROM skud.zones WHERE id = ?::uuid"),
                 DemoSiteIds::zone.toString(QUuid::WithoutBraces))
                 .toString(),
             DemoSiteIds::zone.toString(QUuid::WithoutBraces));

    // The folder's identity lives in that database: a second run does not replace it.
    const TestSupport::ProcessResult again = writeSite(address, site, bus);
    QCOMPARE(again.exitCode, 2);
    QVERIFY(again.standardError.contains("already holds a site"));
}

// Two demo sites on one central database, as the many-site benchmark runs them: each keeps its
// own services row, account, bus and check points; the people are written once for both.
void TestDemoSiteCentral::sitesSideBySideShareOnlyThePeople()
{
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    TestSupport::ScratchDatabase central(server);
    QVERIFY2(central.isOpen(), qPrintable(central.error()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QList<QUuid> services;
    for (int index : {0, 7}) {
        const QString site = folder.filePath(QString::number(index));
        const TestSupport::ProcessResult result =
            writeSite(central.address(), site,
                      {QStringLiteral("--serial-port"), QStringLiteral("/dev/bus%1").arg(index),
                       QStringLiteral("--site-index"), QString::number(index)});
        QVERIFY2(result.finished && result.exitCode == 0, result.standardError.constData());
        const QSettings ini(site + QStringLiteral("/config.ini"), QSettings::IniFormat);
        services.append(
            QUuid::fromString(ini.value(QStringLiteral("service/service_uuid")).toString()));
    }
    const QSqlDatabase db = central.database();
    const auto count = [&](const QString &sql, const QVariant &bound = {}) {
        return centralValue(db, sql, bound).toInt();
    };
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM skud.client")), 3);
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM skud.cards WHERE card_uid = 1000001")), 1);
    for (int site = 0; site < 2; ++site) {
        const QString service = services.at(site).toString(QUuid::WithoutBraces);
        // The service's own row, its login, and check point devices that exist, each on a
        // controller that names this site's bus.
        QCOMPARE(count(QStringLiteral(
                           "SELECT count(*) FROM services.skud_services s JOIN "
                           "access_permissions_system.users u ON u.id = s.user_id AND u.login = "
                           "s.service_uuid::text WHERE s.service_uuid = ?::uuid"),
                       service),
                 1);
        const QString served = QStringLiteral(
            "SELECT count(DISTINCT d.id) FROM services.skud_services s "
            "CROSS JOIN LATERAL jsonb_array_elements_text(s.config::jsonb->'check_point_device') e "
            "JOIN skud.check_point_device d ON d.id = e::uuid "
            "JOIN skud.controllers c ON c.id = d.controller_id "
            "WHERE s.service_uuid = ?::uuid AND (c.config::jsonb->'connection' IS NULL OR "
            "c.config::jsonb->'connection'->>'serial_port' = '/dev/bus%1')");
        QCOMPARE(count(served.arg(site == 0 ? 0 : 7), service), 6);
    }
}

// A set-up the server refuses removes the folders it made, and only those: a folder that was
// there before keeps what it held.
void TestDemoSiteCentral::aRefusedSetUpLeavesNothing_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("existing");
    QTest::newRow("new folder") << QStringLiteral("site") << QString();
    QTest::newRow("new folders") << QStringLiteral("sites/one") << QString();
    QTest::newRow("parent there") << QStringLiteral("sites/one") << QStringLiteral("sites");
    QTest::newRow("folder there") << QStringLiteral("site") << QStringLiteral("site");
}

void TestDemoSiteCentral::aRefusedSetUpLeavesNothing()
{
    QFETCH(QString, site);
    QFETCH(QString, existing);
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir top(folder.path());
    if (!existing.isEmpty()) {
        QVERIFY(top.mkpath(existing));
        QFile note(top.filePath(existing + QStringLiteral("/note.txt")));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("kept\n");
    }
    server.password += QStringLiteral("-wrong");
    const TestSupport::ProcessResult result = writeSite(
        server, top.filePath(site), {QStringLiteral("--serial-port"), QStringLiteral("/dev/null")});
    QVERIFY2(result.finished && result.exitCode == 1, result.standardError.constData());
    QVERIFY2(result.standardError.contains("password authentication failed"),
             result.standardError.constData());
    QStringList left;
    QDirIterator it(folder.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        left.append(top.relativeFilePath(it.next()));
    left.sort();
    const QStringList expected =
        existing.isEmpty() ? QStringList()
                           : QStringList{existing, existing + QStringLiteral("/note.txt")};
    QCOMPARE(left, expected);
}

QTEST_GUILESS_MAIN(TestDemoSiteCentral)
#include "tst_demositecentral.moc"

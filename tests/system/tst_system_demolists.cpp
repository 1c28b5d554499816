// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Operator lists on the demo site served by the real TarnDecisionServer process: reference
// lists, statistics, the client list, and the generator behind the registered-caller gate.
#include <support/frametesthelpers.h>

#include <demositeids.h>
#include <support/childprocess.h>
#include <support/testpaths.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Writes a demo site into a temporary folder, starts a copy of the decision server there and
// checks over HTTP what its list, statistics and generator paths answer. initTestCase takes the
// port and the service's two credentials from the site's config.ini and returns once the check
// point list answers 200. The test cases share that one process and only send GET requests to it.
// They go through get for the raw reply, or through result for the "result" value alone.
class tst_System_DemoLists : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void checkPointsCarryTheirIcon();
    void everyReferenceListAnswersAnArray();
    void servicesShowNoKeys();
    void statisticCounts();
    void clientsInTheDemoZone();
    void generatorIsKeptToRegisteredServicesAndTheSetting();

private:
    std::optional<FrameTest::HttpReply> get(const QByteArray &path, bool registered = false);
    QJsonValue result(const QByteArray &path, bool registered = false);

    // The folders are declared before m_server, so they are destroyed after it: QProcess's
    // destructor kills a server that still runs before its working folder is removed.
    QTemporaryDir m_folder;
    QTemporaryDir m_plugins;
    QProcess m_server;
    quint16 m_httpPort = 0;
    QByteArray m_serviceUuid;
    QByteArray m_apiKey;
};

void tst_System_DemoLists::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(m_plugins.isValid());
    const TestSupport::ProcessResult written = TestSupport::runProcess(
        TestSupport::buildPath(DEMO_SITE_BINARY),
        {QStringLiteral("--folder"), m_folder.path(), QStringLiteral("--serial-port"),
         m_folder.filePath(QStringLiteral("osdp-bus"))},
        QString(), 600000);
    QVERIFY2(written.finished && written.exitCode == 0, written.standardError.constData());
    // Only the transport: no controller is needed to list what the site holds.
    const QFileInfo transport(TestSupport::buildPath(TRANSPORT_PLUGIN_FILE));
    // The link target has to be absolute, since a relative one would be resolved from the plugin
    // folder.
    QVERIFY(QFile::link(transport.absoluteFilePath(), m_plugins.filePath(transport.fileName())));
    const QString binary = m_folder.filePath(QStringLiteral("TarnDecisionServer"));
    QVERIFY(QFile::copy(TestSupport::buildPath(DECISION_SERVER_BINARY), binary));
    const QSettings ini(m_folder.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    // A missing or unreadable port becomes 0, which the check below turns into a failure here
    // instead of a long wait for an answer.
    m_httpPort = quint16(ini.value(QStringLiteral("HttpTarnDecisionServer/port")).toUInt());
    m_serviceUuid = ini.value(QStringLiteral("service/service_uuid")).toByteArray();
    m_apiKey = ini.value(QStringLiteral("service/api_key")).toByteArray();
    QVERIFY(m_httpPort > 0);

    // Starts from the test's own environment, so all but the two paths set here is inherited.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARN_PLUGINS_PATH"), m_plugins.path());
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"),
                       TestSupport::buildPath(SQL_DRIVERS_PARENT_DIR));
    // Merged, so that readAll in the failure messages below also holds what the server wrote to
    // standard error.
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setWorkingDirectory(m_folder.path());
    m_server.setProcessEnvironment(environment);
    m_server.start(binary, {});
    QVERIFY(m_server.waitForStarted());
    // The wait also ends when the process has exited, so a server that dies at its start does not
    // use up the 240 seconds. The check after it tells the two endings apart. qWaitFor handles
    // events between tries, which keeps the process state current.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const auto reply = get("/api/1.0/codifier/check_point");
                     return (reply && reply->status == 200) ||
                            m_server.state() == QProcess::NotRunning;
                 },
                 240000),
             m_server.readAll().constData());
    QVERIFY2(m_server.state() == QProcess::Running, m_server.readAll().constData());
}

void tst_System_DemoLists::cleanupTestCase()
{
    // Qt Test calls this even when initTestCase has failed, so the server may never have been
    // started.
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        m_server.waitForFinished(60000);
    }
}

std::optional<FrameTest::HttpReply> tst_System_DemoLists::get(const QByteArray &path,
                                                              bool registered)
{
    QList<QByteArray> headers;
    if (registered)
        headers = {"X-Tarn-Service-Uuid: " + m_serviceUuid, "X-Tarn-Api-Key: " + m_apiKey};
    return FrameTest::httpRequest(m_httpPort, "GET", path, QByteArray(), headers, 30000);
}

QJsonValue tst_System_DemoLists::result(const QByteArray &path, bool registered)
{
    // A failed request gives a null value and a reply without "result" an undefined one. Neither
    // is an array and toArray makes both empty, so the failure shows in the caller's own check;
    // the warning keeps the reply's body for the log.
    const auto reply = get(path, registered);
    if (!reply || reply->status != 200) {
        qWarning() << path << (reply ? reply->body : QByteArray("no answer"));
        return QJsonValue();
    }
    return reply->json().value(QStringLiteral("result"));
}

void tst_System_DemoLists::checkPointsCarryTheirIcon()
{
    const QJsonArray points = result("/api/1.0/codifier/check_point").toArray();
    QStringList ids;
    // An empty list would pass this loop unchecked; the search for both ids after it is what fails
    // then.
    for (const QJsonValue &point : points) {
        QCOMPARE(point.toObject().value(QStringLiteral("icon_name")).toString(),
                 QStringLiteral("turnstile"));
        ids.append(point.toObject().value(QStringLiteral("id")).toString());
    }
    // The ids are compared as text, and QUuid's default form has braces that would not match.
    for (const QUuid &id : {DemoSiteIds::checkPoint1, DemoSiteIds::checkPoint2})
        QVERIFY(ids.contains(id.toString(QUuid::WithoutBraces)));
}

void tst_System_DemoLists::everyReferenceListAnswersAnArray()
{
    const QList<QByteArray> names = {"client_with_admin",
                                     "client_with_admin_group",
                                     "guest_visit_purpose",
                                     "guest_visit_purpose_security",
                                     "guest_visit_purpose_group",
                                     "client_can_sing_memo",
                                     "skud_services",
                                     "check_point_groups",
                                     "global_settings",
                                     "check_point",
                                     "zones",
                                     "evacuation_type",
                                     "check_point_journal_event_type",
                                     "device_type",
                                     "template_binary",
                                     "devices",
                                     "check_point_device",
                                     "cards",
                                     "temporary_cards",
                                     "controllers",
                                     "template",
                                     "check_point_type",
                                     "skud_roles",
                                     "skud_groups",
                                     "skud_rules",
                                     "client_permissions",
                                     "last_visit_history",
                                     "cameras",
                                     "schedule",
                                     "schedule_detail",
                                     "client_skud_groups",
                                     "client_roles"};
    // Guards the table above: a name dropped by mistake fails here instead of going untested.
    QCOMPARE(names.size(), 32);
    // An empty array passes too: only the shape of the answer is checked, not that the site has
    // rows for it.
    for (const QByteArray &name : names)
        QVERIFY2(result("/api/1.0/codifier/" + name, true).isArray(), name.constData());
    // Personal lists, fingerprint templates among them, only for a registered service.
    for (const QByteArray name : {"template_binary", "client_permissions", "cards"}) {
        // Uses get, because result would reduce the refusal to a null value and lose the status
        // and body.
        const auto anonymous = get("/api/1.0/codifier/" + name);
        QVERIFY(anonymous);
        QCOMPARE(anonymous->status, 400);
        QVERIFY2(anonymous->body.contains("-32600"), anonymous->body.constData());
    }
}

void tst_System_DemoLists::servicesShowNoKeys()
{
    // The raw body is searched, so a key is found under whatever field it might appear.
    const auto reply = get("/api/1.0/codifier/skud_services");
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QVERIFY(!reply->body.contains("api_key"));
    QVERIFY(!reply->body.contains("pin_code"));
    QVERIFY(!reply->body.contains(m_apiKey));
    // Shows that the service is in the list, so the checks above did not pass merely on an empty
    // answer.
    QVERIFY(reply->body.contains(m_serviceUuid));
}

void tst_System_DemoLists::statisticCounts()
{
    const QJsonArray rows = result("/api/1.0/statistic/client_type").toArray();
    int clients = 0;
    // Sums over the rows, so only the total matters: counts of 1 and 2 pass just as a single 3
    // does. A row without the field adds 0.
    for (const QJsonValue &row : rows)
        clients += row.toObject().value(QStringLiteral("cnt_client")).toInt();
    QCOMPARE(clients, 3);
}

void tst_System_DemoLists::clientsInTheDemoZone()
{
    const QByteArray zone = DemoSiteIds::zone.toString(QUuid::WithoutBraces).toLatin1();
    const QJsonArray rows =
        result("/api/1.0/client/client_locality_info?visit_zone_id=" + zone, true).toArray();
    // Has to come before first(), which must not be called on an empty array; QCOMPARE leaves the
    // function on a mismatch.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().toObject().value(QStringLiteral("surname")).toString(),
             QStringLiteral("Петров"));
}

void tst_System_DemoLists::generatorIsKeptToRegisteredServicesAndTheSetting()
{
    const auto anonymous = get("/api/1.0/generate_visit_events");
    QVERIFY(anonymous);
    QVERIFY2(anonymous->body.contains("-32600"), anonymous->body.constData());
    // With the credentials the request gets past the first refusal and meets the second, the
    // generator being switched off in the settings. The whole text is compared, so another error,
    // or none, fails.
    const auto registered = get("/api/1.0/generate_visit_events", true);
    QVERIFY(registered);
    QVERIFY2(registered->json()
                     .value(QStringLiteral("error"))
                     .toObject()
                     .value(QStringLiteral("data")) ==
                 QJsonValue(QStringLiteral("Генератор событий выключен в настройках службы")),
             registered->body.constData());
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_System_DemoLists)
#include "tst_system_demolists.moc"

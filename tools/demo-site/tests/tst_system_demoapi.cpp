// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The client API on the demo site as run.sh runs it: TarnDecisionServer next to the config.ini
// the tool wrote, called over HTTP as the registered caller the config names (its service uuid
// and api key) and anonymously.
#include <support/frametesthelpers.h>

#include <demositeids.h>
#include <localdbsupport/localtestdatabase.h>
#include <support/childprocess.h>

#include <krcore/dataconnection.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

using namespace DemoSiteIds;

class tst_System_DemoApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void gateRefusesAnonymousCallers();
    void findClientAndCheckRule();
    void evacuationAnswersTheCounts();
    // Last: it ends the server to read its local copy.
    void sessionReachesTheLocalAuthJournal();

private:
    // POST of params to the method, as the registered caller or anonymously.
    QJsonObject post(const QString &method, const QJsonObject &params, bool registered = true,
                     int *status = nullptr);

    QTemporaryDir m_folder;
    QTemporaryDir m_plugins;
    QProcess m_server;
    quint16 m_httpPort = 0;
    QString m_serviceUuid;
    QString m_apiKey;
};

static QString plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

void tst_System_DemoApi::initTestCase()
{
    QVERIFY(m_folder.isValid() && m_plugins.isValid());
    const TestSupport::ProcessResult written = TestSupport::runProcess(
        QStringLiteral(DEMO_SITE_BINARY),
        {QStringLiteral("--folder"), m_folder.path(), QStringLiteral("--serial-port"),
         m_folder.filePath(QStringLiteral("osdp-bus")), QStringLiteral("--controller-type"),
         QStringLiteral("PlateGateController")},
        QString(), 600000);
    QVERIFY2(written.finished && written.exitCode == 0, written.standardError.constData());
    // The transport and the test plug-ins only: no device is needed here.
    const QFileInfo transport(QStringLiteral(TRANSPORT_PLUGIN_FILE));
    QVERIFY(QFile::link(transport.absoluteFilePath(), m_plugins.filePath(transport.fileName())));
    const QDir fakes(QStringLiteral(CONTROLLER_TEST_PLUGIN_DIR));
    for (const QString &file : fakes.entryList(QDir::Files))
        QVERIFY(QFile::link(fakes.absoluteFilePath(file), m_plugins.filePath(file)));
    const QString binary = m_folder.filePath(QStringLiteral("TarnDecisionServer"));
    QVERIFY(QFile::copy(QStringLiteral(DECISION_SERVER_BINARY), binary));

    const QSettings ini(m_folder.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    m_httpPort = quint16(ini.value(QStringLiteral("HttpTarnDecisionServer/port")).toUInt());
    m_serviceUuid = ini.value(QStringLiteral("service/service_uuid")).toString();
    m_apiKey = ini.value(QStringLiteral("service/api_key")).toString();
    QVERIFY(m_httpPort > 0 && !m_serviceUuid.isEmpty() && !m_apiKey.isEmpty());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARN_PLUGINS_PATH"), m_plugins.path());
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(SQL_DRIVERS_PARENT_DIR));
    environment.insert(QStringLiteral("TARN_FAKE_CONTROLLER_TYPES"),
                       QStringLiteral("PlateGateController"));
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setWorkingDirectory(m_folder.path());
    m_server.setProcessEnvironment(environment);
    m_server.start(binary, {});
    QVERIFY(m_server.waitForStarted());
    const bool started = QTest::qWaitFor(
        [this] {
            const auto reply = FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state");
            return (reply && reply->json().contains(QStringLiteral("controllers_state"))) ||
                   m_server.state() == QProcess::NotRunning;
        },
        240000);
    QVERIFY2(started && m_server.state() == QProcess::Running, m_server.readAll().constData());
}

void tst_System_DemoApi::cleanupTestCase()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        m_server.waitForFinished(60000);
    }
}

QJsonObject tst_System_DemoApi::post(const QString &method, const QJsonObject &params,
                                     bool registered, int *status)
{
    QList<QByteArray> headers;
    if (registered) {
        headers = {"X-Tarn-Service-Uuid: " + m_serviceUuid.toLatin1(),
                   "X-Tarn-Api-Key: " + m_apiKey.toLatin1()};
    }
    const auto reply = FrameTest::httpRequest(m_httpPort, "POST", "/api/1.0/" + method.toLatin1(),
                                              QJsonDocument(params).toJson(), headers);
    if (status)
        *status = reply ? reply->status : 0;
    return reply ? reply->json() : QJsonObject();
}

void tst_System_DemoApi::gateRefusesAnonymousCallers()
{
    int status = 0;
    const QJsonObject refused =
        post(QStringLiteral("evacuation"), {{"zone_id", plain(zone)}}, false, &status);
    QCOMPARE(status, 400);
    QCOMPARE(refused.value(QStringLiteral("error")).toObject().value(QStringLiteral("data")),
             QJsonValue(QStringLiteral("Метод evacuation доступен только зарегистрированной "
                                       "службе")));
    // As the registered caller the method itself answers (here: its own refusal).
    const QJsonObject answered = post(QStringLiteral("evacuation"), {{"zone_id", plain(zone)}},
                                      true, &status);
    QCOMPARE(status, 400);
    QCOMPARE(answered.value(QStringLiteral("error")).toObject().value(QStringLiteral("data")),
             QJsonValue(QStringLiteral("Не указан ответственный и идентификатор службы")));
}

void tst_System_DemoApi::findClientAndCheckRule()
{
    const QJsonObject card{{"identity_type_id", 1}, {"card_uid", cardNumber1}};
    const QJsonObject found = post(QStringLiteral("find_client"), card, false);
    QCOMPARE(found.value(QStringLiteral("is_client_finded")), QJsonValue(true));
    QCOMPARE(found.value(QStringLiteral("client_id")).toString(), plain(client1));
    QVERIFY(!found.value(QStringLiteral("surname")).toString().isEmpty());

    QJsonObject rule = card;
    rule.insert(QStringLiteral("check_rule"), 1);
    rule.insert(QStringLiteral("check_point_id"), plain(checkPoint1));
    const QJsonObject checked = post(QStringLiteral("check_client_rule"), rule, false);
    QCOMPARE(checked.value(QStringLiteral("is_has_rule")), QJsonValue(true));
    QCOMPARE(checked.value(QStringLiteral("client_id")).toString(), plain(client1));
}

void tst_System_DemoApi::evacuationAnswersTheCounts()
{
    int status = 0;
    const QJsonObject answer = post(QStringLiteral("evacuation"),
                                    {{"zone_id", plain(zone)},
                                     {"service_id", plain(servicesRow)},
                                     {"evacuation_type_id", 1}},
                                    true, &status);
    QCOMPARE(status, 200);
    for (const char *key : {"last_client_count", "last_groups_count", "last_groups_client_count"})
        QVERIFY2(answer.value(QLatin1String(key)).isDouble(), key);
}

void tst_System_DemoApi::sessionReachesTheLocalAuthJournal()
{
    const QJsonObject answer = post(QStringLiteral("register_client_session"),
                                    {{"service_uuid", m_serviceUuid},
                                     {"arm_service_uuid", m_serviceUuid},
                                     {"identity_type_id", 1},
                                     {"card_uid", cardNumber1},
                                     {"check_rule", 1},
                                     {"check_point_id", plain(checkPoint1)}},
                                    false);
    QCOMPARE(answer.value(QStringLiteral("is_session_registered")), QJsonValue(true));
    const QString session = answer.value(QStringLiteral("session_id")).toString();
    QVERIFY(!QUuid::fromString(session).isNull());

    // The row leaves the save queue within moments; read the copy once the service has ended.
    QTest::qWait(2000);
    m_server.terminate();
    QVERIFY(m_server.waitForFinished(60000));
    const QString connection =
        LocalDbTest::openLocalTestDatabase(m_folder.filePath(QStringLiteral("data")));
    QVERIFY(!connection.isEmpty());
    const QString where =
        QStringLiteral(" FROM skud_auth_journal_real WHERE id = '%1'").arg(session);
    QCOMPARE(LocalDbTest::localValue(connection, QStringLiteral("SELECT auth_event_type_id") +
                                                     where)
                 .toInt(),
             1);
    QCOMPARE(LocalDbTest::localValue(connection, QStringLiteral("SELECT client_id") + where)
                 .toString(),
             plain(client1));
    QSqlDatabase::removeDatabase(connection);
    kr::DataConnection::defaultConnection().close();
}

QTEST_GUILESS_MAIN(tst_System_DemoApi)
#include "tst_system_demoapi.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// While a service manager's start runs, both API fronts answer every call with -32000
// "service starting"; subscriptions are taken. Afterwards the same calls are served.
#include <support/frametesthelpers.h>
#include <support/testclasses.h>

#include <decisionsupport/decisionsite.h>

#include <tarnbaseservice/tarnbasedaemonsettings.h>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

// Named, since the test class holds one.
namespace ServiceStartingTest {

// A manager whose start is held open by the test.
class HeldStartManager : public FrameTest::TestServiceManager
{
public:
    using FrameTest::TestServiceManager::setStarting;
    using FrameTest::TestServiceManager::TestServiceManager;
};

} // namespace ServiceStartingTest

// One manager is started once on a temporary config folder and two local ports, and the rows then
// share it. Each row runs one API method twice through a real client, first with the starting flag
// raised and then with it lowered, and compares the error codes. The helper call() hides the
// transport, so the checks see one JSON object either way. Both flag values are set inside the
// test function, so the rows do not depend on their order.
class tst_ServiceStarting : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void callsWaitForTheStart_data();
    void callsWaitForTheStart();

private:
    // The answer as JSON-RPC: the WebSocket frame, or the HTTP body.
    std::optional<QJsonObject> call(const QString &transport, const QByteArray &method);

    // Declared before the manager, so the config folder is destroyed after it.
    QTemporaryDir m_dir;
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
    std::unique_ptr<ServiceStartingTest::HeldStartManager> m_manager;
};

void tst_ServiceStarting::initTestCase()
{
    // The order matters from here on: ports are picked, the config naming them is written, the
    // settings are read back from that folder, and only then does the manager get them and start.
    QCoreApplication::setApplicationName(QStringLiteral("TarnDecisionServer"));
    QVERIFY(m_dir.isValid());
    m_httpPort = FrameTest::freePort();
    m_wsPort = FrameTest::freePort();
    QVERIFY(FrameTest::writeConfig(
        m_dir.path(),
        DecisionTest::serverConfig(DecisionTest::ServiceIdentity(), m_httpPort, m_wsPort, {})));
    auto settings = std::make_shared<TarnBaseDaemonSettings>();
    QVERIFY(settings->fillFromConfigIni(m_dir.path()));
    m_manager =
        std::make_unique<ServiceStartingTest::HeldStartManager>(QDateTime::currentDateTime());
    m_manager->setBaseDaemonSettings(settings);
    // This is the real start. The later "starting" state comes from setStarting alone, so the
    // manager need not be restarted for each row.
    m_manager->start();
}

void tst_ServiceStarting::cleanupTestCase()
{
    // The pointer is still null when initTestCase returned early at a failed check.
    if (m_manager)
        m_manager->stop();
    m_manager.reset();
}

std::optional<QJsonObject> tst_ServiceStarting::call(const QString &transport,
                                                     const QByteArray &method)
{
    // HTTP puts the method in the path and sends no parameters, so only methods that need none fit
    // this branch.
    if (transport == QLatin1String("http")) {
        const auto reply = FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/" + method);
        if (!reply)
            return std::nullopt;
        return reply->json();
    }
    // Parameters are pasted into the request as raw text, so they must be valid JSON. The
    // register_session ids need not be accepted, because the check after the start rejects only
    // code -32000.
    const QByteArray params =
        method == "subscribe" ? R"({"event":"check_point_journal_event"})"
        : method == "register_session"
            ? R"({"service_uuid":"00000000-0000-0000-0000-000000000001","api_key":"00000000-0000-0000-0000-000000000002"})"
            : "{}";
    // A fresh socket each time: a refused session closes its socket.
    FrameTest::WsClient client;
    if (!client.open(m_wsPort))
        return std::nullopt;
    return client.call(R"({"jsonrpc":"2.0","id":7,"method":")" + method + R"(","params":)" +
                       params + "}");
}

void tst_ServiceStarting::callsWaitForTheStart_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("heldWhileStarting");
    QTest::newRow("WebSocket state") << QStringLiteral("ws") << QByteArray("state") << true;
    QTest::newRow("WebSocket register_session")
        << QStringLiteral("ws") << QByteArray("register_session") << true;
    // The only row expected to get through during the start, hence false.
    QTest::newRow("WebSocket subscribe")
        << QStringLiteral("ws") << QByteArray("subscribe") << false;
    QTest::newRow("HTTP state") << QStringLiteral("http") << QByteArray("state") << true;
}

void tst_ServiceStarting::callsWaitForTheStart()
{
    QFETCH(QString, transport);
    QFETCH(QByteArray, method);
    QFETCH(bool, heldWhileStarting);
    m_manager->setStarting(true);
    const auto starting = call(transport, method);
    QVERIFY(starting);
    const QJsonObject error = starting->value(QStringLiteral("error")).toObject();
    // An answer without an error gives an empty object and code 0, so for subscribe both sides are
    // false and the comparison holds.
    QCOMPARE(error.value(QStringLiteral("code")).toInt() == -32000, heldWhileStarting);
    if (heldWhileStarting) {
        QCOMPARE(error.value(QStringLiteral("message")).toString(),
                 QStringLiteral("service starting"));
        // The id is the fixed 7 sent by call(), which shows that the refusal still answers that
        // particular request. The HTTP request carries no id to compare.
        if (transport == QLatin1String("ws"))
            QCOMPARE(starting->value(QStringLiteral("id")).toInt(), 7);
    }

    m_manager->setStarting(false);
    const auto started = call(transport, method);
    QVERIFY(started);
    // Any other outcome passes, including a different error. With no error the code is undefined,
    // which also differs from -32000.
    QVERIFY2(started->value(QStringLiteral("error")).toObject().value(QStringLiteral("code")) !=
                 QJsonValue(-32000),
             QJsonDocument(*started).toJson().constData());
}

TARN_TEST_GUILESS_MAIN(tst_ServiceStarting)
#include "tst_servicestarting.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Check point 4 of the demo site as run.sh runs it: the tool writes the site for a simulated
// Suprema device, TarnDecisionServer serves it with the real controller plug-in, a card at the
// device is decided, and the device's pass sensor gives the journal's passage row. A card at
// the device fallen silent holds neither the service's answers nor its stop.
#include "demositeserver.h"
#include "frametesthelpers.h"

#include <bs2simprocess.h>
#include <demositesupremarows.h>
#include <support/testpaths.h>

#include <QJsonArray>
#include <QTest>

#include <csignal>

using namespace DemoSiteIds;

namespace {

// How long the service's calls to the device wait for an answer.
constexpr int callTimeOutMs = 120000;

} // namespace

class tst_System_DemoSuprema : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void unknownCardRefused();
    void cardAcceptedAndPassageJournalled();
    void silentDeviceHoldsNeitherAnswersNorStop();

private:
    // The simulator's answer to the card's verification request, empty without one.
    QString answerTo(const QString &cardHex);

    Bs2SimProcess m_sim;
    DemoSiteServer m_server;
};

void tst_System_DemoSuprema::initTestCase()
{
    const uint device = DemoSiteSupremaRows::deviceId;
    QVERIFY2(m_sim.start({QString::number(device)}), qPrintable(m_sim.errorString()));
    // The service's calls wait far longer than any stop or answer bound below, however busy
    // the machine: a wait on the silent device cannot pass for a slow one.
    qputenv("TARN_BS2SIM_CALL_TIMEOUT_MS", QByteArray::number(callTimeOutMs));
    // The transport and the Suprema controller plug-in: no other check point is served here.
    QString error;
    QVERIFY2(m_server.start({QStringLiteral("--suprema-port"), QString::number(m_sim.port(device))},
                            {TestSupport::buildPath(SUPREMA_PLUGIN_FILE)}, &error),
             qPrintable(error));

    // Served once the service's state shows the Suprema controller active.
    const QString controller = DemoSiteSupremaRows::controller.toString(QUuid::WithoutBraces);
    const auto active = [&] {
        const auto reply = FrameTest::httpRequest(m_server.httpPort(), "GET", "/api/1.0/state");
        const QJsonArray controllers = reply ? reply->json()
                                                   .value(QStringLiteral("controllers_state"))
                                                   .toObject()
                                                   .value(QStringLiteral("controllers"))
                                                   .toArray()
                                             : QJsonArray();
        for (const QJsonValue &entry : controllers) {
            if (entry[QStringLiteral("id")] == controller)
                return entry[QStringLiteral("is_active")].toBool();
        }
        return false;
    };
    QVERIFY2(QTest::qWaitFor(active, 240000), qPrintable(m_server.output()));
}

void tst_System_DemoSuprema::cleanupTestCase()
{
    m_server.stop();
}

QString tst_System_DemoSuprema::answerTo(const QString &cardHex)
{
    const uint device = DemoSiteSupremaRows::deviceId;
    const int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("card %1 %2").arg(device).arg(cardHex));
    const QRegularExpression answer(
        QStringLiteral("^call VerifyUserSmall %1 result=1 seq=\\d+ answer=(-?\\d+) ").arg(device));
    return m_sim.waitFor(answer, 60000, from).captured(1);
}

void tst_System_DemoSuprema::unknownCardRefused()
{
    const QString answer = answerTo(QStringLiteral("0badcafe"));
    QVERIFY2(!answer.isEmpty(), qPrintable(m_server.output()));
    QCOMPARE(answer, QStringLiteral("-714"));
}

// Client 1's card: accepted by the device's answer; the device's door opens, its pass sensor
// (type 10) is the passage, journal event 4, sent to the subscribers.
void tst_System_DemoSuprema::cardAcceptedAndPassageJournalled()
{
    FrameTest::WsClient events;
    QVERIFY(events.open(m_server.wsPort()));
    const auto subscribed = events.call(
        R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"event":"check_point_journal_event"}})",
        DemoSiteServer::answerMs);
    QVERIFY(subscribed && subscribed->value(QStringLiteral("result")) == QJsonValue(true));

    const QString answer = answerTo(
        QStringLiteral("%1").arg(DemoSiteSupremaRows::cardNumber, 8, 16, QLatin1Char('0')));
    QVERIFY2(!answer.isEmpty(), qPrintable(m_server.output()));
    QCOMPARE(answer, QStringLiteral("1"));
    m_sim.send(QStringLiteral("event %1 0x52 1 0 0 0").arg(DemoSiteSupremaRows::deviceId));

    // Client 1's rows at check point 4 (the unknown card's row may come first).
    QList<int> types;
    while (!types.contains(4)) {
        const auto frame = events.next(60000);
        QVERIFY2(frame, qPrintable(m_server.output()));
        const QJsonObject params = frame->value(QStringLiteral("params")).toObject();
        const QJsonObject row = params.value(QStringLiteral("data")).toObject();
        if (QUuid::fromString(row.value(QStringLiteral("check_point_id")).toString()) ==
                DemoSiteSupremaRows::checkPoint &&
            QUuid::fromString(row.value(QStringLiteral("client_id")).toString()) == client1)
            types.append(row.value(QStringLiteral("check_point_event_type_id")).toInt());
    }
    m_sim.send(QStringLiteral("event %1 0x53 1 0 0 0").arg(DemoSiteSupremaRows::deviceId));
}

// Client 1's card at the device, which then answers nothing but its greeting: while the
// decision's answer waits on the device, "state" answers before that time-out is reported,
// and a SIGTERM ends the service well within one such time-out.
void tst_System_DemoSuprema::silentDeviceHoldsNeitherAnswersNorStop()
{
    const uint device = DemoSiteSupremaRows::deviceId;
    FrameTest::WsClient events;
    QVERIFY(events.open(m_server.wsPort()));
    const auto subscribed = events.call(
        R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"event":"check_point_journal_event"}})",
        DemoSiteServer::answerMs);
    QVERIFY(subscribed && subscribed->value(QStringLiteral("result")) == QJsonValue(true));
    // The door locks after the last case's passage: the card is decided, not refused as one
    // right after an accepted passage.
    m_sim.send(QStringLiteral("event %1 0x51 1 0 0 0").arg(device));
    m_sim.send(QStringLiteral("silent %1 on").arg(device));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok silent"))).hasMatch());
    const int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("card %1 %2")
                   .arg(device)
                   .arg(QStringLiteral("%1").arg(DemoSiteSupremaRows::cardNumber, 8, 16,
                                                 QLatin1Char('0'))));
    QVERIFY2(m_sim
                 .waitFor(QRegularExpression(
                              QStringLiteral("^unanswered GetUserSmallInfos %1").arg(device)),
                          60000, from)
                 .hasMatch(),
             qPrintable(m_server.output()));
    bool decided = false;
    while (!decided) {
        const auto frame = events.next(60000);
        QVERIFY2(frame, qPrintable(m_server.output()));
        const QJsonObject row = frame->value(QStringLiteral("params"))
                                    .toObject()
                                    .value(QStringLiteral("data"))
                                    .toObject();
        decided = QUuid::fromString(row.value(QStringLiteral("client_id")).toString()) == client1;
    }

    const auto state = FrameTest::httpRequest(m_server.httpPort(), "GET", "/api/1.0/state",
                                              QByteArray(), {}, DemoSiteServer::answerMs);
    QVERIFY2(state && state->json().contains(QStringLiteral("controllers_state")),
             qPrintable(m_server.output()));
    const QString timedOut = QStringLiteral("Не удалось получить данные пользователя");
    QVERIFY2(!m_server.output().contains(timedOut), qPrintable(m_server.output()));

    // Each wait on the silent device would take its whole time-out.
    constexpr int wellWithinOneTimeOutMs = callTimeOutMs / 2;
    m_server.sendSignal(SIGTERM);
    QVERIFY2(m_server.waitForEnd(wellWithinOneTimeOutMs), qPrintable(m_server.output()));
}

QTEST_GUILESS_MAIN(tst_System_DemoSuprema)
#include "tst_system_demosuprema.moc"

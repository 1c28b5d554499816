// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The demo site on the real TarnDecisionServer with the OSDP controller plug-in and the OSDP
// simulator: anonymous WebSocket clients send large messages (unknown methods, text that is no
// JSON, known methods) and stop short of their end while cards are presented. Every allowed
// card opens, "state" answers, and once the stalled clients have been closed a registered
// client's 1 MiB call is served.
#include "demositeserver.h"

#include <support/frametesthelpers.h>
#include <support/testpaths.h>

#include <demositeids.h>
#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>
#include <tarnapihandler/registerservicesessionrequest.h>

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <memory>

using namespace DemoSiteIds;

class tst_System_DemoIncoming : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cardsOpenWhileLargeMessagesAreRead();
    void stalledMessagesGiveTheirBudgetBack();

private:
    // Presents the allowed card and waits for its opening; then "state" must answer.
    void cardOpens();

    PtyPair m_pty;
    SimulatorProcess m_simulator;
    DemoSiteServer m_site;
    FrameTest::WsClient m_state;
    int m_stateCalls = 0;
};

namespace {

// The second door's entrance: no pass sensor, so no card waits for a passage.
constexpr int reader = 3;
constexpr qint64 maxMessageBytes = 4 * 1024 * 1024;
constexpr qint64 budgetBytes = 24 * 1024 * 1024;
constexpr int stallMs = 2000;
// Generous for the sanitizers on a loaded machine; the waits end at the event.
constexpr int eventMs = 120000;

QByteArray largeRequest(const QByteArray &method, int id, qsizetype fillerBytes)
{
    const QByteArray filler(fillerBytes, 'x');
    if (method.isEmpty()) // no JSON: the filler is no value
        return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"params":{"x":)" +
               filler + "}}";
    return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"method":")" + method +
           R"(","params":{"x":")" + filler + R"("}})";
}

} // namespace

void tst_System_DemoIncoming::initTestCase()
{
    QVERIFY2(m_pty.start(), qPrintable(m_pty.errorString()));
    QVERIFY2(m_simulator.start(m_pty.firstPath(), 115200, QStringLiteral("1-4")),
             qPrintable(m_simulator.errorString()));
    // The site's controller record names this bus.
    QVERIFY(QFile::link(m_pty.secondPath(), m_site.folder() + QStringLiteral("/osdp-bus")));
    QString error;
    QVERIFY2(m_site.start({}, {TestSupport::buildPath(OSDP_PLUGIN_FILE)}, &error),
             qPrintable(error));
    // Small sizes and a short stall time keep the run cheap.
    QVERIFY(m_site.stop());
    {
        QSettings ini(m_site.folder() + QStringLiteral("/config.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("WssTarnDecisionServer/max_message_size"), maxMessageBytes);
        ini.setValue(QStringLiteral("WssTarnDecisionServer/max_incoming_size"), budgetBytes);
        ini.setValue(QStringLiteral("WssTarnDecisionServer/incoming_stall_ms"), stallMs);
        ini.sync();
    }
    QVERIFY2(m_site.restart(&error), qPrintable(error));
    // The bus runs once the door got its start-up close.
    const QRegularExpression closing(
        QStringLiteral("^OUT .* addr=%1 output=0 code=1 ").arg(reader));
    QTRY_VERIFY_WITH_TIMEOUT(m_simulator.find(closing).hasMatch(), eventMs);
    QVERIFY(m_state.open(m_site.wsPort()));
}

void tst_System_DemoIncoming::cleanupTestCase()
{
    QVERIFY2(m_site.stop(), qPrintable(m_site.output()));
}

void tst_System_DemoIncoming::cardOpens()
{
    const QRegularExpression opened(QStringLiteral("^OUT .* addr=%1 output=0 code=5 ").arg(reader));
    const int from = int(m_simulator.lines().size());
    m_simulator.send(QStringLiteral("card %1 %2 %3").arg(reader).arg(cardNumber1).arg(cardBits));
    QTRY_VERIFY2_WITH_TIMEOUT(m_simulator.find(opened, from).hasMatch(),
                              qPrintable(m_site.logText()), eventMs);
    const int id = ++m_stateCalls;
    const auto state = m_state.call(
        QStringLiteral(R"({"jsonrpc":"2.0","method":"state","id":%1})").arg(id).toUtf8(), eventMs);
    QVERIFY(state);
    QCOMPARE(state->value(QStringLiteral("id")), QJsonValue(id));
    QVERIFY(state->contains(QStringLiteral("result")));
}

void tst_System_DemoIncoming::cardsOpenWhileLargeMessagesAreRead()
{
    // Four clients, two 1.5 MB messages each: all of them fit the budget at once.
    const QList<QByteArray> methods{"nosuch", QByteArray(), "state", "nosuch"};
    std::vector<std::unique_ptr<FrameTest::WsClient>> clients;
    for (const QByteArray &method : methods) {
        auto client = std::make_unique<FrameTest::WsClient>();
        QVERIFY(client->open(m_site.wsPort()));
        client->socket().setOutgoingFrameSize(quint64(maxMessageBytes));
        for (int id = 1; id <= 2; ++id)
            client->send(largeRequest(method, id, 1536 * 1024));
        clients.push_back(std::move(client));
    }
    for (int card = 0; card < 3; ++card)
        cardOpens();
    // Each got its two answers. A connection's calls may run side by side, so an answer can
    // overtake the one before it.
    for (auto &client : clients) {
        QList<int> ids;
        for (int i = 0; i < 2; ++i) {
            const auto answer = client->next(eventMs);
            QVERIFY(answer);
            const QJsonValue id = answer->value(QStringLiteral("id"));
            if (!id.isNull()) {
                QVERIFY2(!ids.contains(id.toInt()) && (id.toInt() == 1 || id.toInt() == 2),
                         QJsonDocument(*answer).toJson().constData());
                ids.append(id.toInt());
            }
            QVERIFY(answer->contains(QStringLiteral("result")) ||
                    answer->contains(QStringLiteral("error")));
        }
    }
}

void tst_System_DemoIncoming::stalledMessagesGiveTheirBudgetBack()
{
    // Five clients one byte short of 3 MB each: their buffers hold nearly the share of the
    // budget that anonymous clients may take (all but one largest message). A sixth would be
    // refused while still sending, and the reset that its unread bytes bring on the close can
    // overtake the close frame.
    const quint64 stalledBytes = 3 * 1024 * 1024;
    std::vector<std::unique_ptr<QTcpSocket>> stalled;
    for (int i = 0; i < 5; ++i) {
        auto socket = FrameTest::openRawWebSocket(m_site.wsPort());
        socket->write(FrameTest::textFrameHeader(stalledBytes) +
                      QByteArray(qsizetype(stalledBytes) - 1, ' '));
        stalled.push_back(std::move(socket));
    }
    cardOpens();
    for (const auto &socket : stalled) {
        const FrameTest::CloseFrame closed = FrameTest::readCloseFrame(socket.get(), eventMs);
        QCOMPARE(closed.code, 1013);
    }
    cardOpens();

    // The registered caller's session, then its 1 MiB call.
    FrameTest::WsClient registered;
    QVERIFY(registered.open(m_site.wsPort()));
    registered.socket().setOutgoingFrameSize(quint64(maxMessageBytes));
    const auto session = registered.call(
        RegisterServiceSessionRequest(m_site.serviceUuid(), m_site.apiKey(), QUuid::createUuid())
            .textData()
            .toUtf8(),
        eventMs);
    QVERIFY(session);
    QVERIFY2(!session->contains(QStringLiteral("error")),
             QJsonDocument(*session).toJson().constData());
    const QByteArray filler(1024 * 1024, 'x');
    const auto found = registered.call(
        R"({"jsonrpc":"2.0","id":7,"method":"find_client","params":{"identity_type_id":1,)"
        R"("card_uid":)" +
            QByteArray::number(cardNumber1) + R"(,"x":")" + filler + R"("}})",
        eventMs);
    QVERIFY(found);
    QCOMPARE(found->value(QStringLiteral("id")), QJsonValue(7));
    QCOMPARE(
        found->value(QStringLiteral("result")).toObject().value(QStringLiteral("is_client_finded")),
        QJsonValue(true));
}

QTEST_GUILESS_MAIN(tst_System_DemoIncoming)
#include "tst_system_demoincoming.moc"

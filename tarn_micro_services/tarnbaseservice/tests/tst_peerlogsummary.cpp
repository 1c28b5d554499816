// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <peerlogsummary.h>
#include <websocketincomingbudget.h>
#include <websocketnetwork.h>

#include <support/logcapture.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>

#include <memory>
#include <vector>

// The summarised log lines on a clock the test moves by hand.
class tst_PeerLogSummary : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void floodIsSummedUpOnceASecondPerPeer_data();
    void floodIsSummedUpOnceASecondPerPeer();
    void connectionsAreSummedUpPerAddress_data();
    void connectionsAreSummedUpPerAddress();
};

void tst_PeerLogSummary::floodIsSummedUpOnceASecondPerPeer_data()
{
    QTest::addColumn<int>("peers");
    // Together with forMs this fixes the number of refusals: 127000 ms in steps of 15 ms makes
    // 8467 for the one peer, and 10000 ms in steps of 999 ms makes 11 for each of two peers.
    QTest::addColumn<int>("everyMs"); // one refusal of each peer
    QTest::addColumn<int>("forMs");
    QTest::addRow("one peer, 65 a second for 127 s") << 1 << 15 << 127000;
    QTest::addRow("three peers, each 200 a second for 5 s") << 3 << 5 << 5000;
    QTest::addRow("one refusal") << 1 << 1000 << 1;
    QTest::addRow("two peers, a refusal each every 999 ms") << 2 << 999 << 10000;
}

// Every refusal is counted in some line; a peer gets at most one line a second (and the one
// that writes what is left when the flood ends).
void tst_PeerLogSummary::floodIsSummedUpOnceASecondPerPeer()
{
    QFETCH(int, peers);
    QFETCH(int, everyMs);
    QFETCH(int, forMs);
    // The log's clock reads this variable by reference, so it is declared before the log, and
    // moving it is all it takes to let time pass.
    qint64 now = 5000;
    const auto refusals = WebSocketIncomingBudget::refusalLog([&now] { return now; });
    TestSupport::LogCapture log;
    int count = 0;
    const qint64 start = now;
    for (; now < start + forMs; now += everyMs) {
        for (int peer = 0; peer < peers; ++peer) {
            const QHostAddress address(quint32(0x7f000001 + peer));
            refusals->add(address,
                          QStringLiteral("web socket client %1:%2: message refused")
                              .arg(address.toString())
                              .arg(40000 + count),
                          1000000);
            ++count;
        }
        // Runs once per step, after all peers have added their refusal, so that counts whose
        // interval has passed are written while the flood goes on.
        refusals->flushDue();
    }
    // A full interval later whatever is still held back is due. The flush must write it and return
    // -1, otherwise the totals below would miss refusals.
    now += PeerLogSummary::intervalMs;
    QCOMPARE(refusals->flushDue(), qint64(-1));

    static const QRegularExpression summary(
        QStringLiteral("^web socket clients at (\\S+): (\\d+) more messages refused in (\\d+) ms, "
                       "the incoming budget of 1000000 bytes exhausted$"));
    QHash<QString, int> lines;
    int counted = 0;
    const QList<TestSupport::LogRecord> records = log.records();
    for (const TestSupport::LogRecord &record : records) {
        QCOMPARE(record.type, QtWarningMsg);
        const QRegularExpressionMatch match = summary.match(record.text);
        if (match.hasMatch()) {
            ++lines[match.captured(1)];
            counted += match.captured(2).toInt();
            // A summary covering less than the interval would mean that the peer got its lines too
            // often.
            QVERIFY2(match.captured(3).toInt() >= PeerLogSummary::intervalMs,
                     qPrintable(record.text));
        } else {
            QVERIFY2(record.text.endsWith(QStringLiteral(": message refused")),
                     qPrintable(record.text));
            ++lines[record.text.section(QLatin1Char(' '), 3, 3).section(QLatin1Char(':'), 0, 0)];
            ++counted;
        }
    }
    // Single lines count as one and summaries as their number, so a refusal that is lost or
    // counted twice shows up here.
    QCOMPARE(counted, count);
    QCOMPARE(lines.size(), peers);
    for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
        // The 2 allows for the first line, written at once, and the last one, written after the
        // flood. With an interval of 1000 ms the row of 127000 ms may have 129 lines per peer.
        QVERIFY2(it.value() <= 2 + forMs / PeerLogSummary::intervalMs,
                 qPrintable(QStringLiteral("%1: %2 lines").arg(it.key()).arg(it.value())));
    }

    // A peer quiet for a second is written at once again.
    now += PeerLogSummary::intervalMs;
    log.clear();
    // The address is that of the first peer in the flood, so it already has a history in this log.
    // No flushDue follows: the line has to come from add itself.
    refusals->add(QHostAddress(QHostAddress::LocalHost), QStringLiteral("refused"), 2);
    QCOMPARE(log.records().size(), 1);
}

void tst_PeerLogSummary::connectionsAreSummedUpPerAddress_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("everyMs"); // the test's clock between two connections
    QTest::addRow("one") << 1 << 0;
    QTest::addRow("two at once") << 2 << 0;
    QTest::addRow("30 at once") << 30 << 0;
    // The clock moves 11 times by 250 ms, so 2750 ms pass; with an interval of 1000 ms that allows
    // 2 + 2 = 4 lines for 12 connections.
    QTest::addRow("12, one every 250 ms") << 12 << 250;
    QTest::addRow("4, one every 1000 ms") << 4 << 1000;
}

// Real clients of a network on 127.0.0.1: the first connection of the address is written at
// once, the others as counts, at most one line a second.
void tst_PeerLogSummary::connectionsAreSummedUpPerAddress()
{
    QFETCH(int, connections);
    QFETCH(int, everyMs);
    qint64 now = 7000;
    // The network gets this same log object, and the test keeps its own pointer to it so that it
    // can flush the remaining counts.
    const auto summary = WebSocketNetwork::connectionLog([&now] { return now; });
    WebSocketNetwork network(QStringLiteral("test"), QWebSocketServer::NonSecureMode, nullptr, 0, 1,
                             nullptr, summary);
    QSignalSpy connected(&network, &WebSocketNetwork::clientConnected);
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    // A plain TCP server accepts the connections and hands them to the network. The loop empties
    // the queue, since more than one connection may be waiting when the signal arrives.
    connect(&listener, &QTcpServer::pendingConnectionAvailable, &network, [&] {
        while (QTcpSocket *transport = listener.nextPendingConnection())
            network.handleConnection(transport);
    });
    TestSupport::LogCapture log;
    // Keeps the clients open until the log has been read. They are held by pointer because a
    // QWebSocket can be neither copied nor moved.
    std::vector<std::unique_ptr<QWebSocket>> clients;
    const qint64 start = now;
    for (int i = 0; i < connections; ++i) {
        // The clock stands still for the first connection, so elapsed becomes (connections - 1) *
        // everyMs.
        if (i > 0)
            now += everyMs;
        clients.push_back(std::make_unique<QWebSocket>());
        clients.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(listener.serverPort())));
        // Runs the event loop until the network reports this client, so each connection is counted
        // at its own time on the test's clock before the clock moves on.
        QTRY_COMPARE(connected.size(), i + 1);
    }
    // Taken before the clock moves on for the last flush, so that the extra interval does not
    // loosen the limit on lines.
    const qint64 elapsed = now - start;
    now += PeerLogSummary::intervalMs;
    QCOMPARE(summary->flushDue(), qint64(-1));

    static const QRegularExpression first(
        QStringLiteral("^new web socket connected from 127\\.0\\.0\\.1:\\d+$"));
    static const QRegularExpression counts(
        QStringLiteral("^web socket clients at 127\\.0\\.0\\.1: (\\d+) more connected in (\\d+) "
                       "ms$"));
    int counted = 0;
    int lines = 0;
    const QList<TestSupport::LogRecord> records = log.records();
    for (const TestSupport::LogRecord &record : records) {
        // Lines about other matters may be in the log too; they are neither counted nor checked.
        if (!record.text.contains(QStringLiteral("connected")))
            continue;
        QCOMPARE(record.type, QtInfoMsg);
        ++lines;
        const QRegularExpressionMatch match = counts.match(record.text);
        if (match.hasMatch()) {
            counted += match.captured(1).toInt();
            QVERIFY2(match.captured(2).toInt() >= PeerLogSummary::intervalMs,
                     qPrintable(record.text));
        } else {
            QVERIFY2(first.match(record.text).hasMatch(), qPrintable(record.text));
            ++counted;
        }
    }
    // One for each single line plus the numbers in the summaries must give back each connection
    // exactly once.
    QCOMPARE(counted, connections);
    QVERIFY2(lines <= 2 + elapsed / PeerLogSummary::intervalMs,
             qPrintable(QStringLiteral("%1 lines in %2 ms").arg(lines).arg(elapsed)));
}

QTEST_GUILESS_MAIN(tst_PeerLogSummary)
#include "tst_peerlogsummary.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <websocketrefusallog.h>

#include <support/logcapture.h>

#include <QRegularExpression>
#include <QTest>

// The refusal log on a clock the test moves by hand.
class tst_WebSocketRefusalLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void floodIsSummedUpOnceASecondPerPeer_data();
    void floodIsSummedUpOnceASecondPerPeer();
};

void tst_WebSocketRefusalLog::floodIsSummedUpOnceASecondPerPeer_data()
{
    QTest::addColumn<int>("peers");
    QTest::addColumn<int>("everyMs"); // one refusal of each peer
    QTest::addColumn<int>("forMs");
    QTest::addRow("one peer, 65 a second for 127 s") << 1 << 15 << 127000;
    QTest::addRow("three peers, each 200 a second for 5 s") << 3 << 5 << 5000;
    QTest::addRow("one refusal") << 1 << 1000 << 1;
    QTest::addRow("two peers, a refusal each every 999 ms") << 2 << 999 << 10000;
}

// Every refusal is counted in some line; a peer gets at most one line a second (and the one
// that writes what is left when the flood ends).
void tst_WebSocketRefusalLog::floodIsSummedUpOnceASecondPerPeer()
{
    QFETCH(int, peers);
    QFETCH(int, everyMs);
    QFETCH(int, forMs);
    qint64 now = 5000;
    WebSocketRefusalLog refusals([&now] { return now; });
    TestSupport::LogCapture log;
    int count = 0;
    const qint64 start = now;
    for (; now < start + forMs; now += everyMs) {
        for (int peer = 0; peer < peers; ++peer) {
            refusals.refused(QHostAddress(quint32(0x7f000001 + peer)), quint16(40000 + count), 4096,
                             1000000);
            ++count;
        }
        refusals.flushDue();
    }
    now += WebSocketRefusalLog::intervalMs;
    QCOMPARE(refusals.flushDue(), qint64(-1));

    static const QRegularExpression summary(
        QStringLiteral("^web socket clients at (\\S+): (\\d+) more messages refused in (\\d+) ms"));
    QHash<QString, int> lines;
    int counted = 0;
    const QList<TestSupport::LogRecord> records = log.records();
    for (const TestSupport::LogRecord &record : records) {
        QCOMPARE(record.type, QtWarningMsg);
        const QRegularExpressionMatch match = summary.match(record.text);
        if (match.hasMatch()) {
            ++lines[match.captured(1)];
            counted += match.captured(2).toInt();
            QVERIFY2(match.captured(3).toInt() >= WebSocketRefusalLog::intervalMs,
                     qPrintable(record.text));
        } else {
            QVERIFY2(record.text.contains(QStringLiteral(": message refused, 4096 more bytes "
                                                         "would pass the incoming budget of "
                                                         "1000000 bytes")),
                     qPrintable(record.text));
            ++lines[record.text.section(QLatin1Char(' '), 3, 3).section(QLatin1Char(':'), 0, 0)];
            ++counted;
        }
    }
    QCOMPARE(counted, count);
    QCOMPARE(lines.size(), peers);
    for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
        QVERIFY2(it.value() <= 2 + forMs / WebSocketRefusalLog::intervalMs,
                 qPrintable(QStringLiteral("%1: %2 lines").arg(it.key()).arg(it.value())));
    }

    // A peer quiet for a second is written at once again.
    now += WebSocketRefusalLog::intervalMs;
    log.clear();
    refusals.refused(QHostAddress(QHostAddress::LocalHost), 40000, 1, 2);
    QCOMPARE(log.records().size(), 1);
}

QTEST_GUILESS_MAIN(tst_WebSocketRefusalLog)
#include "tst_websocketrefusallog.moc"

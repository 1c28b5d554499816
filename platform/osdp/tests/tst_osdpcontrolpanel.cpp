// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpcontrolpanel.h"

#include "fakeosdpline.h"
#include "osdpconstants.h"
#include "osdpheadercheck.h"

#include <QTest>

#include <algorithm>
#include <cstring>

namespace {

QByteArray dataHex(const OsdpFrame &frame)
{
    return QByteArray(reinterpret_cast<const char *>(frame.data.data()),
                      static_cast<int>(frame.data.size()))
        .toHex();
}

QStringList logLines;

void collectLog(int, const char *, unsigned long, const char *msg)
{
    logLines.append(QString::fromUtf8(msg));
}

osdp_cmd command(osdp_cmd_e id)
{
    osdp_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.id = id;
    return cmd;
}

int notifications(const QList<osdp_event> &events, osdp_event_notification_type type, int arg0)
{
    int count = 0;
    for (const osdp_event &e : events)
        count += e.type == OSDP_EVENT_NOTIFICATION && e.notif.type == type && e.notif.arg0 == arg0;
    return count;
}

// A panel with peripherals at addresses 1 to count on one fake line.
std::unique_ptr<OsdpControlPanel> panelOnLine(FakeOsdpLine *line, int count)
{
    std::vector<osdp_pd_info_t> info(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        osdp_pd_info_t &record = info[static_cast<std::size_t>(i)];
        record = osdp_pd_info_t{};
        record.name = "pd";
        record.baud_rate = 115200;
        record.address = i + 1;
        record.channel = line->channel();
    }
    return OsdpControlPanel::create(count, info.data(), line->clock());
}

// Peripherals at addresses 1 to count on a fake line, answering each frame at once (ID, CAP,
// else ACK); the reader at address 1 answers the POLL after cardNext with a card read, and
// from then on the addresses up to fallingUpTo answer nothing. Frames sent are kept with the
// tick they left in.
struct AnsweringBus
{
    explicit AnsweringBus(int count) : panel(panelOnLine(&line, count))
    {
        if (panel)
            panel->setEventCallback(&FakeOsdpLine::onEvent, &line);
    }

    void tick()
    {
        panel->refresh();
        for (const OsdpFrame &frame : line.takeSent()) {
            sent.emplace_back(now, frame);
            if (quiet && frame.address >= 2 && frame.address <= fallingUpTo)
                continue;
            if (frame.code == 0x61) {
                line.queueReply(PanelFixture::replyTo(frame, 0x45, "4e5254 01 01 65100000 010000"));
            } else if (frame.code == 0x62) {
                line.queueReply(PanelFixture::replyTo(frame, 0x46, "010108"));
            } else if (frame.address == 1 && frame.code == 0x60 && cardNext) {
                cardNext = false;
                quiet = true;
                line.queueReply(PanelFixture::replyTo(frame, 0x50, "00 01 1a00 5ac39640"));
            } else {
                line.queueReply(PanelFixture::replyTo(frame, 0x40));
            }
        }
        line.advance(1);
        ++now;
    }

    // Ticks until the card read is handed on; false when it is not.
    bool presentCard()
    {
        const qsizetype events = line.events.size();
        cardNext = true;
        for (int t = 0; t < 2000 && line.events.size() == events; ++t)
            tick();
        return line.events.size() == events + 1;
    }

    FakeOsdpLine line;
    std::unique_ptr<OsdpControlPanel> panel;
    int fallingUpTo = 0;
    bool quiet = false;
    bool cardNext = false;
    int now = 0;
    std::vector<std::pair<int, OsdpFrame>> sent;
};

} // namespace

Q_DECLARE_METATYPE(osdp_cmd)

class tst_OsdpControlPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void identifiesThenPollsWithSequenceCycle();
    void retriesWithTheSameSequenceOnSilence();
    void busyReplyDoesNotAdvanceSequence();
    void fallsBackToChecksumWhenCrcIsRefused_data();
    void fallsBackToChecksumWhenCrcIsRefused();
    void keepsCrcOnceItWorked();
    void restartsSequenceWhenPeripheralLostIt();
    void ignoresForeignAndStaleReplies();
    void survivesGarbageBeforeReply();
    void goesOfflineAfterEightSecondsAndComesBack();
    void givesUpPeripheralAnsweringBusyForEver();
    void reportsCommandsDroppedWhenGoingOffline();
    void probesAbsentPeripheralWithBoundedBackoff_data();
    void probesAbsentPeripheralWithBoundedBackoff();
    void sendsCommandRecords_data();
    void sendsCommandRecords();
    void acceptsOutputStatusAfterOutput();
    void turnsCardReadIntoEvent_data();
    void turnsCardReadIntoEvent();
    void turnsOtherRepliesIntoEvents_data();
    void turnsOtherRepliesIntoEvents();
    void refusesCommandsItCannotDeliver();
    void flushDropsTheCommandWaitingForItsRetry();
    void commandsFlaggedAheadGoFirst();
    void aCommandDecidedOnACardReadGoesBeforeTheQueuedOnes();
    void rejectsInvalidSetup_data();
    void rejectsInvalidSetup();
    void storesIdentityAndCapabilities();
    void notifiesOnlyWhenAsked();
    void takesPeripheralOfflineWhenChannelCannotSend_data();
    void takesPeripheralOfflineWhenChannelCannotSend();
    void tellsWhenTheNextRefreshIsDue();
    void refreshingWhenDueKeepsThePollInterval_data();
    void refreshingWhenDueKeepsThePollInterval();
    void silentNeighboursCostOneTimeOutPerRound_data();
    void silentNeighboursCostOneTimeOutPerRound();
    void aCardReadHoldsTheTriesOfNeighboursThatDoNotAnswer_data();
    void aCardReadHoldsTheTriesOfNeighboursThatDoNotAnswer();
    void theOpeningIsTheBussNextFrameAfterTheCard_data();
    void theOpeningIsTheBussNextFrameAfterTheCard();
    void aRefusedCardHoldsTheBusUntilItsIndication_data();
    void aRefusedCardHoldsTheBusUntilItsIndication();
    void finishingReadsTheReplyInFlightAndSendsNothing_data();
    void finishingReadsTheReplyInFlightAndSendsNothing();
};

void tst_OsdpControlPanel::init()
{
    logLines.clear();
    osdp_set_log_callback(&collectLog);
}

void tst_OsdpControlPanel::cleanup()
{
    osdp_set_log_callback(nullptr);
}

void tst_OsdpControlPanel::identifiesThenPollsWithSequenceCycle()
{
    PanelFixture f;
    QVERIFY(f.panel);
    QVERIFY(!f.isOnline());
    const OsdpFrame id = f.expectSent();
    QCOMPARE(int(id.sequence), 0);
    QVERIFY(id.useCrc);
    f.line.queueReply(f.replyTo(id, 0x45, "4e5254 01 01 65100000 010000"));
    const OsdpFrame cap = f.expectSent();
    QCOMPARE(int(cap.code), 0x62);
    QCOMPARE(int(cap.sequence), 1);
    f.line.queueReply(f.replyTo(cap, 0x46, "010108"));
    f.panel->refresh();
    QVERIFY(f.isOnline());
    QCOMPARE(notifications(f.line.events, OSDP_EVENT_NOTIFICATION_PD_STATUS, 1), 1);

    // No poll before 50 ms have passed since the last exchange.
    f.line.advance(49);
    f.panel->refresh();
    QVERIFY(f.line.takeSent().empty());

    QList<int> sequences;
    for (int i = 0; i < 5; ++i) {
        f.line.advance(50);
        const OsdpFrame poll = f.expectSent();
        QCOMPARE(int(poll.code), 0x60);
        sequences << poll.sequence;
        f.line.queueReply(f.replyTo(poll, 0x40));
        f.panel->refresh();
    }
    QCOMPARE(sequences, QList<int>({2, 3, 1, 2, 3}));
}

void tst_OsdpControlPanel::retriesWithTheSameSequenceOnSilence()
{
    PanelFixture f;
    const OsdpFrame first = f.expectSent();
    QCOMPARE(int(first.sequence), 0);
    f.line.advance(150);
    f.panel->refresh();
    QVERIFY(f.line.takeSent().empty()); // deadline is 200 ms plus the frame's line time

    f.line.advance(70);
    const OsdpFrame retry = f.expectSent();
    QVERIFY(retry == first);

    PanelFixture g;
    g.bringOnline();
    g.line.advance(50);
    const OsdpFrame poll = g.expectSent();
    g.line.advance(300);
    const OsdpFrame again = g.expectSent();
    QVERIFY(again == poll);
    QVERIFY(g.isOnline());
}

void tst_OsdpControlPanel::busyReplyDoesNotAdvanceSequence()
{
    PanelFixture f;
    f.bringOnline();
    f.line.advance(50);
    const OsdpFrame poll = f.expectSent();
    OsdpFrame busy = f.replyTo(poll, 0x79);
    busy.sequence = 0;
    f.line.queueReply(busy);
    f.panel->refresh();
    QVERIFY(f.line.takeSent().empty());
    f.line.advance(50);
    const OsdpFrame again = f.expectSent();
    QVERIFY(again == poll);
    f.line.queueReply(f.replyTo(again, 0x40));
    f.panel->refresh();
    f.line.advance(50);
    QCOMPARE(int(f.expectSent().sequence), poll.sequence == 3 ? 1 : poll.sequence + 1);
}

void tst_OsdpControlPanel::fallsBackToChecksumWhenCrcIsRefused_data()
{
    QTest::addColumn<bool>("nakWithCrc");
    QTest::addRow("NAK with checksum") << false;
    QTest::addRow("NAK with CRC") << true;
}

void tst_OsdpControlPanel::fallsBackToChecksumWhenCrcIsRefused()
{
    QFETCH(bool, nakWithCrc);
    PanelFixture f;
    const OsdpFrame id = f.expectSent();
    OsdpFrame nak = f.replyTo(id, 0x41, "01");
    nak.useCrc = nakWithCrc;
    f.line.queueReply(nak);
    const OsdpFrame retry = f.expectSent();
    QCOMPARE(int(retry.code), 0x61);
    QCOMPARE(int(retry.sequence), 0);
    QVERIFY(!retry.useCrc);
    QVERIFY(logLines.join('\n').contains("checksum"));
}

void tst_OsdpControlPanel::keepsCrcOnceItWorked()
{
    PanelFixture f;
    f.bringOnline();
    f.line.advance(50);
    const OsdpFrame poll = f.expectSent();
    f.line.queueReply(f.replyTo(poll, 0x41, "01")); // a damaged poll
    const OsdpFrame again = f.expectSent();
    QVERIFY(again == poll);
    QVERIFY(again.useCrc);
}

void tst_OsdpControlPanel::restartsSequenceWhenPeripheralLostIt()
{
    PanelFixture f;
    f.bringOnline();
    f.line.advance(50);
    const OsdpFrame poll = f.expectSent();
    QCOMPARE(int(poll.sequence), 2);
    f.line.queueReply(f.replyTo(poll, 0x41, "04"));
    const OsdpFrame restart = f.expectSent();
    QCOMPARE(int(restart.code), 0x60);
    QCOMPARE(int(restart.sequence), 0);
    f.line.queueReply(f.replyTo(restart, 0x40));
    f.panel->refresh();
    f.line.advance(50);
    QCOMPARE(int(f.expectSent().sequence), 1);
    QVERIFY(f.isOnline());
}

void tst_OsdpControlPanel::ignoresForeignAndStaleReplies()
{
    PanelFixture f;
    f.bringOnline();
    f.line.advance(50);
    const OsdpFrame poll = f.expectSent();
    OsdpFrame foreign = f.replyTo(poll, 0x50, "00 01 0800 ff");
    foreign.address = 0x80 | 0x21;
    OsdpFrame stale = f.replyTo(poll, 0x50, "00 01 0800 ff");
    stale.sequence = 1;
    f.line.queueReply(foreign);
    f.line.queueReply(stale);
    f.panel->refresh();
    QVERIFY(f.line.events.isEmpty());
    f.line.queueReply(f.replyTo(poll, 0x50, "00 01 0800 a5"));
    f.panel->refresh();
    QCOMPARE(f.line.events.size(), 1);
    QCOMPARE(int(f.line.events.at(0).cardread.data[0]), 0xA5);
}

void tst_OsdpControlPanel::survivesGarbageBeforeReply()
{
    PanelFixture f;
    f.bringOnline();
    f.line.advance(50);
    const OsdpFrame poll = f.expectSent();
    f.line.queueBytes(QByteArray::fromHex("53 e5 ff ff 00 53 53 e5 09 00 05 41 01 00 00 12 34 ff"));
    f.line.queueReply(f.replyTo(poll, 0x50, "00 01 0800 3c"));
    f.panel->refresh();
    QCOMPARE(f.line.events.size(), 1);
    QCOMPARE(f.line.events.at(0).cardread.length, 8);
    QVERIFY(f.isOnline());
}

void tst_OsdpControlPanel::goesOfflineAfterEightSecondsAndComesBack()
{
    PanelFixture f;
    f.bringOnline();
    int elapsed = 0;
    while (f.isOnline() && elapsed < 10000) {
        f.line.advance(10);
        elapsed += 10;
        f.panel->refresh();
    }
    QVERIFY(elapsed >= 8000);
    QVERIFY(elapsed <= 8300);
    QCOMPARE(notifications(f.line.events, OSDP_EVENT_NOTIFICATION_PD_STATUS, 0), 1);
    QCOMPARE(f.panel->submit(0, command(OSDP_CMD_OUTPUT)), -1);

    f.line.takeSent();
    f.line.advance(999);
    f.panel->refresh();
    QVERIFY(f.line.takeSent().empty());
    f.line.advance(1);
    const OsdpFrame probe = f.expectSent();
    QCOMPARE(int(probe.code), 0x61);
    QCOMPARE(int(probe.sequence), 0);
    f.line.events.clear();
    f.line.queueReply(f.replyTo(probe, 0x45, "4e5254 01 01 65100000 010000"));
    const OsdpFrame cap = f.expectSent();
    f.line.queueReply(f.replyTo(cap, 0x46, "010108"));
    f.panel->refresh();
    QVERIFY(f.isOnline());
    QCOMPARE(notifications(f.line.events, OSDP_EVENT_NOTIFICATION_PD_STATUS, 1), 1);
}

void tst_OsdpControlPanel::givesUpPeripheralAnsweringBusyForEver()
{
    PanelFixture f;
    f.bringOnline();
    int elapsed = 0;
    int tries = 0;
    while (f.isOnline() && elapsed < 10000) {
        f.line.advance(10);
        elapsed += 10;
        f.panel->refresh();
        for (const OsdpFrame &sent : f.line.takeSent()) {
            OsdpFrame busy = f.replyTo(sent, 0x79);
            busy.sequence = 0;
            f.line.queueReply(busy);
            ++tries;
        }
    }
    // BUSY is no sign of life: offline 8 s after the last real reply.
    QVERIFY2(elapsed >= 8000 && elapsed <= 8300, qPrintable(QString::number(elapsed)));
    QVERIFY(tries > 10);
    QCOMPARE(notifications(f.line.events, OSDP_EVENT_NOTIFICATION_PD_STATUS, 0), 1);
}

void tst_OsdpControlPanel::reportsCommandsDroppedWhenGoingOffline()
{
    PanelFixture f;
    f.bringOnline();
    QCOMPARE(f.panel->submit(0, osdpHeaderCheckOutputCommand(1, 5, 50)), 0);
    QCOMPARE(f.panel->submit(0, command(OSDP_CMD_BUZZER)), 0);
    for (int t = 0; t < 8400 && f.isOnline(); t += 10) {
        f.line.advance(10);
        f.panel->refresh();
    }
    QVERIFY(!f.isOnline());
    QList<int> failed;
    for (const osdp_event &e : f.line.events) {
        if (e.type == OSDP_EVENT_NOTIFICATION && e.notif.type == OSDP_EVENT_NOTIFICATION_COMMAND) {
            QCOMPARE(e.notif.arg1, -1);
            failed << e.notif.arg0;
        }
    }
    // The one in flight first, then the queued one.
    QCOMPARE(failed, QList<int>({OSDP_CMD_OUTPUT, OSDP_CMD_BUZZER}));
    QVERIFY(logLines.join('\n').contains("2 queued commands dropped"));
}

void tst_OsdpControlPanel::probesAbsentPeripheralWithBoundedBackoff_data()
{
    QTest::addColumn<int>("firstMs");
    QTest::addColumn<int>("maxMs");
    QTest::addColumn<QList<int>>("gaps");
    QTest::addRow("defaults") << 0 << 0
                              << QList<int>({1000, 2000, 4000, 8000, 16000, 30000, 30000});
    QTest::addRow("configured") << 200 << 500 << QList<int>({200, 400, 500, 500});
}

// The first probe is three ID attempts 210 ms apart; once it has missed one, a peripheral gets
// one attempt per probe. A gap is the quiet time after a probe's last attempt.
void tst_OsdpControlPanel::probesAbsentPeripheralWithBoundedBackoff()
{
    QFETCH(int, firstMs);
    QFETCH(int, maxMs);
    QFETCH(QList<int>, gaps);
    PanelFixture f;
    if (firstMs > 0)
        f.panel->setProbeBackoff(std::chrono::milliseconds(firstMs),
                                 std::chrono::milliseconds(maxMs));
    QList<QList<int>> probes; // the send times of each probe's attempts
    for (int t = 0; t < 200000 && probes.size() < gaps.size() + 2; t += 10) {
        f.panel->refresh();
        if (!f.line.takeSent().empty()) {
            if (probes.isEmpty() || t - probes.constLast().constLast() > 300)
                probes.append(QList<int>());
            probes.last() << t;
        }
        f.line.advance(10);
    }
    QCOMPARE(probes.size(), gaps.size() + 2);
    QList<int> attempts;
    QList<int> measured;
    for (qsizetype i = 0; i <= gaps.size(); ++i) {
        attempts << int(probes.at(i).size());
        if (i > 0)
            measured << (probes.at(i).constFirst() - probes.at(i - 1).constLast() - 210) / 100 *
                            100;
    }
    QList<int> expectedAttempts(gaps.size() + 1, 1);
    expectedAttempts.first() = 3;
    QCOMPARE(attempts, expectedAttempts);
    QCOMPARE(measured, gaps);
    QCOMPARE(notifications(f.line.events, OSDP_EVENT_NOTIFICATION_PD_STATUS, 0), 0);
}

void tst_OsdpControlPanel::sendsCommandRecords_data()
{
    QTest::addColumn<osdp_cmd>("cmd");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");

    QTest::addRow("output from C")
        << osdpHeaderCheckOutputCommand(2, 5, 300) << 0x68 << QByteArray("02052c01");
    osdp_cmd led = command(OSDP_CMD_LED);
    led.led.reader = 0;
    led.led.led_number = 1;
    led.led.temporary = {2, 3, 4, OSDP_LED_COLOR_GREEN, OSDP_LED_COLOR_RED, 0x0102};
    led.led.permanent = {1, 5, 6, OSDP_LED_COLOR_AMBER, OSDP_LED_COLOR_NONE, 0};
    QTest::addRow("led") << led << 0x69 << QByteArray("0001020304020102010105060300");
    osdp_cmd buzzer = command(OSDP_CMD_BUZZER);
    buzzer.buzzer = {0, 2, 5, 6, 3};
    QTest::addRow("buzzer") << buzzer << 0x6A << QByteArray("0002050603");
    osdp_cmd text = command(OSDP_CMD_TEXT);
    text.text = {0, 1, 5, 2, 3, 2, {'O', 'K'}};
    QTest::addRow("text") << text << 0x6B << QByteArray("0001050203024f4b");
    osdp_cmd mfg = command(OSDP_CMD_MFG);
    mfg.mfg.vendor_code = 0x54524E;
    mfg.mfg.command = 7;
    mfg.mfg.length = 2;
    mfg.mfg.data[0] = 0xAA;
    mfg.mfg.data[1] = 0xBB;
    QTest::addRow("manufacturer") << mfg << 0x80 << QByteArray("4e525407aabb");
    osdp_cmd comset = command(OSDP_CMD_COMSET);
    comset.comset = {0x21, 115200};
    QTest::addRow("comset") << comset << 0x6E << QByteArray("2100c20100");
    for (int type = 0; type < 4; ++type) {
        osdp_cmd status = command(OSDP_CMD_STATUS);
        status.status.type = static_cast<osdp_status_report_type>(type);
        const int codes[] = {0x65, 0x66, 0x64, 0x67};
        QTest::addRow("status type %d", type) << status << codes[type] << QByteArray();
    }
}

void tst_OsdpControlPanel::sendsCommandRecords()
{
    QFETCH(osdp_cmd, cmd);
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    PanelFixture f;
    f.bringOnline();
    QCOMPARE(f.panel->submit(0, cmd), 0);
    const OsdpFrame sent = f.expectSent(); // commands do not wait for the poll interval
    QCOMPARE(int(sent.code), code);
    QCOMPARE(dataHex(sent), data);
    f.line.queueReply(f.replyTo(sent, code == 0x6E ? 0x54 : 0x40, code == 0x6E ? data : ""));
    f.panel->refresh();
    QCOMPARE(f.line.events.size(), 1);
    QCOMPARE(f.line.events.at(0).notif.type, OSDP_EVENT_NOTIFICATION_COMMAND);
    QCOMPARE(f.line.events.at(0).notif.arg0, int(cmd.id));
    QCOMPARE(f.line.events.at(0).notif.arg1, 0);
}

// A passage command queued after housekeeping still leaves at the peripheral's next turn;
// each kind keeps its own order.
void tst_OsdpControlPanel::commandsFlaggedAheadGoFirst()
{
    PanelFixture f;
    f.bringOnline();
    osdp_cmd status = command(OSDP_CMD_STATUS);
    status.status.type = OSDP_STATUS_REPORT_LOCAL;
    osdp_cmd opening = osdpHeaderCheckOutputCommand(1, 5, 50);
    opening.flags = OSDP_CMD_FLAG_AHEAD;
    osdp_cmd closing = osdpHeaderCheckOutputCommand(1, 1, 0);
    closing.flags = OSDP_CMD_FLAG_AHEAD;
    QCOMPARE(f.panel->submit(0, status), 0);
    QCOMPARE(f.panel->submit(0, command(OSDP_CMD_LED)), 0);
    QCOMPARE(f.panel->submit(0, opening), 0);
    QCOMPARE(f.panel->submit(0, closing), 0);
    QCOMPARE(f.panel->submit(0, command(OSDP_CMD_BUZZER)), 0);
    QList<int> codes;
    QByteArray outputs;
    for (int i = 0; i < 10 && codes.size() < 5; ++i) {
        const OsdpFrame sent = f.expectSent();
        if (sent.code != 0x60) // a POLL follows a command when one is due
            codes << sent.code;
        if (sent.code == 0x68)
            outputs += dataHex(sent) + ' ';
        f.line.queueReply(f.replyTo(sent, 0x40));
        f.panel->refresh();
    }
    QCOMPARE(codes, QList<int>({0x68, 0x68, 0x64, 0x69, 0x6A}));
    QCOMPARE(outputs, QByteArray("01053200 01010000 "));
}

// The bus thread submits what it decided on a card read before its next refresh; the refresh
// that handed the read on must not have started the reader's queued indication meanwhile.
void tst_OsdpControlPanel::aCommandDecidedOnACardReadGoesBeforeTheQueuedOnes()
{
    PanelFixture f;
    f.bringOnline();
    f.line.advance(50);
    const OsdpFrame poll = f.expectSent();
    QCOMPARE(int(poll.code), 0x60);
    QCOMPARE(f.panel->submit(0, command(OSDP_CMD_LED)), 0); // while the POLL is on the wire
    f.line.queueReply(f.replyTo(poll, 0x50, "00 01 1a00 5ac39640"));
    f.panel->refresh();
    QCOMPARE(f.line.events.size(), 1);
    QVERIFY(f.line.takeSent().empty());
    osdp_cmd opening = osdpHeaderCheckOutputCommand(1, 5, 50);
    opening.flags = OSDP_CMD_FLAG_AHEAD;
    QCOMPARE(f.panel->submit(0, opening), 0);
    QCOMPARE(int(f.expectSent().code), 0x68);
}

void tst_OsdpControlPanel::acceptsOutputStatusAfterOutput()
{
    PanelFixture f;
    f.bringOnline();
    QCOMPARE(f.panel->submit(0, osdpHeaderCheckOutputCommand(1, 2, 0)), 0);
    const OsdpFrame out = f.expectSent();
    f.line.queueReply(f.replyTo(out, 0x4A, "00010000"));
    f.panel->refresh();
    QCOMPARE(f.line.events.size(), 2);
    QCOMPARE(f.line.events.at(0).type, OSDP_EVENT_STATUS);
    QCOMPARE(f.line.events.at(0).status.type, OSDP_STATUS_REPORT_OUTPUT);
    QCOMPARE(f.line.events.at(0).status.nr_entries, 4);
    QCOMPARE(int(f.line.events.at(0).status.report[1]), 1);
    QCOMPARE(f.line.events.at(1).notif.arg1, 0);
}

void tst_OsdpControlPanel::turnsCardReadIntoEvent_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("data"); // or the reason logged for a refused one
    QTest::addRow("26 bits") << QByteArray("00 01 1a00 5ac39640") << 26 << QByteArray("5ac39640");
    QTest::addRow("one byte short") << QByteArray("00 01 1a00 5ac396") << -1
                                    << QByteArray("26 bits (at most 512) in 3 card data bytes"
                                                  " (4 expected)");
    QTest::addRow("zero bits") << QByteArray("00 01 0000") << -1
                               << QByteArray("0 bits (at most 512) in 0 card data bytes");
    QTest::addRow("more than 512 bits")
        << "00 01 0102 " + QByteArray(65, 'f') + QByteArray(65, 'f') << -1
        << QByteArray("513 bits (at most 512) in 65 card data bytes (65 expected)");
    QTest::addRow("no header") << QByteArray("00 01 1a") << -1
                               << QByteArray("3 data bytes, too short for the header");
}

void tst_OsdpControlPanel::turnsCardReadIntoEvent()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, bits);
    QFETCH(QByteArray, data);
    PanelFixture f;
    f.bringOnline();
    f.answerNextPoll(0x50, raw);
    if (bits < 0) {
        QVERIFY(f.line.events.isEmpty());
        QVERIFY(f.isOnline());
        QVERIFY2(logLines.join('\n').contains("card read refused: " + QString::fromLatin1(data)),
                 qPrintable(logLines.join('\n')));
        return;
    }
    QCOMPARE(f.line.events.size(), 1);
    const osdp_event ev = f.line.events.at(0);
    QCOMPARE(ev.type, OSDP_EVENT_CARDREAD);
    QCOMPARE(ev.cardread.length, bits);
    QCOMPARE(ev.cardread.format, OSDP_CARD_FMT_RAW_WIEGAND);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(ev.cardread.data), data.size() / 2).toHex(),
             data);
}

void tst_OsdpControlPanel::turnsOtherRepliesIntoEvents_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("type"); // 0: no event
    QTest::addColumn<int>("detail");
    QTest::addColumn<int>("length");
    QTest::addRow("keypad") << 0x53 << QByteArray("00 03 313233") << int(OSDP_EVENT_KEYPRESS) << 0
                            << 3;
    QTest::addRow("keypad count beyond data") << 0x53 << QByteArray("00 05 31") << 0 << 0 << 0;
    QTest::addRow("formatted card") << 0x51 << QByteArray("00 00 04 41424344")
                                    << int(OSDP_EVENT_CARDREAD) << int(OSDP_CARD_FMT_ASCII) << 4;
    QTest::addRow("manufacturer reply")
        << 0x90 << QByteArray("4e5254 07 aabb") << int(OSDP_EVENT_MFGREP) << 7 << 2;
    QTest::addRow("input status") << 0x49 << QByteArray("0001") << int(OSDP_EVENT_STATUS)
                                  << int(OSDP_STATUS_REPORT_INPUT) << 2;
    QTest::addRow("local status") << 0x48 << QByteArray("0100") << int(OSDP_EVENT_STATUS)
                                  << int(OSDP_STATUS_REPORT_LOCAL) << 2;
    QTest::addRow("local status too short") << 0x48 << QByteArray("01") << 0 << 0 << 0;
    QTest::addRow("reader status") << 0x4B << QByteArray("00") << int(OSDP_EVENT_STATUS)
                                   << int(OSDP_STATUS_REPORT_REMOTE) << 1;
    QTest::addRow("status over 64 entries") << 0x49 << QByteArray(130, '0') << 0 << 0 << 0;
}

void tst_OsdpControlPanel::turnsOtherRepliesIntoEvents()
{
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    QFETCH(int, type);
    QFETCH(int, detail);
    QFETCH(int, length);
    PanelFixture f;
    f.bringOnline();
    f.answerNextPoll(static_cast<uint8_t>(code), data);
    if (type == 0) {
        QVERIFY(f.line.events.isEmpty());
        return;
    }
    QCOMPARE(f.line.events.size(), 1);
    const osdp_event ev = f.line.events.at(0);
    QCOMPARE(int(ev.type), type);
    switch (ev.type) {
    case OSDP_EVENT_KEYPRESS:
        QCOMPARE(ev.keypress.length, length);
        QCOMPARE(int(ev.keypress.data[2]), 0x33);
        break;
    case OSDP_EVENT_CARDREAD:
        QCOMPARE(int(ev.cardread.format), detail);
        QCOMPARE(ev.cardread.length, length);
        break;
    case OSDP_EVENT_MFGREP:
        QCOMPARE(ev.mfgrep.vendor_code, 0x54524Eu);
        QCOMPARE(int(ev.mfgrep.command), detail);
        QCOMPARE(int(ev.mfgrep.length), length);
        break;
    default:
        QCOMPARE(int(ev.status.type), detail);
        QCOMPARE(ev.status.nr_entries, length);
        QCOMPARE(int(ev.status.report[0]), code == 0x48 ? 1 : 0);
        break;
    }
}

void tst_OsdpControlPanel::refusesCommandsItCannotDeliver()
{
    PanelFixture f;
    QCOMPARE(f.panel->submit(0, command(OSDP_CMD_BUZZER)), -1); // not online yet
    f.bringOnline();
    QCOMPARE(f.panel->submit(1, command(OSDP_CMD_BUZZER)), -1);
    QCOMPARE(f.panel->submit(-1, command(OSDP_CMD_BUZZER)), -1);
    QCOMPARE(f.panel->submit(0, command(OSDP_CMD_KEYSET)), -1);
    QCOMPARE(f.panel->submit(0, command(OSDP_CMD_FILE_TX)), -1);
    for (int i = 0; i < 32; ++i)
        QCOMPARE(f.panel->submit(0, command(OSDP_CMD_BUZZER)), 0);
    QCOMPARE(f.panel->submit(0, command(OSDP_CMD_BUZZER)), -1);
    QCOMPARE(f.panel->flush(0), 32);
    QCOMPARE(osdp_cp_submit_command(nullptr, 0, nullptr), -1);
}

// A flushed command never reaches the peripheral, also when it waits to be tried again.
void tst_OsdpControlPanel::flushDropsTheCommandWaitingForItsRetry()
{
    PanelFixture f;
    f.bringOnline();
    QCOMPARE(f.panel->submit(0, osdpHeaderCheckOutputCommand(1, 5, 50)), 0);
    QCOMPARE(f.panel->submit(0, command(OSDP_CMD_BUZZER)), 0);
    const OsdpFrame output = f.expectSent();
    QCOMPARE(int(output.code), 0x68);
    f.line.queueReply(f.replyTo(output, 0x79)); // BUSY: held for a retry a little later
    f.panel->refresh();
    QVERIFY(f.line.takeSent().empty());
    QCOMPARE(f.panel->flush(0), 2);
    QCOMPARE(f.panel->flush(0), 0);
    for (int t = 0; t < 2000; t += 50) {
        f.line.advance(50);
        f.panel->refresh();
        for (const OsdpFrame &frame : f.line.takeSent()) {
            QCOMPARE(int(frame.code), 0x60); // POLL only
            f.line.queueReply(f.replyTo(frame, 0x40));
        }
    }
    QVERIFY(f.isOnline());
}

void tst_OsdpControlPanel::rejectsInvalidSetup_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("logged");
    QTest::addRow("secure channel key") << "scbk"
                                        << "secure channel";
    QTest::addRow("enforced secure channel") << "enforce"
                                             << "secure channel";
    QTest::addRow("broadcast address") << "address"
                                       << "invalid address";
    QTest::addRow("zero baud rate") << "baud"
                                    << "invalid baud rate";
    QTest::addRow("no send function") << "send"
                                      << "send or receive";
    QTest::addRow("address used twice") << "duplicate"
                                        << "used twice";
}

void tst_OsdpControlPanel::rejectsInvalidSetup()
{
    QFETCH(QString, fault);
    QFETCH(QString, logged);
    FakeOsdpLine line;
    static const uint8_t key[16] = {};
    osdp_pd_info_t info[2] = {};
    for (int i = 0; i < 2; ++i) {
        info[i].baud_rate = 9600;
        info[i].address = i + 1;
        info[i].channel = line.channel();
    }
    if (fault == "scbk")
        info[1].scbk = key;
    else if (fault == "enforce")
        info[1].flags = OSDP_FLAG_ENFORCE_SECURE;
    else if (fault == "address")
        info[1].address = 0x7F;
    else if (fault == "baud")
        info[1].baud_rate = 0;
    else if (fault == "send")
        info[1].channel.send = nullptr;
    else if (fault == "duplicate")
        info[1].address = 1;
    QCOMPARE(osdp_cp_setup(2, info), nullptr);
    QVERIFY2(logLines.join('\n').contains(logged), qPrintable(logLines.join('\n')));
    QCOMPARE(osdp_cp_setup(0, info), nullptr);
}

void tst_OsdpControlPanel::storesIdentityAndCapabilities()
{
    PanelFixture f;
    f.bringOnline();
    osdp_pd_id id{};
    QVERIFY(f.panel->pdId(0, &id));
    QCOMPARE(id.vendor_code, 0x54524Eu);
    QCOMPARE(id.serial_number, 0x1065u);
    QCOMPARE(id.firmware_version, 0x010000u);
    osdp_pd_cap cap{OSDP_PD_CAP_OUTPUT_CONTROL, 0, 0};
    QVERIFY(f.panel->capability(0, &cap));
    QCOMPARE(int(cap.num_items), 4);
    osdp_pd_cap missing{OSDP_PD_CAP_BIOMETRICS, 0, 0};
    QVERIFY(!f.panel->capability(0, &missing));
}

void tst_OsdpControlPanel::notifiesOnlyWhenAsked()
{
    PanelFixture f(0);
    const OsdpFrame id = f.expectSent();
    f.line.queueReply(f.replyTo(id, 0x45, "4e5254 01 01 65100000 010000"));
    const OsdpFrame cap = f.expectSent();
    f.line.queueReply(f.replyTo(cap, 0x46, "010108"));
    f.panel->refresh();
    QVERIFY(f.isOnline());
    QCOMPARE(f.panel->submit(0, osdpHeaderCheckOutputCommand(1, 1, 0)), 0);
    const OsdpFrame out = f.expectSent();
    f.line.queueReply(f.replyTo(out, 0x40));
    f.panel->refresh();
    QVERIFY(f.line.events.isEmpty());
}

void tst_OsdpControlPanel::takesPeripheralOfflineWhenChannelCannotSend_data()
{
    QTest::addColumn<int>("sendResult");
    QTest::addRow("fatal error") << -1;
    QTest::addRow("retry later for ever") << 0;
}

void tst_OsdpControlPanel::takesPeripheralOfflineWhenChannelCannotSend()
{
    QFETCH(int, sendResult);
    PanelFixture f;
    f.bringOnline();
    f.line.setSendResult(sendResult);
    for (int t = 0; t < 7900; t += 10) {
        f.line.advance(10);
        f.panel->refresh();
    }
    QVERIFY(f.isOnline());
    for (int t = 0; t < 400 && f.isOnline(); t += 10) {
        f.line.advance(10);
        f.panel->refresh();
    }
    QVERIFY(!f.isOnline());
    QCOMPARE(notifications(f.line.events, OSDP_EVENT_NOTIFICATION_PD_STATUS, 0), 1);
}

void tst_OsdpControlPanel::tellsWhenTheNextRefreshIsDue()
{
    QCOMPARE(osdp_cp_next_refresh_ms(nullptr), -1);
    PanelFixture f;
    osdp_t *context = f.panel.get();
    QCOMPARE(osdp_cp_next_refresh_ms(context), 0); // ID at once

    // In flight: the reply deadline, the frame's wire time at 9600 baud rounded up.
    const OsdpFrame id = f.expectSent();
    const int deadline = osdp_cp_next_refresh_ms(context);
    QVERIFY2(deadline > 200 && deadline <= 220, qPrintable(QString::number(deadline)));
    f.line.advance(deadline - 1);
    QCOMPARE(osdp_cp_next_refresh_ms(context), 1);
    f.line.queueReply(f.replyTo(id, 0x45, "4e5254 01 01 65100000 010000"));
    const OsdpFrame cap = f.expectSent();
    f.line.queueReply(f.replyTo(cap, 0x46, "010108"));
    f.panel->refresh();
    QVERIFY(f.isOnline());

    QCOMPARE(osdp_cp_next_refresh_ms(context), 50);
    f.line.advance(30);
    QCOMPARE(osdp_cp_next_refresh_ms(context), 20);
    // A queued command goes out at once.
    QCOMPARE(f.panel->submit(0, command(OSDP_CMD_BUZZER)), 0);
    QCOMPARE(osdp_cp_next_refresh_ms(context), 0);
    const OsdpFrame buzzer = f.expectSent();
    f.line.queueReply(f.replyTo(buzzer, 0x40));
    // No POLL yet since it came online, so one is due and follows the command at once.
    const OsdpFrame poll = f.expectSent();
    QCOMPARE(int(poll.code), 0x60);
    f.line.queueReply(f.replyTo(poll, 0x40));
    f.panel->refresh();
    QCOMPARE(osdp_cp_next_refresh_ms(context), 50);

    // Gone silent and offline: the first probe after its back-off.
    f.line.advance(8100);
    for (int i = 0; i < 100 && f.isOnline(); ++i) {
        f.panel->refresh();
        f.line.advance(10);
    }
    QVERIFY(!f.isOnline());
    const int probe = osdp_cp_next_refresh_ms(context);
    QVERIFY2(probe > 900 && probe <= 1000, qPrintable(QString::number(probe)));
}

void tst_OsdpControlPanel::refreshingWhenDueKeepsThePollInterval_data()
{
    QTest::addColumn<bool>("answering");
    QTest::addColumn<int>("minimumSends");
    QTest::addColumn<int>("maximumSends");
    // 50 ms apart: 40 POLLs in 2 s, where refreshing every 40 ms sends one every 80 ms.
    QTest::addRow("answering") << true << 39 << 41;
    // Three ID attempts, then the back-off: one probe round in 2 s.
    QTest::addRow("silent") << false << 3 << 6;
}

// A bus thread that refreshes when the panel says its next exchange is due, with the reply
// coming back at once.
void tst_OsdpControlPanel::refreshingWhenDueKeepsThePollInterval()
{
    QFETCH(bool, answering);
    QFETCH(int, minimumSends);
    QFETCH(int, maximumSends);
    PanelFixture f;
    if (answering)
        f.bringOnline();
    f.line.takeSent();
    int sends = 0;
    int refreshes = 0;
    for (int elapsed = 0; elapsed < 2000;) {
        f.panel->refresh();
        ++refreshes;
        for (const OsdpFrame &frame : f.line.takeSent()) {
            ++sends;
            if (answering)
                f.line.queueReply(f.replyTo(frame, 0x40));
        }
        if (answering)
            f.panel->refresh();
        const int wait = std::max(1, osdp_cp_next_refresh_ms(f.panel.get()));
        f.line.advance(wait);
        elapsed += wait;
    }
    QVERIFY2(sends >= minimumSends && sends <= maximumSends, qPrintable(QString::number(sends)));
    // Never a spin: a refresh for each send and its reply at most, and a few idle ones.
    QVERIFY2(refreshes <= 2 * sends + 2, qPrintable(QString::number(refreshes)));
}

void tst_OsdpControlPanel::silentNeighboursCostOneTimeOutPerRound_data()
{
    QTest::addColumn<int>("silent");
    QTest::addColumn<bool>("fromTheStart"); // else they fall silent once online
    QTest::addRow("one falls silent") << 1 << false;
    QTest::addRow("three fall silent") << 3 << false;
    QTest::addRow("three absent") << 3 << true;
}

// A live reader and three neighbours on one bus, an output command for the reader every
// 250 ms. Whatever the number of neighbours that do not answer (still online for the panel's
// first 8 s, or absent), at most one of them is tried between two POLLs of the reader, and
// the commands never take the reader's POLL.
void tst_OsdpControlPanel::silentNeighboursCostOneTimeOutPerRound()
{
    QFETCH(int, silent);
    QFETCH(bool, fromTheStart);
    FakeOsdpLine line;
    const auto panel = panelOnLine(&line, 4);
    QVERIFY(panel);
    QSet<int> quiet;
    for (int address = 2; address <= silent + 1 && fromTheStart; ++address)
        quiet.insert(address);
    std::vector<OsdpFrame> sent;
    // One millisecond of the bus: the answering peripherals reply to every frame at once.
    const auto tick = [&] {
        panel->refresh();
        for (const OsdpFrame &frame : line.takeSent()) {
            sent.push_back(frame);
            if (quiet.contains(frame.address))
                continue;
            if (frame.code == 0x61)
                line.queueReply(PanelFixture::replyTo(frame, 0x45, "4e5254 01 01 65100000 010000"));
            else if (frame.code == 0x62)
                line.queueReply(PanelFixture::replyTo(frame, 0x46, "010108"));
            else
                line.queueReply(PanelFixture::replyTo(frame, 0x40));
        }
        line.advance(1);
    };
    for (int t = 0; t < 2000; ++t)
        tick();
    uint8_t online = 0;
    panel->statusMask(&online);
    QCOMPARE(int(online), fromTheStart ? 1 : 0xf);
    for (int address = 2; address <= silent + 1; ++address)
        quiet.insert(address);
    // Each is tried once before the panel can know it is silent: the round in which they fall
    // silent is left out.
    for (int t = 0; t < 500; ++t)
        tick();
    sent.clear();

    // 5.5 s more: the neighbours that fell silent stay online for the panel all along.
    for (int t = 0; t < 5500; ++t) {
        if (t % 250 == 0)
            QCOMPARE(panel->submit(0, osdpHeaderCheckOutputCommand(1, 5, 50)), 0);
        tick();
    }
    panel->statusMask(&online);
    QCOMPARE(int(online & 1), 1);
    int tries = 0;
    int triesSincePoll = 0;
    int mostTriesBetweenPolls = 0;
    int outputs = 0;
    int outputsThenPoll = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        const OsdpFrame &frame = sent[i];
        const auto isPoll = [](const OsdpFrame &f) { return f.address == 1 && f.code == 0x60; };
        if (quiet.contains(frame.address)) {
            ++tries;
            mostTriesBetweenPolls = std::max(mostTriesBetweenPolls, ++triesSincePoll);
        } else if (isPoll(frame)) {
            triesSincePoll = 0;
        } else if (frame.address == 1 && frame.code == 0x68) {
            ++outputs;
            outputsThenPoll += i + 1 < sent.size() && isPoll(sent[i + 1]);
        }
    }
    QVERIFY2(tries >= 3, qPrintable(QString::number(tries)));
    QCOMPARE(outputs, 22);
    QVERIFY2(mostTriesBetweenPolls <= 1, qPrintable(QString::number(mostTriesBetweenPolls)));
    // Neighbours that fell silent are tried in every round, so the reader's POLL is always due
    // when its turn comes: it follows every command.
    if (!fromTheStart)
        QCOMPARE(outputsThenPoll, outputs);
}

void tst_OsdpControlPanel::aCardReadHoldsTheTriesOfNeighboursThatDoNotAnswer_data()
{
    QTest::addColumn<bool>("absent"); // else it falls silent once online
    QTest::addRow("neighbour just fallen silent") << false;
    QTest::addRow("absent neighbour") << true;
}

// A reader and a neighbour that does not answer; a try of the neighbour costs the bus a reply
// time-out. The opening is decided away from the bus, a few milliseconds after the card read is
// handed on: no try of the neighbour may start in between, and one card read that gets no
// passage command holds them for a bounded time only.
void tst_OsdpControlPanel::aCardReadHoldsTheTriesOfNeighboursThatDoNotAnswer()
{
    QFETCH(bool, absent);
    FakeOsdpLine line;
    const auto panel = panelOnLine(&line, 2);
    QVERIFY(panel);
    panel->setEventCallback(&FakeOsdpLine::onEvent, &line);
    panel->setProbeBackoff(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
    bool quiet = absent;
    bool cardNext = false;
    std::vector<OsdpFrame> sent;
    const auto tick = [&] {
        panel->refresh();
        for (const OsdpFrame &frame : line.takeSent()) {
            sent.push_back(frame);
            if (frame.address == 2 && quiet)
                continue;
            if (frame.code == 0x61) {
                line.queueReply(PanelFixture::replyTo(frame, 0x45, "4e5254 01 01 65100000 010000"));
            } else if (frame.code == 0x62) {
                line.queueReply(PanelFixture::replyTo(frame, 0x46, "010108"));
            } else if (frame.address == 1 && frame.code == 0x60 && cardNext) {
                cardNext = false;
                line.queueReply(PanelFixture::replyTo(frame, 0x50, "00 01 1a00 5ac39640"));
            } else {
                line.queueReply(PanelFixture::replyTo(frame, 0x40));
            }
        }
        line.advance(1);
    };
    const auto triesOfTheNeighbour = [&](std::size_t from) {
        return std::count_if(sent.begin() + qsizetype(from), sent.end(),
                             [](const OsdpFrame &frame) { return frame.address == 2; });
    };
    for (int t = 0; t < 2000; ++t)
        tick();
    uint8_t online = 0;
    panel->statusMask(&online);
    QCOMPARE(int(online), absent ? 1 : 3);
    quiet = true;
    for (int t = 0; t < 500; ++t) // it has missed a try, and is tried in every round since
        tick();
    QVERIFY(triesOfTheNeighbour(0) > 0);

    for (int card = 0; card < 3; ++card) {
        const qsizetype events = line.events.size();
        cardNext = true;
        for (int t = 0; t < 1000 && line.events.size() == events; ++t)
            tick();
        QCOMPARE(line.events.size(), events + 1);
        const std::size_t read = sent.size();
        for (int t = 0; t < 5; ++t) // deciding
            tick();
        osdp_cmd opening = osdpHeaderCheckOutputCommand(1, 5, 50);
        opening.flags = OSDP_CMD_FLAG_AHEAD;
        QCOMPARE(panel->submit(0, opening), 0);
        const auto opened = [&] {
            return std::any_of(sent.begin() + qsizetype(read), sent.end(),
                               [](const OsdpFrame &frame) { return frame.code == 0x68; });
        };
        for (int t = 0; t < 1000 && !opened(); ++t)
            tick();
        QVERIFY(opened());
        QVERIFY2(triesOfTheNeighbour(read) == 0, qPrintable(QStringLiteral("card %1").arg(card)));
        for (int t = 0; t < 300; ++t)
            tick();
    }

    // A card read that gets no passage command.
    const qsizetype events = line.events.size();
    cardNext = true;
    for (int t = 0; t < 1000 && line.events.size() == events; ++t)
        tick();
    const std::size_t read = sent.size();
    for (int t = 0; t < 1500; ++t)
        tick();
    QVERIFY(triesOfTheNeighbour(read) > 0);
}

void tst_OsdpControlPanel::theOpeningIsTheBussNextFrameAfterTheCard_data()
{
    QTest::addColumn<int>("neighbours");
    QTest::addColumn<int>("falling"); // of them fall silent in the round of the first card
    QTest::addRow("three answering neighbours") << 3 << 0;
    QTest::addRow("one neighbour falls silent with the card") << 1 << 1;
    QTest::addRow("three neighbours fall silent with the card") << 3 << 3;
    QTest::addRow("one of three falls silent with the card") << 3 << 1;
}

// A reader and online neighbours, some of which stop answering just as the reader's POLL
// fetches a card: none of them has missed a try yet. The opening is decided away from the bus,
// a few milliseconds after the card read is handed on; no exchange of any peripheral may start
// in between, so the OUT is the bus's next frame, and the reader's. Cards come at several
// moments of the round.
void tst_OsdpControlPanel::theOpeningIsTheBussNextFrameAfterTheCard()
{
    QFETCH(int, neighbours);
    QFETCH(int, falling);
    AnsweringBus bus(neighbours + 1);
    QVERIFY(bus.panel);
    bus.fallingUpTo = falling + 1;
    for (int t = 0; t < 2000; ++t)
        bus.tick();
    uint8_t online = 0;
    bus.panel->statusMask(&online);
    QCOMPARE(int(online), (1 << (neighbours + 1)) - 1);

    const int deciding = 5;
    for (int card = 0; card < 4; ++card) {
        for (int t = 0; t < 13 * card; ++t) // another moment of the round
            bus.tick();
        QVERIFY(bus.presentCard());
        const std::size_t read = bus.sent.size();
        const int handedOnAt = bus.now;
        for (int t = 0; t < deciding; ++t)
            bus.tick();
        osdp_cmd opening = osdpHeaderCheckOutputCommand(1, 5, 50);
        opening.flags = OSDP_CMD_FLAG_AHEAD;
        QCOMPARE(bus.panel->submit(0, opening), 0);
        for (int t = 0; t < 1000 && bus.sent.size() == read; ++t)
            bus.tick();
        QVERIFY(bus.sent.size() > read);
        const OsdpFrame &next = bus.sent[read].second;
        QVERIFY2(next.address == 1 && next.code == 0x68,
                 qPrintable(QStringLiteral("card %1: address %2 code %3 came first")
                                .arg(card)
                                .arg(next.address)
                                .arg(next.code, 0, 16)));
        QVERIFY(bus.sent[read].first - handedOnAt <= deciding);
        for (int t = 0; t < 300; ++t)
            bus.tick();
    }
}

void tst_OsdpControlPanel::aRefusedCardHoldsTheBusUntilItsIndication_data()
{
    QTest::addColumn<int>("decision"); // the command for the reader, 0: cardDecided()
    QTest::addColumn<bool>("releases");
    QTest::addRow("refusal's LED") << int(OSDP_CMD_LED) << true;
    QTest::addRow("refusal's buzzer") << int(OSDP_CMD_BUZZER) << true;
    QTest::addRow("card not handled") << 0 << true;
    QTest::addRow("status request, no decision") << int(OSDP_CMD_STATUS) << false;
}

// A card that gets no opening: its indication, or the word that the card is not handled, tells
// the panel that no passage command comes, and the bus goes on at once: the command queued for
// the neighbour meanwhile is the next frame. A status request handed to the reader says
// nothing, and the bus waits for the card's passage command for maxCardReadHold, far below a
// second.
void tst_OsdpControlPanel::aRefusedCardHoldsTheBusUntilItsIndication()
{
    QFETCH(int, decision);
    QFETCH(bool, releases);
    AnsweringBus bus(2);
    QVERIFY(bus.panel);
    for (int t = 0; t < 2000; ++t)
        bus.tick();
    QVERIFY(bus.presentCard());
    const int readAt = bus.now;
    const std::size_t read = bus.sent.size();
    QCOMPARE(bus.panel->submit(1, command(OSDP_CMD_BUZZER)), 0);
    constexpr int deciding = 5;
    for (int t = 0; t < deciding; ++t)
        bus.tick();
    QCOMPARE(bus.sent.size(), read);
    if (decision == 0)
        QCOMPARE(bus.panel->cardDecided(0), 0);
    else
        QCOMPARE(bus.panel->submit(0, command(osdp_cmd_e(decision))), 0);
    for (int t = 0; t < 1500 && bus.sent.size() == read; ++t)
        bus.tick();
    QVERIFY(bus.sent.size() > read);
    const int waited = bus.sent[read].first - readAt;
    if (releases) {
        QCOMPARE(bus.sent[read].second.address, 2);
        QVERIFY2(waited <= deciding + 1, qPrintable(QString::number(waited)));
    } else {
        QVERIFY2(waited >= OsdpConstants::maxCardReadHold.count() - 1,
                 qPrintable(QString::number(waited)));
        QVERIFY2(waited <= OsdpConstants::maxCardReadHold.count() + 1,
                 qPrintable(QString::number(waited)));
        // Tens of milliseconds: a neighbour loses a POLL turn or two, never a second.
        QVERIFY2(waited < 2 * OsdpConstants::pollInterval.count(),
                 qPrintable(QString::number(waited)));
    }
}

void tst_OsdpControlPanel::finishingReadsTheReplyInFlightAndSendsNothing_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addRow("card read in the reply") << true;
    QTest::addRow("no reply") << false;
}

// A stop comes while a POLL waits for its reply: the reply is read (the peripheral has given
// its card up with it), a silent one is waited for no longer than its time-out, and no frame
// follows either way.
void tst_OsdpControlPanel::finishingReadsTheReplyInFlightAndSendsNothing()
{
    QFETCH(bool, answered);
    PanelFixture f;
    f.bringOnline();
    f.line.advance(50);
    const OsdpFrame poll = f.expectSent();
    QCOMPARE(int(poll.code), 0x60);
    // A refresh would send it as soon as the bus is free.
    QCOMPARE(f.panel->submit(0, command(OSDP_CMD_BUZZER)), 0);

    QCOMPARE(f.panel->finishExchanges(), 1);
    if (answered)
        f.line.queueReply(PanelFixture::replyTo(poll, 0x50, "00 01 1a00 5ac39640"));
    else
        f.line.advance(int(OsdpConstants::replyTimeout.count()) + 10);
    QCOMPARE(f.panel->finishExchanges(), 0);
    QCOMPARE(f.line.events.size(), answered ? 1 : 0);
    if (answered)
        QCOMPARE(f.line.events.at(0).type, OSDP_EVENT_CARDREAD);
    QVERIFY(f.line.takeSent().empty());
}

QTEST_GUILESS_MAIN(tst_OsdpControlPanel)
#include "tst_osdpcontrolpanel.moc"

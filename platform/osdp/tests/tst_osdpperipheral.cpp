// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpperipheral.h"

#include "osdpframedecoder.h"

#include <QTest>

namespace {

// These frames go straight to handle(), so no wire encoding is involved on the command side.
OsdpFrame command(uint8_t sequence, uint8_t code, const QByteArray &dataHex = {},
                  uint8_t address = 0x05)
{
    OsdpFrame f;
    f.address = address;
    f.sequence = sequence;
    f.code = code;
    const QByteArray data = QByteArray::fromHex(dataHex);
    f.data.assign(data.begin(), data.end());
    return f;
}

// An empty or undecodable reply gives a default-constructed frame. Tests that expect silence
// therefore check empty() on the raw bytes instead.
OsdpFrame decode(const std::vector<uint8_t> &bytes)
{
    OsdpFrameDecoder decoder;
    decoder.feed(bytes.data(), bytes.size());
    OsdpFrame frame;
    if (decoder.next(&frame) != OsdpFrameDecoder::Result::Frame)
        return OsdpFrame();
    return frame;
}

QByteArray dataHex(const OsdpFrame &frame)
{
    return QByteArray(reinterpret_cast<const char *>(frame.data.data()),
                      static_cast<int>(frame.data.size()))
        .toHex();
}

} // namespace

class tst_OsdpPeripheral : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void repeatsLastReplyForRepeatedSequence();
    void refusesOutOfOrderSequence();
    void naksBadCommands_data();
    void naksBadCommands();
    void naksBadCheckOnlyForItsAddress();
    void encodesCardNumberMostSignificantBitFirst_data();
    void encodesCardNumberMostSignificantBitFirst();
    void recordsOutputLedAndBuzzer();
    void reportsStatusChangesOnPoll();
    void staysQuietWhenSilentOrNotAddressed();
    void answersBusyWithoutTakingTheCommand();
};

void tst_OsdpPeripheral::repeatsLastReplyForRepeatedSequence()
{
    OsdpPeripheral pd(0x05);
    QVERIFY(pd.queueCardRead(0x2A, 8));
    const std::vector<uint8_t> first = pd.handle(command(0, 0x60));
    const OsdpFrame reply = decode(first);
    QCOMPARE(int(reply.code), 0x50);
    // A reply carries the peripheral's address with bit 0x80 set: 0x05 becomes 0x85.
    QCOMPARE(int(reply.address), 0x85);
    QCOMPARE(int(reply.sequence), 0);
    // No card is waiting at this point, so the reply stored for sequence 1 is a plain 0x40.
    QCOMPARE(pd.handle(command(1, 0x60)).empty(), false);
    // The panel missed the reply to sequence 1 and asks again: same bytes, no new work.
    QVERIFY(pd.queueCardRead(0x2B, 8));
    const std::vector<uint8_t> one = pd.handle(command(1, 0x60));
    // Still 0x40 although a card is now queued: a repeated sequence gets the stored reply, and the
    // read stays pending until sequence 2 asks for it.
    QCOMPARE(int(decode(one).code), 0x40);
    QCOMPARE(pd.handle(command(1, 0x60)), one);
    QCOMPARE(pd.pendingCardReads(), std::size_t(1));
    QCOMPARE(int(decode(pd.handle(command(2, 0x60))).code), 0x50);
}

void tst_OsdpPeripheral::refusesOutOfOrderSequence()
{
    OsdpPeripheral pd(0x05);
    // A fresh peripheral has no sequence to continue from, so starting at 2 is refused with NAK
    // code 04.
    QCOMPARE(dataHex(decode(pd.handle(command(2, 0x60)))), QByteArray("04"));
    QCOMPARE(int(decode(pd.handle(command(0, 0x60))).code), 0x40);
    QCOMPARE(dataHex(decode(pd.handle(command(3, 0x60)))), QByteArray("04"));
    // The refused 3 did not move the expected sequence on, so 1 is still the next one accepted
    // after 0.
    QCOMPARE(int(decode(pd.handle(command(1, 0x60))).code), 0x40);
    QCOMPARE(int(decode(pd.handle(command(0, 0x60))).code), 0x40); // 0 always restarts
}

void tst_OsdpPeripheral::naksBadCommands_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("securityBlock");
    QTest::addColumn<QByteArray>("nak");
    // The NAK data byte tells the reasons apart: 03 for an unknown code, 02 for data of the wrong
    // length and 05 for a security block.
    QTest::addRow("unknown command") << 0x7E << QByteArray() << false << QByteArray("03");
    QTest::addRow("poll with data") << 0x60 << QByteArray("00") << false << QByteArray("02");
    // One output record takes 4 bytes and this has 3.
    QTest::addRow("short output record")
        << 0x68 << QByteArray("010200") << false << QByteArray("02");
    QTest::addRow("empty output") << 0x68 << QByteArray() << false << QByteArray("02");
    QTest::addRow("short led record") << 0x69 << QByteArray("0001") << false << QByteArray("02");
    // A buzzer record takes exactly 5 bytes; the sixth makes the command invalid.
    QTest::addRow("long buzzer record")
        << 0x6A << QByteArray("000205060300") << false << QByteArray("02");
    // The sixth byte, 05, promises five characters but only the three bytes 41 42 43 follow.
    QTest::addRow("text length mismatch")
        << 0x6B << QByteArray("000100000005414243") << false << QByteArray("02");
    // The poll itself is valid, so the refusal can only come from the security block.
    QTest::addRow("secure channel") << 0x60 << QByteArray() << true << QByteArray("05");
}

void tst_OsdpPeripheral::naksBadCommands()
{
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    QFETCH(bool, securityBlock);
    QFETCH(QByteArray, nak);
    OsdpPeripheral pd(0x05);
    int records = 0;
    pd.setRecordHandler([&](const osdp_cmd &) { ++records; });
    OsdpFrame cmd = command(0, static_cast<uint8_t>(code), data);
    if (securityBlock) {
        cmd.hasSecurityBlock = true;
        cmd.securityBlock = {0x02, 0x11};
    }
    const OsdpFrame reply = decode(pd.handle(cmd));
    QCOMPARE(int(reply.code), 0x41);
    QCOMPARE(dataHex(reply), nak);
    // A refused command must not reach the record handler, not even in part.
    QCOMPARE(records, 0);
}

void tst_OsdpPeripheral::naksBadCheckOnlyForItsAddress()
{
    OsdpPeripheral pd(0x05);
    // Through handle(), sequence 2 would be refused with 04 on a fresh peripheral. A failed check
    // is answered with 01 whatever the sequence.
    const OsdpFrame nak = decode(pd.handleBadCheck(command(2, 0x60)));
    QCOMPARE(int(nak.code), 0x41);
    QCOMPARE(dataHex(nak), QByteArray("01"));
    QVERIFY(pd.handleBadCheck(command(2, 0x60, {}, 0x06)).empty());
}

void tst_OsdpPeripheral::encodesCardNumberMostSignificantBitFirst_data()
{
    QTest::addColumn<quint64>("number");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("raw");
    // The bit count 1a 00 is low byte first, but the number is packed from the top bit: 23793241
    // is 0x16B0E59, and shifted left by 6 to fill 4 bytes it gives 5ac39640.
    QTest::addRow("26 bits") << quint64(23793241) << 26 << QByteArray("00011a005ac39640");
    QTest::addRow("8 bits") << quint64(0xA5) << 8 << QByteArray("000108 00a5");
    // A single bit lands in the top of its byte, hence 80.
    QTest::addRow("one bit") << quint64(1) << 1 << QByteArray("0001010080");
    // 72 bits are more than a quint64 holds, and shifting one by 64 or more is undefined in C++.
    // The upper 8 positions have to be sent as zeros.
    QTest::addRow("72 bits, high bits zero")
        << quint64(0xFF) << 72 << QByteArray("00014800 00000000000000 00ff");
}

void tst_OsdpPeripheral::encodesCardNumberMostSignificantBitFirst()
{
    QFETCH(quint64, number);
    QFETCH(int, bits);
    QFETCH(QByteArray, raw);
    OsdpPeripheral pd(0x05);
    QVERIFY(pd.queueCardRead(number, bits));
    const OsdpFrame reply = decode(pd.handle(command(0, 0x60)));
    QCOMPARE(int(reply.code), 0x50);
    // The round trip through fromHex() removes the spaces some rows contain.
    QCOMPARE(dataHex(reply), QByteArray::fromHex(raw).toHex());
    // Bit counts of 0 and 513 are refused at queueing, so no such read reaches a poll.
    QVERIFY(!pd.queueCardRead(1, 0));
    QVERIFY(!pd.queueCardRead(1, 513));
}

void tst_OsdpPeripheral::recordsOutputLedAndBuzzer()
{
    OsdpPeripheral pd(0x05);
    QList<osdp_cmd> records;
    pd.setRecordHandler([&](const osdp_cmd &cmd) { records.append(cmd); });
    // Two 4-byte records in one command lead to two handler calls. In the first, 2c 01 is low byte
    // first: 0x012C, a timer of 300.
    QCOMPARE(int(decode(pd.handle(command(0, 0x68, "01052c01 02020000"))).code), 0x40);
    QCOMPARE(int(decode(pd.handle(command(1, 0x69, "0001020304020102010105060300"))).code), 0x40);
    QCOMPARE(int(decode(pd.handle(command(2, 0x6A, "0002050603"))).code), 0x40);
    QCOMPARE(records.size(), 4);
    QCOMPARE(int(records[0].output.output_no), 1);
    QCOMPARE(int(records[0].output.control_code), 5);
    QCOMPARE(int(records[0].output.timer_count), 300);
    QCOMPARE(int(records[1].output.output_no), 2);
    // Bytes 7 and 8 of the record, 02 01, form this timer; the permanent colour is byte 12, 03.
    QCOMPARE(int(records[2].led.temporary.timer_count), 0x0102);
    QCOMPARE(int(records[2].led.permanent.on_color), int(OSDP_LED_COLOR_AMBER));
    QCOMPARE(int(records[3].buzzer.rep_count), 3);
    // Outputs are numbered from 0. Control codes 5 and 2 have both left theirs on, and 0x66
    // reports one byte per output.
    QCOMPARE(pd.outputs(), std::vector<uint8_t>({0, 1, 1, 0}));
    QCOMPARE(dataHex(decode(pd.handle(command(3, 0x66)))), QByteArray("00010100"));
}

void tst_OsdpPeripheral::reportsStatusChangesOnPoll()
{
    OsdpPeripheral pd(0x05, 4, 2);
    QVERIFY(pd.setInput(2, true));
    // Four inputs are numbered 0 to 3, so 4 is out of range.
    QVERIFY(!pd.setInput(4, true));
    pd.setTamper(true);
    OsdpFrame reply = decode(pd.handle(command(0, 0x60)));
    // Each poll reports one kind of change. Tamper goes ahead of the input although the input
    // changed first.
    QCOMPARE(int(reply.code), 0x48);
    QCOMPARE(dataHex(reply), QByteArray("0100"));
    reply = decode(pd.handle(command(1, 0x60)));
    QCOMPARE(int(reply.code), 0x49);
    QCOMPARE(dataHex(reply), QByteArray("00000100"));
    QCOMPARE(int(decode(pd.handle(command(2, 0x60))).code), 0x40);
    pd.setPowerFailure(true);
    // Asking for the status with 0x64 also settles the pending change, so the next poll has
    // nothing to report. Sequence 3 is followed by 1, since 0 is kept for a restart.
    QCOMPARE(dataHex(decode(pd.handle(command(3, 0x64)))), QByteArray("0101"));
    QCOMPARE(int(decode(pd.handle(command(1, 0x60))).code), 0x40);
}

void tst_OsdpPeripheral::staysQuietWhenSilentOrNotAddressed()
{
    OsdpPeripheral pd(0x05);
    QVERIFY(pd.handle(command(0, 0x60, {}, 0x06)).empty());
    QVERIFY(pd.handle(command(0, 0x40, {}, 0x85)).empty()); // a reply, not a command
    pd.setSilent(true);
    QVERIFY(pd.handle(command(0, 0x60)).empty());
    pd.setSilent(false);
    // 0x7F addresses any peripheral, and the reply still carries its own address.
    QCOMPARE(int(decode(pd.handle(command(0, 0x60, {}, 0x7F))).address), 0x85);
}

void tst_OsdpPeripheral::answersBusyWithoutTakingTheCommand()
{
    OsdpPeripheral pd(0x05);
    QCOMPARE(int(decode(pd.handle(command(0, 0x60))).code), 0x40);
    QVERIFY(pd.queueCardRead(0x2A, 8));
    pd.setBusy(true);
    // Asking repeatedly shows that the busy reply is not stored as the answer to sequence 1. It
    // goes out with sequence 0, not the command's own.
    for (int i = 0; i < 3; ++i) {
        const OsdpFrame busy = decode(pd.handle(command(1, 0x60)));
        QCOMPARE(int(busy.code), 0x79);
        QCOMPARE(int(busy.sequence), 0);
        QCOMPARE(int(busy.address), 0x85);
    }
    QVERIFY(pd.handle(command(1, 0x60, {}, 0x06)).empty());
    // Being busy must leave the queue alone, or the card read would be lost.
    QCOMPARE(pd.pendingCardReads(), std::size_t(1));
    pd.setBusy(false);
    // The command it was busy for is a new one, not a repeat.
    QCOMPARE(int(decode(pd.handle(command(1, 0x60))).code), 0x50);
}

QTEST_GUILESS_MAIN(tst_OsdpPeripheral)
#include "tst_osdpperipheral.moc"

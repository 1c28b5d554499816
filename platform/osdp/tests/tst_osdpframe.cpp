// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpframe.h"
#include "osdpframedecoder.h"

#include <QByteArray>
#include <QTest>

namespace {

// fromHex() skips characters that are not hex digits, so test strings may be spaced freely.
std::vector<uint8_t> bytesOf(const QByteArray &hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

// Gives lower-case pairs with single spaces between them; strings compared against the result must
// be written the same way.
QByteArray hexOf(const std::vector<uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()))
        .toHex(' ');
}

// The security block members keep their defaults here; a test that needs a block sets them
// afterwards.
OsdpFrame makeFrame(uint8_t address, uint8_t sequence, bool crc, bool mark, uint8_t code,
                    const QByteArray &dataHex = QByteArray())
{
    OsdpFrame f;
    f.address = address;
    f.sequence = sequence;
    f.useCrc = crc;
    f.hasMark = mark;
    f.code = code;
    f.data = bytesOf(dataHex);
    return f;
}

struct DecodeCount
{
    int frames = 0;
    int badChecks = 0;
};

// Drains the decoder until it asks for more bytes. A BadCheck does not end the loop, so next() has
// to get past the damaged bytes or this would never return. The counts cover this call only, while
// frames are appended to the caller's list.
DecodeCount decodeAll(OsdpFrameDecoder &decoder, std::vector<OsdpFrame> *frames = nullptr)
{
    DecodeCount count;
    OsdpFrame frame;
    for (;;) {
        const auto result = decoder.next(&frame);
        if (result == OsdpFrameDecoder::Result::NeedMore)
            return count;
        if (result == OsdpFrameDecoder::Result::BadCheck) {
            ++count.badChecks;
            continue;
        }
        ++count.frames;
        if (frames)
            frames->push_back(frame);
    }
}

// The leading ff is the mark, which the length leaves out: 08 00 is low byte first and counts the
// 8 bytes from 53 to the end. In the control byte 04, bit 0x04 selects the CRC and the low two
// bits hold sequence 0.
const QByteArray pollTo65 = "ff 53 65 08 00 04 60 60 90";

} // namespace

// Lets OsdpFrame be the type of a test data column. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(OsdpFrame)

class tst_OsdpFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void crcMatchesKnownVectors_data();
    void crcMatchesKnownVectors();
    void checksumMatchesKnownVectors_data();
    void checksumMatchesKnownVectors();
    void encodesAndDecodesKnownFrames_data();
    void encodesAndDecodesKnownFrames();
    void decodesFramesFedByteByByte();
    void survivesBadInput_data();
    void survivesBadInput();
    void reportsBadCheckWithHeader();
    void countsDiscardedNoise();
    void keepsSecurityBlockApart();
};

void tst_OsdpFrame::crcMatchesKnownVectors_data()
{
    // Qt Test runs the _data slot first and then the slot of the same name once per row; QFETCH
    // looks the columns up by these names.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("crcOnWire");
    // The length field already counts the CRC: 7 bytes are listed, 2 more follow on the wire,
    // hence 09.
    QTest::addRow("ID to 0x00") << QByteArray("53 00 09 00 04 61 00") << QByteArray("c0 66");
    QTest::addRow("POLL to 0x65") << QByteArray("53 65 08 00 04 60") << QByteArray("60 90");
    QTest::addRow("ID to 0x65") << QByteArray("53 65 09 00 04 61 00") << QByteArray("d9 7a");
    QTest::addRow("NAK 1 from 0x65") << QByteArray("53 e5 09 00 05 41 01") << QByteArray("0e 8f");
}

void tst_OsdpFrame::crcMatchesKnownVectors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, crcOnWire);
    const std::vector<uint8_t> in = bytesOf(bytes);
    const uint16_t crc = OsdpCheck::crc16(in.data(), in.size());
    // The CRC travels low byte first, so a value of 0x9060 has to come out as "60 90".
    QCOMPARE(hexOf({static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)}), crcOnWire);
}

void tst_OsdpFrame::checksumMatchesKnownVectors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("checksum");
    // The checksum is the two's complement of the byte sum: 53 + 08 + 61 is 0xBC, and 0x100 - 0xBC
    // is 0x44.
    QTest::addRow("ID to 0x00") << QByteArray("53 00 08 00 00 61 00") << 0x44;
    QTest::addRow("ACK from 0x65") << QByteArray("53 e5 07 00 01 40") << 0x80;
    // An empty vector may pass a null pointer with size 0, so checksum() must not read through it.
    QTest::addRow("empty") << QByteArray() << 0;
}

void tst_OsdpFrame::checksumMatchesKnownVectors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, checksum);
    const std::vector<uint8_t> in = bytesOf(bytes);
    QCOMPARE(int(OsdpCheck::checksum(in.data(), in.size())), checksum);
}

void tst_OsdpFrame::encodesAndDecodesKnownFrames_data()
{
    QTest::addColumn<OsdpFrame>("frame");
    QTest::addColumn<QByteArray>("wire");
    QTest::addRow("POLL to 0x65, SQN 0, CRC") << makeFrame(0x65, 0, true, true, 0x60) << pollTo65;
    QTest::addRow("ID to 0x65, CRC") << makeFrame(0x65, 0, true, true, 0x61, "00")
                                     << QByteArray("ff 53 65 09 00 04 61 00 d9 7a");
    QTest::addRow("ID to 0x00, checksum")
        << makeFrame(0x00, 0, false, false, 0x61, "00") << QByteArray("53 00 08 00 00 61 00 44");
    // The address is kept as sent: 0xE5 is 0x65 with the reply bit 0x80 set. Control byte 01 means
    // sequence 1 with a checksum.
    QTest::addRow("ACK from 0x65, checksum")
        << makeFrame(0xE5, 1, false, false, 0x40) << QByteArray("53 e5 07 00 01 40 80");
    QTest::addRow("NAK 1 from 0x65, CRC")
        << makeFrame(0xE5, 1, true, false, 0x41, "01") << QByteArray("53 e5 09 00 05 41 01 0e 8f");
}

void tst_OsdpFrame::encodesAndDecodesKnownFrames()
{
    QFETCH(OsdpFrame, frame);
    QFETCH(QByteArray, wire);
    QCOMPARE(hexOf(frame.encode()), wire);

    OsdpFrameDecoder decoder;
    const std::vector<uint8_t> bytes = bytesOf(wire);
    decoder.feed(bytes.data(), bytes.size());
    OsdpFrame decoded;
    QCOMPARE(decoder.next(&decoded), OsdpFrameDecoder::Result::Frame);
    QVERIFY(decoded == frame);
    // A second call must find nothing left over, and a leading mark must not be counted as
    // discarded.
    QCOMPARE(decoder.next(&decoded), OsdpFrameDecoder::Result::NeedMore);
    QCOMPARE(decoder.discardedBytes(), std::size_t(0));
}

void tst_OsdpFrame::decodesFramesFedByteByByte()
{
    const std::vector<uint8_t> bytes = bytesOf(pollTo65 + " 53 e5 07 00 01 40 80");
    OsdpFrameDecoder decoder;
    std::vector<OsdpFrame> frames;
    for (uint8_t b : bytes) {
        decoder.feed(&b, 1);
        // Draining after each byte shows that a partial frame is kept between calls and is neither
        // reported early nor thrown away.
        decodeAll(decoder, &frames);
    }
    // QCOMPARE leaves the test on a mismatch, which protects the indexing below.
    QCOMPARE(frames.size(), std::size_t(2));
    QVERIFY(frames[0].hasMark);
    QCOMPARE(int(frames[0].code), 0x60);
    QCOMPARE(int(frames[1].address), 0xE5);
    QCOMPARE(decoder.discardedBytes(), std::size_t(0));
}

void tst_OsdpFrame::survivesBadInput_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("badChecks");
    const QByteArray good = pollTo65;
    QTest::addRow("empty") << QByteArray() << 0 << 0;
    QTest::addRow("noise only") << QByteArray("00 11 22 ff 7e 80 01") << 0 << 0;
    QTest::addRow("marks only") << QByteArray("ff ff ff") << 0 << 0;
    QTest::addRow("noise before a frame") << "00 11 fe " + good << 1 << 0;
    // Cuts three characters of hex text, " 90", which is one byte: the frame then waits for its
    // last CRC byte.
    QTest::addRow("truncated frame") << good.left(good.size() - 3) << 0 << 0;
    QTest::addRow("wrong CRC") << QByteArray("ff 53 65 08 00 04 60 60 91") << 0 << 1;
    QTest::addRow("wrong checksum") << QByteArray("53 e5 07 00 01 40 81") << 0 << 1;
    QTest::addRow("length below minimum, then a frame") << "53 65 03 00 04 " + good << 1 << 0;
    QTest::addRow("oversize length, then a frame") << "53 65 ff ff 04 " + good << 1 << 0;
    // Taken as frame starts, the three 53 bytes would give lengths of 0xFF53, 0x53FF and 0x6553.
    // Each has to be given up in turn until the real start is reached.
    QTest::addRow("false start bytes, then a frame") << "53 53 53 " + good << 1 << 0;
    QTest::addRow("two frames in one chunk") << good + " " + good << 2 << 0;
    // Length 0x12 is 18: 5 header bytes, the 9 of the good frame and 4 zeros. The outer frame is
    // therefore complete and fails its check, and the decoder must then search inside it instead
    // of dropping all 18 bytes.
    QTest::addRow("long bogus length swallowing a frame")
        << "53 65 12 00 04 " + good + " 00 00 00 00" << 1 << 1;
    // Length bytes 00 04 mean 1024, yet only 13 bytes are fed. The good frame must come out
    // without waiting for the rest.
    QTest::addRow("false start with a huge length, then a frame")
        << "53 00 00 04 " + good << 1 << 0;
    QTest::addRow("false start, then a frame and noise")
        << "53 65 00 04 04 60 " + good + " 00 53" << 1 << 0;
    // Control byte 0c is CRC plus security block, and the block's first byte claims 0x40 bytes in
    // a frame of 9. The count of 1 given here is replaced in survivesBadInput().
    QTest::addRow("security block longer than the frame")
        << QByteArray("53 65 09 00 0c 40 60 00 00") << 0 << 1;
}

void tst_OsdpFrame::survivesBadInput()
{
    QFETCH(QByteArray, wire);
    QFETCH(int, frames);
    QFETCH(int, badChecks);
    std::vector<uint8_t> bytes = bytesOf(wire);
    // The tag has to match the row name exactly; if only one of them is renamed, this step is
    // skipped.
    if (QByteArray(QTest::currentDataTag()) == "security block longer than the frame") {
        // Give the frame a valid CRC so that only its security block is wrong.
        bytes.resize(bytes.size() - 2);
        const uint16_t crc = OsdpCheck::crc16(bytes.data(), bytes.size());
        bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
        bytes.push_back(static_cast<uint8_t>(crc >> 8));
        // With a matching CRC the frame must be dropped because of its block, without being
        // reported as a BadCheck.
        badChecks = 0;
    }
    OsdpFrameDecoder decoder;
    decoder.feed(bytes.data(), bytes.size());
    const DecodeCount count = decodeAll(decoder);
    QCOMPARE(count.frames, frames);
    QCOMPARE(count.badChecks, badChecks);
    QVERIFY(decoder.bufferedBytes() <= bytes.size());
}

void tst_OsdpFrame::reportsBadCheckWithHeader()
{
    // Control byte 06 is the CRC bit plus sequence 2, and the last CRC byte is off by one. The
    // header fields must be filled in even so, because a peripheral needs address and sequence to
    // answer a bad check.
    const std::vector<uint8_t> bytes = bytesOf("ff 53 65 08 00 06 60 60 91");
    OsdpFrameDecoder decoder;
    decoder.feed(bytes.data(), bytes.size());
    OsdpFrame frame;
    QCOMPARE(decoder.next(&frame), OsdpFrameDecoder::Result::BadCheck);
    QCOMPARE(int(frame.address), 0x65);
    QCOMPARE(int(frame.sequence), 2);
    QVERIFY(frame.useCrc);
}

void tst_OsdpFrame::countsDiscardedNoise()
{
    const std::vector<uint8_t> bytes = bytesOf("01 02 03 " + pollTo65);
    OsdpFrameDecoder decoder;
    decoder.feed(bytes.data(), bytes.size());
    QCOMPARE(decodeAll(decoder).frames, 1);
    // Only 01 02 03 count as noise; the mark before the frame belongs to it.
    QCOMPARE(decoder.discardedBytes(), std::size_t(3));
    QCOMPARE(decoder.bufferedBytes(), std::size_t(0));
}

void tst_OsdpFrame::keepsSecurityBlockApart()
{
    OsdpFrame frame = makeFrame(0x01, 1, true, true, 0x60);
    frame.hasSecurityBlock = true;
    frame.securityBlock = {0x02, 0x15};
    const std::vector<uint8_t> bytes = frame.encode();
    // With a mark in front, the control byte is at index 5: mark, start, address, two length
    // bytes, control. Bit 0x08 announces the block.
    QCOMPARE(int(bytes[5] & 0x08), 0x08);
    OsdpFrameDecoder decoder;
    decoder.feed(bytes.data(), bytes.size());
    OsdpFrame decoded;
    QCOMPARE(decoder.next(&decoded), OsdpFrameDecoder::Result::Frame);
    // Comparing whole frames also shows that the block's bytes did not end up in data.
    QVERIFY(decoded == frame);
}

QTEST_GUILESS_MAIN(tst_OsdpFrame)
#include "tst_osdpframe.moc"

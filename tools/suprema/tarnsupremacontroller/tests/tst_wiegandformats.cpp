// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The Wiegand format table written into a device's multi-configuration and searched back.
#include "wiegandformats.h"

#include <bs2sdk.h>

#include <support/testclasses.h>

#include <QTest>

#include <memory>

namespace {

using Config = std::unique_ptr<BS2WiegandMultiConfig>;

// Builds a new configuration per call, so a test can alter its copy without affecting the others.
// A byte that updateWiegandConfig left alone would still read 0xAB and fail the zero checks below.
Config writtenConfig()
{
    Config config(new BS2WiegandMultiConfig);
    std::memset(config.get(), 0xAB, sizeof *config); // everything must be overwritten
    updateWiegandConfig(config.get());
    return config;
}

// Frame bits set in a mask, frame bit 0 first.
QList<int> frameBits(const uint8_t *mask, int length)
{
    QList<int> bits;
    for (int bit = 0; bit < length; ++bit) {
        // Undoes the right alignment of the mask: the last frame bit is the lowest bit of the last
        // byte. In a 26-bit frame, frame bit 1 has position 24, which is bit 0 of the fourth byte
        // from the end.
        const int position = length - 1 - bit;
        if (mask[BS2_WIEGAND_FIELD_SIZE - 1 - position / 8] & (1u << (position % 8)))
            bits << bit;
    }
    return bits;
}

QList<int> range(int first, int last)
{
    QList<int> bits;
    for (int bit = first; bit <= last; ++bit)
        bits << bit;
    return bits;
}

QList<int> twoOfThree(int first, int last)
{
    // The second bit of a pair is added without a check against last, so last must not fall on the
    // first bit of a pair. From 2 to 33 the final pair is 32 and 33, which fits.
    QList<int> bits;
    for (int bit = first; bit <= last; bit += 3)
        bits << bit << bit + 1;
    return bits;
}

// The comparison is exact, and an empty name matches a candidate for which no known format was
// found.
bool byName(const WiegandFormatInfo &info, const QString &name)
{
    return info.name == name;
}

} // namespace

using Fields = QList<QList<int>>;
using Parities = QList<QList<int>>; // {type, position, bits...}

// Checks both directions of the format table: the masks, ids and zeroed remainder that
// updateWiegandConfig writes, and the slot that findWiegandFormatId picks from such a
// configuration. No device is involved, since the search runs on the overload that takes a
// configuration in memory. The expected layouts are spelled out here a second time, so a layout
// changed in the table must be changed here too.
class tst_WiegandFormats : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatSlots_data();
    void formatSlots();
    void emptySlotsAndReservedBytes();
    void searchByName_data();
    void searchByName();
    void unknownOrEmptySlotsAreNotFound();
    void facilityMaskBytes();
};

void tst_WiegandFormats::formatSlots_data()
{
    // Slots count from 1, as the format ids do. Fields and parities are listed in the order of
    // their array entries, so swapping two of them fails the comparison.
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("length");
    QTest::addColumn<Fields>("ids");
    QTest::addColumn<Parities>("parities");
    // Flattens one parity entry into a single list: type first (1 odd, 2 even), then the frame bit
    // that carries the parity, then the bits it covers.
    auto parity = [](int type, int position, const QList<int> &bits) {
        return QList<int>{type, position} + bits;
    };
    QTest::newRow("26 bit") << 1 << 26 << Fields{range(1, 8), range(9, 24)}
                            << Parities{parity(2, 0, range(1, 12)), parity(1, 25, range(13, 24))};
    QTest::newRow("37 bit H10302")
        << 2 << 37 << Fields{range(1, 35)}
        << Parities{parity(2, 0, range(1, 18)), parity(1, 36, range(18, 35))};
    // Length and parities equal those of the row above; only the split of bits 1 to 35 into two
    // ids differs. That is why a search has to count id fields as well as bits.
    QTest::newRow("37 bit H10304")
        << 3 << 37 << Fields{range(1, 16), range(17, 35)}
        << Parities{parity(2, 0, range(1, 18)), parity(1, 36, range(18, 35))};
    // The parities overlap: the one at bit 34 also covers parity bit 1, and the one at bit 0
    // covers both of the others. The order of the entries is therefore part of what is checked.
    QTest::newRow("corporate 1000")
        << 4 << 35 << Fields{range(2, 13), range(14, 33)}
        << Parities{parity(2, 1, twoOfThree(2, 33)), parity(1, 34, twoOfThree(1, 32)),
                    parity(1, 0, range(1, 34))};
    QTest::newRow("corporate 1000 48")
        << 5 << 48 << Fields{range(2, 23), range(24, 46)}
        << Parities{parity(2, 1, twoOfThree(3, 46)), parity(1, 47, twoOfThree(2, 45)),
                    parity(1, 0, range(1, 47))};
    QTest::newRow("csn 32") << 6 << 32 << Fields{range(0, 31)} << Parities{};
    QTest::newRow("csn 34") << 7 << 34 << Fields{range(1, 32)}
                            << Parities{parity(2, 0, range(1, 16)), parity(1, 33, range(17, 32))};
    QTest::newRow("desfire 56") << 8 << 56 << Fields{range(0, 55)} << Parities{};
    QTest::newRow("desfire 58") << 9 << 58 << Fields{range(1, 56)}
                                << Parities{parity(2, 0, range(1, 28)),
                                            parity(1, 57, range(29, 56))};
}

void tst_WiegandFormats::formatSlots()
{
    QFETCH(int, slot);
    QFETCH(int, length);
    QFETCH(Fields, ids);
    QFETCH(Parities, parities);
    const Config config = writtenConfig();
    // Format id n sits at array index n - 1.
    const BS2WiegandSlot &written = config->formats[slot - 1];
    QCOMPARE(written.formatID, uint32_t(slot));
    QCOMPARE(written.format.length, uint32_t(length));
    // Runs over the whole array, not just the expected ids: value() gives an empty list past the
    // end, so unused fields must have no frame bit set.
    for (int field = 0; field < BS2_WIEGAND_MAX_FIELDS; ++field)
        QCOMPARE(frameBits(written.format.idFields[field], length), ids.value(field));
    for (int entry = 0; entry < BS2_WIEGAND_MAX_FIELDS; ++entry) {
        // A missing parity becomes {0, 0}, whose mid(2) is empty, so unused entries must have type
        // 0, position 0 and no covered bits.
        const QList<int> expected = parities.value(entry, {0, 0});
        QCOMPARE(int(written.format.parityType[entry]), expected[0]);
        QCOMPARE(int(written.format.parityPos[entry]), expected[1]);
        QCOMPARE(frameBits(written.format.parityFields[entry], length), expected.mid(2));
    }
}

void tst_WiegandFormats::emptySlotsAndReservedBytes()
{
    const Config config = writtenConfig();
    // Nine formats fill slots 1 to 9. The remaining slots still carry their own id, but their
    // format must be zero throughout.
    for (int slot = 10; slot <= 15; ++slot) {
        const BS2WiegandSlot &written = config->formats[slot - 1];
        QCOMPARE(written.formatID, uint32_t(slot));
        const auto *bytes = reinterpret_cast<const uint8_t *>(&written.format);
        QVERIFY(
            std::all_of(bytes, bytes + sizeof written.format, [](uint8_t b) { return b == 0; }));
    }
    for (const BS2WiegandSlot &written : config->formats)
        QVERIFY(std::all_of(std::begin(written.reserved), std::end(written.reserved),
                            [](uint8_t b) { return b == 0; }));
    QVERIFY(std::all_of(std::begin(config->reserved), std::end(config->reserved),
                        [](uint8_t b) { return b == 0; }));
}

void tst_WiegandFormats::searchByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("formatId");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("fields");
    QTest::newRow("csn 32") << QStringLiteral("MIFARE CSN 32bit") << 6 << 32 << 1;
    // Both 37-bit formats have the same length, so only the count of two id fields leads to slot 3
    // instead of slot 2.
    QTest::newRow("H10304, not H10302") << QStringLiteral("HID 37 bit-H10304") << 3 << 37 << 2;
    QTest::newRow("desfire 58") << QStringLiteral("DESFire 58bit (Parity)") << 9 << 58 << 1;
}

void tst_WiegandFormats::searchByName()
{
    QFETCH(QString, name);
    QFETCH(int, formatId);
    QFETCH(int, length);
    QFETCH(int, fields);
    const Config config = writtenConfig();
    WiegandFormatInfo info;
    QVERIFY(findWiegandFormatId(
        config.get(), [&](const WiegandFormatInfo &candidate) { return byName(candidate, name); },
        &info));
    // The id comes from the slot that was found; the entries of WIEGAND_FORMATS all hold 0 there.
    QCOMPARE(int(info.formatId), formatId);
    QCOMPARE(info.bitLength, length);
    QCOMPARE(info.idFieldCount, fields);
    QCOMPARE(info.name, name);
}

void tst_WiegandFormats::unknownOrEmptySlotsAreNotFound()
{
    // Not const, unlike in the other tests, because slot 1 is altered below.
    Config config = writtenConfig();
    // Slot 1 now holds a 30-bit format with one id field: no table row has that.
    config->formats[0].format.length = 30;
    // Slot 1 starts with two id fields; clearing the second leaves the count at one.
    std::memset(config->formats[0].format.idFields[1], 0, BS2_WIEGAND_FIELD_SIZE);
    WiegandFormatInfo info;
    info.name = QStringLiteral("untouched");
    // Slots 10 to 15 have no name either, but the search stops at the first accepted slot. The
    // length of 30 below shows that this was slot 1.
    QVERIFY(!findWiegandFormatId(
        config.get(),
        [](const WiegandFormatInfo &candidate) { return byName(candidate, QString()); }, &info));
    QCOMPARE(info.bitLength, 30); // the accepted slot is still handed back
    // Slot 12 has an id but no format, so it is accepted by the predicate and still reported as
    // not found. Its length of 0 replaces the 30 from the previous search.
    QVERIFY(!findWiegandFormatId(
        config.get(), [](const WiegandFormatInfo &candidate) { return candidate.formatId == 12; },
        &info));
    QCOMPARE(info.bitLength, 0);
    info.name = QStringLiteral("untouched");
    // With no slot accepted, info is not written at all, unlike in the two cases above.
    QVERIFY(!findWiegandFormatId(
        config.get(), [](const WiegandFormatInfo &) { return false; }, &info));
    QCOMPARE(info.name, QStringLiteral("untouched"));
}

void tst_WiegandFormats::facilityMaskBytes()
{
    const Config config = writtenConfig();
    const uint8_t *facility = config->formats[0].format.idFields[0];
    // Pins the raw byte order without going through frameBits. Frame bits 1 to 8 of 26 have
    // positions 24 down to 17: position 24 gives 01, and positions 23 to 17 give fe in the next
    // byte.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(facility) + 28, 4),
             QByteArray::fromHex("01fe0000"));
    QCOMPARE(WIEGAND_FORMATS.size(), 9);
    // Index 5 corresponds to slot 6, and the default name must match the table's spelling exactly.
    QCOMPARE(WIEGAND_FORMATS[5].name, QString::fromUtf8(DEFAULT_WIEGAND_FORMAT_NAME));
}

TARN_TEST_GUILESS_MAIN(tst_WiegandFormats)
#include "tst_wiegandformats.moc"

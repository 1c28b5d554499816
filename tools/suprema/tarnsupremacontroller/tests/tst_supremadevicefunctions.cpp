// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Card numbers, fingerprint images, input look-up and the waiting server-matching requests.
#include "supremadeviceelementsettings.h"
#include "supremadevicefunctions.h"
#include "supremadevicesettings.h"
#include "supremauserverifier.h"

#include <support/testclasses.h>

#include <QTest>

#include <vector>

// Checks the free functions that turn card bytes into a number, scanner pixels into an image and
// an input type into a device id, and then the verifier that tracks waiting card and fingerprint
// requests. The first two run from data tables: Qt Test calls the `_data` slot first, then the
// slot of the same name once per row. The verifier takes the time as an argument, so its limit is
// tested with plain numbers and no waiting; just the just-verified window runs in real time. Each
// slot builds its own objects, so order does not matter.
class tst_SupremaDeviceFunctions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readCard_data();
    void readCard();
    void fingerprintImage_data();
    void fingerprintImage();
    void inputTypeUid();
    void oneRequestAtATime();
    void justVerifiedClears();
};

void tst_SupremaDeviceFunctions::readCard_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<qint64>("number");
    QTest::newRow("4 bytes") << QByteArray::fromHex("01020304") << false << qint64(0x01020304);
    QTest::newRow("4 bytes reversed")
        << QByteArray::fromHex("01020304") << true << qint64(0x04030201);
    // The two leading bytes lie above the low 64 bits, so simply shifting all ten bytes in would
    // lose them and give 0. The expected 0xAABB means they are folded back into the low end.
    QTest::newRow("10 bytes fold")
        << QByteArray::fromHex("aabb0000000000000000") << false << qint64(0xAABB);
    QTest::newRow("32 bytes, last four")
        << QByteArray(28, '\0') + QByteArray::fromHex("0a0b0c0d") << false << qint64(0x0A0B0C0D);
    // 0x03 gives two bits and the seven 0xff bytes 56 more: all 58 must survive.
    QTest::newRow("58 bits kept") << QByteArray::fromHex("03ffffffffffffff") << false
                                  << qint64(0x03FFFFFFFFFFFFFF);
    QTest::newRow("nothing") << QByteArray() << false << qint64(0);
}

void tst_SupremaDeviceFunctions::readCard()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, reverse);
    // The `::` is needed: inside this class a bare `readCard` names the slot. QTEST compares the
    // result with the row's "number" column.
    QTEST(::readCard(reinterpret_cast<const unsigned char *>(bytes.constData()), uint(bytes.size()),
                     reverse),
          "number");
}

void tst_SupremaDeviceFunctions::fingerprintImage_data()
{
    QTest::addColumn<quint32>("width");
    QTest::addColumn<bool>("mirror");
    // QImage aligns each scan line to 32 bits, so a 255-pixel row takes 256 bytes while the source
    // rows are packed. Width 256 has no such padding.
    QTest::newRow("width 255") << 255u << false;
    QTest::newRow("width 256") << 256u << false;
    QTest::newRow("width 255 mirrored") << 255u << true;
}

void tst_SupremaDeviceFunctions::fingerprintImage()
{
    QFETCH(quint32, width);
    QFETCH(bool, mirror);
    const quint32 height = 7;
    // Exactly width x height bytes: reading past them shows under AddressSanitizer.
    std::vector<quint8> pixels(size_t(width) * height);
    // The row sets the tens of the value and the column the rest, so a shifted or swapped row
    // shows. The largest value is 6 * 16 + 6 = 102, which fits a byte.
    for (quint32 row = 0; row < height; ++row)
        for (quint32 column = 0; column < width; ++column)
            pixels[row * width + column] = quint8(row * 16 + column % 7);
    auto record = std::make_shared<SupremaFingerprintImage>(pixels.data(), width, height);
    const QImage image = fingerprintToImage(record, mirror);
    record->data = nullptr; // the vector owns the pixels
    record.reset();
    pixels.assign(pixels.size(), 0xEE); // the image holds its own copy
    QCOMPARE(quint32(image.width()), width);
    QCOMPARE(image.height(), int(height));
    QCOMPARE(image.format(), QImage::Format_Grayscale8);
    QCOMPARE(image.dotsPerMeterX(), 19685);
    for (quint32 row = 0; row < height; ++row) {
        // Mirroring flips top to bottom and leaves columns alone: image row 0 comes from source
        // row 6, so at width 255 it starts with 96 and ends with 96 + 254 % 7 = 98.
        const quint32 source = mirror ? height - 1 - row : row;
        const uchar *line = image.constScanLine(int(row));
        QCOMPARE(int(line[0]), int(source * 16));
        QCOMPARE(int(line[width - 1]), int(source * 16 + (width - 1) % 7));
    }
    QVERIFY(fingerprintToImage(nullptr, false).isNull());
}

void tst_SupremaDeviceFunctions::inputTypeUid()
{
    auto settings = std::make_shared<SupremaDeviceSettings>();
    const QUuid button = QUuid::createUuid();
    const QUuid sensor = QUuid::createUuid();
    settings->setIsUseInput0(true);
    settings->setIsUseInput1(true);
    settings->setInput0Settings(std::make_shared<SupremaInputDeviceSettings>(
        button, QStringLiteral("button"), Tarn::ExitButtonDevice, false, 1, false));
    settings->setInput1Settings(std::make_shared<SupremaInputDeviceSettings>(
        sensor, QStringLiteral("sensor"), Tarn::DoorSensorDevice, false, 2, true));
    QCOMPARE(getInputTypeUid(settings, Tarn::DoorSensorDevice), sensor);
    QCOMPARE(getInputTypeUid(settings, Tarn::ExitButtonDevice), button);
    QCOMPARE(getInputTypeUid(settings, Tarn::PassSensorDevice), QUuid());
    // The sensor's settings stay in place; switching the input off is enough to hide its id.
    settings->setIsUseInput1(false);
    QCOMPARE(getInputTypeUid(settings, Tarn::DoorSensorDevice), QUuid());
    QCOMPARE(getInputTypeUid(nullptr, Tarn::DoorSensorDevice), QUuid());
}

void tst_SupremaDeviceFunctions::oneRequestAtATime()
{
    auth::SupremaUserVerifier verifier;
    QVERIFY(!verifier.isBlocking(0));
    verifier.startCardVerification(7, 1000);
    QVERIFY(verifier.isVerifying());
    QVERIFY(verifier.isBlocking(1000));
    // The limit is exclusive: the request blocks through the last millisecond before it and is
    // free exactly on it.
    QVERIFY(verifier.isBlocking(1000 + auth::SupremaUserVerifier::PendingLimitMs - 1));
    // Left without decision: it no longer holds the device.
    QVERIFY(!verifier.isBlocking(1000 + auth::SupremaUserVerifier::PendingLimitMs));
    verifier.startFingerprintVerification(8, 40000);
    QVERIFY(verifier.isBlocking(40000));
    // Starting a fingerprint request leaves the expired card's sequence number in place.
    QCOMPARE(verifier.cardSequence, quint16(7));
    QCOMPARE(verifier.fingerprintSequence, quint16(8));

    QObject context;
    verifier.stopVerifications(false, &context);
    QCOMPARE(verifier.cardState, qint32(auth::SupremaUserVerifier::RejectedOnDevice));
    // Same time as the request's start, so it is the stop that frees the device, not the limit.
    QVERIFY(!verifier.isBlocking(40000));
    // A request of the other kind clears the refusal.
    verifier.startFingerprintVerification(9, 50000);
    QCOMPARE(verifier.cardState, qint32(auth::SupremaUserVerifier::Idle));
    verifier.clear();
    QVERIFY(!verifier.isVerifying());
    QCOMPARE(verifier.fingerprintSequence, quint16(0));
}

void tst_SupremaDeviceFunctions::justVerifiedClears()
{
    auth::SupremaUserVerifier verifier;
    QObject context;
    verifier.startCardVerification(3, 0);
    verifier.stopVerifications(true, &context);
    QVERIFY(verifier.justVerified());
    QCOMPARE(verifier.cardSequence, quint16(0));
    // The window closes later, so this polls while running the event loop; a single check here
    // would still find it open.
    QTRY_VERIFY_WITH_TIMEOUT(!verifier.justVerified(), 10000);
}

TARN_TEST_GUILESS_MAIN(tst_SupremaDeviceFunctions)
#include "tst_supremadevicefunctions.moc"

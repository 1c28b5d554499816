// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarncore/tarncard.h>

#include <support/testclasses.h>

#include <QtTest>

// Checks the pure number handling of TarnCard and its date and validity rules, without a database
// or a cache. Each test function takes its rows from the function of the same name with the _data
// suffix and compares the static conversions, or a card built on the spot, with the expected
// values. The printed form and the parser are also run against each other, so a change to one has
// to keep the other in step.
class TestTarnCard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void printedForms_data();
    void printedForms();
    void reverceUid_data();
    void reverceUid();
    void cardUuidByHandText_data();
    void cardUuidByHandText();
    void activeAndValid_data();
    void activeAndValid();
};

void TestTarnCard::printedForms_data()
{
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("literal");
    QTest::addColumn<qint64>("intFromLong");
    // Facility code 123 (0x7b) and number 45678 (0xb26e).
    QTest::newRow("Wiegand 26") << qint64(0x7BB26E) << "7bb26e"
                                << "123,45678" << qint64(0x7BB26E);
    // The hex form shows the whole number, but the literal and intFromLong keep the low 24 bits:
    // 0x7b gives 123 and 0xb26e gives 45678.
    QTest::newRow("high bits left out of the print") << qint64(0x1A2B7BB26E) << "1a2b7bb26e"
                                                     << "123,45678" << qint64(0x7BB26E);
    // The upper byte, 1, is padded to three digits and the lower 16 bits, 5, to five. The hex form
    // isn't padded.
    QTest::newRow("small number padded") << qint64(0x010005) << "10005"
                                         << "001,00005" << qint64(0x010005);
    QTest::newRow("zero") << qint64(0) << "0"
                          << "000,00000" << qint64(0);
    QTest::newRow("255") << qint64(255) << "ff"
                         << "000,00255" << qint64(255);
    // The hex form shows all 64 bits of the two's complement. The low 24 bits are all ones, which
    // gives 255 and 65535.
    QTest::newRow("negative") << qint64(-1) << "ffffffffffffffff"
                              << "255,65535" << qint64(0xFFFFFF);
}

void TestTarnCard::printedForms()
{
    QFETCH(qint64, uid);
    QFETCH(QString, hex);
    QFETCH(QString, literal);
    QFETCH(qint64, intFromLong);
    QCOMPARE(TarnCard::personalIdHEX(uid), hex);
    QCOMPARE(TarnCard::personalIdLiteral(uid, QStringLiteral(",")), literal);
    QCOMPARE(TarnCard::personalIdIntFromLong(uid), intFromLong);
    // A typed literal finds the same low 24 bits again.
    QCOMPARE(TarnCard::cardUuidByHandText(TarnCard::personalIdLiteral(uid, QStringLiteral(","))),
             intFromLong);
}

void TestTarnCard::reverceUid_data()
{
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<qint64>("reversed");
    QTest::newRow("four bytes") << qint64(0xA1B2C3D4) << qint64(0xD4C3B2A1);
    // Three digits are first filled up to whole bytes, 0A BC, and then swapped to BC 0A.
    QTest::newRow("odd digit count") << qint64(0xABC) << qint64(0xBC0A);
    QTest::newRow("one byte") << qint64(0x5A) << qint64(0x5A);
    QTest::newRow("seven bytes") << qint64(0x01020304050607) << qint64(0x07060504030201);
    QTest::newRow("zero") << qint64(0) << qint64(0);
}

void TestTarnCard::reverceUid()
{
    QFETCH(qint64, uid);
    QFETCH(qint64, reversed);
    QCOMPARE(TarnCard::reverceUid(uid), reversed);
    // Every row ends in a non-zero byte, so reversing again gives the number back.
    QCOMPARE(TarnCard::reverceUid(reversed), uid);
}

// A result of 0 stands for text that can't be read as a card number; there is no separate error
// flag.
void TestTarnCard::cardUuidByHandText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("uid");
    QTest::newRow("literal") << "123,45678" << qint64(0x7BB26E);
    QTest::newRow("literal with a point and blanks") << " 123 . 45678 " << qint64(0x7BB26E);
    // The part before the separator has to fit in 8 bits and the part after it in 16, so 256 and
    // 65536 are one too many.
    QTest::newRow("facility too large") << "256,1" << qint64(0);
    QTest::newRow("number too large") << "1,65536" << qint64(0);
    // Digits alone are read as decimal. A hex letter, as in 7BB26E below, switches to hexadecimal
    // even without a prefix.
    QTest::newRow("decimal") << "8090734" << qint64(8090734);
    QTest::newRow("hexadecimal prefix") << "0x1A2B" << qint64(0x1A2B);
    QTest::newRow("hexadecimal letters") << "7BB26E" << qint64(0x7BB26E);
    QTest::newRow("empty") << QString() << qint64(0);
    QTest::newRow("junk") << "card" << qint64(0);
    QTest::newRow("negative") << "-5" << qint64(0);
    // A 1 followed by sixteen f digits needs 65 bits; it is refused, not cut down.
    QTest::newRow("beyond 64 bits") << "0x1ffffffffffffffff" << qint64(0);
}

void TestTarnCard::cardUuidByHandText()
{
    QFETCH(QString, text);
    QFETCH(qint64, uid);
    QCOMPARE(TarnCard::cardUuidByHandText(text), uid);
}

void TestTarnCard::activeAndValid_data()
{
    QTest::addColumn<QDate>("begin");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<bool>("erased");
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("valid");
    // Must be the same day as the one passed to isActive() in the test function.
    const QDate d(2026, 6, 15);
    QTest::newRow("open dates") << QDate() << QDate() << false << qint64(5) << true << true;
    // The end date is inclusive: a card that ends on the day asked about still works.
    QTest::newRow("last day") << d.addDays(-1) << d << false << qint64(5) << true << true;
    QTest::newRow("expired") << QDate() << d.addDays(-1) << false << qint64(5) << false << true;
    QTest::newRow("not yet") << d.addDays(1) << QDate() << false << qint64(5) << false << true;
    // Active and valid are independent. An erased card is inactive yet valid, and a card with
    // number 0 is active yet not valid.
    QTest::newRow("erased") << QDate() << QDate() << true << qint64(5) << false << true;
    QTest::newRow("no number") << QDate() << QDate() << false << qint64(0) << true << false;
}

void TestTarnCard::activeAndValid()
{
    QFETCH(QDate, begin);
    QFETCH(QDate, end);
    QFETCH(bool, erased);
    QFETCH(qint64, uid);
    QFETCH(bool, active);
    QFETCH(bool, valid);
    TarnCard card(QUuid::createUuid());
    card.setClientId(QUuid::createUuid());
    card.setCardUid(uid);
    card.setCardDateBegin(begin);
    card.setCardDateEnd(end);
    // A card counts as erased once it has an eraser id, so the other rows leave it unset.
    if (erased)
        card.setCardEraserId(QUuid::createUuid());
    QCOMPARE(card.isActive(QDate(2026, 6, 15)), active);
    QCOMPARE(card.isCardValid(), valid);
}

TARN_TEST_GUILESS_MAIN(TestTarnCard)
#include "tst_tarncard.moc"

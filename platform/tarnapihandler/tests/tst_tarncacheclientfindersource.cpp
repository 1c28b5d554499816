// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnapihandler/tarncacheclientfindersource.h>
#include <tarnapihandler/tarnclientfinder.h>
#include <tarncore/tarncachefile.h>
#include <tarncore/tarncardcache.h>

#include <support/testclasses.h>

#include <QDate>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Owner = TarnClientFinderSource::Owner;

// The finder bound to the process-wide card cache, filled from its cache file.
class tst_TarnCacheClientFinderSource : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void owners_data();
    void owners();
    void finderFindsTheCurrentOwner();
    void everyNumberFormFindsTheCard_data();
    void everyNumberFormFindsTheCard();

private:
    QTemporaryDir m_dir;
};

// The ids are random for each run and shared at file scope, so the cache rows and the expected
// results name the same cards and clients.
static const QUuid oldClient = QUuid::createUuid();
static const QUuid newClient = QUuid::createUuid();
static const QUuid oldCard = QUuid::createUuid();
static const QUuid newCard = QUuid::createUuid();
static const QUuid otherCard = QUuid::createUuid();
static const QUuid numberClient = QUuid::createUuid();
// Card numbers from small to the full 64 bits, each on a card of numberClient.
static const QList<quint64> numbers{0x1, 0xABC, 0x7FFFFFFFFFFFFFFF, 0x8000000000000123,
                                    0xFFFFFFFFFFFFFFFF};
// Holds one card id per number under the same index. It reads numbers while being initialised, so
// it has to stay below it in this file.
static const QList<QUuid> numberCards = [] {
    QList<QUuid> cards;
    for (qsizetype i = 0; i < numbers.size(); ++i)
        cards.append(QUuid::createUuid());
    return cards;
}();

// Runs once before the tests and fills the process-wide cache, which they then only search. A new
// row that reuses one of the numbers would change the results expected by the other tests.
void tst_TarnCacheClientFinderSource::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TarnCardCache *cache = TarnCardCache::globalInstance();
    // Set before cacheFilePath() is used, so that writing and loading both work in the temporary
    // directory.
    TarnAbstractEntityDataCache::setCacheFileDirectory(m_dir.path());
    cache->setIsDatabaseConnection(false);
    // The dates are relative to today, so the old card is closed and the new one valid whenever
    // the test runs.
    const QDate today = QDate::currentDate();
    // An old card handed back (closed yesterday) and the new card of another client carry
    // the same number 0x1a2b; a third card has a long number only.
    QList<QVariantHash> rows{{{"id", oldCard},
                              {"client_id", oldClient},
                              {"card_uid", 0x1a2b},
                              {"card_date_end", today.addDays(-1)}},
                             {{"id", newCard},
                              {"client_id", newClient},
                              {"card_uid", 0x1a2b},
                              {"card_date_begin", today.addDays(-10)}},
                             {{"id", otherCard},
                              {"client_id", oldClient},
                              {"card_uid", 7},
                              {"long_card_uid", Q_INT64_C(0x123456789a)}}};
    // Stored as the 64 bits of a signed bigint, as the databases keep them.
    for (qsizetype i = 0; i < numbers.size(); ++i)
        rows.append({{"id", numberCards.at(i)},
                     {"client_id", numberClient},
                     {"card_uid", qint64(numbers.at(i))}});
    QString error;
    // The rows pass through a real cache file, so this also covers how ids, dates and negative
    // numbers are stored and read back. As qint64, 0xFFFFFFFFFFFFFFFF is written as -1 and
    // 0x8000000000000123 as -0x7FFFFFFFFFFFFEDD.
    QVERIFY2(TarnCacheFile::write(cache->cacheFilePath(), "cards", rows, &error),
             qPrintable(error));
    QVERIFY(cache->loadFromCacheFile());
    QVERIFY(cache->isFilled());
}

void tst_TarnCacheClientFinderSource::owners_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QList<QUuid>>("cards");
    // The closed card is still reported, but after the current one. The order counts, since
    // owners() compares the lists element by element.
    QTest::newRow("current card before the closed one") << "1a2b" << QList<QUuid>{newCard, oldCard};
    // This number is stored only in "long_card_uid"; the same card has 7 as its "card_uid".
    QTest::newRow("long number") << "123456789a" << QList<QUuid>{otherCard};
    // No match is a valid answer: findCardOwners() must still return true, with an empty list.
    QTest::newRow("unknown") << "ff" << QList<QUuid>();
}

void tst_TarnCacheClientFinderSource::owners()
{
    QFETCH(QString, number);
    QFETCH(QList<QUuid>, cards);
    TarnCacheClientFinderSource source;
    QList<Owner> owners;
    QString error;
    QVERIFY(source.findCardOwners(number, Tarn::DefaultCardType, &owners, &error));
    QList<QUuid> found;
    // For a card search identityId holds the card's id, which is why it is compared with card ids
    // and not with client ids.
    for (const Owner &owner : std::as_const(owners))
        found.append(owner.identityId);
    QCOMPARE(found, cards);
}

void tst_TarnCacheClientFinderSource::finderFindsTheCurrentOwner()
{
    TarnClientFinder finder;
    finder.fill();
    // Connected before the search starts, so the signal is counted however soon it comes.
    QSignalSpy finished(&finder, &TarnClientFinder::clientFindFinished);
    // Upper case here, while owners() asks for the same number as "1a2b".
    QVERIFY(finder.findClient("1A2B", Tarn::CardIdentity, QUuid::createUuid(), QUuid(),
                              Tarn::DefaultCardType));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), true);
    // Two clients have a card with this number. The finder has to settle on the holder of the
    // valid card, not on oldClient, whose card was closed yesterday.
    QCOMPARE(finished.first().at(1).toUuid(), newClient);
    QCOMPARE(finished.first().at(2).toUuid(), newCard);
}

// Every text form a caller produces of a number finds its card: the finder's hexadecimal in
// either case, with "0x", with leading zeros, the signed text of the 64 bits with a minus sign,
// and what an operator types by hand (decimal or "0x").
void tst_TarnCacheClientFinderSource::everyNumberFormFindsTheCard_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isTypedByHand");
    QTest::addColumn<QUuid>("card");
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        const quint64 number = numbers.at(i);
        const QString hex = QString::number(number, 16);
        const QByteArray name = "0x" + hex.toUpper().toLatin1();
        // Adds a row for the current number. The captures are references to variables of this loop
        // pass, so the lambda must not be kept beyond it.
        const auto row = [&](const char *form, const QString &text, bool isTypedByHand) {
            QTest::addRow("%s %s", name.constData(), form)
                << text << isTypedByHand << numberCards.at(i);
        };
        row("lower case", hex, false);
        row("upper case", hex.toUpper(), false);
        row("0x lower case", QStringLiteral("0x") + hex, false);
        row("0X upper case", QStringLiteral("0X") + hex.toUpper(), false);
        // Pads to 16 hexadecimal digits, so 0xABC becomes 0000000000000abc. Numbers that already
        // fill 64 bits stay as they are.
        row("leading zeros", QStringLiteral("%1").arg(number, 16, 16, QLatin1Char('0')), false);
        // Up to 0x7FFFFFFFFFFFFFFF this is the same text as the plain form. With the top bit set
        // the qint64 is negative: 0xFFFFFFFFFFFFFFFF turns into -1.
        row("signed", QString::number(qint64(number), 16), false);
        row("signed upper case", QString::number(qint64(number), 16).toUpper(), false);
        // Digits alone do not show their base: 0xABC is typed as 2748, which read as hexadecimal
        // would be another number. The flag therefore sends typed texts through a different
        // conversion.
        row("typed decimal", QString::number(number), true);
        row("typed 0x", QStringLiteral("0x") + hex.toUpper(), true);
    }
}

void tst_TarnCacheClientFinderSource::everyNumberFormFindsTheCard()
{
    QFETCH(QString, text);
    QFETCH(bool, isTypedByHand);
    QFETCH(QUuid, card);
    // Typed text skips the finder: cardUuidByHandText() turns it into a number, and the cache is
    // searched for that directly.
    if (isTypedByHand) {
        const auto cards =
            TarnCardCache::globalInstance()->cardListByCardUid(TarnCard::cardUuidByHandText(text));
        // Has to come before constFirst(), which needs a non-empty list; a failed QCOMPARE leaves
        // the function. It also proves that no second card shares the number.
        QCOMPARE(cards.size(), 1);
        QCOMPARE(cards.constFirst()->id(), card);
        return;
    }
    TarnClientFinder finder;
    finder.fill();
    QSignalSpy finished(&finder, &TarnClientFinder::clientFindFinished);
    QVERIFY(finder.findClient(text.toLatin1(), Tarn::CardIdentity, QUuid::createUuid(), QUuid(),
                              Tarn::DefaultCardType));
    // Waits with the event loop running, so the result may arrive during findClient() or later.
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(finished.first().at(1).toUuid(), numberClient);
    QCOMPARE(finished.first().at(2).toUuid(), card);
}

TARN_TEST_GUILESS_MAIN(tst_TarnCacheClientFinderSource)
#include "tst_tarncacheclientfindersource.moc"

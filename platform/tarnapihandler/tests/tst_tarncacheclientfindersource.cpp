// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnapihandler/tarncacheclientfindersource.h>
#include <tarnapihandler/tarnclientfinder.h>
#include <tarncore/tarncachefile.h>
#include <tarncore/tarncardcache.h>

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

private:
    QTemporaryDir m_dir;
};

static const QUuid oldClient = QUuid::createUuid();
static const QUuid newClient = QUuid::createUuid();
static const QUuid oldCard = QUuid::createUuid();
static const QUuid newCard = QUuid::createUuid();
static const QUuid otherCard = QUuid::createUuid();

void tst_TarnCacheClientFinderSource::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TarnCardCache *cache = TarnCardCache::globalInstance();
    TarnAbstractEntityDataCache::setCacheFileDirectory(m_dir.path());
    cache->setIsDatabaseConnection(false);
    const QDate today = QDate::currentDate();
    // An old card handed back (closed yesterday) and the new card of another client carry
    // the same number 0x1a2b; a third card has a long number only.
    const QList<QVariantHash> rows{{{"id", oldCard},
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
    QString error;
    QVERIFY2(TarnCacheFile::write(cache->cacheFilePath(), "cards", rows, &error),
             qPrintable(error));
    QVERIFY(cache->loadFromCacheFile());
    QVERIFY(cache->isFilled());
}

void tst_TarnCacheClientFinderSource::owners_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QList<QUuid>>("cards");
    QTest::newRow("current card before the closed one") << "1a2b" << QList<QUuid>{newCard, oldCard};
    QTest::newRow("long number") << "123456789a" << QList<QUuid>{otherCard};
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
    for (const Owner &owner : std::as_const(owners))
        found.append(owner.identityId);
    QCOMPARE(found, cards);
}

void tst_TarnCacheClientFinderSource::finderFindsTheCurrentOwner()
{
    TarnClientFinder finder;
    finder.fill();
    QSignalSpy finished(&finder, &TarnClientFinder::clientFindFinished);
    QVERIFY(finder.findClient("1A2B", Tarn::CardIdentity, QUuid::createUuid(), QUuid(),
                              Tarn::DefaultCardType));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(finished.first().at(1).toUuid(), newClient);
    QCOMPARE(finished.first().at(2).toUuid(), newCard);
}

QTEST_GUILESS_MAIN(tst_TarnCacheClientFinderSource)
#include "tst_tarncacheclientfindersource.moc"

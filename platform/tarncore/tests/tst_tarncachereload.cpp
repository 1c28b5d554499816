// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A full reload of a cache runs in the cache's worker: look-ups keep answering from the old
// table meanwhile, the new table is seen afterwards, and the changes notified during the read
// are kept. The reload is held after its first row, so nothing depends on timing.
#include "localfixture.h"

#include <tarncore/tarncardcache.h>

#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

namespace {

QUuid reloadIdOf(int kind, int n)
{
    return QUuid(uint(kind) << 24 | uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 4);
}

const QUuid client = reloadIdOf(1, 1);

QVariantHash card(int n, qint64 number, const QTime &modified = QTime(8, 0))
{
    return {{QStringLiteral("id"), reloadIdOf(2, n)},
            {QStringLiteral("client_id"), client},
            {QStringLiteral("card_uid"), number},
            {QStringLiteral("date_time_mod"), QDateTime(QDate(2026, 1, 1), modified)}};
}

// The card cache whose full reload stops after its first row until it is let go.
class HeldCardCache : public TarnCardCache
{
public:
    QSemaphore reached;
    QSemaphore letGo;
    bool isHolding = false;

protected:
    void addReplaceRow(const QVariantHash &row) override
    {
        TarnCardCache::addReplaceRow(row);
        if (!std::exchange(isHolding, false))
            return;
        reached.release();
        letGo.tryAcquire(1, 60000);
    }
};

} // namespace

class tst_TarnCacheReload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void lookUpsGoOnDuringAFullReload();

private:
    QTemporaryDir m_root;
    QString m_error;
};

void tst_TarnCacheReload::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY2(
        LocalFixture::create(m_root.path(), TestSupport::buildPath(TRANSPORT_PLUGIN_DIR), &m_error),
        qPrintable(m_error));
    QList<QVariantHash> cards;
    for (int n = 1; n <= 1000; ++n)
        cards.append(card(n, 0x10000 + n));
    QVERIFY2(LocalFixture::insertRows(QStringLiteral("cards"), cards, &m_error),
             qPrintable(m_error));
}

void tst_TarnCacheReload::lookUpsGoOnDuringAFullReload()
{
    HeldCardCache cache;
    cache.reloadData(true);
    QCOMPARE(cache.count(), 1000);
    const auto kept = cache.cardById(reloadIdOf(2, 500));

    // Changes the notification of a batch announces: card 1 renumbered, card 1001 new.
    QVERIFY2(LocalFixture::insertRows(QStringLiteral("cards"),
                                      {card(1, 0x20001, QTime(9, 0)), card(1001, 0x11001)},
                                      &m_error),
             qPrintable(m_error));
    cache.isHolding = true;
    cache.processNotification(cache.changedNotificationName(), {});
    QVERIFY(cache.reached.tryAcquire(1, 60000));
    QVERIFY(cache.isReloadRunning());

    // The reload holds: the old table answers.
    QCOMPARE(cache.cardsByNumber(QStringLiteral("10001")).size(), 1);
    QVERIFY(cache.cardsByNumber(QStringLiteral("20001")).isEmpty());
    QVERIFY(cache.cardsByNumber(QStringLiteral("11001")).isEmpty());
    QCOMPARE(cache.count(), 1000);

    // Changes notified while the reload reads are applied at once and survive the swap,
    // though the read began before them: card 1002 added, card 2 removed, card 3 renumbered.
    QVERIFY2(LocalFixture::insertRows(QStringLiteral("cards"),
                                      {card(1002, 0x11002), card(3, 0x20003, QTime(9, 0))},
                                      &m_error),
             qPrintable(m_error));
    QVERIFY2(LocalFixture::deleteRow(QStringLiteral("cards"), reloadIdOf(2, 2), &m_error),
             qPrintable(m_error));
    cache.processNotification(cache.changedNotificationName(), {{"id", reloadIdOf(2, 1002)}});
    cache.processNotification(cache.removedNotificationName(), {{"id", reloadIdOf(2, 2)}});
    cache.processNotification(cache.changedNotificationName(), {{"id", reloadIdOf(2, 3)}});
    QCOMPARE(cache.cardsByNumber(QStringLiteral("11002")).size(), 1);
    QVERIFY(!cache.cardById(reloadIdOf(2, 2)));

    cache.letGo.release();
    QVERIFY(cache.waitForReload(60000));
    QCOMPARE(cache.cardsByNumber(QStringLiteral("20001")).size(), 1);
    QVERIFY(cache.cardsByNumber(QStringLiteral("10001")).isEmpty());
    QCOMPARE(cache.cardsByNumber(QStringLiteral("11001")).size(), 1);
    QCOMPARE(cache.cardsByNumber(QStringLiteral("11002")).size(), 1);
    QVERIFY(!cache.cardById(reloadIdOf(2, 2)));
    QCOMPARE(cache.cardsByNumber(QStringLiteral("20003")).size(), 1);
    QVERIFY(cache.cardsByNumber(QStringLiteral("10003")).isEmpty());
    QCOMPARE(cache.count(), 1001);
    QCOMPARE(cache.cardById(reloadIdOf(2, 500)), kept); // unchanged rows keep their records
    QVERIFY(cache.lastError().isEmpty());
}

TARN_TEST_GUILESS_MAIN(tst_TarnCacheReload)

#include "tst_tarncachereload.moc"

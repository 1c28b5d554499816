// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The arrays handed to the SDK stay alive 300 s from their own hand-over.
#include "bs2/supremabs2autonomousdatacleaner.h"

#include <support/testclasses.h>

#include <QTest>

using Cleaner = bs2::SupremaBS2AutonomousDataCleaner;

// The cleaner is one process-wide object, so both cases work on the same state. Time is simulated:
// a case hands arrays over, moves m_now forward and calls sweep(), which lets it cover minutes
// without waiting. A weak pointer kept beside an array shows whether the cleaner still holds it.
class tst_SupremaBS2AutonomousDataCleaner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanupTestCase();
    void eachArrayFromItsOwnHandOver();
    void usersReleasedWithTheirArrays();

private:
    QDateTime m_now = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
};

void tst_SupremaBS2AutonomousDataCleaner::init()
{
    // The clock reads m_now through this object at each call, so moving m_now is enough to move
    // the cleaner's time. It must be taken out again before the object dies, which
    // cleanupTestCase() does.
    Cleaner::getInstance()->setClockForTesting([this] { return m_now; });
    // A day is far beyond the 300 s limit, so the sweep below also drops what a case that failed
    // halfway left behind.
    m_now = m_now.addDays(1);
    Cleaner::getInstance()->sweep(); // nothing left from an earlier case
}

void tst_SupremaBS2AutonomousDataCleaner::cleanupTestCase()
{
    Cleaner::getInstance()->setClockForTesting(nullptr);
}

void tst_SupremaBS2AutonomousDataCleaner::eachArrayFromItsOwnHandOver()
{
    Cleaner *cleaner = Cleaner::getInstance();
    auto first = std::make_shared<std::vector<BS2AccessLevel>>(2);
    std::weak_ptr<std::vector<BS2AccessLevel>> firstHeld = first;
    cleaner->removeAccessLevels(first);
    // From here the cleaner is the only owner. If the test kept its own reference, the weak
    // pointer could not expire and would prove nothing.
    first.reset();
    m_now = m_now.addSecs(200);
    auto second = std::make_shared<std::vector<BS2AccessLevel>>(1);
    std::weak_ptr<std::vector<BS2AccessLevel>> secondHeld = second;
    cleaner->removeAccessLevels(second);
    second.reset();
    auto schedules = std::make_shared<std::vector<BS2Schedule>>(1);
    std::weak_ptr<std::vector<BS2Schedule>> schedulesHeld = schedules;
    cleaner->removeSchedules(schedules);
    schedules.reset();

    m_now = m_now.addSecs(100); // 300 s after the first: not more than 300 yet
    cleaner->sweep();
    QVERIFY(!firstHeld.expired());
    m_now = m_now.addSecs(1);
    cleaner->sweep();
    // Released 300 s after its own hand-over, although another came since.
    QVERIFY(firstHeld.expired());
    QVERIFY(!secondHeld.expired());
    QCOMPARE(cleaner->heldCount(Cleaner::AccessLevels), 1);
    // Now 501 s after the first hand-over and 301 s after the second one and the schedules, so
    // both of these are past the limit.
    m_now = m_now.addSecs(200);
    cleaner->sweep();
    QVERIFY(secondHeld.expired());
    QVERIFY(schedulesHeld.expired());
    QCOMPARE(cleaner->heldCount(Cleaner::AccessLevels), 0);
    QCOMPARE(cleaner->heldCount(Cleaner::Schedules), 0);
}

void tst_SupremaBS2AutonomousDataCleaner::usersReleasedWithTheirArrays()
{
    Cleaner *cleaner = Cleaner::getInstance();
    auto records = std::make_shared<std::vector<BS2UserSmallBlob>>(1);
    auto cards = std::make_shared<std::vector<BS2CSNCard>>(3);
    auto fingers = std::make_shared<std::vector<BS2Fingerprint>>(2);
    std::weak_ptr<std::vector<BS2CSNCard>> cardsHeld = cards;
    std::weak_ptr<std::vector<BS2Fingerprint>> fingersHeld = fingers;
    // The records go in together with their fingerprint and card arrays, which must stay alive as
    // long as the records do.
    cleaner->removeUsers(records, {fingers}, {cards});
    records.reset();
    cards.reset();
    fingers.reset();
    auto groups = std::make_shared<std::vector<BS2AccessGroup>>(1);
    cleaner->removeAccessGroups(groups);
    groups.reset();
    m_now = m_now.addSecs(299);
    cleaner->sweep();
    QVERIFY(!cardsHeld.expired());
    QVERIFY(!fingersHeld.expired());
    // 299 s plus 2 s makes 301 s, just past the limit, while the sweep before it ran just short of
    // it.
    m_now = m_now.addSecs(2);
    cleaner->sweep();
    QVERIFY(cardsHeld.expired());
    QVERIFY(fingersHeld.expired());
    QCOMPARE(cleaner->heldCount(Cleaner::Users), 0);
    QCOMPARE(cleaner->heldCount(Cleaner::AccessGroups), 0);
}

TARN_TEST_GUILESS_MAIN(tst_SupremaBS2AutonomousDataCleaner)
#include "tst_supremabs2autonomousdatacleaner.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The whole road at a site fed the loader's way: a read on a device controller made by a real
// plug-in file, the real client finder on its own thread, the real access rule over the caches
// that follow the local database's change notifications, and the devices and journal rows
// that come out.
#include <fakecontroller/fakecheckpointcontroller.h>
#include <passagesupport/passagesite.h>
#include <passagesupport/serveddoor.h>
#include <tarncheckpointcontroller/checkpointinfoprivate.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <tarnapihandler/tarnclientfinder.h>

#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarnclientpermissionscache.h>

#include <support/testclasses.h>

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace PassageTest;

static int roadEventOf(const QVariantHash &row)
{
    return JournalRows::eventOf(row);
}

// Every case builds its door on a fresh controller, adds a client to the shared site and sends
// that client's card number through read(). The search runs on the finder's own thread, so a
// decision comes after read() has returned, and the cases poll rows() for it. The journal rows are
// then checked together with the calls the fake device recorded. m_site outlives the single case,
// so each case and data row uses a card number of its own.
class tst_PassageRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void allowedCardOpens_data();
    void allowedCardOpens();
    void blockedClientIsDeniedAtTheNextRead();
    void cardCollectorKeepsTheCard();
    void guestGroupPassesByTheResponsiblesCard();
    void passSensorConfirmsAnAllowedCard();

private:
    ServedDoor makeSite(const DoorOptions &options = DoorOptions());
    // Returns a snapshot by value, so each poll of a QTRY macro sees the rows that have arrived by
    // then.
    QList<QVariantHash> rows() const { return m_rows->rows(); }
    void read(const ServedDoor &door, quint64 number);

    PassageSite m_site;
    std::unique_ptr<TarnCheckPointController> m_controller;
    std::unique_ptr<JournalRows> m_rows;
    // One id for the whole run; the card collector case expects to find it in the closed card as
    // card_eraser_id.
    const QUuid m_serviceId = QUuid::createUuid();
};

// The fake writes ids without braces in its call texts, so the expected texts must be built in the
// same form.
static QString roadText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

void tst_PassageRoad::initTestCase()
{
    m_site.initialize();
    // QTest macros return only from the function they stand in, so a failure recorded inside
    // initialize() has to be asked for here before going on.
    if (QTest::currentTestFailed())
        return;
    // The service's finder searches the entity caches.
    QVERIFY(TarnClientFinder::instance());
    TarnClientFinder::instance()->fill();
}

// Runs before every test function and every data row, so no decision state carries over in the
// controller. The journal collector is built last because it needs the controller's pointer.
void tst_PassageRoad::init()
{
    PassageSite::setPluginTypes(QStringLiteral("a"), {QStringLiteral("OsdpController")});
    m_controller = std::make_unique<TarnCheckPointController>();
    m_controller->setServiceId(m_serviceId);
    m_rows = std::make_unique<JournalRows>(m_controller.get());
}

void tst_PassageRoad::cleanup()
{
    // The collector was made from the controller's raw pointer, so it goes first.
    m_rows.reset();
    m_controller.reset();
}

// Callers check the returned fake before anything else, because read() dereferences it.
ServedDoor tst_PassageRoad::makeSite(const DoorOptions &options)
{
    return serveDoor(&m_site, m_controller.get(), options);
}

// Clears the rows and the recorded calls first, so what a case counts belongs to this read alone:
// a second read expects 2 rows again, not 4. It returns without waiting for the decision.
void tst_PassageRoad::read(const ServedDoor &door, quint64 number)
{
    m_rows->clear();
    door.fake->clearCalls();
    readCard(door, number);
}

void tst_PassageRoad::allowedCardOpens_data()
{
    QTest::addColumn<bool>("passSensor");
    QTest::addColumn<quint64>("number");
    QTest::addColumn<int>("event");
    // With a pass sensor the decision row stays at event 10 until the passage is confirmed;
    // without one, event 4 is written at once.
    QTest::addRow("pass sensor") << true << quint64(0xabc) << 10;
    QTest::addRow("no pass sensor") << false << quint64(0xabd) << 4;
    // Bit 63 is set, so the number would turn negative as a signed 64-bit value and lose its top
    // part in a narrower type. The client is found only if the number keeps all its bits on the
    // way.
    QTest::addRow("top bit set") << false << quint64(0x8000000000000123ULL) << 4;
}

void tst_PassageRoad::allowedCardOpens()
{
    QFETCH(bool, passSensor);
    QFETCH(quint64, number);
    QFETCH(int, event);
    DoorOptions options;
    options.passSensor = passSensor;
    const ServedDoor site = makeSite(options);
    QVERIFY(site.fake);
    const Client client = m_site.addClient(site.door.checkPoint, number);
    read(site, number);
    // One read gives two rows, event 9 first and the decision after it. The wait covers the search
    // on the other thread.
    QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 2, 30000);
    QCOMPARE(roadEventOf(rows().at(0)), 9);
    // Copied on purpose: rows() returns a temporary list, and a reference into it would dangle.
    const QVariantHash decided = rows().at(1);
    QCOMPARE(roadEventOf(decided), event);
    QCOMPARE(decided.value(QStringLiteral("client_id")).toUuid(), client.client);
    QCOMPARE(decided.value(QStringLiteral("identity_id")).toUuid(), client.card);
    // The whole list is compared, so the order counts and an additional call to the device fails
    // the case.
    QCOMPARE(site.fake->callTexts(),
             QStringList({QStringLiteral("openPassage ") + roadText(site.door.lock),
                          QStringLiteral("showAllowedIndication ") + roadText(site.door.reader)}));
}

// A central change saved where the loader saves it reaches the next decision.
void tst_PassageRoad::blockedClientIsDeniedAtTheNextRead()
{
    const ServedDoor site = makeSite(DoorOptions());
    QVERIFY(site.fake);
    const Client client = m_site.addClient(site.door.checkPoint, 0xb10c);
    // The first read proves that this client is let in, so the later denial can only come from the
    // saved change.
    read(site, client.cardNumber);
    QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 2, 30000);
    QCOMPARE(roadEventOf(rows().at(1)), 4);

    m_site.save(QStringLiteral("client"), {PassageSite::clientRow(client.client, true)});
    // Nothing waits between the save and the read, so the blocked flag has to be in the caches by
    // the time the rule decides.
    read(site, client.cardNumber);
    QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 2, 30000);
    const QVariantHash denied = rows().at(1);
    QCOMPARE(roadEventOf(denied), 5);
    QCOMPARE(denied.value(QStringLiteral("error_text")).toString(),
             QStringLiteral("Клиент заблокирован"));
    QCOMPARE(
        site.fake->callTexts(),
        QStringList({QStringLiteral("forbiddenPassage ") + roadText(site.door.lock),
                     QStringLiteral("showForbiddenIndication ") + roadText(site.door.reader)}));
}

void tst_PassageRoad::cardCollectorKeepsTheCard()
{
    DoorOptions options;
    options.readerType = Tarn::CardCollectorDevice;
    const ServedDoor site = makeSite(options);
    QVERIFY(site.fake);
    const Client client = m_site.addClient(site.door.checkPoint, 0xc011);
    // The spy has to exist before the read, or it would miss the signal.
    QSignalSpy closed(m_controller.get(), &TarnCheckPointController::newCardClosedEvent);
    read(site, client.cardNumber);
    QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 2, 30000);
    QCOMPARE(roadEventOf(rows().at(1)), 4);
    // Collecting comes on top of the usual opening and is the last of the three calls.
    QCOMPARE(site.fake->callTexts(),
             QStringList({QStringLiteral("openPassage ") + roadText(site.door.lock),
                          QStringLiteral("showAllowedIndication ") + roadText(site.door.reader),
                          QStringLiteral("collectCard ") + roadText(site.door.reader)}));
    // Checked without a further wait: the card must have been closed by the time the second row is
    // there.
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.at(0).at(0).toString(), QStringLiteral("cards"));
    const QVariantHash card = closed.at(0).at(1).value<QVariantHash>();
    QCOMPARE(card.value(QStringLiteral("id")).toUuid(), client.card);
    // The end date is yesterday, so the card has already run out today: one collected on 10 May
    // ends on 9 May.
    QCOMPARE(card.value(QStringLiteral("card_date_end")).toDate(),
             QDate::currentDate().addDays(-1));
    QCOMPARE(card.value(QStringLiteral("card_eraser_id")).toUuid(), m_serviceId);

    // The collected card is refused from the next read on.
    read(site, client.cardNumber);
    QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 2, 30000);
    QCOMPARE(roadEventOf(rows().at(1)), 8);
    // Still one signal, so the refused read did not close the card a second time.
    QCOMPARE(closed.size(), 1);
}

// The group's responsible person shows his card once per guest at a door without a pass
// sensor; the check timer carries out the forbid the start queued.
void tst_PassageRoad::guestGroupPassesByTheResponsiblesCard()
{
    const ServedDoor site = makeSite(DoorOptions());
    QVERIFY(site.fake);
    const Client responsible = m_site.addClient(site.door.checkPoint, 0x6e57);
    // The group is started by a direct call with no card search before it, so the responsible
    // person's permissions are waited for first.
    QTRY_VERIFY_WITH_TIMEOUT(
        TarnClientPermissionsCache::globalInstance()->clientPermissionsById(responsible.client),
        30000);
    const QUuid group = QUuid::createUuid();
    site.fake->clearCalls();
    QVERIFY(m_controller->startEnterGuestGroup(site.door.checkPoint, responsible.client, group, 3));
    QCOMPARE(roadEventOf(rows().constLast()), 17);
    // No call yet, although the start is already in the journal: the forbid is still in the queue,
    // which is why the next check polls.
    QVERIFY(site.fake->calls().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(
        site.fake->callTexts(),
        QStringList({QStringLiteral("forbiddenPassage ") + roadText(site.door.lock),
                     QStringLiteral("showForbiddenIndication ") + roadText(site.door.reader)}),
        30000);
    // A row without the count gives 0 and so never matches a guest number, which starts at 1.
    const auto countOf = [](const QVariantHash &row) {
        return JournalRows::additionOf(row).value(QStringLiteral("real_guest_count")).toInt();
    };
    for (int guest = 1; guest <= 3; ++guest) {
        read(site, responsible.cardNumber);
        // read() has just emptied the rows, and constLast() must not be called on an empty list,
        // so emptiness is tested first on each poll.
        QTRY_VERIFY_WITH_TIMEOUT(!rows().isEmpty() && countOf(rows().constLast()) == guest, 30000);
        QCOMPARE(rows().constLast().value(QStringLiteral("guest_group_id")).toUuid(), group);
    }
    // The third guest completes the group of 3: event 19 instead of 17, and the check point lets
    // go of the record.
    const QVariantHash last = rows().constLast();
    QCOMPARE(roadEventOf(last), 19);
    QVERIFY(JournalRows::additionOf(last).contains(QStringLiteral("group_entered")));
    QVERIFY(!m_controller->checkPointInfo(site.door.checkPoint)->lastJournalRecord());
}

// Runs in two halves. The read opens the door and leaves event 10; the sensor's signal then turns
// the passage into event 4, still with the client found by the read.
void tst_PassageRoad::passSensorConfirmsAnAllowedCard()
{
    DoorOptions options;
    options.passSensor = true;
    const ServedDoor site = makeSite(options);
    QVERIFY(site.fake);
    const Client client = m_site.addClient(site.door.checkPoint, 0x5e45);
    read(site, client.cardNumber);
    QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 2, 30000);
    QCOMPARE(roadEventOf(rows().at(1)), 10);
    // Both logs are emptied here, so the single row and the two calls below come from the
    // confirmation alone.
    m_rows->clear();
    site.fake->clearCalls();
    Q_EMIT site.fake->passageConfirmed(site.door.sensor);
    // Compared right after the signal without polling: a confirmation needs no search and is
    // handled within the emit.
    QCOMPARE(rows().size(), 1);
    QCOMPARE(roadEventOf(rows().constFirst()), 4);
    QCOMPARE(rows().constFirst().value(QStringLiteral("client_id")).toUuid(), client.client);
    QVERIFY(JournalRows::additionOf(rows().constFirst())
                .contains(QStringLiteral("confirmed_estimate")));
    QCOMPARE(
        site.fake->callTexts(),
        QStringList({QStringLiteral("closePassage ") + roadText(site.door.lock),
                     QStringLiteral("showConfirmedIndication ") + roadText(site.door.reader)}));
}

TARN_TEST_GUILESS_MAIN(tst_PassageRoad)

#include "tst_passageroad.moc"

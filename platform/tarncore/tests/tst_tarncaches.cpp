// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The 21 entity caches filled from a local database folder made through the local driver,
// then kept current by change notifications; a card read answered by the card search and the
// access rule; cache files.
#include "accessrows.h"
#include "decisioncaches.h"
#include "localfixture.h"

#include <tarncore/tarncachefile.h>
#include <tarncore/tarncameracache.h>
#include <tarncore/tarncardcache.h>
#include <tarncore/tarncheckpointcache.h>
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarncheckpointjournaleventtypecache.h>
#include <tarncore/tarncheckpointtypecache.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnclientrolescache.h>
#include <tarncore/tarnclientskudgroupscache.h>
#include <tarncore/tarncontrollerscache.h>
#include <tarncore/tarndevicescache.h>
#include <tarncore/tarndevicetypecache.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnfingercache.h>
#include <tarncore/tarnschedulecache.h>
#include <tarncore/tarnscheduledetailcache.h>
#include <tarncore/tarnskudgroupscache.h>
#include <tarncore/tarnskudrolescache.h>
#include <tarncore/tarnskudrulescache.h>
#include <tarncore/tarnskudservicescache.h>
#include <tarncore/tarntemporarycardscache.h>
#include <tarncore/tarnzonescache.h>

#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace AccessRows;

namespace {

// Puts one shared set of global caches through load, change, reload and file storage. initTestCase
// seeds a temporary database, the caches load it, and later tests write rows through LocalFixture,
// send a notification through the collection and read the result with the typed look-ups. The
// database, the global caches and m_rowCounts carry over from test to test, so the order of the
// slots matters: allCachesFilled compares row totals and must come before the tests that rewrite
// rows.
QUuid cacheIdOf(int kind, int n)
{
    // The kind fills the top byte and n the lower 24 bits, so n must stay below 0x1000000.
    // cacheIdOf(20, 1) starts with 14000001. The closing 2 keeps the id from being null even for
    // kind 0 and n 0.
    return QUuid(uint(kind) << 24 | uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);
}

// Kinds 10 to 13 are taken by these shared ids, and the rows made inline use 1 to 9 and 20 to 24;
// a new table needs a kind outside these.
const QUuid cacheCheckPoint = cacheIdOf(10, 1);
// Gets a row but no zone and no rule, so an ordinary client is refused here and no service manages
// it.
const QUuid closedCheckPoint = cacheIdOf(10, 2);
const QUuid group = cacheIdOf(11, 1);
const QUuid role = cacheIdOf(12, 1);
const QUuid schedule = cacheIdOf(13, 1);

// Builds a row for the three tables keyed by an integer instead of a UUID: device_type,
// check_point_journal_event_type and check_point_type.
QVariantHash codifier(int id, const QString &name)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("date_time_mod"), QDateTime(QDate(2026, 1, 1), QTime(8, 0))}};
}

// Takes the row by value, so calls can be nested to set several columns. insert() replaces a value
// already there, so a default from a row builder can be overridden.
QVariantHash with(QVariantHash row, const QString &column, const QVariant &value)
{
    row.insert(column, value);
    return row;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. initTestCase runs once before
// the others, and a failed check in it keeps them from running.
class tst_TarnCaches : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void allCachesFilled();
    void cardReadAnswers_data();
    void cardReadAnswers();
    void notificationsAddChangeRemove();
    void locallyWrittenRowsAreAppendedOnce();
    void unchangedRowsKeepTheirRecordsOnReload();
    void permissionChangesReachTheRule();
    void cacheFileRoundTrip();
    void reloadFromAnotherThreadFillsAtOnce();

private:
    // Holds both the database folder and the cache files; the directory goes away with the test
    // object.
    QTemporaryDir m_root;
    TarnEntityDataCacheCollection *m_collection = nullptr;
    // Rows written per entity, under the names that cacheMap() uses as keys.
    QMap<QString, int> m_rowCounts;
    QString m_error;

    bool insert(const QString &entity, const QList<QVariantHash> &rows)
    {
        // Counts rows sent, not distinct ids. Rewriting an existing card adds one here although
        // the table doesn't grow, so the totals match the caches only until the first rewrite.
        m_rowCounts[entity] += int(rows.size());
        return LocalFixture::insertRows(entity, rows, &m_error);
    }
    // The permissions cache reads the client rows the loader writes.
    bool insertClients(const QList<QVariantHash> &rows)
    {
        // Counted under the cache's entity name although the rows go to the client table, because
        // allCachesFilled looks the total up by the cache's key.
        m_rowCounts[QStringLiteral("client_permissions")] += int(rows.size());
        return LocalFixture::insertRows(QStringLiteral("client"), rows, &m_error);
    }
};

// Seeds a small access model: one group, role, schedule and rule that open cacheCheckPoint, and
// five clients that differ in why they pass or fail.
void tst_TarnCaches::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY2(
        LocalFixture::create(m_root.path(), TestSupport::buildPath(TRANSPORT_PLUGIN_DIR), &m_error),
        qPrintable(m_error));
    // Must be set before a cache saves or loads a file; cacheFileRoundTrip expects its files under
    // m_root.
    TarnAbstractEntityDataCache::setCacheFileDirectory(m_root.filePath(QStringLiteral("cache")));

    const QDate today = QDate::currentDate();
    QVERIFY2(insert(QStringLiteral("device_type"), {codifier(1, QStringLiteral("Считыватель"))}),
             qPrintable(m_error));
    QVERIFY(insert(QStringLiteral("check_point_journal_event_type"),
                   {codifier(4, QStringLiteral("Проход")), codifier(5, QStringLiteral("Блок"))}));
    QVERIFY(insert(QStringLiteral("check_point_type"), {codifier(1, QStringLiteral("Турникет"))}));
    // A chain of three zones, 1 over 2 over 3, so that one level and the full depth give different
    // answers.
    QVERIFY(insert(QStringLiteral("zones"), {named(cacheIdOf(1, 1), QStringLiteral("Корпус")),
                                             with(named(cacheIdOf(1, 2), QStringLiteral("Этаж")),
                                                  QStringLiteral("parent_id"), cacheIdOf(1, 1)),
                                             with(named(cacheIdOf(1, 3), QStringLiteral("Комната")),
                                                  QStringLiteral("parent_id"), cacheIdOf(1, 2))}));
    QVERIFY(
        insert(QStringLiteral("check_point"), {with(named(cacheCheckPoint, QStringLiteral("Вход")),
                                                    QStringLiteral("zone_id"), cacheIdOf(1, 1)),
                                               named(closedCheckPoint, QStringLiteral("Склад"))}));
    QVERIFY(
        insert(QStringLiteral("controllers"), {named(cacheIdOf(2, 1), QStringLiteral("OSDP"))}));
    QVERIFY(
        insert(QStringLiteral("devices"),
               {with(with(base(cacheIdOf(3, 1)), QStringLiteral("controller_id"), cacheIdOf(2, 1)),
                     QStringLiteral("device_type_id"), 1)}));
    // Controller (2, 1) is tied to the check point twice, as the controller of device (3, 1) and
    // as the locking controller; the look-up by controller must still return the check point once.
    QVERIFY(insert(
        QStringLiteral("check_point_device"),
        {with(with(with(base(cacheIdOf(4, 1)), QStringLiteral("check_point_id"), cacheCheckPoint),
                   QStringLiteral("device_id"), cacheIdOf(3, 1)),
              QStringLiteral("locking_controller_id"), cacheIdOf(2, 1))}));
    QVERIFY(insert(QStringLiteral("temporary_cards"),
                   {with(base(cacheIdOf(5, 1)), QStringLiteral("card_uid"), qint64(0xabc))}));
    QVERIFY(insert(QStringLiteral("schedule"), {named(schedule, QStringLiteral("Всегда"))}));
    // Covers today from 00:00:00 to 23:59:59, because the access checks ask with the current time.
    QVERIFY(insert(QStringLiteral("schedule_detail"),
                   {detail(cacheIdOf(6, 1), schedule, today, QTime(0, 0), QTime(23, 59, 59))}));
    QVERIFY(insert(QStringLiteral("skud_roles"), {named(role, QStringLiteral("Проход"))}));
    QVERIFY(insert(QStringLiteral("skud_groups"), {named(group, QStringLiteral("Все"))}));
    // The single rule names cacheCheckPoint, so the group gives no right at closedCheckPoint.
    QVERIFY(insert(QStringLiteral("skud_rules"),
                   {rule(cacheIdOf(7, 1), group, role, cacheCheckPoint, schedule)}));
    // id is (8, 1) and service_uuid is (8, 2), so a look-up by one can't pass by matching the
    // other. The service covers zone (1, 1), the zone of cacheCheckPoint.
    QVERIFY(insert(QStringLiteral("skud_services"),
                   {with(with(named(cacheIdOf(8, 1), QStringLiteral("Решения")),
                              QStringLiteral("service_uuid"), cacheIdOf(8, 2)),
                         QStringLiteral("zones_id"), QVariantList{cacheIdOf(1, 1)})}));
    QVERIFY(insert(QStringLiteral("cameras"), {named(cacheIdOf(9, 1), QStringLiteral("Камера"))}));

    // Clients 1..5: allowed, blocked, VIP without group, expired card, no group.
    QList<QVariantHash> clients;
    QList<QVariantHash> cards;
    QList<QVariantHash> links;
    // Clients 1 to 5 get card numbers 0xa1 to 0xa5. For n = 4 the end date is yesterday; a null
    // QDate leaves the other cards without an end.
    for (int n = 1; n <= 5; ++n) {
        clients.append(client(cacheIdOf(20, n), n == 2, n == 3));
        cards.append(card(cacheIdOf(21, n), cacheIdOf(20, n), 0xa0 + n, today.addYears(-1),
                          n == 4 ? today.addDays(-1) : QDate()));
        // Clients 2 and 4 do get the group, so their refusals come from the block and the expired
        // card, not from a missing right.
        if (n != 3 && n != 5)
            links.append(link(cacheIdOf(22, n), cacheIdOf(20, n), group));
    }
    QVERIFY2(insertClients(clients), qPrintable(m_error));
    QVERIFY(insert(QStringLiteral("cards"), cards));
    QVERIFY(insert(QStringLiteral("client_skud_groups"), links));
    QVERIFY(
        insert(QStringLiteral("client_roles"),
               {with(with(base(cacheIdOf(23, 1)), QStringLiteral("client_id"), cacheIdOf(20, 1)),
                     QStringLiteral("skud_role_id"), role)}));
    QVERIFY(insert(QStringLiteral("template"), {finger(cacheIdOf(24, 1), cacheIdOf(20, 1), true)}));

    m_collection = TarnEntityDataCacheCollection::globalInstance();
    appendDecisionCaches(m_collection);
}

void tst_TarnCaches::allCachesFilled()
{
    // The spy must exist before the refresh starts, or early signals would be missed.
    QSignalSpy filled(m_collection, &TarnEntityDataCacheCollection::cacheFilled);
    m_collection->refreshAllData(true);
    const auto caches = m_collection->cacheMap();
    QCOMPARE(caches.size(), 21);
    // QTRY_COMPARE runs the event loop while it waits, so signals queued from other threads can
    // still arrive.
    QTRY_COMPARE(filled.size(), 21);
    QVERIFY(m_collection->isAllFilled());
    for (auto it = caches.cbegin(); it != caches.cend(); ++it) {
        QVERIFY2(it.value(), qPrintable(it.key()));
        QVERIFY2(it.value()->lastError().isEmpty(), qPrintable(it.value()->lastError()));
        // value() yields 0 for an unknown key, so a loaded cache whose key differs from the name
        // used in insert() fails here.
        QCOMPARE(it.value()->count(), m_rowCounts.value(it.key()));
        QCOMPARE(it.value()->stateObject().value(QStringLiteral("count")).toInt(),
                 m_rowCounts.value(it.key()));
    }
    QCOMPARE(m_collection->stateObject().value(QStringLiteral("filled_count")).toInt(), 21);

    // typed look-ups over rows as the local database returns them
    QCOMPARE(TarnDeviceTypeCache::globalInstance()->deviceTypeById(1)->name(),
             QStringLiteral("Считыватель"));
    QCOMPARE(TarnCheckPointCache::globalInstance()->checkPointById(cacheCheckPoint)->zoneId(),
             cacheIdOf(1, 1));
    QCOMPARE(TarnDevicesCache::globalInstance()->deviceById(cacheIdOf(3, 1))->controllerId(),
             cacheIdOf(2, 1));
    QCOMPARE(TarnSkudServicesCache::globalInstance()->serviceByUuid(cacheIdOf(8, 2))->id(),
             cacheIdOf(8, 1));
    // Found through the zone that the service lists and the check point lies in. closedCheckPoint
    // has no zone, so the next look-up is empty.
    QCOMPARE(
        TarnSkudServicesCache::globalInstance()->servicesManageCheckPoint(cacheCheckPoint).size(),
        1);
    QVERIFY(TarnSkudServicesCache::globalInstance()
                ->servicesManageCheckPoint(closedCheckPoint)
                .isEmpty());
    QCOMPARE(TarnTemporaryCardsCache::globalInstance()->temporaryCardByUid(0xabc)->id(),
             cacheIdOf(5, 1));
    // Five cards are loaded but one belongs to client 1, so the size also shows that rows of other
    // clients stay out.
    QCOMPARE(TarnCardCache::globalInstance()->cardList(cacheIdOf(20, 1)).size(), 1);
    QCOMPARE(TarnFingerCache::globalInstance()->fingerList(cacheIdOf(20, 1)).size(), 1);
    QCOMPARE(TarnClientRolesCache::globalInstance()->clientRoleList(cacheIdOf(20, 1)).size(), 1);
    QCOMPARE(
        TarnClientSkudGroupsCache::globalInstance()->clientSkudGroupList(cacheIdOf(20, 1)).size(),
        1);
    QCOMPARE(TarnScheduleDetailCache::globalInstance()
                 ->scheduleDetailList(schedule, QDate::currentDate())
                 .size(),
             1);
    // Clients 3 and 5 have no group and still get a record; the VIP check below needs the one of
    // client 3.
    QCOMPARE(TarnClientPermissionsCache::globalInstance()->clientPermissionsHash().size(), 5);
    // false stops at the direct children, here zone 2. true goes all the way down and finds 2 and
    // 3; the starting zone isn't counted.
    QCOMPARE(TarnZonesCache::globalInstance()->childZoneList(cacheIdOf(1, 1), false).size(), 1);
    QCOMPARE(TarnZonesCache::globalInstance()->childZoneList(cacheIdOf(1, 1), true).size(), 2);
    QVERIFY(TarnZonesCache::globalInstance()->childZoneList(cacheIdOf(1, 3), true).isEmpty());
    QCOMPARE(
        TarnCheckPointDeviceCache::globalInstance()->checkPointIdSetByControllerId(cacheIdOf(2, 1)),
        QSet<QUuid>{cacheCheckPoint});
    QVERIFY(TarnCheckPointDeviceCache::globalInstance()
                ->checkPointIdSetByControllerId(cacheIdOf(2, 9))
                .isEmpty());
    QVERIFY(TarnClientPermissionsCache::globalInstance()
                ->clientPermissionsById(cacheIdOf(20, 3))
                ->isVipPerson());
}

// Expected answers for the seeded clients. The number is the card number as hex text, so 0xa0 + 1
// is a1, and a null clientId marks a number that no card has.
void tst_TarnCaches::cardReadAnswers_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QUuid>("checkPointId");
    QTest::addColumn<QUuid>("clientId");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("eventType");
    QTest::newRow("allowed") << "a1" << cacheCheckPoint << cacheIdOf(20, 1) << true
                             << int(Tarn::NoCheckPointEvent);
    // The same card as in the row above; the check point alone makes the difference.
    QTest::newRow("closed check point")
        << "a1" << closedCheckPoint << cacheIdOf(20, 1) << false << int(Tarn::AccessDeniedEvent);
    QTest::newRow("blocked") << "a2" << cacheCheckPoint << cacheIdOf(20, 2) << false
                             << int(Tarn::ClientBlockedEvent);
    // Client 3 has no group and closedCheckPoint has no rule, so it is the VIP mark that opens it.
    QTest::newRow("vip") << "a3" << closedCheckPoint << cacheIdOf(20, 3) << true
                         << int(Tarn::NoCheckPointEvent);
    QTest::newRow("expired card") << "a4" << cacheCheckPoint << cacheIdOf(20, 4) << false
                                  << int(Tarn::IdentifierExpiredEvent);
    QTest::newRow("no group") << "a5" << cacheCheckPoint << cacheIdOf(20, 5) << false
                              << int(Tarn::AccessDeniedEvent);
    QTest::newRow("unknown card") << "a9" << cacheCheckPoint << QUuid() << false
                                  << int(Tarn::IdentificationFailedEvent);
}

// Follows a card read in two steps: the number finds the card and its client, then the rule is
// asked about that client, card and check point.
void tst_TarnCaches::cardReadAnswers()
{
    QFETCH(QString, number);
    QFETCH(QUuid, checkPointId);
    QFETCH(QUuid, clientId);
    QFETCH(bool, allowed);
    QFETCH(int, eventType);
    const auto cards = TarnCardCache::globalInstance()->cardsByNumber(number);
    QCOMPARE(cards.size(), clientId.isNull() ? 0 : 1);
    // Without a card there is no client to ask about, and constFirst() below must not be called on
    // an empty list.
    if (clientId.isNull())
        return;
    QCOMPARE(cards.constFirst()->clientId(), clientId);
    const auto result = TarnClientPermissionsCache::globalInstance()->checkClientPermissions(
        clientId, Tarn::CardIdentity, cards.constFirst()->id(), checkPointId, QUuid(),
        QDateTime::currentDateTime());
    QCOMPARE(result.allowed, allowed);
    QCOMPARE(int(result.eventType), eventType);
}

// Takes one card through add, change and remove. The database is written before the notification
// is sent, since that carries the id while the card number is read from the table.
void tst_TarnCaches::notificationsAddChangeRemove()
{
    auto *cards = TarnCardCache::globalInstance();
    QSignalSpy added(cards, &TarnCardCache::itemAdded);
    QSignalSpy changed(cards, &TarnCardCache::itemChanged);
    QSignalSpy removed(cards, &TarnCardCache::itemRemoved);
    QSignalSpy collectionChanges(m_collection, &TarnEntityDataCacheCollection::uuidItemChanged);
    const auto untouched = cards->cardById(cacheIdOf(21, 2));

    const QUuid newCard = cacheIdOf(21, 9);
    QVERIFY(insert(QStringLiteral("cards"), {card(newCard, cacheIdOf(20, 5), 0xb9)}));
    // The id is text without braces here, text with braces further down and a QUuid near the end;
    // the cache has to take all three forms.
    m_collection->processNotification(
        QStringLiteral("cards_changed"),
        {{QStringLiteral("id"), newCard.toString(QUuid::WithoutBraces)},
         {QStringLiteral("client_id"), cacheIdOf(20, 5)}});
    // Checked without running the event loop, so a notification with an id must be fully handled
    // before processNotification returns.
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.first().first().toUuid(), newCard);
    const auto first = cards->cardById(newCard);
    QVERIFY(first);
    QCOMPARE(cards->cardsByNumber(QStringLiteral("b9")).constFirst(), first);
    QCOMPARE(cards->cardById(newCard), first); // the same object until replaced

    // Writing the same id again replaces the row, now with number 0xba and a new modification
    // time.
    QVERIFY(insert(QStringLiteral("cards"),
                   {with(card(newCard, cacheIdOf(20, 5), 0xba), QStringLiteral("date_time_mod"),
                         QDateTime::currentDateTime())}));
    m_collection->processNotification(QStringLiteral("cards_changed"),
                                      {{QStringLiteral("id"), newCard.toString()}});
    QCOMPARE(changed.size(), 1);
    const auto second = cards->cardById(newCard);
    QVERIFY(second && second != first);
    QCOMPARE(first->cardUid(), qint64(0xb9)); // a reader's old record stays as it was
    QCOMPARE(second->cardUid(), qint64(0xba));
    // The number index must drop the old number as well as take the new one, or b9 would still
    // find this card.
    QVERIFY(cards->cardsByNumber(QStringLiteral("b9")).isEmpty());
    QCOMPARE(cards->cardsByNumber(QStringLiteral("ba")).constFirst(), second);

    QVERIFY(LocalFixture::deleteRow(QStringLiteral("cards"), newCard, &m_error));
    m_collection->processNotification(QStringLiteral("cards_removed"),
                                      {{QStringLiteral("id"), newCard.toString()}});
    QCOMPARE(removed.size(), 1);
    QVERIFY(!cards->cardById(newCard));
    QVERIFY(cards->cardsByNumber(QStringLiteral("ba")).isEmpty());
    // What remains is the card seeded for client 5, 0xa5.
    QVERIFY(cards->cardList(cacheIdOf(20, 5)).size() == 1);
    QCOMPARE(cards->cardById(cacheIdOf(21, 2)), untouched);
    // One signal for the add, one for the change and one for the remove; the first argument is the
    // entity name.
    QCOMPARE(collectionChanges.size(), 3);
    QCOMPARE(collectionChanges.first().first().toString(), QStringLiteral("cards"));

    // a change of a row that is gone from the database removes it; names of other entities
    // are ignored
    const qsizetype before = cards->count();
    // Card (21, 77) isn't in the cache either, so there is nothing to remove and the count stays
    // the same.
    m_collection->processNotification(QStringLiteral("cards_changed"),
                                      {{QStringLiteral("id"), cacheIdOf(21, 77)}});
    m_collection->processNotification(QStringLiteral("no_such_entity_changed"), {});
    QCOMPARE(cards->count(), before);
    QCOMPARE(added.size(), 1);
}

// Rows the service has just written itself count before the notification comes; a second
// append of the same id changes nothing, the notification's reload then replaces the record.
void tst_TarnCaches::locallyWrittenRowsAreAppendedOnce()
{
    auto *cards = TarnCardCache::globalInstance();
    QSignalSpy added(cards, &TarnCardCache::itemAdded);
    // No row with this id is written to the database, so the cache learns of it through appendCard
    // alone.
    const QUuid cardId = cacheIdOf(21, 40);
    QVERIFY(!cards->containsCardById(cardId));
    QVERIFY(cards->appendCard(card(cardId, cacheIdOf(20, 1), 0xc40)));
    QVERIFY(cards->containsCardById(cardId));
    QCOMPARE(added.size(), 1);
    const auto record = cards->cardById(cardId);
    QCOMPARE(cards->cardsByNumber(QStringLiteral("c40")).constFirst(), record);
    QCOMPARE(cards->cardList(cacheIdOf(20, 1)).count(record), 1);
    // The refused row names another client and another number. Nothing of it may reach the
    // indexes, so c41 must stay unknown.
    QVERIFY(!cards->appendCard(card(cardId, cacheIdOf(20, 2), 0xc41)));
    QCOMPARE(cards->cardById(cardId), record);
    QVERIFY(cards->cardsByNumber(QStringLiteral("c41")).isEmpty());
    QCOMPARE(added.size(), 1);
    QVERIFY(!cards->appendCard({{QStringLiteral("card_uid"), 0xc42}})); // no id

    auto *fingers = TarnFingerCache::globalInstance();
    const QUuid fingerId = cacheIdOf(24, 40);
    QVariantHash row = finger(fingerId, cacheIdOf(20, 2), true);
    row.insert(QStringLiteral("template"), QByteArray("template bytes"));
    QVERIFY(!fingers->containsFingerById(fingerId));
    QVERIFY(fingers->appendFinger(row));
    QVERIFY(fingers->containsFingerById(fingerId));
    QVERIFY(!fingers->appendFinger(row));
    // Client 2 had no finger before, so a second record from the repeated append would show as 2.
    QCOMPARE(fingers->fingerList(cacheIdOf(20, 2)).size(), 1);
}

// A full reload keeps the record object of a row that hasn't changed and makes a new one for a row
// that has; the test tells them apart by comparing pointers.
void tst_TarnCaches::unchangedRowsKeepTheirRecordsOnReload()
{
    auto *cards = TarnCardCache::globalInstance();
    const auto unchanged = cards->cardById(cacheIdOf(21, 1));
    const auto changing = cards->cardById(cacheIdOf(21, 2));
    // The card number stays 0xa2; the new date_time_mod is enough to make the row count as
    // changed.
    QVERIFY(insert(QStringLiteral("cards"),
                   {with(card(cacheIdOf(21, 2), cacheIdOf(20, 2), 0xa2),
                         QStringLiteral("date_time_mod"), QDateTime::currentDateTime())}));
    // a change notification without a key reloads the whole entity, in the cache's worker
    m_collection->processNotification(QStringLiteral("cards_changed"), {});
    // Without this wait the comparisons could still see the records from before the reload.
    QVERIFY(cards->waitForReload(30000));
    QCOMPARE(cards->cardById(cacheIdOf(21, 1)), unchanged);
    QVERIFY(cards->cardById(cacheIdOf(21, 2)) != changing);
}

// Blocks client 1 and lifts the block again, so the cached permissions have to follow the client
// table in both directions.
void tst_TarnCaches::permissionChangesReachTheRule()
{
    auto *permissions = TarnClientPermissionsCache::globalInstance();
    QVERIFY(insertClients({with(client(cacheIdOf(20, 1), true), QStringLiteral("date_time_mod"),
                                QDateTime::currentDateTime())}));
    // The permissions cache answers to the change name of the client table, which differs from its
    // own entity name, client_permissions.
    m_collection->processNotification(QStringLiteral("client_changed"),
                                      {{QStringLiteral("id"), cacheIdOf(20, 1)}});
    QVERIFY(permissions->clientPermissionsById(cacheIdOf(20, 1))->isBlocked());
    const auto result =
        permissions->checkClientPermissions(cacheIdOf(20, 1), Tarn::CardIdentity, cacheIdOf(21, 1),
                                            cacheCheckPoint, QUuid(), QDateTime::currentDateTime());
    // Group, rule and card still fit, so the block must outweigh them.
    QCOMPARE(result.eventType, Tarn::ClientBlockedEvent);
    QVERIFY(insertClients({client(cacheIdOf(20, 1))}));
    m_collection->processNotification(QStringLiteral("client_changed"),
                                      {{QStringLiteral("id"), cacheIdOf(20, 1)}});
    QVERIFY(!permissions->clientPermissionsById(cacheIdOf(20, 1))->isBlocked());
}

void tst_TarnCaches::cacheFileRoundTrip()
{
    // Saving is switched on for this one refresh. The file is looked for right afterwards, so
    // refreshAllData(true) must have written it by the time it returns.
    m_collection->setIsAutoSaveToCacheFile(true);
    m_collection->refreshAllData(true);
    m_collection->setIsAutoSaveToCacheFile(false);
    auto *cards = TarnCardCache::globalInstance();
    QVERIFY(QFile::exists(cards->cacheFilePath()));

    // A separate object outside the collection that starts without rows, so what it finds comes
    // from the file.
    TarnCardCache copy;
    QVERIFY(copy.loadFromCacheFile());
    QCOMPARE(copy.count(), cards->count());
    QCOMPARE(copy.cardsByNumber(QStringLiteral("a1")).constFirst()->clientId(), cacheIdOf(20, 1));
    QVERIFY(copy.isFilled());

    // another entity's file, a damaged file and a missing file are refused
    QList<QVariantHash> rows;
    // The file itself is intact; it is refused because it was saved for cards and is asked for as
    // zones.
    QVERIFY(!TarnCacheFile::read(cards->cacheFilePath(), QStringLiteral("zones"), &rows));
    // Opening for writing doesn't create folders, so this relies on the refresh above having saved
    // into the cache folder.
    QFile damaged(m_root.filePath(QStringLiteral("cache/damaged.cache")));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a cache file");
    damaged.close();
    QVERIFY(!TarnCacheFile::read(damaged.fileName(), QStringLiteral("cards"), &rows));
    QVERIFY(!TarnCacheFile::read(m_root.filePath(QStringLiteral("none.cache")),
                                 QStringLiteral("cards"), &rows));
    // Needs the files saved by the refresh at the top of this test.
    QVERIFY(m_collection->fillFromCacheFile());
}

// An API thread may ask for a reload and read the result at once.
void tst_TarnCaches::reloadFromAnotherThreadFillsAtOnce()
{
    auto *zones = TarnZonesCache::globalInstance();
    // Emptied first, so the three zones counted at the end must come from the reload.
    zones->clear();
    // -1 tells a worker that didn't get as far as counting from one that found no rows.
    int count = -1;
    QThread *worker = QThread::create([zones, &count] {
        // The next line counts without waiting, so on this thread reloadData must finish loading
        // before it returns.
        zones->reloadData(false);
        count = zones->count();
    });
    worker->start();
    // The test thread blocks here without running its event loop, so a reload that handed work to
    // that loop would hit the 5 second limit. count may be read once the worker has ended.
    QVERIFY(worker->wait(5000));
    delete worker;
    QCOMPARE(count, 3);
    QVERIFY(zones->isFilled());
}

TARN_TEST_GUILESS_MAIN(tst_TarnCaches)

#include "tst_tarncaches.moc"

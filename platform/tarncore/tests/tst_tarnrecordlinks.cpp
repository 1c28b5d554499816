// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarncore/tarnallowedcheckpointinfo.h>
#include <tarncore/tarncheckpoint.h>
#include <tarncore/tarncheckpointcache.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarnclientpermissions.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnclientskudgroups.h>
#include <tarncore/tarnclientskudgroupscache.h>
#include <tarncore/tarncontrollers.h>
#include <tarncore/tarndevices.h>
#include <tarncore/tarndevicescache.h>
#include <tarncore/tarnschedule.h>
#include <tarncore/tarnschedulecache.h>
#include <tarncore/tarnscheduledetailcache.h>
#include <tarncore/tarnskudgroups.h>
#include <tarncore/tarnskudgroupscache.h>
#include <tarncore/tarnskudroles.h>
#include <tarncore/tarnskudrolescache.h>
#include <tarncore/tarnskudrulescache.h>
#include <tarncore/tarnskudservicescache.h>
#include <tarncore/tarnzones.h>
#include <tarncore/tarnzonescache.h>

#include <support/testclasses.h>

#include <QtTest>

// Rows go into the caches as change notifications of caches without a database.
static void put(TarnAbstractEntityDataCache *cache, const QVariantHash &row)
{
    // Set again for each row, so a test can start with any cache without preparing it first.
    cache->setIsDatabaseConnection(false);
    cache->processNotification(cache->changedNotificationName(), row);
}

static void remove(TarnAbstractEntityDataCache *cache, const QUuid &id)
{
    // The id alone identifies the record to drop. The cache should have been through put() before,
    // as that is where its database flag is cleared.
    cache->processNotification(cache->removedNotificationName(), {{QStringLiteral("id"), id}});
}

static QUuid uuid(const char *name)
{
    // A version 5 UUID is computed from its name, so the same word gives the same id wherever it
    // is used. uuid("gate") in a rule and in a test therefore mean one record, and no ids need to
    // be kept in variables.
    return QUuid::createUuidV5(QUuid(), QString::fromLatin1(name));
}

// Checks that records find each other through the global caches instead of holding copies.
// initTestCase() loads a small set of linked rows, and the tests follow their ids from record to
// record or add rows of their own. The caches are shared by the whole run, so a test that changes
// a common row has to put it back. Some ids deliberately have no record behind them, to show what
// a dangling link returns.
class TestTarnRecordLinks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void checkPointDeviceLinks();
    void linksFollowReplacedRecords();
    void zoneChildren_data();
    void zoneChildren();
    void controllerCheckPoints();
    void groupRules();
    void journalFilledFromTheCaches();
    void clientRuleAndServices();
    void allowedByPermissionsAlone_data();
    void allowedByPermissionsAlone();
};

void TestTarnRecordLinks::initTestCase()
{
    // There is no row for the "guests" group, although rule 3 refers to it.
    put(TarnSkudGroupsCache::globalInstance(), {{"id", uuid("staff")}, {"name", "Сотрудники"}});
    put(TarnSkudRolesCache::globalInstance(),
        {{"id", uuid("day role")}, {"name", "Дневная"}, {"numeric_id", 7}});
    put(TarnScheduleCache::globalInstance(), {{"id", uuid("days")}, {"name", "Будни"}});
    // The complete rule: staff may use the gate in the day role and on the "days" schedule. The
    // number 7 and the schedule's name are read back through it in groupRules().
    put(TarnSkudRulesCache::globalInstance(), {{"id", uuid("rule 1")},
                                               {"skud_group_id", uuid("staff")},
                                               {"skud_role_id", uuid("day role")},
                                               {"check_point_id", uuid("gate")},
                                               {"schedule_id", uuid("days")}});
    // This rule has neither role nor schedule. It still counts among the group's check points, but
    // isClientActualAndCheckPointAllowed() is expected to refuse it.
    put(TarnSkudRulesCache::globalInstance(), {{"id", uuid("rule 2")},
                                               {"skud_group_id", uuid("staff")},
                                               {"check_point_id", uuid("other gate")}});
    // Belongs to another group, so the third gate must not show up for staff.
    put(TarnSkudRulesCache::globalInstance(), {{"id", uuid("rule 3")},
                                               {"skud_group_id", uuid("guests")},
                                               {"check_point_id", uuid("third gate")}});

    // The journal test expects the building and both zone ids to be copied from this row. "other
    // gate" and "third gate" get rules but no check point record.
    put(TarnCheckPointCache::globalInstance(), {{"id", uuid("gate")},
                                                {"name", QStringLiteral("Проходная 1")},
                                                {"building_id", uuid("building")},
                                                {"zone_id", uuid("hall")},
                                                {"enter_zone_id", uuid("street")}});
    // Each device is named after its own id word, so mixing up reader, lock and sensor would show
    // in the name checks.
    for (const char *name : {"reader", "lock", "sensor"})
        put(TarnDevicesCache::globalInstance(), {{"id", uuid(name)},
                                                 {"device_name", QString::fromLatin1(name)},
                                                 {"controller_id", uuid("board")}});
    // The lock hangs on a different controller from the reader. That lets controllerCheckPoints()
    // reach the gate by either of the two controller ids.
    put(TarnCheckPointDeviceCache::globalInstance(),
        {{"id", uuid("gate-in")},
         {"check_point_id", uuid("gate")},
         {"device_id", uuid("reader")},
         {"controller_id", uuid("board")},
         {"locking_device_id", uuid("lock")},
         {"locking_controller_id", uuid("relay board")},
         {"confirm_pass_sensor_id", uuid("sensor")},
         {"device_direction_id", 1},
         {"is_confirm_pass", true}});
    // Its check point and reader ids point to records that no cache holds, and it has no locking
    // device at all.
    put(TarnCheckPointDeviceCache::globalInstance(), {{"id", uuid("other-in")},
                                                      {"check_point_id", uuid("other gate")},
                                                      {"device_id", uuid("other reader")},
                                                      {"controller_id", uuid("other board")},
                                                      {"device_direction_id", 2}});
}

void TestTarnRecordLinks::checkPointDeviceLinks()
{
    const auto device =
        TarnCheckPointDeviceCache::globalInstance()->checkPointDeviceById(uuid("gate-in"));
    QVERIFY(device);
    QCOMPARE(device->checkPoint()->id(), uuid("gate"));
    QCOMPARE(device->checkPointName(), QStringLiteral("Проходная 1"));
    // Three different ids in the same row lead to three records of one cache, so each accessor
    // must use its own column.
    QCOMPARE(device->device()->id(), uuid("reader"));
    QCOMPARE(device->deviceName(), QStringLiteral("reader"));
    QCOMPARE(device->lockingDeviceName(), QStringLiteral("lock"));
    QCOMPARE(device->confirmPassSensorName(), QStringLiteral("sensor"));

    const auto other =
        TarnCheckPointDeviceCache::globalInstance()->checkPointDeviceById(uuid("other-in"));
    // An id without a record gives a null pointer and an empty name, so callers have to test the
    // pointer before using it.
    QVERIFY(!other->checkPoint());
    QVERIFY(other->checkPointName().isEmpty());
    // Here the id itself is absent, unlike the check point above, yet the result is the same.
    QVERIFY(!other->lockingDevice());
    QVERIFY(other->lockingDeviceName().isEmpty());
}

// A record never keeps a stale copy of another one: a renamed or removed device shows at once.
void TestTarnRecordLinks::linksFollowReplacedRecords()
{
    // Fetched once and held through the changes below, so the new name can only be seen if the
    // sensor is looked up when asked for.
    const auto device =
        TarnCheckPointDeviceCache::globalInstance()->checkPointDeviceById(uuid("gate-in"));
    // The same id replaces the earlier record; the check point device's own row is not touched.
    put(TarnDevicesCache::globalInstance(),
        {{"id", uuid("sensor")}, {"device_name", QStringLiteral("датчик")}});
    QCOMPARE(device->confirmPassSensorName(), QStringLiteral("датчик"));
    remove(TarnDevicesCache::globalInstance(), uuid("sensor"));
    QVERIFY(!device->confirmPassSensor());
    // The caches outlive this test, so the name that checkPointDeviceLinks() expects is put back.
    put(TarnDevicesCache::globalInstance(),
        {{"id", uuid("sensor")}, {"device_name", QStringLiteral("sensor")}});
}

void TestTarnRecordLinks::zoneChildren_data()
{
    // Kept as bytes because uuid() takes a C string, which constData() provides with its
    // terminating zero.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<QList<QUuid>>("children");
    // building -> floor 1 -> room 1, room 2; building -> floor 2; loop a <-> b.
    QTest::newRow("direct") << QByteArray("building") << false
                            << QList<QUuid>{uuid("floor 1"), uuid("floor 2")};
    // Two floors and the two rooms under floor 1 make four ids. The building itself is not part of
    // its own list.
    QTest::newRow("recursive") << QByteArray("building") << true
                               << QList<QUuid>{uuid("floor 1"), uuid("room 1"), uuid("floor 2"),
                                               uuid("room 2")};
    QTest::newRow("leaf") << QByteArray("room 1") << true << QList<QUuid>{};
    // a's child is b, and b's child is a again. The walk has to stop there without listing its
    // starting point, which leaves b alone.
    QTest::newRow("broken tree") << QByteArray("a") << true << QList<QUuid>{uuid("b")};
}

void TestTarnRecordLinks::zoneChildren()
{
    QFETCH(QByteArray, zone);
    QFETCH(bool, recursive);
    QFETCH(QList<QUuid>, children);
    // One entry per zone with the name of its parent; a null parent marks a root.
    const struct
    {
        const char *id;
        const char *parent;
    } tree[] = {{"building", nullptr},
                {"floor 1", "building"},
                {"room 1", "floor 1"},
                {"floor 2", "building"},
                {"room 2", "floor 1"},
                {"a", "b"},
                {"b", "a"}};
    // Put again for each data row. The ids are the same each time, so the records are replaced and
    // the tree does not grow.
    for (const auto &entry : tree)
        put(TarnZonesCache::globalInstance(),
            {{"id", uuid(entry.id)},
             {"parent_id", entry.parent ? QVariant(uuid(entry.parent)) : QVariant()}});
    const auto record = TarnZonesCache::globalInstance()->zoneById(uuid(zone.constData()));
    QVERIFY(record);
    QList<QUuid> ids;
    for (const auto &child : record->childList(recursive))
        ids.append(child->id());
    // The cache's order is not the test's concern, only that it is kept: compare as sets.
    QCOMPARE(QSet<QUuid>(ids.cbegin(), ids.cend()),
             QSet<QUuid>(children.cbegin(), children.cend()));
    // Sets hide duplicates: a list of b twice equals the set of b, but its size is 2 instead of 1.
    QCOMPARE(ids.size(), children.size());
}

void TestTarnRecordLinks::controllerCheckPoints()
{
    // These controllers are built from an id alone and have no record in a cache. The answer comes
    // from the check point devices that mention the id, here as controller_id of "gate-in".
    TarnControllers readerBoard(uuid("board"));
    QCOMPARE(readerBoard.controllerCheckPointIdSet(), QSet<QUuid>{uuid("gate")});
    // The same device names this board only as its locking controller, which must count as well.
    TarnControllers relayBoard(uuid("relay board"));
    QCOMPARE(relayBoard.controllerCheckPointIdSet(), QSet<QUuid>{uuid("gate")});
    TarnControllers unused(uuid("unused"));
    QVERIFY(unused.controllerCheckPointIdSet().isEmpty());
}

void TestTarnRecordLinks::groupRules()
{
    TarnClientSkudGroups link(uuid("link"));
    link.setSkudGroupId(uuid("staff"));
    const auto group = link.group();
    QVERIFY(group);
    // Rules 1 and 2 give the two gates; rule 3 belongs to the guests. The extra parentheses keep
    // the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(group->allowedCheckPointIdSet(), (QSet<QUuid>{uuid("gate"), uuid("other gate")}));

    // The second argument is the link's schedule. A null id leaves the schedule of the rule in
    // force.
    auto infos = group->allowedCheckPointInfoList(uuid("gate"), QUuid());
    QCOMPARE(infos.size(), 1);
    QCOMPARE(infos.at(0)->role()->numericId(), qint64(7));
    QCOMPARE(infos.at(0)->scheduleId(), uuid("days"));
    QCOMPARE(infos.at(0)->schedule()->name(), QStringLiteral("Будни"));
    // The link's own schedule replaces the rule's.
    infos = group->allowedCheckPointInfoList(uuid("gate"), uuid("nights"));
    QCOMPARE(infos.at(0)->scheduleId(), uuid("nights"));
    // The id is handed through although no schedule "nights" is cached, so a set scheduleId() does
    // not promise a schedule().
    QVERIFY(!infos.at(0)->schedule());
    // A rule without a role and schedule.
    infos = group->allowedCheckPointInfoList(uuid("other gate"), QUuid());
    // A missing role does not drop the entry. Users of the list must expect a null role().
    QCOMPARE(infos.size(), 1);
    QVERIFY(!infos.at(0)->role());
    QVERIFY(infos.at(0)->scheduleId().isNull());
    QVERIFY(group->allowedCheckPointInfoList(uuid("third gate"), QUuid()).isEmpty());

    // The same link object is asked again after its id changed, so group() may not remember its
    // earlier answer.
    link.setSkudGroupId(uuid("no such group"));
    QVERIFY(!link.group());
}

void TestTarnRecordLinks::journalFilledFromTheCaches()
{
    TarnCheckPointJournal journal(QUuid::createUuid());
    journal.setEventDate(QDateTime(QDate(2026, 7, 8), QTime(9, 10)));
    journal.setCheckPointId(uuid("gate"));
    journal.setDeviceId(uuid("reader"));
    journal.setCheckPointEventTypeId(Tarn::PassedEvent);
    // Looks up the check point and device by the ids set above, so those setters have to come
    // first.
    journal.fillCalculatedField();
    // The gate and the reader together select "gate-in", whose device_direction_id of 1 comes back
    // as EnterDirection.
    QCOMPARE(journal.directionId(), Tarn::EnterDirection);
    QCOMPARE(journal.zoneId(), uuid("hall"));
    QCOMPARE(journal.enterZoneId(), uuid("street"));
    QCOMPARE(journal.buildingId(), uuid("building"));
    QVERIFY(journal.isConfirmed());

    // The reader is known, but only at the gate. Paired with an unknown check point it must not
    // lend its direction, and the zone stays null.
    TarnCheckPointJournal unknown(QUuid::createUuid());
    unknown.setCheckPointId(uuid("nowhere"));
    unknown.setDeviceId(uuid("reader"));
    unknown.fillCalculatedField();
    QCOMPARE(unknown.directionId(), Tarn::UnknownDirection);
    QVERIFY(unknown.zoneId().isNull());
}

// The record's members answer through the caches: the access rule and the workplace services.
void TestTarnRecordLinks::clientRuleAndServices()
{
    // arm_services_id lists the ids of service records, not the service_uuid values by which the
    // services are asked for below.
    put(TarnClientPermissionsCache::globalInstance(),
        {{"id", uuid("client")},
         {"is_blocked", true},
         {"block_reason", QStringLiteral("долг")},
         {"arm_services_id", QVariantList{uuid("arm record")}}});
    put(TarnSkudServicesCache::globalInstance(), {{"id", uuid("arm record")},
                                                  {"service_uuid", uuid("arm")},
                                                  {"name", "АРМ охраны"},
                                                  {"api_key", uuid("key")}});
    // A known service that the client's list does not contain, needed for the refusal that
    // mentions a name.
    put(TarnSkudServicesCache::globalInstance(), {{"id", uuid("other record")},
                                                  {"service_uuid", uuid("other arm")},
                                                  {"name", "Бюро"},
                                                  {"api_key", uuid("key 2")}});
    const auto client =
        TarnClientPermissionsCache::globalInstance()->clientPermissionsById(uuid("client"));
    QVERIFY(client);

    // The call returns three values: the decision, the event type to record and a text. For a
    // blocked client the text has to carry the stored reason.
    const auto [allowed, eventType, text] =
        client->checkClientPermissions(Tarn::CardIdentity, uuid("card"), uuid("gate"),
                                       uuid("reader"), QDateTime::currentDateTime(), false);
    QVERIFY(!allowed);
    QCOMPARE(eventType, Tarn::ClientBlockedEvent);
    QVERIFY(text.contains(QStringLiteral("долг")));

    // The caller passes the service's own uuid. It leads to "arm record", whose id is in the
    // client's list, so the answer is yes with an empty message.
    QCOMPARE(client->canUseArmServiceByUuid(uuid("arm")), std::make_pair(true, QString()));
    const auto refused = client->canUseArmServiceByUuid(uuid("other arm"));
    QVERIFY(!refused.first);
    QVERIFY(refused.second.contains(QStringLiteral("Бюро")));
    // With no record there is no name to show, so the message has to contain the requested uuid
    // without braces.
    const auto unknown = client->canUseArmServiceByUuid(uuid("no arm"));
    QVERIFY(!unknown.first);
    QVERIFY(unknown.second.contains(uuid("no arm").toString(QUuid::WithoutBraces)));
}

void TestTarnRecordLinks::allowedByPermissionsAlone_data()
{
    // The column holds a whole client row, since the cases differ in the flags and dates of the
    // client itself.
    QTest::addColumn<QVariantHash>("client");
    QTest::addColumn<bool>("linkActive");
    QTest::addColumn<QByteArray>("checkPoint");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("useSchedule");
    QTest::addColumn<bool>("allowed");
    // The variants are copies of this row and share its id, so each data row replaces the client
    // left by the one before.
    const QVariantHash plain{{"id", uuid("member")}};
    QVariantHash blocked = plain;
    blocked.insert("is_blocked", true);
    QVariantHash ended = plain;
    // One day before the day on which passes are tried, 8 July 2026.
    ended.insert("date_end", QDate(2026, 7, 7));
    QVariantHash vip = plain;
    vip.insert("is_vip_person", true);
    QTest::newRow("in schedule") << plain << true << QByteArray("gate") << QTime(9, 0) << true
                                 << true;
    QTest::newRow("range end included")
        << plain << true << QByteArray("gate") << QTime(18, 0) << true << true;
    // With the row above this fixes the limit: 18:00:00 is still inside the range and 18:00:01 is
    // refused.
    QTest::newRow("out of schedule")
        << plain << true << QByteArray("gate") << QTime(18, 0, 1) << true << false;
    // 23:00 lies outside the shift, but with schedules off the time is not considered.
    QTest::newRow("schedules off")
        << plain << true << QByteArray("gate") << QTime(23, 0) << false << true;
    // The schedule is switched off here too, so the refusal comes from the missing role and not
    // from the missing schedule.
    QTest::newRow("rule without role")
        << plain << true << QByteArray("other gate") << QTime(9, 0) << false << false;
    QTest::newRow("group link inactive")
        << plain << false << QByteArray("gate") << QTime(9, 0) << true << false;
    QTest::newRow("blocked") << blocked << true << QByteArray("gate") << QTime(9, 0) << true
                             << false;
    QTest::newRow("ended the day before")
        << ended << true << QByteArray("gate") << QTime(9, 0) << true << false;
    // Everything else speaks against this pass: the group link is inactive, the only rule for the
    // third gate belongs to the guests, and 3:00 is outside the shift. The VIP flag outweighs them
    // all.
    QTest::newRow("VIP anywhere") << vip << false << QByteArray("third gate") << QTime(3, 0) << true
                                  << true;
}

void TestTarnRecordLinks::allowedByPermissionsAlone()
{
    QFETCH(QVariantHash, client);
    QFETCH(bool, linkActive);
    QFETCH(QByteArray, checkPoint);
    QFETCH(QTime, time);
    QFETCH(bool, useSchedule);
    QFETCH(bool, allowed);
    const QDate day(2026, 7, 8);
    // Gives the "days" schedule its hours, 8:00 to 18:00 on the tested day. The schedule record
    // itself carries only a name.
    put(TarnScheduleDetailCache::globalInstance(), {{"id", uuid("day shift")},
                                                    {"schedule_id", uuid("days")},
                                                    {"schedule_date", day},
                                                    {"range_begin", QDateTime(day, QTime(8, 0))},
                                                    {"range_end", QDateTime(day, QTime(18, 0))}});
    // Completes the chain that the check follows: the member's link leads to staff, staff to rule
    // 1, and rule 1 to the gate, the day role and the "days" schedule. The fixed id makes each
    // data row replace the link of the previous one.
    put(TarnClientSkudGroupsCache::globalInstance(), {{"id", uuid("member link")},
                                                      {"client_id", uuid("member")},
                                                      {"skud_group_id", uuid("staff")},
                                                      {"is_group_active", linkActive}});
    // Must come before the lookup below, which would otherwise return the client of the previous
    // data row.
    put(TarnClientPermissionsCache::globalInstance(), client);
    const auto permissions =
        TarnClientPermissionsCache::globalInstance()->clientPermissionsById(uuid("member"));
    QVERIFY(permissions);
    QCOMPARE(permissions->isClientActualAndCheckPointAllowed(
                 QDateTime(day, time), uuid(checkPoint.constData()), useSchedule),
             allowed);
}

TARN_TEST_GUILESS_MAIN(TestTarnRecordLinks)
#include "tst_tarnrecordlinks.moc"

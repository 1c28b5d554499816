// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// "evacuation" on a decision manager started in this process: zones, visits and guest groups
// written the loader's way into the local database, every case over HTTP and over WebSocket
// as a registered peer service.
#include "clientapisite.h"

#include <localdbsupport/localtestdatabase.h>
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using namespace ClientApiTest;
using DecisionTest::saveCentralRows;

namespace {

// A building with a floor below it, both inside the site.
struct Building
{
    // Both ids are drawn anew for every Building object, so zones made by one case can't match
    // rows left behind by another in the shared local database.
    QUuid building = QUuid::createUuid();
    QUuid floor = QUuid::createUuid();
};

} // namespace

// One site serves all cases: initTestCase() starts it once and no tables are cleared between
// cases. Isolation comes from fresh uuids, as each case makes its own building, clients and groups
// and queries by those ids. A new case should do the same and not count whole tables.
class TestEvacuationApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void refusals_data();
    void refusals();
    void movesTheClientsInsideAndClosesTheZonesGroups_data();
    void movesTheClientsInsideAndClosesTheZonesGroups();
    void serviceOrdersWithoutOfficer_data();
    void serviceOrdersWithoutOfficer();
    void groupsThatFailToSaveAreReportedOnce_data();
    void groupsThatFailToSaveAreReportedOnce();
    void exitsWhoseVisitOrderFailsAreNotSaved_data();
    void exitsWhoseVisitOrderFailsAreNotSaved();

private:
    Building addBuilding();
    // Returns the id of the newly made client, not of the visit row, because the later checks look
    // visits up by client.
    QUuid addVisit(const QUuid &zone, const QDateTime &time);
    QUuid addGroup(const QUuid &building, const QVariantHash &columns);
    void saveRows(const QString &entity, const QList<QVariantHash> &rows);
    QVariant value(const QString &sql) const;
    int journalCount(const QUuid &zone) const;
    // The zone of the client's latest visit.
    QUuid lastVisitZone(const QUuid &client) const;
    QJsonObject journalAdditionData(const QUuid &zone) const;
    Reply evacuate(Transport transport, const QJsonObject &params);

    ClientApiSite m_site;
    // The peer in whose name evacuate() makes its calls. Its id is also the service_id that
    // serviceOrdersWithoutOfficer() passes.
    Peer m_securityDesk;
    // The zone of type 0 where evacuated clients are expected to have their latest visit.
    QUuid m_outside = QUuid::createUuid();
    // A control zone beside the evacuated building: clients and groups placed here must stay
    // untouched.
    QUuid m_otherBuilding = QUuid::createUuid();
    // Null until initTestCase() has added the officer, so it can be used in the cases but not
    // while the object is being built.
    QUuid m_officer;
};

void TestEvacuationApi::initTestCase()
{
    // Transport is the type of a test data column, and Qt Test handles column values through the
    // meta-type system.
    qRegisterMetaType<Transport>();
    m_site.initialize();
    // A failed check inside a helper returns from that helper alone, so the caller has to ask for
    // the failure itself or it would go on with a half-built site.
    if (QTest::currentTestFailed())
        return;
    // The two fixed zones have no parent, so the ladder of each holds just its own id; compare the
    // two-step ladder of the floor in addBuilding().
    QVariantHash outside = baseRow(m_outside);
    outside.insert(QStringLiteral("name"), QStringLiteral("Улица"));
    outside.insert(QStringLiteral("zone_type_id"), 0);
    outside.insert(QStringLiteral("ladder"), QVariant(QStringList{plain(m_outside)}));
    QVariantHash other = baseRow(m_otherBuilding);
    other.insert(QStringLiteral("name"), QStringLiteral("Склад"));
    other.insert(QStringLiteral("zone_type_id"), 1);
    other.insert(QStringLiteral("ladder"), QVariant(QStringList{plain(m_otherBuilding)}));
    m_site.rows().save(QStringLiteral("zones"), {outside, other});
    m_securityDesk = m_site.addPeer(QStringLiteral("Пост охраны"), 3);
    const QUuid point = QUuid::createUuid();
    QVariantHash pointRow = baseRow(point);
    pointRow.insert(QStringLiteral("name"), QStringLiteral("Проходная"));
    // The check point is saved first because the officer is added with its id.
    m_site.rows().save(QStringLiteral("check_point"), {pointRow});
    m_officer = m_site.rows().addClient(point, 0x5151).client;
    if (QTest::currentTestFailed())
        return;
    // Start comes after the fixed zones, the peer and the officer are in place. Buildings, visits
    // and groups are written later, while the site is running, so the cases also rely on it seeing
    // rows added after start.
    m_site.start({{QStringLiteral("use_schedule"), true}});
}

void TestEvacuationApi::cleanupTestCase()
{
    m_site.cleanup();
}

// Used for visits and guest groups; zones and check points go through m_site.rows().save()
// instead.
void TestEvacuationApi::saveRows(const QString &entity, const QList<QVariantHash> &rows)
{
    saveCentralRows(m_site.rows().manager(), m_site.connectionName(), entity, rows);
}

// Makes a new building and floor on each call and hands back their ids. The floor is tied to the
// building twice, by parent_id and by a ladder that runs from the top zone down to the zone
// itself.
Building TestEvacuationApi::addBuilding()
{
    Building site;
    QVariantHash building = baseRow(site.building);
    building.insert(QStringLiteral("name"), QStringLiteral("Главный корпус"));
    building.insert(QStringLiteral("zone_type_id"), 1);
    building.insert(QStringLiteral("ladder"), QVariant(QStringList{plain(site.building)}));
    QVariantHash floor = baseRow(site.floor);
    floor.insert(QStringLiteral("name"), QStringLiteral("Второй этаж"));
    floor.insert(QStringLiteral("zone_type_id"), 2);
    floor.insert(QStringLiteral("parent_id"), site.building);
    // The building leaves this column unset, and the cases expect a limit of 1 day there. A visit
    // 30 hours old is thus still inside on the floor (30 < 48) but too old in the building (30 >
    // 24).
    floor.insert(QStringLiteral("maximum_days_in_zone"), 2);
    floor.insert(QStringLiteral("ladder"),
                 QVariant(QStringList{plain(site.building), plain(site.floor)}));
    m_site.rows().save(QStringLiteral("zones"), {building, floor});
    return site;
}

// Gives a new client exactly one visit in the zone at the given time. With a single row per
// client, a later row count of 1 means that nothing was added.
QUuid TestEvacuationApi::addVisit(const QUuid &zone, const QDateTime &time)
{
    const QUuid client = QUuid::createUuid();
    QVariantHash visit = baseRow(QUuid::createUuid());
    visit.insert(QStringLiteral("client_id"), client);
    visit.insert(QStringLiteral("visit_zone_id"), zone);
    visit.insert(QStringLiteral("visit_building_id"), zone);
    visit.insert(QStringLiteral("visit_event_date"), time);
    // The only visit is both first and last in the client's order. lastVisitZone() searches by
    // is_last_row, so it finds this row until an exit takes the mark over.
    visit.insert(QStringLiteral("is_first_row"), true);
    visit.insert(QStringLiteral("is_last_row"), true);
    visit.insert(QStringLiteral("row_number"), 1);
    saveRows(QStringLiteral("client_visit_history"), {visit});
    return client;
}

// Adds a guest group to a zone, which may be a floor as well as a building. Without an event type
// and exit time in the columns, the group is still open.
QUuid TestEvacuationApi::addGroup(const QUuid &building, const QVariantHash &columns)
{
    const QUuid group = QUuid::createUuid();
    QVariantHash row = baseRow(group);
    row.insert(QStringLiteral("building_id"), building);
    // Merged after the defaults, so a key given by the caller replaces the value set above.
    row.insert(columns);
    saveRows(QStringLiteral("guest_groups"), {row});
    return group;
}

// Reads the local database directly, past the API, so the cases compare what was stored with what
// the reply claims.
QVariant TestEvacuationApi::value(const QString &sql) const
{
    return LocalDbTest::localValue(m_site.connectionName(), sql);
}

// Text that is empty or no uuid becomes a null QUuid, which equals none of the zones compared
// here. The query would not reveal two rows marked last; that has to be counted separately.
QUuid TestEvacuationApi::lastVisitZone(const QUuid &client) const
{
    return QUuid::fromString(
        value(QStringLiteral("SELECT visit_zone_id FROM skud_client_visit_history_real WHERE "
                             "client_id = '%1' AND is_last_row = 1")
                  .arg(plain(client)))
            .toString());
}

// Counts rows filed under exactly this zone; a row filed under the floor would not count for its
// building. As the building is new in every case, the count starts from 0.
int TestEvacuationApi::journalCount(const QUuid &zone) const
{
    return value(QStringLiteral("SELECT count(*) FROM skud_check_point_journal_real WHERE "
                                "zone_id = '%1' AND check_point_event_type_id = 6")
                     .arg(plain(zone)))
        .toInt();
}

// Takes the newest row by event_date. Data that is not a JSON object yields an empty object, so
// comparing it with the expected fields fails.
QJsonObject TestEvacuationApi::journalAdditionData(const QUuid &zone) const
{
    return QJsonDocument::fromJson(
               value(QStringLiteral("SELECT addition_data FROM skud_check_point_journal_real "
                                    "WHERE zone_id = '%1' AND check_point_event_type_id = 6 "
                                    "ORDER BY event_date DESC LIMIT 1")
                         .arg(plain(zone)))
                   .toByteArray())
        .object();
}

Reply TestEvacuationApi::evacuate(Transport transport, const QJsonObject &params)
{
    return m_site.call(transport, QStringLiteral("evacuation"), params, m_securityDesk);
}

void TestEvacuationApi::refusals_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // These ids are made once and saved nowhere. The same variable feeds both the parameters and
    // the expected text, so the message must name the very id that was sent.
    const QUuid zone = QUuid::createUuid();
    const QString unknownClient = plain(QUuid::createUuid());
    const QString unknownService = plain(QUuid::createUuid());
    struct Row
    {
        const char *name;
        QJsonObject params;
        QString text;
    };
    // The zone is filled in by the test: "*" stands for a zone of the site.
    const QList<Row> rows{
        {"no zone",
         {{"security_id", "*officer"}, {"evacuation_type_id", 1}},
         QStringLiteral("Не указана зона откуда эвакуируют")},
        {"zone no uuid",
         {{"zone_id", "basement"}, {"security_id", "*officer"}, {"evacuation_type_id", 1}},
         QStringLiteral("Не указана зона откуда эвакуируют")},
        {"nobody responsible",
         {{"zone_id", "*"}, {"evacuation_type_id", 1}},
         QStringLiteral("Не указан ответственный и идентификатор службы")},
        {"type 0",
         {{"zone_id", "*"}, {"security_id", "*officer"}, {"evacuation_type_id", 0}},
         QStringLiteral("Не указана причина эвакуации")},
        {"no type",
         {{"zone_id", "*"}, {"security_id", "*officer"}},
         QStringLiteral("Не указана причина эвакуации")},
        {"unknown zone",
         {{"zone_id", plain(zone)}, {"security_id", "*officer"}, {"evacuation_type_id", 1}},
         QStringLiteral("Не найдена зона %1").arg(plain(zone))},
        {"unknown officer",
         {{"zone_id", "*"}, {"security_id", unknownClient}, {"evacuation_type_id", 1}},
         QStringLiteral("Не найден сотрудник охраны %1").arg(unknownClient)},
        // No registered caller is a service that does not exist: refused before the method.
        {"unknown service",
         {{"zone_id", "*"}, {"service_id", unknownService}, {"evacuation_type_id", 1}},
         QStringLiteral("Служба действует только от своего имени: service_id %1 не принадлежит "
                        "вызывающей службе")
             .arg(unknownService)},
    };
    // Every refusal is run over each transport with the same expected text. -32602 is the JSON-RPC
    // code for invalid parameters.
    for (const Row &row : rows) {
        for (const Transport transport : transports) {
            newRow(row.name, transport) << row.params << -32602 << row.text;
        }
    }
}

void TestEvacuationApi::refusals()
{
    QFETCH(Transport, transport);
    QFETCH(QJsonObject, params);
    QFETCH(int, code);
    QFETCH(QString, text);
    const Building site = addBuilding();
    // Someone is inside the building in every row, so a call accepted by mistake would have a
    // client to move and the row count at the end would show it.
    const QUuid inside = addVisit(site.floor, QDateTime::currentDateTime().addSecs(-600));
    // The placeholder is replaced here because the building is made anew for each row, after the
    // data table has been filled. Rows with another zone_id, or none, go out as written.
    if (params.value(QStringLiteral("zone_id")).toString() == QLatin1String("*"))
        params.insert(QStringLiteral("zone_id"), plain(site.building));
    // The match is on the whole string, so the uuid in the row for the unknown officer is left
    // alone.
    if (params.value(QStringLiteral("security_id")).toString() == QLatin1String("*officer"))
        params.insert(QStringLiteral("security_id"), plain(m_officer));
    const Reply reply = evacuate(transport, params);
    QVERIFY(reply.isAnswered);
    QCOMPARE(reply.errorCode, code);
    QCOMPARE(reply.errorMessage, QStringLiteral("Некорректные параметры"));
    QCOMPARE(reply.errorText, text);
    // The status belongs to the HTTP reply; over WebSocket the error fields above are the whole
    // check.
    if (transport == Transport::Http)
        QCOMPARE(reply.httpStatus, 400);
    // Nothing written.
    QCOMPARE(journalCount(site.building), 0);
    // Counts all visits of the client, not just the last one, so an exit row would be noticed even
    // without the last mark. The 1 is the row from addVisit().
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM skud_client_visit_history_real WHERE "
                                  "client_id = '%1'")
                       .arg(plain(inside)))
                 .toInt(),
             1);
}

void TestEvacuationApi::movesTheClientsInsideAndClosesTheZonesGroups_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::newRow("http") << Transport::Http;
    QTest::newRow("websocket") << Transport::WebSocket;
}

void TestEvacuationApi::movesTheClientsInsideAndClosesTheZonesGroups()
{
    QFETCH(Transport, transport);
    const Building site = addBuilding();
    // One reading of the clock serves all visit and exit times, so the ages below are relative to
    // the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    // Inside: on the floor an hour ago, and 30 hours ago (the floor keeps people 2 days).
    const QUuid recent = addVisit(site.floor, now.addSecs(-3600));
    const QUuid stayedLong = addVisit(site.floor, now.addSecs(-30 * 3600));
    // Not inside: too old for the building (1 day), in the future, in another building.
    const QUuid tooOld = addVisit(site.building, now.addSecs(-30 * 3600));
    // The time is the sole reason to leave this client out: the zone is the same floor as for the
    // two who are counted.
    const QUuid future = addVisit(site.floor, now.addSecs(2 * 3600));
    // Recent enough to count, so the zone alone keeps this client out.
    const QUuid elsewhere = addVisit(m_otherBuilding, now.addSecs(-600));

    const QUuid open = addGroup(site.building, {{QStringLiteral("guest_count"), 3}});
    // Already left with event type 20, so the 7 guests must not show up in the totals.
    const QUuid left =
        addGroup(site.floor, {{QStringLiteral("guest_count"), 7},
                              {QStringLiteral("check_point_event_type_id"), 20},
                              {QStringLiteral("exit_event_time"), now.addSecs(-60)}});
    // Has an exit time but another event type, 17, and is still expected to be closed by the
    // evacuation. The exit time alone therefore doesn't take a group out; compare the group above,
    // which differs in its type.
    const QUuid closedOtherwise =
        addGroup(site.floor, {{QStringLiteral("guest_count"), 2},
                              {QStringLiteral("check_point_event_type_id"), 17},
                              {QStringLiteral("exit_event_time"), now.addSecs(-60)}});
    // Open like the first group, but in the other building, so its 5 guests stay out.
    const QUuid otherBuilding = addGroup(m_otherBuilding, {{QStringLiteral("guest_count"), 5}});
    if (QTest::currentTestFailed())
        return;

    const Reply reply = evacuate(transport, {{"zone_id", plain(site.building)},
                                             {"security_id", plain(m_officer)},
                                             {"security_fio", QStringLiteral("Охранник Олег")},
                                             {"evacuation_type_id", 2}});
    QVERIFY(reply.isAnswered);
    QCOMPARE(reply.errorCode, 0);
    // Two clients are recent and stayedLong. Two groups are open and closedOtherwise, with 3 + 2 =
    // 5 guests.
    QCOMPARE(reply.result, QJsonObject({{"last_client_count", 2},
                                        {"last_groups_count", 2},
                                        {"last_groups_client_count", 5}}));

    // A count of 1 proves that the old visit lost its last mark when the exit was added;
    // lastVisitZone() would return some zone even with two marked rows.
    const auto lastRows = [this](const QUuid &client) {
        return value(QStringLiteral("SELECT count(*) FROM skud_client_visit_history_real "
                                    "WHERE client_id = '%1' AND is_last_row = 1")
                         .arg(plain(client)))
            .toInt();
    };
    for (const QUuid &client : {recent, stayedLong}) {
        QCOMPARE(lastVisitZone(client), m_outside);
        QCOMPARE(lastRows(client), 1);
        QCOMPARE(value(QStringLiteral("SELECT is_need_send_to_main FROM "
                                      "skud_client_visit_history_real WHERE client_id = '%1' "
                                      "AND is_last_row = 1")
                           .arg(plain(client)))
                     .toInt(),
                 1);
    }
    QCOMPARE(lastVisitZone(tooOld), site.building);
    QCOMPARE(lastVisitZone(future), site.floor);
    QCOMPARE(lastVisitZone(elsewhere), m_otherBuilding);

    // Joins both columns into one text such as 20/1, so one comparison covers the pair. In SQLite
    // a NULL on either side makes the whole result NULL, which reads as an empty string and fails
    // the comparison.
    const auto groupType = [this](const QUuid &group) {
        return value(QStringLiteral("SELECT check_point_event_type_id || '/' || "
                                    "is_need_send_to_main FROM guest_guest_groups_real WHERE id "
                                    "= '%1'")
                         .arg(plain(group)))
            .toString();
    };
    QCOMPARE(groupType(open), QStringLiteral("20/1"));
    QCOMPARE(groupType(closedOtherwise), QStringLiteral("20/1"));
    // Type 20 was there before the call; the 0 shows that the row was not written again.
    QCOMPARE(groupType(left), QStringLiteral("20/0"));
    // The group was created without an exit time, so a NULL here means the evacuation passed it
    // by.
    QVERIFY(value(QStringLiteral("SELECT exit_event_time FROM guest_guest_groups_real WHERE id "
                                 "= '%1'")
                      .arg(plain(otherBuilding)))
                .isNull());

    // One journal row stands for the whole call, filed under the zone named in the request,
    // however many clients and groups it moved.
    QCOMPARE(journalCount(site.building), 1);
    QCOMPARE(journalAdditionData(site.building),
             QJsonObject({{"evacuation_type_id", 2},
                          {"security_id", plain(m_officer)},
                          {"security_fio", QStringLiteral("Охранник Олег")},
                          {"last_client_count", 2},
                          {"last_groups_count", 2},
                          {"last_groups_client_count", 5}}));
}

void TestEvacuationApi::serviceOrdersWithoutOfficer_data()
{
    // A data function just adds columns and rows to the current table, so it can be called
    // directly to reuse the two transport rows.
    movesTheClientsInsideAndClosesTheZonesGroups_data();
}

void TestEvacuationApi::serviceOrdersWithoutOfficer()
{
    QFETCH(Transport, transport);
    const Building site = addBuilding();
    const QUuid inside = addVisit(site.floor, QDateTime::currentDateTime().addSecs(-60));
    // The service_id is the caller's own, which is what makes the order valid without an officer;
    // refusals() covers the id of a foreign service.
    const Reply reply = evacuate(transport, {{"zone_id", plain(site.building)},
                                             {"service_id", plain(m_securityDesk.id)},
                                             {"evacuation_type_id", 1}});
    QCOMPARE(reply.errorCode, 0);
    QCOMPARE(reply.result, QJsonObject({{"last_client_count", 1},
                                        {"last_groups_count", 0},
                                        {"last_groups_client_count", 0}}));
    QCOMPARE(lastVisitZone(inside), m_outside);
    // The comparison covers the whole object, so a security_id or security_fio key, even an empty
    // one, would fail it.
    QCOMPARE(journalAdditionData(site.building),
             QJsonObject({{"evacuation_type_id", 1},
                          {"service_id", plain(m_securityDesk.id)},
                          {"last_client_count", 1},
                          {"last_groups_count", 0},
                          {"last_groups_client_count", 0}}));
    // An empty zone: one journal row, zero counts.
    const Reply again = evacuate(transport, {{"zone_id", plain(site.building)},
                                             {"service_id", plain(m_securityDesk.id)},
                                             {"evacuation_type_id", 1}});
    // The first call moved the only client outside, so the same order now finds nobody, yet it
    // still succeeds and adds the second journal row.
    QCOMPARE(again.result, QJsonObject({{"last_client_count", 0},
                                        {"last_groups_count", 0},
                                        {"last_groups_client_count", 0}}));
    QCOMPARE(journalCount(site.building), 2);
}

void TestEvacuationApi::groupsThatFailToSaveAreReportedOnce_data()
{
    movesTheClientsInsideAndClosesTheZonesGroups_data();
}

void TestEvacuationApi::groupsThatFailToSaveAreReportedOnce()
{
    QFETCH(Transport, transport);
    const Building site = addBuilding();
    // A client is inside as well, to show that the exits saved before the groups survive the
    // failure.
    const QUuid inside = addVisit(site.floor, QDateTime::currentDateTime().addSecs(-60));
    const QUuid first = addGroup(site.building, {{QStringLiteral("guest_count"), 1}});
    const QUuid second = addGroup(site.floor, {{QStringLiteral("guest_count"), 1}});
    // The local database refuses to change these two groups.
    QSqlQuery query(QSqlDatabase::database(m_site.connectionName()));
    // The name carries the first eight characters of the building's id, so triggers of different
    // cases don't clash in the shared database. That part of a uuid has no hyphen and fits an
    // unquoted SQL name.
    const QString trigger = QStringLiteral("refuse_%1").arg(plain(site.building).left(8));
    // ABORT undoes the refused UPDATE and makes it fail, while earlier changes stay. The condition
    // on OLD.id confines this to the two groups of this case.
    QVERIFY(query.exec(QStringLiteral("CREATE TRIGGER %1 BEFORE UPDATE ON guest_guest_groups_real "
                                      "WHEN OLD.id IN ('%2', '%3') BEGIN SELECT RAISE(ABORT, "
                                      "'refused'); END")
                           .arg(trigger, plain(first), plain(second))));
    // A failed QCOMPARE returns from the function at once, so the trigger is dropped by a guard
    // and can't outlive the case. The guard uses query by reference and must be declared after it,
    // so that it runs before query is destroyed.
    const auto dropTrigger = qScopeGuard([&query, trigger] {
        query.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(trigger));
    });
    const Reply reply = evacuate(transport, {{"zone_id", plain(site.building)},
                                             {"security_id", plain(m_officer)},
                                             {"evacuation_type_id", 1}});
    QCOMPARE(reply.errorCode, -32400);
    QCOMPARE(reply.errorMessage, QStringLiteral("Системная ошибка"));
    // Both groups are refused, but the text is expected a single time, not once per group.
    QCOMPARE(reply.errorText, QStringLiteral("Ошибка при сохранении группы"));
    // What was saved before stays.
    QCOMPARE(journalCount(site.building), 1);
    QCOMPARE(lastVisitZone(inside), m_outside);
}

void TestEvacuationApi::exitsWhoseVisitOrderFailsAreNotSaved_data()
{
    movesTheClientsInsideAndClosesTheZonesGroups_data();
}

// The exits are saved with the visit order of their clients; an order that cannot be written
// takes the exits with it and the call says so, instead of counting clients it left inside.
void TestEvacuationApi::exitsWhoseVisitOrderFailsAreNotSaved()
{
    QFETCH(Transport, transport);
    const Building site = addBuilding();
    const QDateTime now = QDateTime::currentDateTime();
    // Two clients: a run of exits first, then each exit alone.
    const QList<QUuid> inside{addVisit(site.floor, now.addSecs(-120)),
                              addVisit(site.building, now.addSecs(-60))};
    QSqlQuery query(QSqlDatabase::database(m_site.connectionName()));
    const QString trigger = QStringLiteral("refuse_order_%1").arg(plain(site.building).left(8));
    // Fires when an UPDATE sets is_last_row on a visit of these clients. Inserting an exit row
    // does not fire it, so what fails is taking the last mark off the old visit, after which the
    // exit must not remain.
    QVERIFY(query.exec(QStringLiteral("CREATE TRIGGER %1 BEFORE UPDATE OF is_last_row ON "
                                      "skud_client_visit_history_real WHEN OLD.client_id IN "
                                      "('%2', '%3') BEGIN SELECT RAISE(ABORT, 'refused'); END")
                           .arg(trigger, plain(inside.at(0)), plain(inside.at(1)))));
    const auto dropTrigger = qScopeGuard([&query, trigger] {
        query.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(trigger));
    });
    const Reply reply = evacuate(transport, {{"zone_id", plain(site.building)},
                                             {"security_id", plain(m_officer)},
                                             {"evacuation_type_id", 1}});
    QVERIFY(reply.isAnswered);
    QCOMPARE(reply.errorCode, -32400);
    QCOMPARE(reply.errorMessage, QStringLiteral("Системная ошибка"));
    // The code and message are the same as for groups that fail to save; the text is what tells
    // the two failures apart.
    QCOMPARE(reply.errorText, QStringLiteral("Ошибка при сохранении выхода клиента"));
    // No exit row beside a visit still marked last: both are inside as before.
    for (const QUuid &client : inside) {
        // The total is counted because lastVisitZone() alone would miss an exit row that was saved
        // without the last mark.
        QCOMPARE(value(QStringLiteral("SELECT count(*) FROM skud_client_visit_history_real "
                                      "WHERE client_id = '%1'")
                           .arg(plain(client)))
                     .toInt(),
                 1);
    }
    // The clients started in different zones, so each is compared with its own: the floor for the
    // first, the building for the second.
    QCOMPARE(lastVisitZone(inside.at(0)), site.floor);
    QCOMPARE(lastVisitZone(inside.at(1)), site.building);
}

// The Q_OBJECT class is defined in this .cpp, so the moc output has to be included below for its
// slots to be found and linked.
TARN_TEST_GUILESS_MAIN(TestEvacuationApi)
#include "tst_evacuationapi.moc"

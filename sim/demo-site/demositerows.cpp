// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demositerows.h"

#include "demositecodifierrows.h"
#include "demositeids.h"

#include <tarncore/tarn.h>
#include <tarncore/tarnsettingskeys.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace DemoSiteIds;

namespace {

// Days of schedule after the first day.
constexpr int scheduleDays = 366;

// Ids inside the JSON settings are written without braces. DemoSiteIndex::apply() finds them in
// that text by their shape when it renumbers a site.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// The settings are stored in the "config" column as one line of text, not as a nested value.
// QJsonObject keeps its keys sorted, so equal settings give equal text.
QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The id is a QVariant since most rows have a uuid, while the check point type has the number 1.
QVariantHash row(const QString &entity, const QVariant &id, const QVariantHash &fields)
{
    const QDateTime now = QDateTime::currentDateTime();
    // The common fields go in after the caller's, so they win if fields already holds one of those
    // keys.
    QVariantHash result = fields;
    result.insert(QStringLiteral("id"), id);
    result.insert(QStringLiteral("obj_name"), entity);
    result.insert(QStringLiteral("date_vnes_inf"), now);
    result.insert(QStringLiteral("date_time_mod"), now);
    return result;
}

// Turns pairs of id and fields into one entity's entry and keeps their order, which matters where
// a row names an earlier one, as the lobby zone names its building.
DemoSiteRows::EntityRows entityRows(const QString &entity,
                                    const QList<QPair<QVariant, QVariantHash>> &items)
{
    QList<QVariantHash> rows;
    for (const auto &[id, fields] : items)
        rows.append(row(entity, id, fields));
    return {entity, rows};
}

// One OSDP reader; a reader that works its check point's lock and pass sensor names them.
QJsonObject reader(int address, const QString &name, const QUuid &readerId, const QUuid &lock,
                   const QUuid &passSensor)
{
    // device_id is derived from the bus address and differs from the reader's own row id: address
    // 3 gives serial 0x0503, while reader_device_id there is entranceReader2, 0x0411. Addresses
    // must therefore stay unique within the site.
    QJsonObject device{
        {QStringLiteral("device_number"), address},
        {QStringLiteral("device_name"), name},
        {QStringLiteral("device_id"), idText(siteId(0x0500 + quint32(address)))},
        {QStringLiteral("reader_device_id"), idText(readerId)},
        // The card number as the reader sends it: no bit dropped, no byte reversed.
        {QStringLiteral("card_reader_settings"),
         QJsonObject{{QStringLiteral("is_need_move"), false},
                     {QStringLiteral("is_need_reverce"), false},
                     {QStringLiteral("trim_length"), 0}}},
    };
    // A null lock leaves out the lock id, the relay flag and the relay settings together, so a
    // reader never claims a relay without naming a lock.
    if (!lock.isNull()) {
        // This id must be one of the lock rows in "devices". The 50 timer counts below are 100 ms
        // each, which makes the 5 s.
        device.insert(QStringLiteral("locking_device_id"), idText(lock));
        device.insert(QStringLiteral("use_relay"), true);
        // Output 0 on for 5 s, then back by itself.
        device.insert(QStringLiteral("relay_settings"),
                      QJsonObject{{QStringLiteral("output_no"), 0},
                                  {QStringLiteral("control_code"), 5},
                                  {QStringLiteral("timer_count"), 50}});
    }
    // Handled apart from the lock: the entrance reader of check point 2 has a lock but no pass
    // sensor, and gets none of these three keys.
    if (!passSensor.isNull()) {
        device.insert(QStringLiteral("confirm_pass_sensor_id"), idText(passSensor));
        device.insert(QStringLiteral("use_confirm_pass_sensor"), true);
        device.insert(QStringLiteral("confirm_pass_sensor_settings"),
                      QJsonObject{{QStringLiteral("input_type"), 0},
                                  {QStringLiteral("bit_number"), 2},
                                  {QStringLiteral("on_state"), 1}});
    }
    return device;
}

// The owner defaults to the OSDP controller; the devices of check point 3 must pass
// boardController, or they would be filed under the wrong controller.
QVariantHash device(const QString &name, Tarn::DeviceType type, const QUuid &owner = controller)
{
    return {{QStringLiteral("device_name"), name},
            {QStringLiteral("device_type_id"), int(type)},
            {QStringLiteral("controller_id"), owner}};
}

QVariantHash checkPointDevice(const QUuid &checkPoint, const QUuid &readerId,
                              Tarn::DirectionType direction, const QUuid &lock,
                              const QUuid &passSensor, const QUuid &owner = controller)
{
    // The reader and its lock are put on the same controller, so one owner fills both controller
    // fields. Whether a pass has to be confirmed follows from the sensor being given: true at
    // check points 1 and 3, false at 2.
    QVariantHash fields{{QStringLiteral("check_point_id"), checkPoint},
                        {QStringLiteral("device_id"), readerId},
                        {QStringLiteral("controller_id"), owner},
                        {QStringLiteral("locking_device_id"), lock},
                        {QStringLiteral("locking_controller_id"), owner},
                        {QStringLiteral("device_direction_id"), int(direction)},
                        {QStringLiteral("is_confirm_pass"), !passSensor.isNull()}};
    // Without a sensor the key is left out and no null id is stored.
    if (!passSensor.isNull())
        fields.insert(QStringLiteral("confirm_pass_sensor_id"), passSensor);
    return fields;
}

QVariantHash client(const QString &surname, const QString &name, bool blocked)
{
    QVariantHash fields{{QStringLiteral("surname"), surname},
                        {QStringLiteral("name"), name},
                        {QStringLiteral("is_blocked"), blocked},
                        {QStringLiteral("is_vip_person"), false},
                        {QStringLiteral("client_type_id"), DemoSiteCodifierRows::staffClientType}};
    // The reason is present on blocked clients alone; among the demo's people that is client 3.
    if (blocked)
        fields.insert(QStringLiteral("block_reason"), QStringLiteral("Пропуск утерян"));
    return fields;
}

QVariantHash card(const QUuid &clientId, qint64 number, const QDate &firstDay)
{
    // The card starts a year before the site's first day, so it has already begun on that day:
    // first day 1 March 2030 gives 1 March 2029. No end date is set.
    return {{QStringLiteral("client_id"), clientId},
            {QStringLiteral("card_uid"), number},
            {QStringLiteral("card_date_begin"), firstDay.addYears(-1)}};
}

// Joins a group, a role and a check point. A null schedule means the rule carries no schedule_id
// and so no limit of hours.
QVariantHash rule(const QUuid &group, const QUuid &role, const QUuid &checkPoint,
                  const QUuid &schedule)
{
    QVariantHash fields{{QStringLiteral("skud_group_id"), group},
                        {QStringLiteral("skud_role_id"), role},
                        {QStringLiteral("check_point_id"), checkPoint}};
    if (!schedule.isNull())
        fields.insert(QStringLiteral("schedule_id"), schedule);
    return fields;
}

// A client's group link is active; a role link has no dates.
QVariantHash clientLink(const QUuid &clientId, const QString &key, const QUuid &target)
{
    // One helper serves both link entities: key is the name of the target column, "skud_group_id"
    // or "skud_role_id", and target is the id that goes into it.
    QVariantHash fields{{QStringLiteral("client_id"), clientId}, {key, target}};
    if (key == QLatin1String("skud_group_id"))
        fields.insert(QStringLiteral("is_group_active"), true);
    return fields;
}

// One row for each day, since the schedule is stored as dated ranges and not as a weekly pattern.
// The site's schedule ends with the last of these rows.
QList<QPair<QVariant, QVariantHash>> scheduleDetails(const QUuid &schedule, const QDate &firstDay)
{
    QList<QPair<QVariant, QVariantHash>> details;
    // Day 0 is firstDay itself, so the 366 rows end 365 days later: from 1 January 2030 to 1
    // January 2031.
    for (int day = 0; day < scheduleDays; ++day) {
        const QDate date = firstDay.addDays(day);
        // Serials run from 0x10000 to 0x1016d, above the other fixed rows and below the extra
        // clients at 0x01000000. Making the range longer must keep clear of that block. The hours
        // are local time, 08:00 to 20:00.
        details.append(
            {siteId(0x10000 + quint32(day)),
             {{QStringLiteral("schedule_id"), schedule},
              {QStringLiteral("schedule_date"), date},
              {QStringLiteral("range_begin"), QDateTime(date, QTime(scheduleBeginHour, 0))},
              {QStringLiteral("range_end"), QDateTime(date, QTime(scheduleEndHour, 0))}}});
    }
    return details;
}

} // namespace

// Names the two keys that controllerConfig() sets itself and that would replace a caller's value
// in extraControllerSettings. Keep this list in step with the inserts there.
bool DemoSiteRows::isOwnControllerKey(const QString &key)
{
    return key == QLatin1String("connection") || key == QLatin1String("complete_device_settings");
}

QJsonObject DemoSiteRows::controllerConfig(const Options &options)
{
    // The exit readers get no lock and no sensor in these settings. The link between an exit and
    // its lock is held by the check_point_device rows instead, where exit1 names lock1 and exit2
    // names lock2.
    const QJsonArray readers{
        reader(entranceAddress1, QStringLiteral("Проходная 1, вход"), entranceReader1, lock1,
               passSensor1),
        reader(exitAddress1, QStringLiteral("Проходная 1, выход"), exitReader1, {}, {}),
        reader(entranceAddress2, QStringLiteral("Проходная 2, вход"), entranceReader2, lock2, {}),
        reader(exitAddress2, QStringLiteral("Проходная 2, выход"), exitReader2, {}, {}),
    };
    // The extra settings go in first and the two keys below after them, so the serial port, baud
    // rate and readers of the site always win over an extra of the same name.
    QJsonObject config = options.extraControllerSettings;
    config.insert(QStringLiteral("connection"),
                  QJsonObject{{QStringLiteral("serial_port"), options.serialPort},
                              {QStringLiteral("baudrate"), options.baudRate}});
    config.insert(QStringLiteral("complete_device_settings"), readers);
    return config;
}

// Settings of the board at check point 3, in two parts: GPIO devices, which drive the relay and
// read the sensor, and card readers on a serial port. The ids in them must match the rows owned by
// boardController.
QJsonObject DemoSiteRows::boardConfig(const Options &options)
{
    // The relay opens for 5 s; the pass sensor (type 10) is read on the device's input pin.
    QJsonObject sensor{{QStringLiteral("sensor_id"), idText(passSensor3)},
                       {QStringLiteral("sensor_type"), 10}};
    // As the board writes its settings back: the default interval is no key.
    if (options.boardSensorIntervalMs != 100)
        sensor.insert(QStringLiteral("check_sensor_interval"), options.boardSensorIntervalMs);
    // Number 0 is what the card reader below refers to in its gpio_device. The timeout is in
    // milliseconds, 5000 for the 5 s, unlike the timer counts of the OSDP readers.
    const QJsonObject gpioDevice{
        {QStringLiteral("number"), 0},
        {QStringLiteral("is_used"), true},
        {QStringLiteral("name"), QStringLiteral("Турникет 3")},
        {QStringLiteral("is_relay_used"), true},
        {QStringLiteral("relay"), QJsonObject{{QStringLiteral("relay_id"), idText(lock3)},
                                              {QStringLiteral("relay_open_timeout"), 5000}}},
        {QStringLiteral("is_sensor_used"), true},
        {QStringLiteral("sensor"), sensor}};
    // Ties a card read to a turnstile: lines from reader number 1 belong to boardReader, and
    // gpio_device 0 is the relay and sensor pair above.
    const QJsonObject cardReader{{QStringLiteral("is_used"), true},
                                 {QStringLiteral("number"), boardReaderNumber},
                                 {QStringLiteral("name"), QStringLiteral("Проходная 3, вход")},
                                 {QStringLiteral("id"), idText(boardReader)},
                                 {QStringLiteral("gpio_device"), 0}};
    // The serial port here is boardReaderPort, separate from the serialPort of the OSDP bus.
    return {{QStringLiteral("gpio_devices"), QJsonArray{gpioDevice}},
            {QStringLiteral("serial_port_readers"),
             QJsonObject{{QStringLiteral("connection"),
                          QJsonObject{{QStringLiteral("serial_port"), options.boardReaderPort}}},
                         {QStringLiteral("complete_readers_settings"), QJsonArray{cardReader}}}}};
}

QJsonObject DemoSiteRows::serviceConfig(const Options &options)
{
    // These are the ids of the five check_point_device rows made in rows(), not those of the
    // readers. A check point device added there has to be listed here too.
    const QJsonArray devices{idText(entrance1), idText(exit1), idText(entrance2), idText(exit2),
                             idText(entrance3)};
    QJsonObject config{{QStringLiteral("check_point_device"), devices},
                       {QStringLiteral("buildings"), QJsonArray{idText(building)}},
                       {QStringLiteral("use_schedule"), true},
                       {QStringLiteral("client_find_settings"),
                        QJsonObject{{QStringLiteral("use_template_find"), false}}}};
    // When the generator is off the whole API group is left out, so the settings do not hold a
    // false.
    if (options.visitEventGenerator) {
        config.insert(QLatin1String(TarnSettingsKeys::apiSettings),
                      QJsonObject{{QLatin1String(TarnSettingsKeys::visitEventGenerator), true}});
    }
    return config;
}

namespace {

// Appends the extra clients, their cards and links to the entities' rows.
void addExtraClients(QList<DemoSiteRows::EntityRows> *rows, const DemoSiteRows::Options &options,
                     const QUuid &staff, const QUuid &role)
{
    // Collects the new rows by entity name first, because one client adds to four entities; a
    // single pass at the end then hands them out.
    QHash<QString, QList<QVariantHash>> extra;
    // A count of zero or less makes no rows and leaves the list as it was.
    for (int i = 0; i < options.extraClients; ++i) {
        // Each client takes four ids in a row. For i = 2 the client is 0x01000008, the card
        // 0x01000009, the group link 0x0100000a and the role link 0x0100000b. A fifth row per
        // client would need a wider step.
        const quint32 serial = extraClientSerial + 4 * quint32(i);
        const QUuid clientId = siteId(serial);
        extra[QStringLiteral("client")].append(
            row(QStringLiteral("client"), clientId,
                client(QStringLiteral("Клиент %1").arg(i + 1), QStringLiteral("Демо"), false)));
        // Card numbers follow the index: i = 2 gives 3000003.
        extra[QStringLiteral("cards")].append(
            row(QStringLiteral("cards"), siteId(serial + 1),
                card(clientId, extraCardNumber + i, options.firstDay)));
        // The extra clients join the staff group, so the rules that admit client 1 cover them as
        // well.
        extra[QStringLiteral("client_skud_groups")].append(
            row(QStringLiteral("client_skud_groups"), siteId(serial + 2),
                clientLink(clientId, QStringLiteral("skud_group_id"), staff)));
        extra[QStringLiteral("client_roles")].append(
            row(QStringLiteral("client_roles"), siteId(serial + 3),
                clientLink(clientId, QStringLiteral("skud_role_id"), role)));
    }
    // Rows are added to entries that already exist, which keeps clients ahead of their cards and
    // links. An entity with nothing extra gets an empty list; extra rows for an entity absent from
    // the list would be dropped.
    for (DemoSiteRows::EntityRows &entity : *rows)
        entity.second += extra.value(entity.first);
}

} // namespace

// Puts the whole site together as a list of entities with their rows. Apart from the time stamps,
// the content depends on the options alone; the ids are fixed, so repeated calls describe the same
// site.
QList<DemoSiteRows::EntityRows> DemoSiteRows::rows(const Options &options)
{
    // Access runs from client through group to rule. Client 1 is in staff, which has rules for
    // check points 1, 2 and 3 without a schedule. Client 2 is in visitors, with one rule for check
    // point 1 and the working hours. Client 3 has the same kind of links as client 1 and differs
    // by being blocked.
    const QUuid staff = siteId(0x0901);
    const QUuid visitors = siteId(0x0902);
    // The guest rule of DemoSiteGuestRows names this same serial as passRole; change both
    // together.
    const QUuid role = siteId(0x0a01);
    const QUuid schedule = siteId(0x0c01);
    const QString pointName = QStringLiteral("Проходная %1");
    // Fields common to the three check points; each point below is a copy with its own name. Type
    // 1 is the check_point_type row in the list.
    const QVariantHash pointFields{{QStringLiteral("check_point_type_id"), 1},
                                   {QStringLiteral("building_id"), building},
                                   {QStringLiteral("zone_id"), zone},
                                   {QStringLiteral("enter_zone_id"), zone}};
    // The uuid and the key come from the options, as they are no fixed ids. zones_id holds the
    // building, the same one that the "buildings" list in the config names.
    QVariantHash serviceFields{
        {QStringLiteral("name"), QStringLiteral("Служба принятия решений (демо)")},
        {QStringLiteral("service_uuid"), options.serviceUuid},
        {QStringLiteral("api_key"), options.apiKey},
        {QStringLiteral("service_type_id"), int(Tarn::DecisionService)},
        {QStringLiteral("service_ip"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("zones_id"), building},
        {QStringLiteral("date_end"), QDate(2100, 1, 1)},
        {QStringLiteral("config"), jsonText(serviceConfig(options))}};
    // Its registered caller may then authorise by PIN ("check_client_rule", rule 2).
    if (options.servicePin > 0) {
        // With a PIN of zero or less neither key is written, so permission and code appear
        // together or not at all.
        serviceFields.insert(QStringLiteral("can_use_pin"), true);
        serviceFields.insert(QStringLiteral("pin_code"), options.servicePin);
    }
    QVariantHash point1 = pointFields;
    point1.insert(QStringLiteral("name"), pointName.arg(1));
    QVariantHash point2 = pointFields;
    point2.insert(QStringLiteral("name"), pointName.arg(2));
    QVariantHash point3 = pointFields;
    point3.insert(QStringLiteral("name"), pointName.arg(3));

    // The order matters to whoever saves the rows one after another: an id column names a row
    // placed earlier, or the row itself in a ladder. Groups, roles, check points and the schedule
    // precede the rules, and clients precede cards and links. Ids inside the config texts are not
    // bound by this: the controllers' settings name devices that come later.
    QList<DemoSiteRows::EntityRows> rows{
        entityRows(QStringLiteral("zones"),
                   {{building,
                     {{QStringLiteral("name"), QStringLiteral("Главный корпус")},
                      {QStringLiteral("ladder"), QVariantList{building}},
                      {QStringLiteral("has_children"), true}}},
                    {zone,
                     {{QStringLiteral("name"), QStringLiteral("Вестибюль")},
                      {QStringLiteral("parent_id"), building},
                      {QStringLiteral("ladder"), QVariantList{building, zone}},
                      {QStringLiteral("has_children"), false}}}}),
        entityRows(QStringLiteral("check_point_type"),
                   {{1, {{QStringLiteral("name"), QStringLiteral("Турникет")}}}}),
        entityRows(QStringLiteral("skud_services"), {{servicesRow, serviceFields}}),
        entityRows(QStringLiteral("controllers"),
                   {{controller,
                     {{QStringLiteral("name"), QStringLiteral("Контроллер OSDP (демо)")},
                      {QStringLiteral("controller_type_id"),
                       int(Tarn::controllerTypeNameToType(options.controllerType))},
                      {QStringLiteral("is_autonomous"), false},
                      {QStringLiteral("config"), jsonText(controllerConfig(options))}}},
                    {boardController,
                     {{QStringLiteral("name"), QStringLiteral("Плата ввода-вывода (демо)")},
                      {QStringLiteral("controller_type_id"), int(Tarn::Orvo5ControllerType)},
                      {QStringLiteral("is_autonomous"), false},
                      {QStringLiteral("config"), jsonText(boardConfig(options))}}}}),
        entityRows(
            QStringLiteral("devices"),
            {{entranceReader1,
              device(QStringLiteral("Считыватель 1, вход"), Tarn::CardReaderDevice)},
             {exitReader1, device(QStringLiteral("Считыватель 1, выход"), Tarn::CardReaderDevice)},
             {lock1, device(QStringLiteral("Замок 1"), Tarn::LockDevice)},
             {passSensor1, device(QStringLiteral("Датчик прохода 1"), Tarn::PassSensorDevice)},
             {entranceReader2,
              device(QStringLiteral("Считыватель 2, вход"), Tarn::CardReaderDevice)},
             {exitReader2, device(QStringLiteral("Считыватель 2, выход"), Tarn::CardReaderDevice)},
             {lock2, device(QStringLiteral("Замок 2"), Tarn::LockDevice)},
             {boardReader, device(QStringLiteral("Считыватель 3, вход"), Tarn::CardReaderDevice,
                                  boardController)},
             {lock3, device(QStringLiteral("Замок 3"), Tarn::LockDevice, boardController)},
             {passSensor3, device(QStringLiteral("Датчик прохода 3"), Tarn::PassSensorDevice,
                                  boardController)}}),
        entityRows(QStringLiteral("check_point"),
                   {{checkPoint1, point1}, {checkPoint2, point2}, {checkPoint3, point3}}),
        entityRows(
            QStringLiteral("check_point_device"),
            {{entrance1, checkPointDevice(checkPoint1, entranceReader1, Tarn::EnterDirection, lock1,
                                          passSensor1)},
             {exit1,
              checkPointDevice(checkPoint1, exitReader1, Tarn::ExitDirection, lock1, passSensor1)},
             {entrance2,
              checkPointDevice(checkPoint2, entranceReader2, Tarn::EnterDirection, lock2, {})},
             {exit2, checkPointDevice(checkPoint2, exitReader2, Tarn::ExitDirection, lock2, {})},
             {entrance3, checkPointDevice(checkPoint3, boardReader, Tarn::EnterDirection, lock3,
                                          passSensor3, boardController)}}),
        entityRows(QStringLiteral("schedule"),
                   {{schedule, {{QStringLiteral("name"), QStringLiteral("Рабочее время")}}}}),
        entityRows(QStringLiteral("schedule_detail"), scheduleDetails(schedule, options.firstDay)),
        entityRows(QStringLiteral("skud_roles"),
                   {{role, {{QStringLiteral("name"), QStringLiteral("Проход")}}}}),
        entityRows(QStringLiteral("skud_groups"),
                   {{staff, {{QStringLiteral("name"), QStringLiteral("Сотрудники")}}},
                    {visitors, {{QStringLiteral("name"), QStringLiteral("Посетители")}}}}),
        entityRows(QStringLiteral("skud_rules"),
                   {{siteId(0x0b01), rule(staff, role, checkPoint1, {})},
                    {siteId(0x0b02), rule(staff, role, checkPoint2, {})},
                    {siteId(0x0b03), rule(visitors, role, checkPoint1, schedule)},
                    {siteId(0x0b04), rule(staff, role, checkPoint3, {})}}),
        entityRows(QStringLiteral("client"),
                   {{client1, client(QStringLiteral("Петров"), QStringLiteral("Пётр"), false)},
                    {client2, client(QStringLiteral("Сидорова"), QStringLiteral("Анна"), false)},
                    {client3, client(QStringLiteral("Козлов"), QStringLiteral("Олег"), true)}}),
        entityRows(QStringLiteral("cards"),
                   {{card1, card(client1, cardNumber1, options.firstDay)},
                    {card2, card(client2, cardNumber2, options.firstDay)},
                    {card3, card(client3, cardNumber3, options.firstDay)},
                    {card4, card(client1, cardNumber4, options.firstDay)}}),
        entityRows(
            QStringLiteral("client_skud_groups"),
            {{siteId(0x0e01), clientLink(client1, QStringLiteral("skud_group_id"), staff)},
             {siteId(0x0e02), clientLink(client2, QStringLiteral("skud_group_id"), visitors)},
             {siteId(0x0e03), clientLink(client3, QStringLiteral("skud_group_id"), staff)}}),
        entityRows(QStringLiteral("client_roles"),
                   {{siteId(0x0f01), clientLink(client1, QStringLiteral("skud_role_id"), role)},
                    {siteId(0x0f02), clientLink(client2, QStringLiteral("skud_role_id"), role)},
                    {siteId(0x0f03), clientLink(client3, QStringLiteral("skud_role_id"), role)}}),
    };
    // Runs last, because it needs the client, cards and link entries in place; the extra rows
    // follow the three fixed clients and their cards.
    addExtraClients(&rows, options, staff, role);
    return rows;
}

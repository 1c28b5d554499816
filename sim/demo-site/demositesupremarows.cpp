// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demositesupremarows.h"

#include <tarncore/tarn.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace DemoSiteIds;

namespace DemoSiteSupremaRows {

namespace {

// Builds the rows and JSON settings that add a fourth check point, run by one Suprema controller,
// to the demo's row list. add() works in place on the entity-grouped list: append() stamps a new
// row and puts it at the end of its entity's group, which entityList() finds or creates. The new
// rows refer to each other by the header's fixed ids. add() also extends rows already in the list
// (service settings, a rule, the numbers), so the demo rows must be there before it runs.
// controllerRow() also works alone, to write the controller record again with another port.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// The keys shared by the relay, the sensor and the reader. The ids passed in are those of the
// devices rows, so the settings and the rows name the same device.
QJsonObject element(const QUuid &id, const QString &name, Tarn::DeviceType type)
{
    return {{QStringLiteral("id"), idText(id)},
            {QStringLiteral("name"), name},
            {QStringLiteral("device_type_id"), int(type)},
            {QStringLiteral("is_anonymous"), false}};
}

// The pointer leads into the list itself, so use it at once: adding another entity can move the
// groups and leave it dangling. An entity not found gets an empty group at the end, which also
// makes it the last to be saved.
QList<QVariantHash> *entityList(QList<DemoSiteRows::EntityRows> *rows, const QString &entity)
{
    for (auto &[name, list] : *rows) {
        if (name == entity)
            return &list;
    }
    rows->append({entity, {}});
    return &rows->last().second;
}

// A row saved after the entity's demo rows, as the loader hands them.
void append(QList<DemoSiteRows::EntityRows> *rows, const QString &entity, const QUuid &id,
            QVariantHash fields)
{
    const QDateTime now = QDateTime::currentDateTime();
    // These inserts replace what the fields already hold, so a copied row gets its own id and time
    // stamps here.
    fields.insert(QStringLiteral("id"), id);
    fields.insert(QStringLiteral("obj_name"), entity);
    fields.insert(QStringLiteral("date_vnes_inf"), now);
    fields.insert(QStringLiteral("date_time_mod"), now);
    entityList(rows, entity)->append(fields);
}

// The entity's rows numbered from firstNumber on, in their order.
void number(QList<DemoSiteRows::EntityRows> *rows, const QString &entity)
{
    // Three rows get 3, 4 and 5. Rows that join the group after this call get no number from it.
    qint64 next = firstNumber;
    for (QVariantHash &row : *entityList(rows, entity))
        row.insert(QStringLiteral("numeric_id"), next++);
}

// The service serves the new check-point device too.
void serveEntrance(QList<DemoSiteRows::EntityRows> *rows)
{
    for (QVariantHash &row : *entityList(rows, QStringLiteral("skud_services"))) {
        // The config column holds JSON as text, so it is parsed, changed and written back as
        // compact text.
        QJsonObject config =
            QJsonDocument::fromJson(row.value(QStringLiteral("config")).toString().toUtf8())
                .object();
        // This is a copy of the array, empty if the key is missing; the insert below puts the
        // longer one back.
        QJsonArray devices = config.value(QStringLiteral("check_point_device")).toArray();
        devices.append(idText(entrance));
        config.insert(QStringLiteral("check_point_device"), devices);
        row.insert(QStringLiteral("config"),
                   QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
    }
}

QVariantHash deviceRow(const QString &name, Tarn::DeviceType type)
{
    // No id here: append() adds it. All three devices hang on the one controller record.
    return {{QStringLiteral("device_name"), name},
            {QStringLiteral("device_type_id"), int(type)},
            {QStringLiteral("controller_id"), controller}};
}

} // namespace

QJsonObject controllerConfig(quint16 port)
{
    QJsonObject relay = element(lock, QStringLiteral("Замок 4"), Tarn::LockDevice);
    relay.insert(QStringLiteral("open_timeout"), 5);
    // The pass sensor is open at rest.
    QJsonObject sensor =
        element(passSensor, QStringLiteral("Датчик прохода 4"), Tarn::PassSensorDevice);
    // Port 0 goes with the "input_0" key below: the device's first input.
    sensor.insert(QStringLiteral("port"), 0);
    sensor.insert(QStringLiteral("normal_state_is_closed"), false);
    // The simulator's card bytes are the number's, most significant first.
    QJsonObject cardReader =
        element(reader, QStringLiteral("Считыватель 4, вход"), Tarn::CardReaderDevice);
    cardReader.insert(QStringLiteral("direct_byte_order"), false);
    cardReader.insert(QStringLiteral("check_timeout"), 10);
    cardReader.insert(QStringLiteral("use_wiegand_format"), false);
    // The id here is the device's own, not that of the controllers row that carries these
    // settings.
    const QJsonObject settings{{QStringLiteral("id"), idText(device)},
                               {QStringLiteral("name"), QStringLiteral("Suprema (демо)")},
                               {QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
                               {QStringLiteral("port"), int(port)},
                               {QStringLiteral("is_autonomous"), false},
                               {QStringLiteral("is_use_as_indicator"), true},
                               {QStringLiteral("relay"), relay},
                               {QStringLiteral("input_0"), sensor},
                               {QStringLiteral("card_reader"), cardReader}};
    return {{QStringLiteral("complete_device_settings"), settings}};
}

DemoSiteRows::EntityRows controllerRow(quint16 port)
{
    // A temporary list lets append() stamp the row as it does the others; its only group is the
    // result.
    QList<DemoSiteRows::EntityRows> rows;
    append(&rows, QStringLiteral("controllers"), controller,
           {{QStringLiteral("name"), QStringLiteral("Контроллер Suprema (демо)")},
            {QStringLiteral("controller_type_id"),
             int(Tarn::controllerTypeNameToType(QStringLiteral("SupremaController")))},
            {QStringLiteral("is_autonomous"), false},
            {QStringLiteral("config"),
             QString::fromUtf8(
                 QJsonDocument(controllerConfig(port)).toJson(QJsonDocument::Compact))}});
    return rows.constFirst();
}

void add(QList<DemoSiteRows::EntityRows> *rows, const QDate &firstDay, quint16 port)
{
    // Only the row joins the existing controllers group. Groups are saved in list order, so the
    // order of the calls below counts only within a group or for a group that is not there yet.
    entityList(rows, QStringLiteral("controllers"))->append(controllerRow(port).second);
    append(rows, QStringLiteral("devices"), reader,
           deviceRow(QStringLiteral("Считыватель 4, вход"), Tarn::CardReaderDevice));
    append(rows, QStringLiteral("devices"), lock,
           deviceRow(QStringLiteral("Замок 4"), Tarn::LockDevice));
    append(rows, QStringLiteral("devices"), passSensor,
           deviceRow(QStringLiteral("Датчик прохода 4"), Tarn::PassSensorDevice));
    // The building and zone are the demo's own; entering leads into the same zone the check point
    // belongs to.
    append(rows, QStringLiteral("check_point"), checkPoint,
           {{QStringLiteral("name"), QStringLiteral("Проходная 4")},
            {QStringLiteral("check_point_type_id"), 1},
            {QStringLiteral("building_id"), building},
            {QStringLiteral("zone_id"), zone},
            {QStringLiteral("enter_zone_id"), zone}});
    // Ties the reader to the lock it opens, both on the same controller, and names the sensor that
    // confirms the pass.
    append(rows, QStringLiteral("check_point_device"), entrance,
           {{QStringLiteral("check_point_id"), checkPoint},
            {QStringLiteral("device_id"), reader},
            {QStringLiteral("controller_id"), controller},
            {QStringLiteral("locking_device_id"), lock},
            {QStringLiteral("locking_controller_id"), controller},
            {QStringLiteral("device_direction_id"), int(Tarn::EnterDirection)},
            {QStringLiteral("is_confirm_pass"), true},
            {QStringLiteral("confirm_pass_sensor_id"), passSensor}});
    serveEntrance(rows);
    // Whoever passes check point 3 passes here too.
    const QList<QVariantHash> demoRules = *entityList(rows, QStringLiteral("skud_rules"));
    // The loop walks a copy of the rules because append() grows the very group they come from.
    for (const QVariantHash &rule : demoRules) {
        if (rule.value(QStringLiteral("check_point_id")).toUuid() != checkPoint3)
            continue;
        // The whole rule is copied, so whom it admits and when stay as they are; only the check
        // point, the id and the time stamps change.
        QVariantHash fields = rule;
        fields.insert(QStringLiteral("check_point_id"), checkPoint);
        append(rows, QStringLiteral("skud_rules"), siteId(0x5009), fields);
        // One copy is enough, and a second would get the same fixed id.
        break;
    }
    // The card begins a year before the first day, so it is already valid when the demo starts.
    // Its number is stored as an integer: 0x00C0FFEE is 12648430.
    append(rows, QStringLiteral("cards"), card,
           {{QStringLiteral("client_id"), client1},
            {QStringLiteral("card_uid"), cardNumber},
            {QStringLiteral("card_date_begin"), firstDay.addYears(-1)}});
    // These groups get no rows from add(); the numbers cover whatever rows they hold at this
    // point.
    for (const QString &entity :
         {QStringLiteral("client"), QStringLiteral("skud_roles"), QStringLiteral("schedule")})
        number(rows, entity);
}

} // namespace DemoSiteSupremaRows

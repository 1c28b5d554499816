// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demositelistrows.h"

#include "demositeids.h"

#include <tarncore/tarn.h>

#include <QDateTime>

namespace DemoSiteListRows {

// Builds reference and history rows for display: device types, the check point type with its icon,
// and one visit of client 1. A local helper stamps each row with its id, entity name and dates,
// and the device types are then gathered under one entry. The caller's lastVisit serves both as
// the time of the visit and as the date of the rows, so the clock is not read here.
QList<DemoSiteRows::EntityRows> rows(const QDateTime &lastVisit)
{
    // Wraps a single row in an entry of its own. The id is a QVariant because the type rows have
    // whole numbers for ids and the visit has a uuid.
    const auto named = [&lastVisit](const QString &entity, const QVariant &id,
                                    QVariantHash fields) {
        fields.insert(QStringLiteral("id"), id);
        fields.insert(QStringLiteral("obj_name"), entity);
        fields.insert(QStringLiteral("date_vnes_inf"), lastVisit);
        fields.insert(QStringLiteral("date_time_mod"), lastVisit);
        return DemoSiteRows::EntityRows{entity, {fields}};
    };
    // The device types the site's devices name; the visit-event generator needs them.
    const QList<std::pair<Tarn::DeviceType, QString>> deviceTypes{
        {Tarn::CardReaderDevice, QStringLiteral("Считыватель карт")},
        {Tarn::FingerprintReaderDevice, QStringLiteral("Считыватель отпечатков пальцев")},
        {Tarn::LockDevice, QStringLiteral("Замок")},
        {Tarn::RelayEntryDevice, QStringLiteral("Реле прохода")},
        {Tarn::CardCollectorDevice, QStringLiteral("Картоприёмник")},
        {Tarn::ExitButtonDevice, QStringLiteral("Кнопка выхода")},
        {Tarn::EvacuationButtonDevice, QStringLiteral("Кнопка эвакуации")},
        {Tarn::DoorSensorDevice, QStringLiteral("Датчик двери")},
        {Tarn::PassSensorDevice, QStringLiteral("Датчик прохода")},
        {Tarn::TamperSensorDevice, QStringLiteral("Датчик вскрытия")}};
    DemoSiteRows::EntityRows types{QStringLiteral("device_type"), {}};
    for (const auto &[type, name] : deviceTypes) {
        // The helper returns an entry with one row; constFirst() takes that row out, so the ten
        // device types end up in one device_type entry and not in ten.
        QVariantHash fields =
            named(types.first, int(type), {{QStringLiteral("name"), name}}).second.constFirst();
        // The two reader types say which identity they read; the other types get no
        // identity_type_id key at all.
        if (type == Tarn::CardReaderDevice)
            fields.insert(QStringLiteral("identity_type_id"), int(Tarn::CardIdentity));
        else if (type == Tarn::FingerprintReaderDevice)
            fields.insert(QStringLiteral("identity_type_id"), int(Tarn::FingerprintIdentity));
        types.second.append(fields);
    }
    // Type 1 is the id that the site's check points carry in check_point_type_id. The visit is the
    // single history row here, so it is marked both first and last.
    return {types,
            named(QStringLiteral("check_point_type"), 1,
                  {{QStringLiteral("name"), QStringLiteral("Турникет")},
                   {QStringLiteral("icon_name"), QStringLiteral("turnstile")}}),
            named(QStringLiteral("client_visit_history"), DemoSiteIds::siteId(0x2801),
                  {{QStringLiteral("client_id"), DemoSiteIds::client1},
                   {QStringLiteral("visit_zone_id"), DemoSiteIds::zone},
                   {QStringLiteral("visit_building_id"), DemoSiteIds::building},
                   {QStringLiteral("visit_event_date"), lastVisit},
                   {QStringLiteral("is_first_row"), true},
                   {QStringLiteral("is_last_row"), true}})};
}

} // namespace DemoSiteListRows

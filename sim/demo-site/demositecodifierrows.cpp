// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demositecodifierrows.h"

#include "demositeguestrows.h"

#include <tarncore/tarn.h>

#include <QDateTime>

namespace DemoSiteCodifierRows {

// Builds the rows of four lookup tables in memory: event types, device types, identity types and
// client types. rows() pairs the program's own constants with display names and hands each set to
// codifier(), which expands every pair into a full row. Because the ids are those constants, the
// stored rows agree with the values used elsewhere in the code. Nothing is written to a database
// here; the caller gets a list of entity names with their rows.
DemoSiteRows::EntityRows codifier(const QString &entity,
                                  const QList<std::pair<int, QString>> &names)
{
    // Read once, so all rows of one entity carry the same time in both date columns. Another call
    // of codifier() reads the clock again and may differ slightly.
    const QDateTime now = QDateTime::currentDateTime();
    DemoSiteRows::EntityRows rows{entity, {}};
    for (const auto &[id, name] : names) {
        // One id fills three columns: 3 is stored as the number 3 in id and sort and as the text
        // "3" in code. Sorting by that column therefore follows the ids, not the order of the
        // list.
        rows.second.append({{QStringLiteral("id"), id},
                            {QStringLiteral("obj_name"), entity},
                            {QStringLiteral("date_vnes_inf"), now},
                            {QStringLiteral("date_time_mod"), now},
                            {QStringLiteral("name"), name},
                            {QStringLiteral("code"), QString::number(id)},
                            {QStringLiteral("sort"), id}});
    }
    return rows;
}

QList<DemoSiteRows::EntityRows> rows()
{
    using namespace Tarn;
    // The list is kept by hand: an event constant gets a row only when it is named here, so a new
    // one needs its own line.
    const QList<std::pair<int, QString>> events{
        {IdentificationFailedEvent, QStringLiteral("Идентификатор не найден")},
        {AccessDeniedEvent, QStringLiteral("Доступ запрещён")},
        {PassageNotMadeEvent, QStringLiteral("Проход не совершён")},
        {PassedEvent, QStringLiteral("Проход совершён")},
        {ClientBlockedEvent, QStringLiteral("Клиент заблокирован")},
        {ZoneEvacuatedEvent, QStringLiteral("Эвакуация из зоны")},
        {OutOfScheduleEvent, QStringLiteral("Вне расписания")},
        {IdentifierExpiredEvent, QStringLiteral("Срок действия идентификатора истёк")},
        {IdentificationInProgressEvent, QStringLiteral("Идентификация")},
        {AllowedWaitingPassEvent, QStringLiteral("Разрешён, ожидание прохода")},
        {PassageWithoutIdentificationEvent, QStringLiteral("Проход без идентификации")},
        {ClientSearchTooLongEvent, QStringLiteral("Поиск клиента слишком долгий")},
        {AllowedClientNotFoundEvent, QStringLiteral("Разрешённый клиент не найден")},
        {ClientExpiredEvent, QStringLiteral("Срок действия клиента истёк")},
        {IdentifierInactiveEvent, QStringLiteral("Идентификатор не активен")},
        {OperatorOpenedWaitingPassEvent, QStringLiteral("Открыт оператором, ожидание прохода")},
        {GuestGroupEnteringEvent, QStringLiteral("Вход группы гостей")},
        {GuestGroupLeavingEvent, QStringLiteral("Выход группы гостей")},
        {GuestGroupEnteredEvent, QStringLiteral("Группа гостей вошла")},
        {GuestGroupLeftEvent, QStringLiteral("Группа гостей вышла")},
        {NotGuestGroupResponsibleEvent, QStringLiteral("Не ответственный за группу гостей")},
        {ClientPermissionsNotFoundEvent, QStringLiteral("Права клиента не найдены")},
        {ExitByButtonEvent, QStringLiteral("Выход по кнопке")},
        {ExitButtonWaitingPassEvent, QStringLiteral("Кнопка выхода, ожидание прохода")},
        {EvacuationStartedEvent, QStringLiteral("Эвакуация начата")},
        {EvacuationFinishedEvent, QStringLiteral("Эвакуация завершена")},
        {OperatorOpenedPassedEvent, QStringLiteral("Открыт оператором, проход совершён")}};
    // Every device type: a central database refuses a device of a type it does not list.
    QList<std::pair<int, QString>> deviceTypes;
    // The names come from deviceTypeName(), so only the type has to be added here. UnknownDevice
    // is listed like the others, so a device stored with that type finds its row as well.
    for (const DeviceType type :
         {UnknownDevice, CardReaderDevice, FingerprintReaderDevice, LockDevice, RelayEntryDevice,
          CardCollectorDevice, ExitButtonDevice, EvacuationButtonDevice, DoorSensorDevice,
          PassSensorDevice, TamperSensorDevice})
        deviceTypes.append({type, deviceTypeName(type)});
    return {codifier(QStringLiteral("check_point_journal_event_type"), events),
            codifier(QStringLiteral("device_type"), deviceTypes),
            codifier(QStringLiteral("identity_type"),
                     {{CardIdentity, QStringLiteral("Карта")},
                      {FingerprintIdentity, QStringLiteral("Отпечаток пальца")}}),
            codifier(QStringLiteral("client_type"),
                     {{staffClientType, QStringLiteral("Сотрудник")},
                      {DemoSiteGuestRows::guestClientType, QStringLiteral("Гость")}})};
}

} // namespace DemoSiteCodifierRows

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarncore/tarnclientpermissionscache.h>

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QUuid>

namespace ManagerTest {

// A site's access data as a central application writes it: a zone with one check point, a
// client whose card is valid since a year ago, and a group and a role that let him through the
// check point all day by a schedule. Decided through the decision service's caches.
struct CentralAccessSite
{
    static QString text(const QUuid &id)
    {
        return QLatin1Char('\'') + id.toString(QUuid::WithoutBraces) + QLatin1Char('\'');
    }
    static QString text(const QDate &date)
    {
        return QLatin1Char('\'') + date.toString(Qt::ISODate) + QLatin1Char('\'');
    }

    // The central statements that write the site.
    QStringList rows() const
    {
        const QDate day = time.date();
        return {
            QStringLiteral("INSERT INTO skud.zones(id, name) VALUES (%1, 'Корпус')")
                .arg(text(zone)),
            QStringLiteral("INSERT INTO skud.check_point_type(id, name) VALUES (1, 'Турникет')"),
            QStringLiteral("INSERT INTO skud.check_point(id, name, check_point_type_id, zone_id, "
                           "building_id) VALUES (%1, 'Вход', 1, %2, %2)")
                .arg(text(checkPoint), text(zone)),
            QStringLiteral(
                "INSERT INTO skud.client(id, surname, name) VALUES (%1, 'Иванов', 'Иван')")
                .arg(text(client)),
            QStringLiteral("INSERT INTO skud.cards(id, client_id, card_uid, card_date_begin) "
                           "VALUES (%1, %2, %3, %4)")
                .arg(text(card), text(client), QString::number(cardNumber), text(day.addYears(-1))),
            QStringLiteral("INSERT INTO skud.skud_groups(id, name) VALUES (%1, 'Сотрудники')")
                .arg(text(group)),
            QStringLiteral("INSERT INTO skud.skud_roles(id, name) VALUES (%1, 'Проход')")
                .arg(text(role)),
            QStringLiteral("INSERT INTO work_time.schedule(id, name) VALUES (%1, 'Дневной')")
                .arg(text(schedule)),
            QStringLiteral("INSERT INTO work_time.schedule_detail(id, schedule_id, "
                           "schedule_date, range_begin, range_end) VALUES (%1, %2, %3, %4, %5)")
                .arg(text(QUuid::createUuid()), text(schedule), text(day),
                     text(day) + QStringLiteral("::timestamp"),
                     text(day) + QStringLiteral("::timestamp + interval '23:59:59'")),
            QStringLiteral("INSERT INTO skud.skud_rules(id, skud_group_id, skud_role_id, "
                           "check_point_id, schedule_id) VALUES (%1, %2, %3, %4, %5)")
                .arg(text(QUuid::createUuid()), text(group), text(role), text(checkPoint),
                     text(schedule)),
            QStringLiteral("INSERT INTO skud.client_skud_groups(id, client_id, skud_group_id) "
                           "VALUES (%1, %2, %3)")
                .arg(text(QUuid::createUuid()), text(client), text(group)),
            QStringLiteral("INSERT INTO skud.client_roles(id, client_id, skud_role_id) "
                           "VALUES (%1, %2, %3)")
                .arg(text(QUuid::createUuid()), text(client), text(role)),
        };
    }

    // The access rule for the client's card at a check point (the site's own when null).
    TarnPermissionCheckResult decide(const QUuid &at = QUuid()) const
    {
        return TarnClientPermissionsCache::globalInstance()->checkClientPermissions(
            client, Tarn::CardIdentity, card, at.isNull() ? checkPoint : at, QUuid(), time);
    }

    const QDateTime time = QDateTime(QDate::currentDate(), QTime(12, 0));
    const qint64 cardNumber = 0x5a17c0de;
    const QUuid zone = QUuid::createUuid();
    const QUuid checkPoint = QUuid::createUuid();
    const QUuid client = QUuid::createUuid();
    const QUuid card = QUuid::createUuid();
    const QUuid group = QUuid::createUuid();
    const QUuid role = QUuid::createUuid();
    const QUuid schedule = QUuid::createUuid();
};

} // namespace ManagerTest

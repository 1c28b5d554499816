// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "autonomoussite.h"

#include <QTest>

namespace WorkerTest {

// Writes the linked rows that make up a door, a client with his rights, or a schedule, all through
// the site's save(). baseRow() gives the id and one common moment for both time columns, and the
// other methods add the columns of their entity. Ids tie the rows together: a rule joins group,
// role, check point and an optional schedule, and a link row puts the client into the group.
// addClient() takes the ids that addAutonomousDoor() and addSchedule() return, so those are called
// first.
QVariantHash AutonomousSite::baseRow(const QUuid &id)
{
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

std::pair<QUuid, QUuid> AutonomousSite::addAutonomousDoor(bool autonomous)
{
    const QUuid controller = QUuid::createUuid();
    // left(5) takes the opening brace and four hex digits of the id, which tells the names of
    // several controllers apart.
    QVariantHash row = PassageTest::PassageSite::controllerRow(
        controller, QStringLiteral("Автономный ") + controller.toString().left(5),
        QStringLiteral("OsdpController"));
    row.insert(QStringLiteral("is_autonomous"), autonomous);
    m_site->save(QStringLiteral("controllers"), {row});
    PassageTest::DoorOptions options;
    options.controller = controller;
    const PassageTest::Door door = m_site->addDoor(options);
    return {controller, door.checkPoint};
}

SiteClient AutonomousSite::addClient(const ClientOptions &options)
{
    // Starts with the given group and role, either of which may be null; new ones are filled in
    // below, so the result can be used to let a second client share them.
    SiteClient result{QUuid::createUuid(), options.group, options.role};
    QVariantHash client = PassageTest::PassageSite::clientRow(result.client, options.blocked);
    client.insert(QStringLiteral("is_vip_person"), options.vip);
    client.insert(QStringLiteral("numeric_id"), options.numericId);
    if (options.dateEnd.isValid())
        client.insert(QStringLiteral("date_end"), options.dateEnd);
    m_site->save(QStringLiteral("client"), {client});
    if (options.card) {
        QVariantHash card = baseRow(QUuid::createUuid());
        card.insert(QStringLiteral("client_id"), result.client);
        // Derived from the client's number, so different numbers give different cards: 1001 gives
        // 1001 + 65536 = 66537.
        card.insert(QStringLiteral("card_uid"), options.numericId + 0x10000);
        // Begun a year ago, so that the card is in force today unless cardDateEnd lies in the
        // past.
        card.insert(QStringLiteral("card_date_begin"), QDate::currentDate().addYears(-1));
        if (options.cardDateEnd.isValid())
            card.insert(QStringLiteral("card_date_end"), options.cardDateEnd);
        m_site->save(QStringLiteral("cards"), {card});
    }
    for (int type : options.fingerTemplateTypes) {
        QVariantHash finger = baseRow(QUuid::createUuid());
        finger.insert(QStringLiteral("client_id"), result.client);
        finger.insert(QStringLiteral("is_active"), true);
        // Placeholder bytes that differ by type, "tpl" followed by its number; no real fingerprint
        // is needed.
        finger.insert(QStringLiteral("template"),
                      QByteArray(QByteArray("tpl") + QByteArray::number(type)));
        finger.insert(QStringLiteral("template_type_id"), type);
        finger.insert(QStringLiteral("num_finger"), 1);
        m_site->save(QStringLiteral("template"), {finger});
    }
    // With a group given, neither role nor rule is written: the client gets the rights that group
    // already has, and ruleCheckPoint, schedule and roleNumericId go unused. The returned role is
    // then the one passed in, possibly null.
    if (result.group.isNull()) {
        result.group = QUuid::createUuid();
        QVariantHash group = baseRow(result.group);
        group.insert(QStringLiteral("name"), QStringLiteral("Сотрудники"));
        m_site->save(QStringLiteral("skud_groups"), {group});
        // roleNumericId is used for a new role alone; a given role keeps its own number and just
        // gets a further rule.
        if (result.role.isNull()) {
            result.role = QUuid::createUuid();
            QVariantHash role = baseRow(result.role);
            role.insert(QStringLiteral("name"), QStringLiteral("Проход"));
            role.insert(QStringLiteral("numeric_id"), options.roleNumericId);
            m_site->save(QStringLiteral("skud_roles"), {role});
        }
        QVariantHash rule = baseRow(QUuid::createUuid());
        rule.insert(QStringLiteral("skud_group_id"), result.group);
        rule.insert(QStringLiteral("skud_role_id"), result.role);
        rule.insert(QStringLiteral("check_point_id"), options.ruleCheckPoint);
        if (!options.schedule.isNull())
            rule.insert(QStringLiteral("schedule_id"), options.schedule);
        m_site->save(QStringLiteral("skud_rules"), {rule});
    }
    // Written in both cases, as this membership is what gives the client the group's rules.
    QVariantHash link = baseRow(QUuid::createUuid());
    link.insert(QStringLiteral("client_id"), result.client);
    link.insert(QStringLiteral("skud_group_id"), result.group);
    link.insert(QStringLiteral("is_group_active"), true);
    m_site->save(QStringLiteral("client_skud_groups"), {link});
    return result;
}

QUuid AutonomousSite::addSchedule(qint64 numericId, const QList<QDate> &dates,
                                  const QList<std::pair<QTime, QTime>> &ranges)
{
    const QUuid schedule = QUuid::createUuid();
    QVariantHash row = baseRow(schedule);
    row.insert(QStringLiteral("name"), QStringLiteral("Дневное"));
    row.insert(QStringLiteral("numeric_id"), numericId);
    m_site->save(QStringLiteral("schedule"), {row});
    QList<QVariantHash> details;
    // One row per date and range, ordered by date first: three dates with two ranges give six
    // rows.
    for (const QDate &date : dates) {
        for (const auto &range : ranges) {
            QVariantHash detail = baseRow(QUuid::createUuid());
            detail.insert(QStringLiteral("schedule_id"), schedule);
            detail.insert(QStringLiteral("schedule_date"), date);
            detail.insert(QStringLiteral("range_begin"), QDateTime(date, range.first));
            detail.insert(QStringLiteral("range_end"), QDateTime(date, range.second));
            details.append(detail);
        }
    }
    // Without dates or ranges the schedule exists but has no days.
    if (!details.isEmpty())
        m_site->save(QStringLiteral("schedule_detail"), details);
    return schedule;
}

} // namespace WorkerTest

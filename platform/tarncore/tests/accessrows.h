// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QDate>
#include <QDateTime>
#include <QUuid>
#include <QVariantHash>

// Rows of the access entities with the columns the caches and the rule read.
namespace AccessRows {

// The other builders start from this row. The modification time is the same fixed moment for all
// of them, so a test that replaces a record and wants a newer one has to overwrite date_time_mod
// itself.
inline QVariantHash base(const QUuid &id)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("date_time_mod"), QDateTime(QDate(2026, 1, 1), QTime(8, 0))}};
}

inline QVariantHash named(const QUuid &id, const QString &name)
{
    QVariantHash row = base(id);
    row.insert(QStringLiteral("name"), name);
    return row;
}

// The three flags are written even when false, while the block reason and the end date appear only
// when they apply; a default client is therefore an unblocked one without an end.
inline QVariantHash client(const QUuid &id, bool blocked = false, bool vip = false,
                           const QDate &dateEnd = QDate(), bool lockCards = false)
{
    QVariantHash row = named(id, QStringLiteral("Клиент"));
    row.insert(QStringLiteral("surname"), QStringLiteral("Иванов"));
    row.insert(QStringLiteral("is_blocked"), blocked);
    row.insert(QStringLiteral("is_vip_person"), vip);
    row.insert(QStringLiteral("lock_cards_if_biometrics_presented"), lockCards);
    if (blocked)
        row.insert(QStringLiteral("block_reason"), QStringLiteral("утерян пропуск"));
    // A default QDate is invalid and leaves the column out, which stands for a client without an
    // end date.
    if (dateEnd.isValid())
        row.insert(QStringLiteral("date_end"), dateEnd);
    return row;
}

// The uid is the number itself, not its text: 0x1001 here is the card that a search for "1001"
// finds. An invalid begin or end leaves its column out, so that side of the validity stays open.
inline QVariantHash card(const QUuid &id, const QUuid &clientId, qint64 uid,
                         const QDate &begin = QDate(), const QDate &end = QDate())
{
    QVariantHash row = base(id);
    row.insert(QStringLiteral("client_id"), clientId);
    row.insert(QStringLiteral("card_uid"), uid);
    if (begin.isValid())
        row.insert(QStringLiteral("card_date_begin"), begin);
    if (end.isValid())
        row.insert(QStringLiteral("card_date_end"), end);
    return row;
}

// Finger number and template type are the same for all rows; only the owner and the active flag
// tell test fingers apart.
inline QVariantHash finger(const QUuid &id, const QUuid &clientId, bool active)
{
    QVariantHash row = base(id);
    row.insert(QStringLiteral("client_id"), clientId);
    row.insert(QStringLiteral("is_active"), active);
    row.insert(QStringLiteral("num_finger"), 1);
    row.insert(QStringLiteral("template_type_id"), 1);
    return row;
}

// A null role is written as a null id, while a null schedule leaves the column out. The role
// column is thus present even in a rule that is meant to have no role.
inline QVariantHash rule(const QUuid &id, const QUuid &groupId, const QUuid &roleId,
                         const QUuid &checkPointId, const QUuid &scheduleId = QUuid())
{
    QVariantHash row = base(id);
    row.insert(QStringLiteral("skud_group_id"), groupId);
    row.insert(QStringLiteral("skud_role_id"), roleId);
    row.insert(QStringLiteral("check_point_id"), checkPointId);
    if (!scheduleId.isNull())
        row.insert(QStringLiteral("schedule_id"), scheduleId);
    return row;
}

// Ties a client to a group. Its own schedule goes into group_schedule_id, not into the schedule_id
// a rule uses, so a client's schedule can differ from that of the group's rule.
inline QVariantHash link(const QUuid &id, const QUuid &clientId, const QUuid &groupId,
                         bool active = true, const QUuid &scheduleId = QUuid())
{
    QVariantHash row = base(id);
    row.insert(QStringLiteral("client_id"), clientId);
    row.insert(QStringLiteral("skud_group_id"), groupId);
    row.insert(QStringLiteral("is_group_active"), active);
    if (!scheduleId.isNull())
        row.insert(QStringLiteral("group_schedule_id"), scheduleId);
    return row;
}

// Both ends are full date-times on the given date: 2026-03-10 with 9:00 and 18:00 gives
// 2026-03-10T09:00 to 2026-03-10T18:00. A range past midnight therefore needs two rows.
inline QVariantHash detail(const QUuid &id, const QUuid &scheduleId, const QDate &date,
                           const QTime &begin, const QTime &end)
{
    QVariantHash row = base(id);
    row.insert(QStringLiteral("schedule_id"), scheduleId);
    row.insert(QStringLiteral("schedule_date"), date);
    row.insert(QStringLiteral("range_begin"), QDateTime(date, begin));
    row.insert(QStringLiteral("range_end"), QDateTime(date, end));
    return row;
}

} // namespace AccessRows

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sitegenerator.h"

#include "localfixture.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>
#include <QVariantHash>

namespace {

// The columns shared by all generated rows. The change stamp is a constant, and changeEveryCard()
// in the bench's main file later writes the cards again with the present time in its place.
QVariantHash row(const QUuid &id)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("date_time_mod"), QDateTime(QDate(2026, 1, 1), QTime(8, 0))}};
}

QList<QUuid> ids(int count)
{
    QList<QUuid> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append(QUuid::createUuid());
    return list;
}

} // namespace

bool SiteGenerator::write(QString *error)
{
    // The fixed seed repeats the choices by position from run to run, while the ids come from
    // createUuid() and differ each time.
    QRandomGenerator random(20260310);
    const QDate today = QDate::currentDate();
    // All ids exist before the first row is built, so later tables can refer to earlier ones
    // without reading them back.
    const QList<QUuid> checkPoints = ids(m_size.checkPoints);
    const QList<QUuid> groups = ids(m_size.groups);
    const QList<QUuid> roles = ids(m_size.roles);
    const QList<QUuid> schedules = ids(m_size.schedules);
    const QList<QUuid> clients = ids(m_size.clients);

    QList<QVariantHash> rows;
    // All tables share the one rows list, so each must be flushed before rows of the next are
    // appended. The list is cleared on failure too, and tables already written stay.
    const auto flush = [&](const char *entity) {
        const bool ok = LocalFixture::insertRows(QLatin1String(entity), rows, error);
        rows.clear();
        return ok;
    };
    for (const QUuid &id : checkPoints)
        rows.append(row(id));
    if (!flush("check_point"))
        return false;
    for (const QUuid &id : groups)
        rows.append(row(id));
    if (!flush("skud_groups"))
        return false;
    for (const QUuid &id : roles)
        rows.append(row(id));
    if (!flush("skud_roles"))
        return false;
    for (const QUuid &id : schedules)
        rows.append(row(id));
    if (!flush("schedule"))
        return false;
    // Two ranges a day for each schedule, 06:00 to 13:00 and 14:00 to 22:00, leave an hour at
    // midday and the night uncovered.
    for (const QUuid &id : schedules) {
        for (const auto &[begin, end] :
             {std::pair{QTime(6, 0), QTime(13, 0)}, std::pair{QTime(14, 0), QTime(22, 0)}}) {
            QVariantHash detail = row(QUuid::createUuid());
            detail.insert(QStringLiteral("schedule_id"), id);
            detail.insert(QStringLiteral("schedule_date"), today);
            detail.insert(QStringLiteral("range_begin"), QDateTime(today, begin));
            detail.insert(QStringLiteral("range_end"), QDateTime(today, end));
            rows.append(detail);
        }
    }
    if (!flush("schedule_detail"))
        return false;
    for (const QUuid &group : groups) {
        // Check points are drawn with repetition, so a group can have two rules for the same one.
        // The default size gives 2000 x 10 = 20000 rules.
        for (int i = 0; i < m_size.checkPointsPerGroup; ++i) {
            QVariantHash rule = row(QUuid::createUuid());
            rule.insert(QStringLiteral("skud_group_id"), group);
            rule.insert(QStringLiteral("skud_role_id"), roles.at(random.bounded(roles.size())));
            rule.insert(QStringLiteral("check_point_id"),
                        checkPoints.at(random.bounded(checkPoints.size())));
            // About half of the rules get a schedule; the others carry no schedule_id key at all.
            if (random.bounded(2) == 0)
                rule.insert(QStringLiteral("schedule_id"),
                            schedules.at(random.bounded(schedules.size())));
            rows.append(rule);
        }
    }
    if (!flush("skud_rules"))
        return false;
    for (int i = 0; i < clients.size(); ++i) {
        QVariantHash client = row(clients.at(i));
        client.insert(QStringLiteral("surname"), QStringLiteral("Клиент %1").arg(i));
        // Clients 0, 50, 100 and so on are blocked, 2000 of the default 100000. The VIP clients 1,
        // 501, 1001 leave remainder 1 when divided by 50, so none of them is blocked.
        client.insert(QStringLiteral("is_blocked"), i % 50 == 0);
        client.insert(QStringLiteral("is_vip_person"), i % 500 == 1);
        rows.append(client);
    }
    // The base entity's table, where the loader writes clients; "client_permissions" is a view
    // of it.
    if (!flush("client"))
        return false;
    for (int i = 0; i < clients.size(); ++i) {
        // Even clients get one group link and odd ones two, 150000 links for 100000 clients; both
        // draws of an odd client may hit the same group.
        for (int n = 0; n < 1 + i % 2; ++n) {
            QVariantHash link = row(QUuid::createUuid());
            link.insert(QStringLiteral("client_id"), clients.at(i));
            link.insert(QStringLiteral("skud_group_id"), groups.at(random.bounded(groups.size())));
            link.insert(QStringLiteral("is_group_active"), true);
            rows.append(link);
        }
    }
    if (!flush("client_skud_groups"))
        return false;
    for (int i = 0; i < m_size.cards; ++i) {
        QVariantHash cardRow = row(QUuid::createUuid());
        // Cards go round the clients: with the default sizes card 100000 returns to client 0, so
        // each client has two cards.
        cardRow.insert(QStringLiteral("client_id"), clients.at(i % clients.size()));
        // Counting up from a fixed base gives each card a number of its own.
        cardRow.insert(QStringLiteral("card_uid"), qint64(0x10000000) + i);
        cardRow.insert(QStringLiteral("card_date_begin"), today.addYears(-1));
        // Every twentieth card ended yesterday. As 100000 is divisible by 20, client 20 holds
        // cards 20 and 100020, both ended, while client 21 holds two without an end date.
        if (i % 20 == 0)
            cardRow.insert(QStringLiteral("card_date_end"), today.addDays(-1));
        rows.append(cardRow);
    }
    return flush("cards");
}

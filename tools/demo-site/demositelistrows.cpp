// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demositelistrows.h"

#include "demositeids.h"

#include <QDateTime>

namespace DemoSiteListRows {

// Builds two list rows for the demo site: one check point type and one visit of client 1, dated
// lastVisit. The visit's id is fixed through siteId(), so writing the site again gives the same
// id.
QList<DemoSiteRows::EntityRows> rows(const QDateTime &lastVisit)
{
    // Takes the fields by value and adds the columns both rows share, using lastVisit for both
    // dates as well.
    const auto named = [&lastVisit](const QString &entity, const QVariant &id,
                                    QVariantHash fields) {
        fields.insert(QStringLiteral("id"), id);
        fields.insert(QStringLiteral("obj_name"), entity);
        fields.insert(QStringLiteral("date_vnes_inf"), lastVisit);
        fields.insert(QStringLiteral("date_time_mod"), lastVisit);
        return DemoSiteRows::EntityRows{entity, {fields}};
    };
    // The visit is flagged as first and last row at once, as it is the only one listed here.
    return {named(QStringLiteral("check_point_type"), 1,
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

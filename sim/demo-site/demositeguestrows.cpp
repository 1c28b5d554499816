// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demositeguestrows.h"

#include "demoserviceconfig.h"

#include <QDateTime>
#include <QDir>
#include <QSettings>

namespace DemoSiteGuestRows {

// Prepares what the guest office needs in two places that must agree: database rows, returned for
// the caller to store, and defaults written to the service's ini file. Both take their ids from
// the same header constants, so the group named in the settings is the group whose row is returned
// here. The rows lean on the main site rows for the building, the check point and the role, which
// this list names but does not create.
static QVariantHash centralRow(const QString &entity, const QUuid &id, QVariantHash fields)
{
    // Taken once, so both date fields of a row hold the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    fields.insert(QStringLiteral("id"), id);
    fields.insert(QStringLiteral("obj_name"), entity);
    fields.insert(QStringLiteral("date_vnes_inf"), now);
    fields.insert(QStringLiteral("date_time_mod"), now);
    return fields;
}

QList<DemoSiteRows::EntityRows> rows()
{
    QList<QVariantHash> pool;
    for (int i = 0; i < poolSize; ++i) {
        // For index 0 this gives serial 0x1201, card_uid 3000001 and card_number "1"; index 2 ends
        // the pool with 0x1203, 3000003 and "3".
        pool.append(centralRow(QStringLiteral("temporary_cards"), poolCard(i),
                               {{QStringLiteral("card_uid"), poolNumber(i)},
                                {QStringLiteral("card_number"), QString::number(i + 1)}}));
    }
    // The group comes before the rule that names it. The rule has no schedule_id, so it sets no
    // hours.
    return {
        {QStringLiteral("guest_visit_purpose"),
         {centralRow(QStringLiteral("guest_visit_purpose"), visitPurpose,
                     {{QStringLiteral("name"), QStringLiteral("Деловая встреча")},
                      {QStringLiteral("building_id"), DemoSiteIds::building}})}},
        {QStringLiteral("temporary_cards"), pool},
        {QStringLiteral("skud_groups"),
         {centralRow(QStringLiteral("skud_groups"), guestsGroup,
                     {{QStringLiteral("name"), QStringLiteral("Гости")}})}},
        {QStringLiteral("skud_rules"),
         {centralRow(QStringLiteral("skud_rules"), guestsRule,
                     {{QStringLiteral("skud_group_id"), guestsGroup},
                      {QStringLiteral("skud_role_id"), passRole},
                      {QStringLiteral("check_point_id"), DemoSiteIds::checkPoint1}})}},
    };
}

bool writeSettings(const QString &dataFolder, QString *error)
{
    QSettings ini(QDir(dataFolder).filePath(DemoServiceConfig::fileName()), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("temporary_cards"));
    ini.setValue(QStringLiteral("global_default_signer_id"), signer.toString());
    ini.setValue(QStringLiteral("global_default_client_type_id"), guestClientType);
    ini.setValue(QStringLiteral("global_default_skud_group_id"), guestsGroup.toString());
    ini.endGroup();
    // QSettings writes lazily; without sync() here the status below would be read before the file
    // was written, and a failure would go unnoticed.
    ini.sync();
    // *error is touched on failure alone, but must then point to a string.
    if (ini.status() == QSettings::NoError)
        return true;
    *error = QStringLiteral("cannot write %1").arg(ini.fileName());
    return false;
}

} // namespace DemoSiteGuestRows

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The hand-written reference-list texts: each is written once for the local copy, and its
// central form is derived from it (tables by schema and name) with the few places where the
// central schema differs spelled out.
#include "codifiercontroller.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Builds the SQL texts of the reference lists for both databases. makeLocalTexts writes them with
// flat local table names; makeCentralTexts runs them all through centralForm and then replaces or
// patches the few that need other SQL. The patches look for exact pieces of the local text, so
// rewording a local text can make a patch miss without an error. The public methods each build
// their table once, the central one out of the local one. text() ends every statement with a
// newline and a space, so a clause appended later cannot run into the last word.
QString text(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n ");
}

// SQLite, without statistics, looks each client's last visit up through the index of
// is_last_row and walks every client's last row for each client: the unary "+" keeps it on the
// client's own rows.
const QString lastVisitJoin = QStringLiteral("LEFT JOIN skud_client_visit_history_real cv ON "
                                             "cv.client_id = c.id AND +cv.is_last_row = true");

// Id lists are plain text in the local copy and are searched with LIKE. Tables are named
// schema_table_real, the form centralForm looks for; a table named otherwise would reach the
// central text unchanged.
QHash<QString, QString> makeLocalTexts()
{
    QHash<QString, QString> texts;
    // Each zone whose id occurs in the client's admit list gives a row, so a client admitted to
    // two buildings appears twice. A list that matches no zone still gives one row, with the
    // building columns null. A client whose date_end is today is already left out, because the
    // comparison is strict.
    texts.insert(
        QStringLiteral("client_with_admin"),
        text({QStringLiteral("SELECT c.id, c.surname, c.name, c.patromic, c.birthdate, p.id as "
                             "photo_id, z.id as building_id, z.name as building,"),
              QStringLiteral(
                  "    c.staff_post_name, c.staff_department_name, c.staff_main_department_name, "
                  "cv.visit_zone_id, cv.visit_building_id, cv.visit_event_date,"),
              QStringLiteral("    vp.id as guest_visit_purpose_id"),
              QStringLiteral("     FROM skud_client_real c"),
              QStringLiteral(
                  "LEFT JOIN skud_photo_real p ON p.client_id = c.id AND p.is_photo_active = true"),
              QStringLiteral(
                  "LEFT JOIN skud_zones_real z ON c.building_admit_id like '%'||z.id||'%'"),
              lastVisitJoin,
              QStringLiteral(
                  "LEFT JOIN guest_guest_visit_purpose_real vp ON z.id = vp.building_id AND "
                  "vp.use_security = true AND vp.client_responsible_id like '%'||c.id||'%'"),
              QStringLiteral("WHERE c.building_admit_id IS NOT NULL AND (c.date_end IS NULL OR "
                             "c.date_end > CURRENT_DATE)"),
              QStringLiteral(
                  "ORDER BY c.surname, c.name, c.patromic, c.birthdate, c.id, z.sort, z.name")}));
    // The same shape as client_with_admin, but over the group admit list and the group flag and
    // responsible list of the visit purpose. The central form is patched from this text: the zone
    // condition, the visit history join and the responsible list condition must keep their wording
    // in step with makeCentralTexts.
    texts.insert(
        QStringLiteral("client_with_admin_group"),
        text({QStringLiteral("SELECT c.id, c.surname, c.name, c.patromic, c.birthdate, p.id as "
                             "photo_id, z.id as building_id, z.name as building,"),
              QStringLiteral(
                  "    c.staff_post_name, c.staff_department_name, c.staff_main_department_name, "
                  "cv.visit_zone_id, cv.visit_building_id, cv.visit_event_date,"),
              QStringLiteral("    vp.id as guest_visit_purpose_id"),
              QStringLiteral("     FROM skud_client_real c"),
              QStringLiteral(
                  "LEFT JOIN skud_photo_real p ON p.client_id = c.id AND p.is_photo_active = true"),
              QStringLiteral(
                  "LEFT JOIN skud_zones_real z ON c.building_admit_group_id like '%'||z.id||'%'"),
              lastVisitJoin,
              QStringLiteral("LEFT JOIN guest_guest_visit_purpose_real vp ON z.id = vp.building_id "
                             "AND vp.use_group_security = true AND vp.client_responsible_group_id "
                             "like '%'||c.id||'%'"),
              QStringLiteral("WHERE c.building_admit_group_id IS NOT NULL AND (c.date_end IS NULL "
                             "OR c.date_end > CURRENT_DATE)"),
              QStringLiteral(
                  "ORDER BY c.surname, c.name, c.patromic, c.birthdate, c.id, z.sort, z.name")}));
    // The two lists differ only in the flag they test: "security" makes
    // guest_visit_purpose_security on g.use_security, "group" makes guest_visit_purpose_group on
    // g.use_group_security. Plain guest_visit_purpose has no text here and is left to the
    // generated ones.
    for (const char *use : {"security", "group"}) {
        const QString column = qstrcmp(use, "group") == 0 ? QStringLiteral("use_group_security")
                                                          : QStringLiteral("use_security");
        // A missing start or end date is replaced by a far bound, so an open period counts as
        // running. BETWEEN includes both ends, so a purpose that ends today is still listed.
        texts.insert(QStringLiteral("guest_visit_purpose_") + QLatin1String(use),
                     text({QStringLiteral("SELECT * FROM guest_guest_visit_purpose_real g"),
                           QStringLiteral(
                               "WHERE g.%1 = true AND current_date BETWEEN COALESCE(g.date_begin, "
                               "'1900-01-01') AND COALESCE(g.date_end, '2050-01-01')")
                               .arg(column),
                           QStringLiteral("ORDER BY g.sort, g.name, g.id")}));
    }
    // The joins are outer ones, so a client without an active photo or a last visit stays in the
    // list with those columns null.
    texts.insert(
        QStringLiteral("client_can_sing_memo"),
        text({QStringLiteral(
                  "SELECT c.id, c.surname, c.name, c.patromic, c.birthdate, p.id as photo_id,"),
              QStringLiteral(
                  "    c.staff_post_name, c.staff_department_name, c.staff_main_department_name, "
                  "cv.visit_zone_id, cv.visit_building_id, cv.visit_event_date"),
              QStringLiteral("     FROM skud_client_real c"),
              QStringLiteral(
                  "LEFT JOIN skud_photo_real p ON p.client_id = c.id AND p.is_photo_active = true"),
              lastVisitJoin,
              QStringLiteral("WHERE c.is_can_sing_guest_memo = true AND (c.date_end IS NULL OR "
                             "c.date_end > CURRENT_DATE)"),
              QStringLiteral("ORDER BY c.surname, c.name, c.patromic, c.birthdate, c.id")}));
    // Without COALESCE a null date would make the comparison null and drop the service from the
    // list.
    texts.insert(QStringLiteral("skud_services"),
                 text({QStringLiteral("SELECT * FROM services_skud_services_real s"),
                       QStringLiteral("WHERE current_date BETWEEN COALESCE(s.date_begin, "
                                      "'1900-01-01') AND COALESCE(s.date_end, '2050-01-01')"),
                       QStringLiteral("ORDER BY s.name, s.zones_id, s.id")}));
    // The outer join keeps a group whose service is not found; its service_uuid is then null, and
    // CodifierRow leaves it out of the object.
    texts.insert(
        QStringLiteral("check_point_groups"),
        text({QStringLiteral("SELECT g.*, s.service_uuid FROM services_check_point_groups_real g"),
              QStringLiteral("LEFT JOIN services_skud_services_real s On s.id = g.service_id"),
              QStringLiteral("ORDER BY g.sort, g.service_id, g.name, g.id")}));
    texts.insert(QStringLiteral("global_settings"),
                 text({QStringLiteral("SELECT * FROM config_global_settings_real g"),
                       QStringLiteral("ORDER BY g.id")}));
    // All columns of the check point plus the icon of its type; a check point without a matching
    // type is kept.
    texts.insert(
        QStringLiteral("check_point"),
        text({QStringLiteral("SELECT ch.*, cht.icon_name FROM skud_check_point_real ch"),
              QStringLiteral(
                  "LEFT JOIN skud_check_point_type_real cht On cht.id = ch.check_point_type_id"),
              QStringLiteral("ORDER BY ch.sort, ch.name, ch.id")}));
    // The names template and finger_image must match binaryFieldsHash, or the bytes would not be
    // sent as base64. No order is set, so callers cannot count on one.
    texts.insert(QStringLiteral("template_binary"),
                 text({QStringLiteral("SELECT t.id, t.template, t.finger_image, t.is_active"),
                       QStringLiteral("    FROM skud_template_real t")}));
    // Used in both SELECT and GROUP BY, so a column added here is selected and grouped together,
    // as the count beside it requires. It ends with a comma: something has to follow it in both
    // places.
    const QString templateColumns =
        QStringLiteral("t.id, t.date_vnes_inf, t.date_time_mod, t.obj_name, t.operator_id, "
                       "t.num_finger, t.is_active,\n"
                       "    t.template_hash, t.quality, t.template_type_id, t.template_source_id, "
                       "t.old_system_template_id,\n"
                       "    t.template_creator_id, t.template_eraser_id, t.client_id,");
    // Ranks fingerprint templates by use: active ones first, then those whose client has not
    // ended, then by confirmed events since the date in %1, which storedText fills in. An active
    // template with 0 events thus comes before an active one of an ended client with 9. The
    // journal conditions stand in the join, not in a WHERE, so a template without events stays
    // with a count of 0; an inactive one joins no events and also counts 0.
    texts.insert(
        QStringLiteral("template"),
        text({QStringLiteral("SELECT ") + templateColumns,
              QStringLiteral("    c.date_end as client_date_end,"),
              QStringLiteral("    COUNT(j.id) as event_cnt"),
              QStringLiteral("FROM skud_template_real t"),
              QStringLiteral("LEFT JOIN skud_client_real c ON c.id = t.client_id"),
              QStringLiteral("LEFT JOIN skud_check_point_journal_real j ON t.is_active = 1 AND "
                             "j.client_id = t.client_id AND j.identity_id = t.id AND "
                             "j.identity_type_id = 2 AND j.is_confirmed = 1"),
              QStringLiteral("    AND j.event_date >= %1"),
              QStringLiteral("GROUP BY ") + templateColumns, QStringLiteral("    c.date_end"),
              QStringLiteral("ORDER BY CASE WHEN t.is_active = 1 THEN 1 ELSE 0 END DESC,"),
              QStringLiteral("    CASE WHEN c.date_end IS NOT NULL AND c.date_end < current_date "
                             "THEN 0 ELSE 1 END DESC,"),
              QStringLiteral("    COUNT(j.id) DESC")}));
    // There is no WHERE, so ended and blocked clients are listed too; the reader tells them by
    // date_end and is_blocked.
    texts.insert(
        QStringLiteral("client_permissions"),
        text(
            {QStringLiteral("SELECT g.id, g.obj_name, g.surname, g.name, g.patromic, g.birthdate,"),
             QStringLiteral("g.date_end, g.lock_cards_if_biometrics_presented, "
                            "g.building_permit_move_tangible_id, g.arm_services_id,"),
             QStringLiteral("g.is_can_use_manager, g.groups_id, g.building_admit_id, "
                            "g.building_admit_group_id, g.is_blocked, g.block_reason"),
             QStringLiteral(" FROM skud_client_real g"), QStringLiteral("ORDER BY g.id")}));
    // Older visits are cut off by is_last_row, so this gives current positions and not the whole
    // history.
    texts.insert(
        QStringLiteral("last_visit_history"),
        text({QStringLiteral(
                  "SELECT g.id, g.obj_name, g.client_id, g.visit_zone_id, g.visit_building_id,"),
              QStringLiteral("g.visit_event_date, g.check_point_id, g.device_id"),
              QStringLiteral(" FROM skud_client_visit_history_real g"),
              QStringLiteral("WHERE g.is_last_row = true"), QStringLiteral("ORDER BY g.id")}));
    return texts;
}

// A local text with the central tables: skud_client_real becomes skud.client.
QString centralForm(QString local)
{
    // The word boundaries and the _real ending keep column names out of the match. The first
    // schema word is split off and the rest is the table: guest_guest_visit_purpose_real becomes
    // guest.guest_visit_purpose.
    static const QRegularExpression table(
        QStringLiteral("\\b(skud|guest|services|config|work_time)_(\\w+)_real\\b"));
    // PostgreSQL has no unary "+" on a boolean, nor the need for it.
    local.replace(QStringLiteral("+cv.is_last_row"), QStringLiteral("cv.is_last_row"));
    // The text came in by value, so the stored local text is not changed by this.
    return local.replace(table, QStringLiteral("\\1.\\2"));
}

QHash<QString, QString> makeCentralTexts()
{
    QHash<QString, QString> texts;
    const QHash<QString, QString> local = CodifierController::localCodifiersQuery();
    // Every local name gets a central text first; the steps below then overwrite or patch single
    // entries, so they have to come after this loop.
    for (auto it = local.constBegin(); it != local.constEnd(); ++it)
        texts.insert(it.key(), centralForm(it.value()));
    // The central database has the view of clients with their admit lists as arrays.
    texts.insert(
        QStringLiteral("client_with_admin"),
        text({QStringLiteral("SELECT g.*, z.id as building_id, z.name as building"),
              QStringLiteral("     FROM guest.client_with_admin g"),
              QStringLiteral("LEFT JOIN skud.zones z ON z.id = ANY(g.building_admit_id)"),
              QStringLiteral("WHERE g.building_admit_id IS NOT NULL AND (g.date_end IS NULL OR "
                             "g.date_end > CURRENT_DATE)"),
              QStringLiteral("ORDER BY g.surname, g.name, g.patromic, g.birthdate, g.id")}));
    // Admit and responsible lists are uuid arrays there, flags are booleans, and rows of
    // inheriting history and journal tables stay out.
    QString &group = texts[QStringLiteral("client_with_admin_group")];
    // Here the list is an array, so membership is tested with ANY in place of a text search.
    group.replace(QStringLiteral("c.building_admit_group_id like '%'||z.id||'%'"),
                  QStringLiteral("z.id = ANY(c.building_admit_group_id)"));
    // ONLY makes PostgreSQL read the named table without the tables that inherit from it. The
    // search text is already in central form, because centralForm has run.
    group.replace(QStringLiteral("LEFT JOIN skud.client_visit_history"),
                  QStringLiteral("LEFT JOIN ONLY skud.client_visit_history"));
    // LIKE needs text, so the array is cast to its text form, in which each id still appears as a
    // substring.
    group.replace(QStringLiteral("vp.client_responsible_group_id like"),
                  QStringLiteral("vp.client_responsible_group_id::text like"));
    // The entry exists already, so operator[] inserts nothing. Adding a new name while such a
    // reference is held could rehash the table and leave the reference dangling.
    QString &ranked = texts[QStringLiteral("template")];
    ranked.replace(QStringLiteral("LEFT JOIN skud.check_point_journal"),
                   QStringLiteral("LEFT JOIN ONLY skud.check_point_journal"));
    // Changes both places, the journal join and the first ORDER BY term. PostgreSQL does not
    // compare a boolean with an integer, so one left behind would fail the whole statement.
    ranked.replace(QStringLiteral("t.is_active = 1"), QStringLiteral("t.is_active = true"));
    ranked.replace(QStringLiteral("j.is_confirmed = 1"), QStringLiteral("j.is_confirmed = true"));
    return texts;
}

} // namespace

// The texts use lastVisitJoin, a constant at namespace level, so this must not be called from the
// static initialisation of another source file, which could run before it is set.
QHash<QString, QString> CodifierController::localCodifiersQuery()
{
    static const QHash<QString, QString> texts = makeLocalTexts();
    return texts;
}

// The first call also builds the local table, from which the central texts are derived.
QHash<QString, QString> CodifierController::pgCodifiersQuery()
{
    static const QHash<QString, QString> texts = makeCentralTexts();
    return texts;
}

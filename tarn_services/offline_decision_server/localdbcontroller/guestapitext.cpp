// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "guestapitext.h"

#include <krcore/variantops.h>
#include <service_global/tarndbapicontroller.h>

#include <QSqlField>
#include <QSqlRecord>

namespace GuestApiText {

// "Пётр" becomes "П.", while "П" and an empty text come back unchanged, without a point.
static QString initial(const QString &part)
{
    return part.size() < 2 ? part : part.left(1) + QLatin1Char('.');
}

QString shortName(const QVariant &surname, const QVariant &name, const QVariant &patromic)
{
    QString text;
    if (!surname.isNull())
        text = surname.toString();
    if (!name.isNull()) {
        // The blank depends on text already being there, so a null or empty surname with the name
        // "Пётр" gives "П." with no leading blank.
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += initial(name.toString());
    }
    if (!patromic.isNull())
        text += initial(patromic.toString());
    return text;
}

QString photoPath(const QVariant &photoId)
{
    // A null variant, or one that holds no UUID, converts to the null id and so gives the empty
    // path; callers test for that before they add a photo member.
    const QUuid id = photoId.toUuid();
    if (id.isNull())
        return {};
    return QStringLiteral("/photo/%1.png").arg(id.toString(QUuid::WithoutBraces));
}

QString memoImagePath(const QUuid &memoId)
{
    return QStringLiteral("/guest_memo_image/%1.jpeg").arg(memoId.toString(QUuid::WithoutBraces));
}

QString valueText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // Seventeen significant digits bring back the same double, and whole numbers of up to 17
    // digits are written without an exponent: 4509123456 gives "4509123456", where the default
    // precision of 6 would give "4.50912e+09".
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return {};
}

QString table(bool local, const char *schema, const char *name)
{
    return TarnDbApiController::realTableName(local, QLatin1String(schema), QLatin1String(name));
}

QString responsibleColumns()
{
    return QStringLiteral(
        "    r1.surname as responsible_surname, r1.name as responsible_name, r1.patromic as "
        "responsible_patromic,\n"
        "    r1.w as responsible_w, r1.birthdate as responsible_birthdate, r1.phone as "
        "responsible_phone,\n"
        "    p1.id as responsible_photo_id, r1.staff_post_name, r1.staff_department_name, "
        "r1.staff_main_department_name\n");
}

// Joins three parts: the fixed columns with the optional image, the responsible person's columns,
// and the FROM with its joins. The image column ends with a comma because responsibleColumns()
// supplies the last columns of the list. Callers append their own WHERE.
QString memoSelectText(bool local, bool withImage)
{
    // A memo stored in state 1 is reported as state 3 when the join on alias c finds no card, so
    // this column depends on the day bound to the query and can differ from the stored one.
    static const char head[] =
        "SELECT g.id, g.guest_visit_purpose_id, vp.name as guest_visit_purpose,\n"
        "    g.building_id, z.name as building,\n"
        "    g.date_visit, g.date_visit_end, t.card_number, g.temporary_card_id,\n"
        "        CASE WHEN g.guest_memo_state_id = 1 AND c.id IS NULL THEN 3 ELSE "
        "g.guest_memo_state_id END as guest_memo_state_id,\n"
        "    g.note_date, g.note_num,\n"
        "    p.id as photo_id, g.client_sing_memo_id, g.client_responsible_id,\n"
        "    g.client_id, g.surname, g.name, g.patromic, g.w, g.birthdate, g.phone,\n"
        "    g.e_mail, g.citizenship_id, o.name as citizenship,\n"
        "    g.snils, g.inn, g.mr, g.doc_type_id, dt.name as doc_type, g.doc_ser, g.doc_num, "
        "g.doc_date,\n"
        "    g.name_vp, g.doc_podr, g.doc_exp,\n"
        "    CASE WHEN g.image IS NOT NULL THEN true ELSE false END as memo_has_image,\n";
    // The '?' stands in a join and so comes before those of an appended WHERE; its value must be
    // bound first. %6 and %7 each serve two aliases, once for the guest and once for the
    // responsible person. A card without an end date counts as valid up to 2050-01-01, and one
    // issued to another client does not match.
    static const char joins[] =
        "    FROM %1 g\n"
        "LEFT JOIN %2 vp ON vp.id = g.guest_visit_purpose_id\n"
        "LEFT JOIN %3 z ON z.id = g.building_id\n"
        "LEFT JOIN %4 o ON o.id = g.citizenship_id\n"
        "LEFT JOIN %5 dt ON dt.id = g.doc_type_id\n"
        "LEFT JOIN %6 r On r.id = g.client_id\n"
        "LEFT JOIN %7 p ON p.client_id = g.client_id AND p.is_photo_active = true\n"
        "LEFT JOIN %6 r1 On r1.id = g.client_responsible_id\n"
        "LEFT JOIN %7 p1 ON p1.client_id = g.client_responsible_id AND p1.is_photo_active = true\n"
        "LEFT JOIN %8 t ON t.id = g.temporary_card_id\n"
        "LEFT JOIN %9 c ON c.card_uid = t.card_uid AND ? BETWEEN c.card_date_begin AND "
        "COALESCE(c.card_date_end, '2050-01-01')\n"
        "    AND c.client_id = g.client_id\n";
    // The first call fills %1 to %8 in one step; %9 is then the lowest marker left, and the second
    // call fills it.
    const QString from =
        QString::fromUtf8(joins)
            .arg(table(local, "guest", "guest_memo"), table(local, "guest", "guest_visit_purpose"),
                 table(local, "skud", "zones"), table(local, "fias", "oksm"),
                 table(local, "codifiers", "doctype"), table(local, "skud", "client"),
                 table(local, "skud", "photo"), table(local, "skud", "temporary_cards"))
            .arg(table(local, "skud", "cards"));
    return QString::fromUtf8(head) +
           (withImage ? QStringLiteral("    g.image as memo_image,\n") : QString()) +
           responsibleColumns() + from;
}

// A null column has no key, so looking it up later gives an invalid QVariant. Of two columns with
// the same name the later non-null one wins.
QVariantHash rowHash(const QSqlRecord &record)
{
    QVariantHash row;
    for (int i = 0; i < record.count(); ++i) {
        if (!record.isNull(i))
            row.insert(record.fieldName(i), record.value(i));
    }
    return row;
}

QJsonObject recordObject(const QSqlRecord &record, const QStringList &skipped)
{
    QJsonObject object;
    for (int i = 0; i < record.count(); ++i) {
        const QSqlField field = record.field(i);
        // Names are compared exactly, with case, so a skipped name must be spelled as the query
        // returns it.
        if (field.isNull() || skipped.contains(field.name()))
            continue;
        object.insert(field.name(), TarnDbApiController::variantToJsonValue(field.value()));
    }
    return object;
}

QString likePattern(const QString &text)
{
    QString pattern = kr::variantops::normalizeFioString(text);
    // '!' must be doubled first. For "5%!" the steps give "5%!!" and then "5!%!!". Done last, it
    // would also double the marks put before '%' and '_', turning "!%" into "!!%": a literal '!'
    // followed by a live wildcard.
    pattern.replace(QLatin1Char('!'), QLatin1String("!!"));
    pattern.replace(QLatin1Char('%'), QLatin1String("!%"));
    pattern.replace(QLatin1Char('_'), QLatin1String("!_"));
    return pattern;
}

} // namespace GuestApiText

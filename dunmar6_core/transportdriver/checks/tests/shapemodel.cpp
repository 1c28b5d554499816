// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "shapemodel.h"

#include "../../tests/testmodel.h"

#include <krcore/dataquery.h>

#include <QJsonObject>

namespace ShapeModel {

using TestModel::field;

// Describes, as JSON, entities whose field rules carry saved queries of different shapes. One
// helper layer makes fields and entities, a second adds the group keys and the rules, and one
// function per ruled entity builds its query and combines the two. A query is stored in its rule
// as text through saveToString(), so nothing is run here. Queries, rules and fields refer to one
// another by plain names, which have to be changed together. This string is a namespace-level
// static, so entities() must not be called from another file's static initialiser.
static const QString person = QStringLiteral("person_common_data");

static QJsonObject entity(const QString &name, const QJsonArray &own)
{
    QJsonArray fields = TestModel::systemFields(name);
    for (const QJsonValue &value : own)
        fields.append(value);
    return TestModel::entity(name, QStringLiteral("public"), name, fields);
}

static QJsonObject link(const QString &name, const QString &target)
{
    return field(name, QStringLiteral("uuid"), false, QString(), false, target);
}

static QJsonObject integer(const QString &name)
{
    return field(name, QStringLiteral("integer"));
}

static QJsonObject number(const QString &name)
{
    return field(name, QStringLiteral("double precision"));
}

// Takes the entity by value and returns the changed copy. An empty parentField leaves just the
// multi_group mark and ignores dateField, which is how sh_loose becomes a group without a main
// entity.
static QJsonObject group(QJsonObject entity, const QString &parentField, const QString &dateField)
{
    entity.insert(QStringLiteral("multi_group"), true);
    if (!parentField.isEmpty()) {
        entity.insert(QStringLiteral("parent_group_field"), parentField);
        entity.insert(QStringLiteral("primary_date"), dateField);
    }
    return entity;
}

// Gives the fields a group needs, while group() writes the entity keys that name two of them. Both
// calls must get the same link and date names, or the keys would point at fields the entity lacks.
static QJsonArray groupFields(const QString &parentField, const QString &parent,
                              const QString &dateField)
{
    return {link(parentField, parent), field(dateField, QStringLiteral("date")),
            integer(QStringLiteral("row_number")),
            field(QStringLiteral("is_first_row"), QStringLiteral("boolean")),
            field(QStringLiteral("is_last_row"), QStringLiteral("boolean"))};
}

// Replaces the whole "behaviors" object, so a second call on the same entity would drop the first
// rule. Entities with rules on two fields merge or build that object themselves. The parameter
// also hides TestModel::field inside this function.
static QJsonObject withRule(QJsonObject entity, const QString &field, const QJsonObject &rule)
{
    entity.insert(QStringLiteral("behaviors"), QJsonObject{{field, QJsonArray{rule}}});
    return entity;
}

// A rule taking `sourceField` of another record through `select`.
static QJsonObject otherRecord(const QString &name, const QString &sourceEntity,
                               const QString &sourceField, const kr::DataQuery &select,
                               const QString &flag)
{
    // The flag argument is the name of a key, not a value: the callers pass "other_record" or
    // "other_record_row", and that key set to true is what tells the two kinds of rule apart.
    return {{QStringLiteral("name"), name},
            {QStringLiteral("source_entity"), sourceEntity},
            {QStringLiteral("set"), true},
            {QStringLiteral("source_field"), sourceField},
            {QStringLiteral("select"), select.saveToString()},
            {flag, true}};
}

// Unlike otherRecord(), this rule sets a fixed text and names no source field; the query, already
// saved as text by the caller, goes under "condition" and decides which records get it.
static QJsonObject setWhere(const QString &name, const QString &value, const QString &condition)
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("set"), true},
            {QStringLiteral("value"), value},
            {QStringLiteral("condition"), condition}};
}

static QJsonObject reading()
{
    QJsonArray own = groupFields(QStringLiteral("meter_id"), QStringLiteral("sh_meter"),
                                 QStringLiteral("read_date"));
    own.append(number(QStringLiteral("value")));
    own.append(number(QStringLiteral("prev_value")));
    // The query has no condition, so the choice of the row rests on the other_record_row flag and
    // the group's own order. Readings of 10, 20 and 30 in one group give prev_value nothing, 10
    // and 20.
    const kr::DataQuery everyRow(QStringLiteral("sh_reading"), QStringLiteral("r"));
    return withRule(group(entity(QStringLiteral("sh_reading"), own), QStringLiteral("meter_id"),
                          QStringLiteral("read_date")),
                    QStringLiteral("prev_value"),
                    otherRecord(QStringLiteral("previous"), QStringLiteral("sh_reading"),
                                QStringLiteral("value"), everyRow,
                                QStringLiteral("other_record_row")));
}

static QJsonObject exam()
{
    kr::DataQuery doses(QStringLiteral("sh_dose"), QStringLiteral("s"));
    // An absolute difference is at least 0 for any two known days, so this condition excludes no
    // such dose; it is there to carry the nearest_gap function into the query. The arguments fill
    // %1 and %2 in the order appended: the dose's day, then the day of the exam read through
    // "curr". For an exam on day 9 and doses on days 1, 10 and 20 the gaps are 8, 1 and 11, so day
    // 10 is the nearest.
    doses.append(kr::DataExpression(
        QStringLiteral(">="),
        kr::DataFunction(QStringLiteral("nearest_gap"), QStringLiteral("ABS(%1 - %2)"))
            .append(kr::ObjectField(QStringLiteral("dose_day"), QStringLiteral("s")))
            .append(kr::ObjectField(QStringLiteral("exam_day"), QStringLiteral("curr"))),
        kr::DataLiteral(0, kr::FieldTypeInteger)));
    QJsonObject result = withRule(
        entity(QStringLiteral("sh_exam"),
               {link(QStringLiteral("person_id"), person), integer(QStringLiteral("exam_day")),
                number(QStringLiteral("nearest_dose")), number(QStringLiteral("second_dose"))}),
        QStringLiteral("nearest_dose"),
        otherRecord(QStringLiteral("nearest"), QStringLiteral("sh_dose"), QStringLiteral("dose"),
                    doses, QStringLiteral("other_record")));
    // withRule() handles one field, so the second rule is added to a copy of the object.
    // toObject() returns a value, not a reference, hence the insert back into the result below.
    QJsonObject rules = result.value(QStringLiteral("behaviors")).toObject();
    // Same query and source entity as the first rule, with another source field, so both values
    // come from one dose record.
    rules.insert(
        QStringLiteral("second_dose"),
        QJsonArray{otherRecord(QStringLiteral("second"), QStringLiteral("sh_dose"),
                               QStringLiteral("2nd_dose"), doses, QStringLiteral("other_record"))});
    result.insert(QStringLiteral("behaviors"), rules);
    return result;
}

static QJsonObject examLine()
{
    QJsonArray own = groupFields(QStringLiteral("exam_id"), QStringLiteral("sh_exam"),
                                 QStringLiteral("line_date"));
    own.append(integer(QStringLiteral("line_day")));
    own.append(number(QStringLiteral("line_dose")));
    kr::DataQuery doses(QStringLiteral("sh_dose"), QStringLiteral("s"));
    // The day is compared with the line's own field, while the line has no person_id: the person
    // can be reached only through exam_id. This makes the rule depend on a link as well as on the
    // current record.
    doses.append(kr::DataExpression(
        QStringLiteral("="), kr::ObjectField(QStringLiteral("dose_day"), QStringLiteral("s")),
        kr::ObjectField(QStringLiteral("line_day"), QStringLiteral("curr"),
                        QStringLiteral("sh_exam_line"))));
    return withRule(group(entity(QStringLiteral("sh_exam_line"), own), QStringLiteral("exam_id"),
                          QStringLiteral("line_date")),
                    QStringLiteral("line_dose"),
                    otherRecord(QStringLiteral("same day"), QStringLiteral("sh_dose"),
                                QStringLiteral("dose"), doses, QStringLiteral("other_record")));
}

static QJsonObject loose()
{
    kr::DataQuery meters(QStringLiteral("sh_meter"), QStringLiteral("m"));
    // The condition concerns meters alone, and sh_loose has no link to them, so nothing in the
    // model ties a meter to a particular sh_loose record.
    meters.append(kr::DataQuery::formEqCondition(
        kr::ObjectField(QStringLiteral("title"), QStringLiteral("m")), QStringLiteral("x")));
    return withRule(group(entity(QStringLiteral("sh_loose"),
                                 {field(QStringLiteral("mark"), QStringLiteral("varchar"))}),
                          QString(), QString()),
                    QStringLiteral("mark"),
                    setWhere(QStringLiteral("meters"), QStringLiteral("m"), meters.saveToString()));
}

static QJsonObject flag()
{
    kr::DataQuery kinds(QStringLiteral("sh_flag"), QStringLiteral("f"));
    // The two comparisons sit inside one "or" condition, which becomes the query's single top
    // condition. Appended to the query directly they would not be alternatives: no record has kind
    // 1 and kind 2 at once.
    kr::DataCondition either(QStringLiteral("or"));
    for (int kind : {1, 2}) {
        either.append(kr::DataExpression(
            QStringLiteral("="), kr::ObjectField(QStringLiteral("kind"), QStringLiteral("f")),
            kr::DataLiteral(kind, kr::FieldTypeInteger)));
    }
    kinds.append(either);
    return withRule(
        entity(QStringLiteral("sh_flag"),
               {integer(QStringLiteral("kind")),
                field(QStringLiteral("status"), QStringLiteral("varchar"))}),
        QStringLiteral("status"),
        setWhere(QStringLiteral("either"), QStringLiteral("hit"), kinds.saveToString()));
}

// A base entity without rules and one inheriting its fields, with rules of its own on an
// inherited field and on a field of its own.
static QJsonObject base()
{
    return entity(QStringLiteral("sh_base"),
                  {integer(QStringLiteral("kind")),
                   field(QStringLiteral("grade"), QStringLiteral("varchar"))});
}

static QJsonObject derived()
{
    // The inherited fields are listed again with the types they have in sh_base; a change to a
    // field there has to be repeated here.
    QJsonObject result = entity(QStringLiteral("sh_derived"),
                                {integer(QStringLiteral("kind")),
                                 field(QStringLiteral("grade"), QStringLiteral("varchar")),
                                 field(QStringLiteral("label"), QStringLiteral("varchar"))});
    result.insert(QStringLiteral("inherits"), QStringLiteral("sh_base"));
    // Both rules share this query, so kind 5 sets grade to "top" and label to "big", while kind 4
    // sets neither.
    kr::DataQuery high(QStringLiteral("sh_derived"), QStringLiteral("d"));
    high.append(kr::DataExpression(QStringLiteral(">="),
                                   kr::ObjectField(QStringLiteral("kind"), QStringLiteral("d")),
                                   kr::DataLiteral(5, kr::FieldTypeInteger)));
    // Written out directly, because withRule() would keep the rule of one field only.
    result.insert(QStringLiteral("behaviors"),
                  QJsonObject{{QStringLiteral("grade"),
                               QJsonArray{setWhere(QStringLiteral("top"), QStringLiteral("top"),
                                                   high.saveToString())}},
                              {QStringLiteral("label"),
                               QJsonArray{setWhere(QStringLiteral("big"), QStringLiteral("big"),
                                                   high.saveToString())}}});
    return result;
}

QJsonArray entities()
{
    return {entity(QStringLiteral("sh_meter"),
                   {field(QStringLiteral("title"), QStringLiteral("varchar"))}),
            reading(),
            entity(QStringLiteral("sh_dose"),
                   {link(QStringLiteral("person_id"), person), integer(QStringLiteral("dose_day")),
                    number(QStringLiteral("dose")), number(QStringLiteral("2nd_dose"))}),
            exam(),
            examLine(),
            loose(),
            flag(),
            base(),
            derived()};
}

} // namespace ShapeModel

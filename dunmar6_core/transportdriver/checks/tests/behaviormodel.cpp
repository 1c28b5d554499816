// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "behaviormodel.h"

#include "../../tests/testmodel.h"

#include <krcore/dataquery.h>

#include <QJsonObject>

namespace BehaviorModel {

using TestModel::field;

// Puts the system fields before the entity's own ones and uses one name for both the entity and
// its table, in the schema "public". An entity of another schema cannot be built here, which is
// why address() repeats these steps itself.
static QJsonObject entity(const QString &name, const QJsonArray &own)
{
    QJsonArray fields = TestModel::systemFields(name);
    for (const QJsonValue &value : own)
        fields.append(value);
    return TestModel::entity(name, QStringLiteral("public"), name, fields);
}

// Returns the saved text of a query rather than the query, because a rule stores its condition as
// a string. The entity and alias are fixed, so the result suits rules of beh_item only. kindIs(1)
// compares for equality; kindIs(2, ">=") also matches kinds 3 and 4, which the "late" rule relies
// on.
static QString kindIs(int kind, const QString &op = QStringLiteral("="))
{
    kr::DataQuery query(QStringLiteral("beh_item"), QStringLiteral("b"));
    query.append(kr::DataExpression(op,
                                    kr::ObjectField(QStringLiteral("kind"), QStringLiteral("b")),
                                    kr::DataLiteral(kind, kr::FieldTypeInteger)));
    return query.saveToString();
}

// Joins a name and a condition with the keys that say what the rule does. For example,
// rule("open", kindIs(1), status1) ends up with name, condition, set, value and depends.
static QJsonObject rule(const QString &name, const QString &condition, const QJsonObject &more)
{
    QJsonObject object{{QStringLiteral("name"), name}, {QStringLiteral("condition"), condition}};
    // insert() replaces an existing key, so a name or condition inside `more` would win over the
    // arguments.
    for (auto it = more.begin(); it != more.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// An action that writes a fixed text. It has no "depends", so a rule that should name the fields
// it reads adds that key itself, as status1 does.
static QJsonObject setTo(const QString &value)
{
    return {{QStringLiteral("set"), true}, {QStringLiteral("value"), value}};
}

// The field is given twice: as the source of the value and as the one entry of "depends". Both
// must name the same field for the rule to declare what it really reads.
static QJsonObject copyOf(const QString &field)
{
    return {{QStringLiteral("set"), true},
            {QStringLiteral("source_field"), field},
            {QStringLiteral("depends"), QJsonArray{field}}};
}

// A rule taking `sourceField` of the record of `sourceEntity` that `select` finds.
static QJsonObject otherRecord(const QString &name, const QString &sourceEntity,
                               const QString &sourceField, const kr::DataQuery &select)
{
    // There is no "condition" key here, unlike in rule(): which record supplies the value is
    // described by "select", saved as text in the same way as a condition.
    return {{QStringLiteral("name"), name},
            {QStringLiteral("source_entity"), sourceEntity},
            {QStringLiteral("set"), true},
            {QStringLiteral("source_field"), sourceField},
            {QStringLiteral("select"), select.saveToString()},
            {QStringLiteral("other_record"), true}};
}

// The governed fields are plain varchar columns; what makes them governed is only the "behaviors"
// object added further down, whose keys must match these field names exactly.
static QJsonObject item()
{
    const QString varchar = QStringLiteral("varchar");
    QJsonObject result = entity(
        QStringLiteral("beh_item"),
        {field(QStringLiteral("kind"), QStringLiteral("integer")),
         field(QStringLiteral("note"), varchar), field(QStringLiteral("status"), varchar),
         field(QStringLiteral("copy_note"), varchar), field(QStringLiteral("status_copy"), varchar),
         field(QStringLiteral("cleared"), varchar), field(QStringLiteral("broken_mix"), varchar),
         field(QStringLiteral("unused_rule"), varchar)});
    // A rule whose query the database refuses: a function it does not know.
    kr::DataQuery failing(QStringLiteral("beh_item"), QStringLiteral("b"));
    // The query is put together like any other and saved without trouble; it can only fail once it
    // is run. In broken_mix it stands after a good rule, so a record of kind 1 has a value from
    // "ok" before the failure comes.
    failing.append(kr::DataExpression(
        QStringLiteral("="),
        kr::DataFunction(QStringLiteral("missing"), QStringLiteral("no_such_function(%1)"))
            .append(kr::ObjectField(QStringLiteral("kind"), QStringLiteral("b"))),
        kr::DataLiteral(1, kr::FieldTypeInteger)));
    // Only this status rule names the field its condition reads; "closed", "again" and "late" go
    // without "depends".
    QJsonObject status1 = setTo(QStringLiteral("open"));
    status1.insert(QStringLiteral("depends"), QJsonArray{QStringLiteral("kind")});
    // A record of kind 4 matches "closed" (4 >= 2) before it reaches this rule. Without "replace"
    // the first match would stand and "late" would not show.
    QJsonObject late = setTo(QStringLiteral("late"));
    late.insert(QStringLiteral("replace"), true);
    // Each governed field maps to an array because the order of its rules matters. For status,
    // kind 0 matches nothing, kind 1 matches "open" and then "again", whose "second" must lose,
    // kinds 2 and 3 match "closed" alone, and kind 4 matches "closed" and then "late". The "clear"
    // rule carries "set" and the value "x" as well, so a field left empty for kind 3 shows that
    // clearing goes before setting. The conditions kind >= 0 let the two copy rules apply to all
    // the kinds used here.
    result.insert(
        QStringLiteral("behaviors"),
        QJsonObject{
            {QStringLiteral("status"),
             QJsonArray{rule(QStringLiteral("open"), kindIs(1), status1),
                        rule(QStringLiteral("closed"), kindIs(2, QStringLiteral(">=")),
                             setTo(QStringLiteral("closed"))),
                        rule(QStringLiteral("again"), kindIs(1), setTo(QStringLiteral("second"))),
                        rule(QStringLiteral("late"), kindIs(4), late)}},
            {QStringLiteral("copy_note"),
             QJsonArray{rule(QStringLiteral("copy"), kindIs(0, QStringLiteral(">=")),
                             copyOf(QStringLiteral("note")))}},
            {QStringLiteral("status_copy"),
             QJsonArray{rule(QStringLiteral("copy"), kindIs(0, QStringLiteral(">=")),
                             copyOf(QStringLiteral("status")))}},
            {QStringLiteral("cleared"),
             QJsonArray{rule(QStringLiteral("clear"), kindIs(3),
                             {{QStringLiteral("clear"), true},
                              {QStringLiteral("set"), true},
                              {QStringLiteral("value"), QStringLiteral("x")}})}},
            {QStringLiteral("broken_mix"),
             QJsonArray{rule(QStringLiteral("ok"), kindIs(1), setTo(QStringLiteral("ok"))),
                        rule(QStringLiteral("failing"), failing.saveToString(),
                             setTo(QStringLiteral("bad")))}},
            {QStringLiteral("unused_rule"),
             QJsonArray{rule(QStringLiteral("off"), kindIs(1), setTo(QStringLiteral("never")))}},
        });
    // The rule itself stays in "behaviors" and its condition matches kind 1, so a record of kind 1
    // showing "never" would mean that this switch was ignored.
    result.insert(QStringLiteral("behaviors_used"),
                  QJsonObject{{QStringLiteral("unused_rule"), false}});
    return result;
}

static QJsonObject visit()
{
    // The last argument of field() names the entity that person_id refers to. beh_weight declares
    // the same link, and that shared person is what ties a visit to a weight.
    QJsonObject result =
        entity(QStringLiteral("beh_visit"),
               {field(QStringLiteral("person_id"), QStringLiteral("uuid"), false, QString(), false,
                      QStringLiteral("person_common_data")),
                field(QStringLiteral("last_weight"), QStringLiteral("double precision"))});
    // The query asks only for a weight above 0, so records with 0 or no weight cannot supply the
    // value. It says nothing of the person: that restriction has to be added by whatever runs the
    // rule.
    kr::DataQuery select(QStringLiteral("beh_weight"), QStringLiteral("b"));
    select.append(kr::DataExpression(QStringLiteral(">"),
                                     kr::ObjectField(QStringLiteral("weight"), QStringLiteral("b")),
                                     kr::DataLiteral(0, kr::FieldTypeInteger)));
    result.insert(
        QStringLiteral("behaviors"),
        QJsonObject{{QStringLiteral("last_weight"),
                     QJsonArray{otherRecord(QStringLiteral("weight"), QStringLiteral("beh_weight"),
                                            QStringLiteral("weight"), select)}}});
    return result;
}

// The address with the parts the assembly reads (the real model's address lacks them).
static QJsonObject address()
{
    // All the parts are varchar, the house and flat numbers included, so values with letters fit
    // as well.
    QJsonArray own;
    for (const char *name : {"countrycode",     "regioncode",        "regioncodeother",
                             "areacode",        "areacodeother",     "citycode",
                             "citycodeother",   "placecode",         "placecodeother",
                             "plancode",        "plancodecodeother", "streetcode",
                             "streetcodeother", "house_num",         "house_num_struct",
                             "building_num",    "flat_num",          "letter_apartments",
                             "entry_num",       "additional",        "code",
                             "full_address"})
        own.append(field(QLatin1String(name), QStringLiteral("varchar")));
    // Built without entity(), which would place the table in "public"; this one belongs to the
    // schema "fias".
    QJsonArray fields = TestModel::systemFields(QStringLiteral("address"));
    for (const QJsonValue &value : own)
        fields.append(value);
    return TestModel::entity(QStringLiteral("address"), QStringLiteral("fias"),
                             QStringLiteral("address"), fields);
}

static QJsonObject house()
{
    QJsonObject result = entity(QStringLiteral("beh_house"),
                                {field(QStringLiteral("kind"), QStringLiteral("integer")),
                                 field(QStringLiteral("src_address"), QStringLiteral("uuid")),
                                 field(QStringLiteral("short_address"), QStringLiteral("uuid"))});
    // Matches every record whose kind is 0 or more. A record without a kind is left out, since
    // comparing NULL in SQL is never true.
    kr::DataQuery all(QStringLiteral("beh_house"), QStringLiteral("b"));
    all.append(kr::DataExpression(QStringLiteral(">="),
                                  kr::ObjectField(QStringLiteral("kind"), QStringLiteral("b")),
                                  kr::DataLiteral(0, kr::FieldTypeInteger)));
    // Source and target are both uuid fields, so the rule deals in references to address records
    // and not in address text. The two entries of "address_parts" name the parts to keep.
    result.insert(
        QStringLiteral("behaviors"),
        QJsonObject{{QStringLiteral("short_address"),
                     QJsonArray{QJsonObject{
                         {QStringLiteral("name"), QStringLiteral("street and house")},
                         {QStringLiteral("set"), true},
                         {QStringLiteral("source_field"), QStringLiteral("src_address")},
                         {QStringLiteral("condition"), all.saveToString()},
                         {QStringLiteral("address_parts"),
                          QJsonArray{QStringLiteral("Улица"), QStringLiteral("Дом")}}}}}});
    return result;
}

// A condition rule, then a rule taking a value from an entity that shares nothing with this one.
static QJsonObject numbered()
{
    QJsonObject result = entity(QStringLiteral("beh_numbered"),
                                {field(QStringLiteral("mark"), QStringLiteral("varchar"))});
    // The condition is put on the id because this entity has no kind: besides the system fields it
    // declares only mark.
    kr::DataQuery every(QStringLiteral("beh_numbered"), QStringLiteral("n"));
    every.append(kr::DataExpression(QStringLiteral("IS NOT"),
                                    kr::ObjectField(QStringLiteral("id"), QStringLiteral("n")),
                                    kr::DataLiteral()));
    // The compared value 1 has no weight in the test, since the query is not meant to get as far
    // as being run.
    kr::DataQuery unrelated(QStringLiteral("beh_plain"), QStringLiteral("p"));
    unrelated.append(kr::DataQuery::formEqCondition(
        kr::ObjectField(QStringLiteral("note"), QStringLiteral("p")), 1));
    // The workable rule comes first, so mark has its "x" before the rule that cannot be built is
    // reached.
    result.insert(QStringLiteral("behaviors"),
                  QJsonObject{{QStringLiteral("mark"),
                               QJsonArray{rule(QStringLiteral("every"), every.saveToString(),
                                               setTo(QStringLiteral("x"))),
                                          otherRecord(QStringLiteral("unrelated"),
                                                      QStringLiteral("beh_plain"),
                                                      QStringLiteral("note"), unrelated)}}});
    return result;
}

// Builds a new array on each call. The result is meant to be passed as the extra entities of
// ChecksFixture::prepare(), which drops the model's own "address" in favour of the one here
// because the names are equal. beh_weight and beh_plain get no "behaviors" at all.
QJsonArray entities()
{
    return {item(),
            visit(),
            address(),
            house(),
            numbered(),
            entity(QStringLiteral("beh_weight"),
                   {field(QStringLiteral("person_id"), QStringLiteral("uuid"), false, QString(),
                          false, QStringLiteral("person_common_data")),
                    field(QStringLiteral("weight"), QStringLiteral("double precision"))}),
            entity(QStringLiteral("beh_plain"),
                   {field(QStringLiteral("note"), QStringLiteral("varchar"))})};
}

} // namespace BehaviorModel

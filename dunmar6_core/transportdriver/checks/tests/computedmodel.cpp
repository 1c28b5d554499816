// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "computedmodel.h"

#include "../../tests/testmodel.h"

#include <QJsonObject>

namespace ComputedModel {

using TestModel::field;

// Builds the JSON descriptions of a few entities with scripted fields. An entity's own fields are
// made by field(), link() or computed(), then entity() puts them after the shared system fields
// and, when a link field is named, marks the entity as a group hanging on that link. The link's
// name is thus written twice per group, once as the field and once as the parent field, and the
// two must stay equal. The caller chooses one script, that of calc_order's total; the others are
// fixed here.
static QJsonObject computed(const QString &name, const QString &type, const QString &script)
{
    QJsonObject object = field(name, type);
    object.insert(QStringLiteral("computed_script"), script);
    object.insert(QStringLiteral("display_name"), name.toUpper());
    return object;
}

static QJsonObject entity(const QString &name, const QJsonArray &own,
                          const QString &parentField = QString())
{
    QJsonArray fields = TestModel::systemFields(name);
    for (const QJsonValue &value : own)
        fields.append(value);
    QJsonObject result = TestModel::entity(name, QStringLiteral("public"), name, fields);
    // Without a parent field neither key is written, so calc_order, calc_void and calc_bad stay
    // ordinary entities.
    if (!parentField.isEmpty()) {
        result.insert(QStringLiteral("multi_group"), true);
        result.insert(QStringLiteral("parent_group_field"), parentField);
    }
    return result;
}

static QJsonObject link(const QString &name, const QString &target)
{
    // A link is a uuid field whose last argument names the entity it points to.
    return field(name, QStringLiteral("uuid"), false, QString(), false, target);
}

QString defaultTotalScript()
{
    // The default script gives 10 for a price of 2.5 and a qty of 4.
    return QStringLiteral("record.price * record.qty");
}

// In the scripts parents[0] is the nearest main record and parents[1] the one above it. A
// calc_part with n = 3, on a line of amount 2 in the order titled A, therefore gets the path
// "A/2/3". The two loop entities name each other as parent, so following their links by entity
// reaches no top.
QJsonArray entities(const QString &totalScript)
{
    const QString varchar = QStringLiteral("varchar");
    const QString integer = QStringLiteral("integer");
    const QString real = QStringLiteral("double precision");
    return {
        entity(QStringLiteral("calc_order"),
               {field(QStringLiteral("title"), varchar), field(QStringLiteral("price"), real),
                field(QStringLiteral("qty"), integer),
                computed(QStringLiteral("total"), real, totalScript),
                computed(QStringLiteral("label"), varchar,
                         QStringLiteral("record.title + ':' + record.qty"))}),
        entity(QStringLiteral("calc_line"),
               {link(QStringLiteral("order_id"), QStringLiteral("calc_order")),
                field(QStringLiteral("amount"), integer),
                computed(QStringLiteral("line_total"), real,
                         QStringLiteral("record.amount * parents[0].price"))},
               QStringLiteral("order_id")),
        entity(QStringLiteral("calc_part"),
               {link(QStringLiteral("line_id"), QStringLiteral("calc_line")),
                field(QStringLiteral("n"), integer),
                computed(
                    QStringLiteral("path"), varchar,
                    QStringLiteral("parents[1].title + '/' + parents[0].amount + '/' + record.n"))},
               QStringLiteral("line_id")),
        entity(QStringLiteral("calc_void"), {field(QStringLiteral("x"), integer),
                                             computed(QStringLiteral("blank"), varchar,
                                                      QStringLiteral("var unused = record.x;"))}),
        entity(
            QStringLiteral("calc_bad"),
            {field(QStringLiteral("x"), integer),
             computed(QStringLiteral("broken"), real,
                      QStringLiteral("if (record.x > 1) throw new Error('x too big'); record.x"))}),
        entity(QStringLiteral("calc_loop_a"),
               {link(QStringLiteral("b_id"), QStringLiteral("calc_loop_b")),
                computed(QStringLiteral("hops"), integer, QStringLiteral("parents.length"))},
               QStringLiteral("b_id")),
        entity(QStringLiteral("calc_loop_b"),
               {link(QStringLiteral("a_id"), QStringLiteral("calc_loop_a")),
                computed(QStringLiteral("hops"), integer, QStringLiteral("parents.length"))},
               QStringLiteral("a_id")),
    };
}

} // namespace ComputedModel

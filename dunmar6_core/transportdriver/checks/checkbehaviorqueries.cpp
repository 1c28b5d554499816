// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The queries of behaviour rules: which records a rule applies to and the value it gives each.
#include "checkbehaviorfields.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QSet>

using kr::DataCondition;
using kr::DataExpression;
using kr::ObjectField;

// Builds the queries that evaluate behaviour rules. makeSelectQuery serves rules that take a value
// from another record: without a condition it asks for the preceding row of the group, otherwise
// it relates source records to the current ones through a parent or person link.
// makeConditionQuery completes a rule's own query in place, joining group tables until the
// entity's id can be selected. The result columns are read by position, id first and value second,
// so extra columns may only follow them. The alias below is the name under which conditions refer
// to the record being evaluated, and a query without a class means that the rule cannot be
// expressed.
static const QString currAlias = QStringLiteral("curr");

static DataCondition andOf(const kr::DataNode &node)
{
    // Links and restrictions take a condition, not a bare expression, so a single node is wrapped
    // in an AND of one member.
    DataCondition condition(QStringLiteral("AND"));
    condition.append(node);
    return condition;
}

static kr::DataLiteral idsLiteral(const QList<QVariant> &ids)
{
    // The whole list becomes one literal, the right side of an IN. Callers leave the restriction
    // out when the list is empty, because no ids means all records.
    return kr::DataLiteral(QVariant(ids), kr::FieldTypeNone, QString(), QString());
}

// The value column's name: a name starting with a digit is no SQL identifier.
static QString valueAlias(const QString &sourceField)
{
    // A source field 2name is selected as f2name; name stays name.
    return !sourceField.isEmpty() && sourceField.at(0).isDigit() ? QLatin1String("f") + sourceField
                                                                 : sourceField;
}

// The first field linking to the person record, in field order.
static ObjectField personLinkField(const kr::KoDbStruct &entity)
{
    // The result carries only the field's name, without an alias. If no field links to a person
    // the name is empty, which the caller must test.
    const QStringList names = entity.fieldNames();
    for (const QString &name : names) {
        if (entity.field(name).linkClass() == QLatin1String("person_common_data"))
            return ObjectField(name);
    }
    return ObjectField();
}

// The row preceding each current record in its group: the record of the same parent whose row
// number is the greatest below the record's. One row per record that has one (none for a
// group's first), so reading every record and reading one record give the same value.
static kr::DataQuery precedingRowQuery(const kr::KoDbStruct &current, const QList<QVariant> &ids,
                                       const kr::BehaviorInfo &info)
{
    const QString entity = current.entityName();
    const QString parent = current.linkParentGroupField();
    const kr::FieldData valueData = current.completeFieldDescription(info.sourceField);
    // Only a row of a multi-row group with a known parent link has a predecessor, and the source
    // field must be described; otherwise the query without a class tells the caller to give up.
    if (!current.isFromMultyGroup() || parent.isEmpty() || valueData.isNull())
        return kr::DataQuery();
    const QString row = QStringLiteral("row_number");
    const QString id = QStringLiteral("id");
    kr::DataQuery query(entity, currAlias);
    const QString previous = query.makeNewAlias(QStringLiteral("p"));
    const QString candidate = query.makeNewAlias(QStringLiteral("b"));

    // A subquery evaluated for each current row. With rows 1, 2 and 5 under one parent, row 5 has
    // the candidates 1 and 2, and the descending order with the limit of one picks 2.
    kr::DataQuery nearest(entity, candidate);
    nearest.addField(ObjectField(id, candidate), QString());
    DataCondition below(QStringLiteral("AND"));
    below.append(DataExpression(QStringLiteral("="), ObjectField(parent, candidate),
                                ObjectField(parent, currAlias)));
    below.append(DataExpression(QStringLiteral("<"), ObjectField(row, candidate),
                                ObjectField(row, currAlias)));
    nearest.append(below);
    // Rows numbered alike (not yet renumbered) still give one row, the same one each time.
    nearest.addOrderBy(kr::DataOrderBy(ObjectField(row, candidate), Qt::DescendingOrder));
    nearest.addOrderBy(kr::DataOrderBy(ObjectField(id, candidate), Qt::DescendingOrder));
    nearest.setLimit(1);
    // The inner join drops a row for which the subquery finds nothing, so the first row of a group
    // gives no result row at all rather than an empty value.
    query.addLink(kr::DataLink(QStringLiteral("INNER"), entity, previous,
                               andOf(DataExpression(QStringLiteral("="), ObjectField(id, previous),
                                                    kr::DataNode(nearest)))));

    ObjectField value = valueData.field();
    const QString valueEntity = value.realEntityName();
    // A field declared by another entity is reached from the previous row's alias. Joined from the
    // current row, it would give the record's own value instead of its predecessor's.
    const QString valueAt = valueEntity.isEmpty() || valueEntity == entity
                                ? previous
                                : kr::addLinkToQuery(&query, valueEntity, QString(), previous);
    if (valueAt.isEmpty())
        return kr::DataQuery();
    value.setObjectAlias(valueAt);
    query.addField(ObjectField(id, currAlias), QString());
    query.addField(value, valueAlias(info.sourceField));
    // The restriction applies to the current rows only. The predecessor may lie outside the
    // requested ids and must still be found.
    if (!ids.isEmpty())
        query.append(andOf(
            DataExpression(QStringLiteral("IN"), ObjectField(id, currAlias), idsLiteral(ids))));
    return query;
}

QString CheckBehaviorFields::joinedAlias(kr::DataQuery *query, const QString &entity)
{
    // An empty name stands for the query's own entity.
    if (entity.isEmpty() || entity == query->className())
        return query->alias();
    // A second join of the same table would pair every row of the one with every row of the
    // other.
    const QList<kr::DataLink> links = query->links();
    for (const kr::DataLink &link : links) {
        // Only a plain join of the table can be reused; a link that carries a subquery is passed
        // over, since it exposes just the columns that subquery selects.
        if (link.classname() == entity && link.subQuery().isNull())
            return link.alias();
    }
    return kr::addLinkToQuery(query, entity);
}

kr::DataQuery CheckBehaviorFields::makeSelectQuery(const QString &entity,
                                                   const QList<QVariant> &ids,
                                                   const kr::BehaviorInfo &info,
                                                   kr::DataQuery *base)
{
    // A name the model does not describe relates to nothing.
    const kr::KoDbStruct *current = kr::DbStructCollection::init(entity);
    const kr::KoDbStruct *source = kr::DbStructCollection::init(base->className());
    if (!current || !source)
        return kr::DataQuery();
    // A group entity is represented by its main entity, and an entity without one by itself. Two
    // groups of the same main entity therefore count as the same entity below.
    const QString currentMainName =
        current->mainEntity().isEmpty() ? entity : current->mainEntity();
    const QString sourceName =
        source->mainEntity().isEmpty() ? base->className() : source->mainEntity();
    const kr::KoDbStruct *currentMain = kr::DbStructCollection::init(currentMainName);
    const kr::KoDbStruct *sourceMain = kr::DbStructCollection::init(sourceName);
    if (!currentMain || !sourceMain)
        return kr::DataQuery();
    // No condition: the preceding row of the record's own group, which only a group entity has.
    if (base->condition().childList(true).isEmpty())
        return source->entityName() == entity ? precedingRowQuery(*current, ids, info)
                                              : kr::DataQuery();
    // Each alias is the first letter of the entity's name. Equal letters do not clash, because
    // mainAlias is used only inside the currentRecords subquery, which has its own scope.
    const QString sourceAlias = sourceName.left(1);
    const QString mainAlias = currentMainName.left(1);
    const bool sameEntity = currentMainName == sourceName;
    QString keyAlias;
    if (sameEntity) {
        keyAlias = base->alias();
    } else {
        const QList<kr::DataLink> links = base->links();
        for (const kr::DataLink &link : links) {
            if (link.classname() == entity) {
                keyAlias = link.alias();
                break;
            }
        }
    }

    kr::DataQuery query(sourceName, sourceAlias);
    // Remembers where each entity is already reachable, so that a value field declared in one of
    // them uses the existing alias instead of a further join.
    QMap<QString, QString> aliases{{sourceName, sourceAlias}};
    if (source->isFromMultyGroup())
        aliases.insert(source->entityName(), kr::addLinkToQuery(&query, source->entityName()));
    kr::DataQuery currentRecords(currentMainName, mainAlias);
    if (current->isFromMultyGroup())
        aliases.insert(current->entityName(),
                       kr::addLinkToQuery(&currentRecords, current->entityName()));
    if (keyAlias.isEmpty())
        keyAlias = aliases.value(entity);

    ObjectField relation;
    ObjectField sourcePerson;
    // Rows of the same group entity are related through their common parent; different entities
    // are related through the person both link to. If the current side has no such field the rule
    // cannot be expressed, and the query without a class is returned.
    if (source->entityName() == entity) {
        relation = ObjectField(source->linkParentGroupField());
    } else {
        relation = personLinkField(*currentMain);
        sourcePerson = personLinkField(*sourceMain);
    }
    if (relation.name().isEmpty())
        return kr::DataQuery();

    // The source's main entity is asked for the field first, and the source entity itself only
    // when the main one does not describe it.
    kr::FieldData valueData = sourceMain->completeFieldDescription(info.sourceField);
    if (valueData.isNull())
        valueData = source->completeFieldDescription(info.sourceField);
    ObjectField valueField = valueData.field();
    const QString valueEntity = valueField.realEntityName();
    if (!aliases.contains(valueEntity))
        aliases.insert(valueEntity, joinedAlias(&query, valueEntity));
    valueField.setObjectAlias(aliases.value(valueEntity));

    query.addField(ObjectField(QStringLiteral("id"), sameEntity ? keyAlias : currAlias), QString());
    query.addField(valueField, valueAlias(info.sourceField));

    const DataCondition condition = base->condition();
    const kr::DataNodeList all = condition.childList(true);
    // The outer query sees only the columns that the subquery selects. Each field the condition
    // takes from the current record, at any depth, is therefore added there: a condition on
    // curr.birth needs birth among the subquery's columns.
    for (const kr::DataNode &node : all) {
        if (!node.isObjectField())
            continue;
        const ObjectField field = node.toObjectField();
        if (field.objectAlias() != currAlias)
            continue;
        const QString alias = joinedAlias(&currentRecords, field.realEntityName());
        currentRecords.addField(ObjectField(field.name(), alias), QString());
    }
    query.append(condition);
    const kr::DataNodeList top = condition.childList(false);
    for (const kr::DataNode &node : top) {
        if (!node.isExpression())
            continue;
        const kr::DataNodeList operands = node.childList(false);
        // Only functions that are direct operands of the condition's top-level expressions are
        // examined. Selecting the function under its own name lets the ordering refer to it, and
        // it comes after the id and the value, so their positions hold.
        for (const kr::DataNode &operand : operands) {
            if (!operand.isFunction())
                continue;
            const QString name = operand.toFunction().functionName();
            if (!name.contains(QLatin1String("nearest")))
                continue;
            // The nearest source record first.
            query.addField(operand, name);
            query.addOrderBy(kr::DataOrderBy(ObjectField(name), Qt::AscendingOrder));
        }
    }

    if (sameEntity) {
        query.append(andOf(DataExpression(
            QStringLiteral("="), ObjectField(QStringLiteral("id"), sourceAlias), relation)));
    } else {
        // The id and the relation field must be among the subquery's columns, because the outer
        // query selects the first and joins on the second. The ids are filtered inside, before the
        // join.
        currentRecords.addField(ObjectField(QStringLiteral("id"), keyAlias), QString());
        currentRecords.addField(ObjectField(relation.name(), mainAlias), QString());
        if (!ids.isEmpty()) {
            currentRecords.append(andOf(DataExpression(QStringLiteral("IN"),
                                                       ObjectField(QStringLiteral("id"), keyAlias),
                                                       idsLiteral(ids))));
        }
        // As the join is a left one, a source record without a matching current record is kept
        // with a null id unless the condition removes it.
        query.addLink(kr::DataLink(
            QStringLiteral("LEFT"), currentRecords, currAlias,
            andOf(DataExpression(QStringLiteral("="), ObjectField(relation.name(), currAlias),
                                 ObjectField(sourcePerson.name(), query.alias())))));
    }
    return query;
}

bool CheckBehaviorFields::makeConditionQuery(const QString &entity, const QList<QVariant> &ids,
                                             const kr::BehaviorInfo &info, kr::DataQuery *query)
{
    const kr::KoDbStruct *current = kr::DbStructCollection::init(entity);
    if (!current) {
        Q_EMIT error(tr("Некорректное условие в поведении для %1->%2!!!").arg(entity, info.name));
        return false;
    }
    // Looks for the alias under which the rule's query already reaches the entity; the group
    // tables are joined only if there is none.
    QString keyAlias;
    if (query->className() == entity) {
        keyAlias = query->alias();
    } else {
        const QList<kr::DataLink> links = query->links();
        for (const kr::DataLink &link : links) {
            if (link.classname() == entity) {
                keyAlias = link.alias();
                break;
            }
        }
    }
    const QString mainAlias = current->mainEntity().left(1);
    if (keyAlias.isEmpty()) {
        // Only a group entity has a parent chain to join along, so any other entity absent from
        // the query is an error.
        if (!current->isFromMultyGroup()) {
            Q_EMIT error(
                tr("Некорректное условие в поведении для %1->%2!!!").arg(entity, info.name));
            return false;
        }
        // The query starts at the topmost main entity; join the groups down to the entity.
        QList<QPair<QString, QString>> chain;
        QSet<QString> seen;
        const kr::KoDbStruct *level = current;
        // Climbs from the entity to its topmost main entity and prepends each level, so the chain
        // reads from the top down. For C, a group of B, itself a group of A, it becomes B, C, and
        // the query's class ends as A. The set of seen names ends the climb if main entities refer
        // to each other in a circle.
        while (level && !level->mainEntity().isEmpty() && level->isFromMultyGroup() &&
               !seen.contains(level->entityName())) {
            seen.insert(level->entityName());
            chain.prepend({level->entityName(), level->linkParentGroupField()});
            query->setClassName(level->mainEntity());
            query->setAlias(mainAlias);
            level = kr::DbStructCollection::init(level->mainEntity());
        }
        QString parentAlias = mainAlias;
        for (int i = 0; i < chain.size() && keyAlias.isEmpty(); ++i) {
            const auto &[name, parentField] = chain.at(i);
            bool joined = false;
            const QList<kr::DataLink> links = query->links();
            // A level the query already joins is not joined again, but its alias becomes the
            // parent for the next one: if B is present as x, C is joined on its parent field being
            // equal to x.id.
            for (const kr::DataLink &link : links) {
                if (link.classname() == name)
                    joined = true;
                else if (i > 0 && link.classname() == chain.at(i - 1).first)
                    parentAlias = link.alias();
            }
            if (joined)
                continue;
            if (parentAlias.isEmpty()) {
                Q_EMIT error(tr("Не найдена вышестоящая таблица для %1").arg(name));
                return false;
            }
            const QString alias = query->makeNewAlias(name.left(1));
            query->addLink(kr::DataLink(
                QStringLiteral("LEFT"), name, alias,
                andOf(DataExpression(QStringLiteral("="), ObjectField(parentField, alias),
                                     ObjectField(QStringLiteral("id"), parentAlias)))));
            parentAlias = alias;
            if (name == entity)
                keyAlias = alias;
        }
        // No group chain reaches the entity (a multi-group entity without a main entity): the
        // query would give the ids of another entity's records.
        if (keyAlias.isEmpty()) {
            Q_EMIT error(
                tr("Некорректное условие в поведении для %1->%2!!!").arg(entity, info.name));
            return false;
        }
    }
    // Joined groups can repeat a record, so equal rows are collapsed. The rule's own columns are
    // discarded because the id and the value are read by position.
    query->setDistinct(true);
    query->clearFieldList();
    query->addField(ObjectField(QStringLiteral("id"), keyAlias), QString());
    if (info.set && !info.sourceField.isEmpty())
        query->addField(ObjectField(info.sourceField, keyAlias), QString());
    if (!ids.isEmpty()) {
        DataCondition condition = query->condition();
        query->clearConditions();
        const DataExpression restriction(
            QStringLiteral("IN"), ObjectField(QStringLiteral("id"), keyAlias), idsLiteral(ids));
        // Added directly to an OR, the restriction would become one more alternative: a OR b OR id
        // IN (...) also matches records outside the ids. The whole OR is nested instead, giving (a
        // OR b) AND id IN (...). Any other condition has its members copied into a new AND next to
        // the restriction.
        if (condition.operatorName().toUpper() == QLatin1String("OR")) {
            DataCondition both(QStringLiteral("AND"));
            both.append(condition);
            both.append(restriction);
            query->append(both);
        } else {
            DataCondition rewritten(QStringLiteral("AND"));
            const kr::DataNodeList children = condition.childList(false);
            for (const kr::DataNode &child : children)
                rewritten.append(child);
            rewritten.append(restriction);
            query->append(rewritten);
        }
    }
    return true;
}

kr::DataCondition
CheckBehaviorFields::replaceFieldWithValueInCondition(kr::DataCondition condition,
                                                      const ObjectField &replacement) const
{
    DataCondition result(condition.operatorName());
    const kr::DataNodeList children = condition.childList(false);
    for (const kr::DataNode &node : children) {
        // Nested conditions are rebuilt recursively. Empty ones and not-found conditions are left
        // out of the copy, as are expressions without operands further down.
        if (node.isCondition()) {
            if (!node.childList(false).isEmpty() && !node.isNotFoundCondition())
                result.append(replaceFieldWithValueInCondition(node.toCondition(), replacement));
            continue;
        }
        const kr::DataNodeList operands = node.childList(false);
        if (operands.isEmpty())
            continue;
        DataExpression expression(node.text());
        for (const kr::DataNode &operand : operands) {
            if (operand.isObjectField()) {
                const ObjectField field = operand.toObjectField();
                // Both the name and the alias must match. When age is replaced, curr.age > 18
                // changes, while the age of a source record under another alias stays as it is.
                const bool current =
                    field.name() == replacement.name() && field.objectAlias() == currAlias;
                expression.append(current ? kr::DataNode(replacement) : operand);
            } else if (operand.isFunction()) {
                const kr::DataFunction function = operand.toFunction();
                // The function is built anew with the same name, template and alias, since the
                // replacement may have to go among its arguments. Only direct arguments are
                // examined; a function nested inside another is passed on unchanged.
                kr::DataFunction rebuilt(function.functionName(), function.templ(),
                                         function.alias());
                const kr::DataNodeList arguments = function.params();
                for (const kr::DataNode &argument : arguments) {
                    const bool named = argument.isObjectField() &&
                                       argument.toObjectField().name() == replacement.name();
                    rebuilt.append(named ? kr::DataNode(replacement) : argument);
                }
                expression.append(rebuilt);
            } else {
                expression.append(operand);
            }
        }
        result.append(expression);
    }
    return result;
}

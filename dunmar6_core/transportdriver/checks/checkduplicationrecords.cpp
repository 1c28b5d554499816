// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkduplicationrecords.h"
#include "multygroupentities.h"

#include "transportdriverplugin/sqlbase.h"

#include <krcore/dataquery.h>
#include <krcore/dataresult.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <memory>

namespace {

// Looks for records of one entity that agree in all the fields that should tell them apart. For
// each entity it is handed by MultyGroupEntities::scan, checkDatabase gets the fields from
// searchExchangeFieldList, counts equal rows with duplicateGroupQuery and reports at most one
// finding. getTranscriptionQuery joins the same grouping back to the entity to list the rows
// themselves. Both have to use the same field list and grouping, or the listing would not fit the
// finding.
const QString personEntityName = QStringLiteral("person_common_data");

} // namespace

CheckDuplicationRecords::CheckDuplicationRecords(kr::SqlBase *driver, QObject *parent)
    : IConflictFunction(parent), m_driver(driver)
{
}

QString CheckDuplicationRecords::functionName()
{
    return QObject::tr("Поиск дублирования записей");
}

QString CheckDuplicationRecords::functionDescription()
{
    return QObject::tr("Поиск дублирования записей");
}

// Chooses the fields to compare in steps, each tried only if the one before gave nothing: fields
// marked for search on exchange, then a unique primary date, then the person fields. An unknown
// entity gives an empty list.
QStringList CheckDuplicationRecords::searchExchangeFieldList(const QString &entity) const
{
    const kr::KoDbStruct *s = kr::DbStructCollection::init(entity);
    QStringList fields;
    if (!s)
        return fields;
    const kr::DataNodeList nodes = s->fieldList(false);
    for (const kr::DataNode &node : nodes) {
        const QString name = node.toObjectField().name();
        if (s->isSearchExchangeField(name))
            fields.append(name);
    }
    if (fields.isEmpty() && s->isPrimaryDateUnic())
        fields.append(s->primaryDateName());
    if (fields.isEmpty()) {
        for (const kr::DataNode &node : nodes) {
            const QString name = node.toObjectField().name();
            if (s->isExternalField(name)) {
                // In an ordinary entity only external fields of the person entity are taken, and
                // not those whose link class field is "id". In the person entity itself, every
                // field that is not external is taken except "id".
                if (s->externalClassName(name) == personEntityName &&
                    s->linkClassField(name) != QLatin1String("id"))
                    fields.append(name);
            } else if (entity == personEntityName && name != QLatin1String("id")) {
                fields.append(name);
            }
        }
    }
    // Added whichever step supplied the fields, so that rows are compared within one parent: two
    // rows with the same date under different parents are not duplicates.
    if (!s->linkParentGroupField().isEmpty())
        fields.append(s->linkParentGroupField());
    return fields;
}

// Also true for an empty list, as the loop finds nothing to object to. This keeps checkDatabase
// from running a query without grouping, which would count a whole table of 5 rows as one group of
// 5.
bool CheckDuplicationRecords::comparesOnlyTheParent(const QString &entity,
                                                    const QStringList &fields)
{
    const kr::KoDbStruct *s = kr::DbStructCollection::init(entity);
    const QString parent = s ? s->linkParentGroupField() : QString();
    for (const QString &field : fields) {
        if (field != parent)
            return false;
    }
    return true;
}

// Gives one row for each set of equal values: the count in column 0, where checkDatabase reads it,
// then the compared fields.
kr::DataQuery CheckDuplicationRecords::duplicateGroupQuery(const QString &entity,
                                                           const QStringList &fields)
{
    const QString alias = QStringLiteral("a");
    kr::DataQuery query(entity, alias);
    query.setDistinct(false);
    const kr::KoDbStruct *s = kr::DbStructCollection::init(entity);
    // Counting the key counts every row: the key is never NULL.
    const QString key = s && !s->pKeyField().isEmpty() ? s->pKeyField() : QStringLiteral("id");
    kr::DataFunction count(QStringLiteral("count"), QString());
    count.append(kr::ObjectField(key, alias, QString()));
    query.addField(count, QString());
    // Each field is selected as well as grouped, because getTranscriptionQuery joins on these
    // columns by name.
    for (const QString &field : fields) {
        const kr::ObjectField column(field, alias, QString());
        query.addField(column, QString());
        query.addGroupBy(column);
    }
    // Keeps groups with a count above 1: a single row is dropped, a pair is kept.
    kr::DataCondition condition(QStringLiteral("AND"));
    condition.append(kr::DataExpression(
        QStringLiteral(">"), count, kr::DataLiteral(1, kr::FieldTypeNone, QString(), QString())));
    query.append(condition);
    return query;
}

void CheckDuplicationRecords::checkDatabase(const QStringList &entities)
{
    // Shared by all calls of visit, so findings are numbered on from one entity to the next. visit
    // returns false only when the query failed; an entity that is skipped or has no duplicates
    // gives true.
    int number = 0;
    auto visit = [&](const QString &name, const kr::KoDbStruct &entity,
                     const std::pair<QString, QString> &group) {
        const QStringList fields = searchExchangeFieldList(name);
        // Parent-only comparing would call every group of two rows or more a duplicate.
        if (comparesOnlyTheParent(name, fields))
            return true;
        std::unique_ptr<kr::DataResult> result(
            m_driver->createResult(duplicateGroupQuery(name, fields)));
        if (!result) {
            Q_EMIT error(tr("Ошибка выполнения запроса %1").arg(m_driver->lastError().text()));
            return false;
        }
        // The first row is enough to know that duplicates exist. The number in the message is that
        // of groups, not of records: one group of 3 rows and one of 2 show as 2.
        if (result->fetchNext() && result->record().value(0).toInt() > 0) {
            Q_EMIT newProblemFound(Problem(
                ++number, functionName(),
                QObject::tr("В задаче \"%1\" есть задвоенные записи (%2)")
                    .arg(entity.shortName(), QString::number(result->count())),
                QObject::tr("Объединить задвоение"), 0,
                MultyGroupEntities::findingData(name, group.first, group.second), true, QString()));
        }
        return true;
    };
    MultyGroupEntities::scan(this, MultyGroupEntities::collect(entities),
                             tr("Группы с множественным вхождением"), visit);
}

// Returns the query in its saved text form, or an empty string for an unknown entity.
QString CheckDuplicationRecords::getTranscriptionQuery(const QString &entity)
{
    if (!kr::DbStructCollection::init(entity))
        return QString();
    const QStringList fields = searchExchangeFieldList(entity);
    const QString alias = QStringLiteral("t");
    kr::DataQuery listing(entity, alias);
    fillQueryFields(&listing);
    QList<kr::ObjectField> ordered;
    for (const QString &field : fields)
        ordered.append(kr::ObjectField(field, alias, QString()));
    listing.addField(kr::ObjectField(QStringLiteral("date_vnes_inf"), alias, QString()), QString());
    listing.addField(kr::ObjectField(QStringLiteral("date_time_mod"), alias, QString()), QString());
    if (!ordered.isEmpty())
        listing.addOrderBy(kr::DataOrderBy(ordered, Qt::AscendingOrder));
    // "t" is the record and "s" the grouped subquery. A group with parent 7 and date D picks the
    // rows of "t" that have both values, and the inner join drops rows that belong to no group.
    kr::DataCondition join(QStringLiteral("AND"));
    for (const QString &field : fields)
        join.append(kr::DataExpression(QStringLiteral("="),
                                       kr::ObjectField(field, QStringLiteral("s"), QString()),
                                       kr::ObjectField(field, alias, QString())));
    listing.addLink(kr::DataLink(QStringLiteral("INNER"), duplicateGroupQuery(entity, fields),
                                 QStringLiteral("s"), join));
    return listing.saveToString();
}

// Adds the columns shown in tables, the entity's own fields first and then the remaining ones
// without repeats, and sorts by the entity's sort field.
void CheckDuplicationRecords::fillQueryFields(kr::DataQuery *query)
{
    const kr::KoDbStruct *s = kr::DbStructCollection::init(query->className());
    if (!s)
        return;
    QStringList names = s->sortedOwnFieldNames(false);
    const QStringList sorted = s->sortedFieldNames(true);
    for (const QString &name : sorted) {
        if (!names.contains(name))
            names.append(name);
    }
    QList<kr::ObjectField> visible;
    int sortPosition = 0;
    for (const QString &name : std::as_const(names)) {
        const kr::FieldData description = s->completeFieldDescription(name);
        if (description.isNull() || !description.hasOwnColumn())
            continue;
        kr::ObjectField field = description.field();
        if (!field.isShowInTable())
            continue;
        field.setObjectAlias(query->alias());
        // The size is taken before the append, so it is the index the field is about to get. If
        // the sort field is not visible, the position stays 0 and the first visible column is
        // used.
        if (name == s->sortField())
            sortPosition = int(visible.size());
        visible.append(field);
    }
    for (const kr::ObjectField &field : std::as_const(visible))
        query->addField(field, field.displayName());
    // Without visible columns there is nothing to sort by, and at(0) on the empty list would be
    // out of range.
    if (visible.isEmpty())
        return;
    const kr::ObjectField sortBy = visible.at(sortPosition);
    // Dates run from newest to oldest, everything else ascending. A link is ordered by the sort
    // field of the entity it points to, if the model knows that entity.
    const bool dated = sortBy.type() == kr::FieldTypeDate || sortBy.type() == kr::FieldTypeDateTime;
    kr::DataOrderBy order(sortBy, dated ? Qt::DescendingOrder : Qt::AscendingOrder);
    if (!dated && sortBy.isLink()) {
        if (const kr::KoDbStruct *target = kr::DbStructCollection::init(sortBy.linkClassName()))
            order.setLinkOrderFieldName(target->sortField());
    }
    query->addOrderBy(order);
}

#include "moc_checkduplicationrecords.cpp"

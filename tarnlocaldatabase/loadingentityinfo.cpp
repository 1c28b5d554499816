// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "loadingentityinfo.h"
#include "localtablenaming.h"

#include <krcore/dbstructcollection.h>
#include <krcore/fieldtypesinfo.h>

#include <QStringBuilder>

// Placeholders that stand for a list of UUIDs and are therefore compared with ANY().
static bool isUuidListPlaceholder(const QString &value)
{
    // The whole value must equal the placeholder; one embedded in a longer expression is compared
    // with a plain equals sign.
    return value == QLatin1String(":current_building_id:") ||
           value == QLatin1String(":check_point_device_id:");
}

// The local copy of a photo row only records whether an image exists; the images themselves
// are downloaded as files.
static QStringList selectColumns(const QString &entityName, const QStringList &fields)
{
    if (entityName != QLatin1String("photo"))
        return fields;
    QStringList columns = fields;
    for (QString &column : columns) {
        // The alias keeps the column's name, so image becomes "CASE WHEN image IS NULL THEN false
        // ELSE true END as image" and code that reads the result by name needs no special case.
        if (column == QLatin1String("image") || column == QLatin1String("source_image"))
            column =
                QStringLiteral("CASE WHEN %1 IS NULL THEN false ELSE true END as %1").arg(column);
    }
    return columns;
}

static QString filterCondition(const LoadingEntityInfo::Filter &filter)
{
    // The cast follows the placeholder's own closing colon, which gives three in a row:
    // building_id = ANY(:current_building_id:::uuid[]). Filling in the placeholder removes one of
    // them and leaves a valid cast.
    if (isUuidListPlaceholder(filter.second))
        return filter.first % QLatin1String(" = ANY(") % filter.second % QLatin1String("::uuid[])");
    // The value goes into the text without quoting, so the plan must give it as a complete SQL
    // expression, with quotes if it is a string.
    return filter.first % QLatin1String(" = ") % filter.second;
}

static QString queryShablon(const kr::KoDbStruct &entity, const QStringList &columns,
                            const QList<LoadingEntityInfo::Filter> &filters,
                            const QString &additionWhere)
{
    // The text always has a WHERE and ends inside its condition list, so further conditions can be
    // added with AND; fillDataFromEntity() relies on this for the reload select.
    QString text = QLatin1String("SELECT ") % columns.join(QLatin1String(", ")) %
                   QLatin1String(" FROM ") % entity.schemaName() % QLatin1Char('.') %
                   entity.tableName() % QLatin1String(" \nWHERE date_time_mod > :date_time_mod:");
    if (!filters.isEmpty()) {
        QStringList conditions;
        for (const LoadingEntityInfo::Filter &filter : filters)
            conditions.append(filterCondition(filter));
        text += QLatin1String(" AND \n") % conditions.join(QLatin1String(" AND "));
    }
    // The parentheses keep an OR inside the plan's condition from overriding the conditions before
    // it.
    if (!additionWhere.isEmpty())
        text += QLatin1String(" AND \n(") % additionWhere % QLatin1Char(')');
    return text;
}

static QString removeQueryShablon(const kr::KoDbStruct &entity, const QList<QString> &extraFields)
{
    const QString pkey = entity.pKeyField();
    const QString pkeyType = entity.field(pkey).dataType();
    // The logged key is cast to the type of the entity's primary key, here and in the join, so
    // that it compares with the real key column.
    QStringList columns{QStringLiteral("l.old_id::%1 as old_id").arg(pkeyType)};
    for (const QString &field : extraFields)
        columns.append(QStringLiteral("l.hstore_value->'%1' as %1").arg(field));
    // The log table has the entity's table name within the schema logs, and object_schema
    // separates tables of equal name from different schemas. The left join with "c.%3 IS NULL"
    // leaves out keys that exist in the central table again, so a row deleted and then re-created
    // is not reported. The bound is inclusive here, unlike the one in queryShablon().
    return QStringLiteral("SELECT DISTINCT %5 FROM logs.%2 l\n"
                          "    LEFT JOIN %1.%2 c ON c.%3 = l.old_id::%4\n"
                          "    WHERE l.date_time_mod >= (:date_time_mod:::timestamp AT TIME ZONE "
                          "'UTC') AND l.flag_mod = 1"
                          " AND c.%3 IS NULL AND l.object_schema = '%1' AND l.object_name = '%2'\n")
        .arg(entity.schemaName(), entity.tableName(), pkey, pkeyType,
             columns.join(QLatin1String(", ")));
}

// A date or timestamp column, whose central values may lie beyond what the local copy holds.
static bool isTimeColumn(const kr::ObjectField &field)
{
    const QString type = field.dataType();
    // The prefix test accepts timestamps with or without a time zone. Arrays are left out because
    // withUnheldValues() compares the column as a single value.
    return !field.isArray() &&
           (type == QLatin1String("date") || type.startsWith(QLatin1String("timestamp")));
}

// Type of a link field: that of the field it points to, unless that one is a link itself or
// missing, in which case the column's own SQL type decides.
static kr::FieldType linkFieldType(const kr::ObjectField &field)
{
    // Only one link is followed, so entities that link to each other cannot cause a loop here.
    if (const kr::KoDbStruct *target = kr::DbStructCollection::init(field.linkClass())) {
        const kr::ObjectField targetField = target->field(field.linkClassField());
        if (!targetField.isLink() && !targetField.isNull())
            return targetField.type();
    }
    return kr::FieldTypesInfo::guessFromDataType(field.dataType());
}

LoadingEntityInfo::LoadingEntityInfo(const QString &entityName, const QList<QString> &excludeFields,
                                     const QList<std::pair<QString, QString>> &filterList,
                                     const QString &additionWhere,
                                     const QString &reloadAdditionWhere,
                                     const QList<QString> &additionRemoveInfoFields)
    : m_entityName(entityName), m_excludeFields(excludeFields), m_filterList(filterList),
      m_additionWhere(additionWhere), m_reloadAdditionWhere(reloadAdditionWhere),
      m_additionRemoveInfoFields(additionRemoveInfoFields)
{
    // Must come after the settings are stored: the templates are built from the excluded fields,
    // filters and conditions.
    fillDataFromEntity();
}

void LoadingEntityInfo::fillDataFromEntity()
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(m_entityName);
    if (!entity)
        return;
    m_pkeyFieldName = entity->pKeyField();
    m_fieldNameList = entity->sortedFieldNames(true);
    // Excluded fields leave only the select list. They stay in m_fieldNameList and so still get a
    // type below.
    m_selectFieldNameList = m_fieldNameList;
    for (const QString &excluded : std::as_const(m_excludeFields))
        m_selectFieldNameList.removeAll(excluded);

    // Emptied first because this method is public and may run again on a filled object.
    m_fieldTypes.clear();
    m_fieldIsArray.clear();
    m_timeColumns.clear();
    m_dateColumns.clear();
    for (const QString &name : std::as_const(m_fieldNameList)) {
        const kr::ObjectField field = entity->field(name);
        // Only selected columns count, since withUnheldValues() wraps a select that does not
        // return the excluded ones.
        if (isTimeColumn(field) && m_selectFieldNameList.contains(name)) {
            m_timeColumns.append(name);
            if (field.dataType() == QLatin1String("date"))
                m_dateColumns.append(name);
        }
        if (!field.isLink()) {
            // The SQL type overrides the model's type for bytea columns.
            m_fieldTypes.insert(name, field.dataType() == QLatin1String("bytea")
                                          ? kr::FieldTypeByteArray
                                          : field.type());
            continue;
        }
        m_fieldIsArray.insert(name, field.isArray());
        m_fieldTypes.insert(name, linkFieldType(field));
    }

    m_localTableName = LocalTableNaming::localTableName(*entity);
    m_pgQueryShablon = queryShablon(*entity, selectColumns(m_entityName, m_selectFieldNameList),
                                    m_filterList, m_additionWhere);
    // A reload starts from the same select, including its date_time_mod bound, and at most adds
    // one more condition.
    m_pgQueryReloadShablon = m_pgQueryShablon;
    if (!m_reloadAdditionWhere.isEmpty())
        m_pgQueryReloadShablon +=
            QLatin1String(" AND \n(") % m_reloadAdditionWhere % QLatin1Char(')');
    m_pgRemoveQueryShablon = removeQueryShablon(*entity, m_additionRemoveInfoFields);
    // The text %3 is left in place on purpose, to be filled when the keys are known; no arg() call
    // may be applied to this string before that.
    m_localRemoveShablon = QLatin1String("DELETE FROM ") % m_localTableName %
                           QLatin1String(" WHERE ") % m_pkeyFieldName % QLatin1String(" IN  %3");
}

QString LoadingEntityInfo::withUnheldValues(const QString &select) const
{
    // The given select becomes a subquery, so it must return every name of m_selectFieldNameList
    // and must not end with a semicolon.
    if (m_timeColumns.isEmpty())
        return select;
    // A value before the year 1 (-infinity among them) becomes the first day the copy holds, one
    // from the year 10000 (infinity among them) its last moment: every comparison a decision
    // makes with it answers as with the central value. The bounds compare in the column's own
    // type.
    QStringList columns;
    QStringList checks;
    for (const QString &name : m_selectFieldNameList) {
        if (!m_timeColumns.contains(name)) {
            columns.append(QLatin1String("t.") + name);
            continue;
        }
        const bool date = m_dateColumns.contains(name);
        // A null value fails both comparisons and stays null through the ELSE branch.
        columns.append(QStringLiteral("CASE WHEN t.%1 < '0001-01-01' THEN '0001-01-01' WHEN t.%1 "
                                      ">= '10000-01-01' THEN '%2' ELSE t.%1 END AS %1")
                           .arg(name, date ? QLatin1String("9999-12-31")
                                           : QLatin1String("9999-12-31 23:59:59.999")));
        // Gives the column's name for a value that was replaced and null otherwise. concat_ws
        // skips nulls, so with columns a, b, c of which a and c were replaced the extra column
        // reads "a,c".
        checks.append(QStringLiteral("CASE WHEN t.%1 < '0001-01-01' OR t.%1 >= '10000-01-01' "
                                     "THEN '%1' END")
                          .arg(name));
    }
    return QLatin1String("SELECT ") % columns.join(QLatin1String(", ")) %
           QLatin1String(", concat_ws(',', ") % checks.join(QLatin1String(", ")) %
           QLatin1String(") AS ") % unheldColumn() % QLatin1String(" FROM (") % select %
           QLatin1String(") t");
}

QString LoadingEntityInfo::unheldColumn()
{
    return QStringLiteral("tarn_unheld");
}

kr::FieldType LoadingEntityInfo::fieldType(const QString &fieldName) const
{
    // Excluded fields have a type here too.
    return m_fieldTypes.value(fieldName, kr::FieldTypeNone);
}

bool LoadingEntityInfo::fieldIsArray(const QString &fieldName) const
{
    // Only link fields are entered in this map, so an array field that is not a link also answers
    // false.
    return m_fieldIsArray.value(fieldName, false);
}

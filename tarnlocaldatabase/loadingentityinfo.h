// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <krcore/fieldtype.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// Everything the workers need to copy one entity from the central database: table names,
// primary key, fields with their types, and the SQL templates. The templates keep their
// placeholders (":date_time_mod:", ":current_building_id:", ":check_point_device_id:", and
// %3 in localRemoveShablon); callers fill them textually with SQL literals of the data
// framework's literal makers. Built once when the exchange plan is filled and read-only
// afterwards, so copies may be read from any thread.
class TARNLOCALDATABASE_EXPORT LoadingEntityInfo
{
public:
    using Filter = std::pair<QString, QString>; // field, value

    LoadingEntityInfo() = default;
    LoadingEntityInfo(const QString &entityName, const QList<QString> &excludeFields,
                      const QList<std::pair<QString, QString>> &filterList,
                      const QString &additionWhere, const QString &reloadAdditionWhere,
                      const QList<QString> &additionRemoveInfoFields);

    // Generates the names, types and templates from the entity model; an entity the model
    // does not know leaves them as they are.
    void fillDataFromEntity();

    QString entityName() const { return m_entityName; }
    QList<QString> excludeFields() const { return m_excludeFields; }
    QList<Filter> filterList() const { return m_filterList; }
    QString additionWhere() const { return m_additionWhere; }
    QString reloadAdditionWhere() const { return m_reloadAdditionWhere; }
    QList<QString> additionRemoveInfoFields() const { return m_additionRemoveInfoFields; }

    // Central select of the rows changed since ":date_time_mod:".
    QString pgQueryShablon() const { return m_pgQueryShablon; }
    // Central select of a full reload (the changed-rows select plus "reload_addition_where").
    QString pgQueryReloadShablon() const { return m_pgQueryReloadShablon; }
    // Central select of the keys that the deletion log records as deleted since
    // ":date_time_mod:" (column "old_id", plus the extra hstore columns).
    QString pgRemoveQueryShablon() const { return m_pgRemoveQueryShablon; }
    // Local delete by primary keys; %3 takes a parenthesised list of key literals.
    QString localRemoveShablon() const { return m_localRemoveShablon; }
    // The select of this entity with its date and time columns brought into what the local
    // copy holds (before the year 1 and -infinity: 0001-01-01; from the year 10000 and
    // infinity: the last moment of 9999), and one more column, unheldColumn(): the names of
    // the columns so brought, comma-separated, empty when there is none. The select itself
    // when the entity has no such column.
    QString withUnheldValues(const QString &select) const;
    static QString unheldColumn();

    QStringList fieldNameList() const { return m_fieldNameList; }
    QStringList selectFieldNameList() const { return m_selectFieldNameList; }
    QString localTableName() const { return m_localTableName; }
    QString pkeyFieldName() const { return m_pkeyFieldName; }

    // The field's type code; FieldTypeNone for a name without one.
    kr::FieldType fieldType(const QString &fieldName) const;
    // Array flag of a link field; false for any other name.
    bool fieldIsArray(const QString &fieldName) const;

private:
    QString m_entityName;
    QList<QString> m_excludeFields;
    QList<Filter> m_filterList;
    QString m_additionWhere;
    QString m_reloadAdditionWhere;
    QList<QString> m_additionRemoveInfoFields;

    QString m_pgQueryShablon;
    QString m_pgQueryReloadShablon;
    QString m_pgRemoveQueryShablon;
    QString m_localRemoveShablon;
    QStringList m_fieldNameList;
    QStringList m_selectFieldNameList;
    QString m_localTableName;
    QHash<QString, kr::FieldType> m_fieldTypes;
    QHash<QString, bool> m_fieldIsArray;
    QStringList m_timeColumns;
    QStringList m_dateColumns; // those of m_timeColumns of type date
    QString m_pkeyFieldName;
};

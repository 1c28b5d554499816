// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/objectfield.h>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class QSqlQuery;

namespace kr {

class KoDbStruct;
class PgStatementRunner;

// The central database's structure kept in line with the model: every entity's schema, table
// (comment, inheritance), columns (type, default, NOT NULL, comment), key sequence, foreign
// keys and single-column indexes, and the removal of triggers. Names go in as quoted
// identifiers and catalogue values as literals.
class PgSchema
{
public:
    explicit PgSchema(PgStatementRunner &runner);

    // Schemas and tables.
    bool schemaExists(QString schema);
    bool createSchema(QString schema);
    bool tableExists(const kr::KoDbStruct *entity);
    bool tableExists(const QString &schema, const QString &table);
    // The table with its key column, when it is not stored yet.
    bool createOrUpdateTable(const kr::KoDbStruct *entity);
    // The table brought in line with the entity, made where missing.
    bool createTable(const kr::KoDbStruct *entity);

    // Columns.
    bool createColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field);
    bool setColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field);
    bool columnExists(const kr::KoDbStruct *entity, QString column);
    QList<kr::ObjectField> columnsFromBase(const kr::KoDbStruct *entity);
    static const kr::KoDbStruct *foreignKeyTarget(const kr::ObjectField &field);
    static void toBaseType(QString &type);
    static bool compareType(QString a, QString b);
    bool compareDefaultValue(const QString &a, QString b) const;
    QString convertDefaultValueToCompare(const QString &value) const;

    // Sequences, foreign keys and indexes.
    QString defaultValuePkField(const kr::ObjectField &field) const;
    QString sequenceName(const kr::ObjectField &field, bool withSchema) const;
    bool createSequence(const kr::ObjectField &field);
    bool checkForeignKey(const kr::KoDbStruct *entity, const kr::ObjectField &field, bool dropOnly);
    bool createOrReplaceIndex(const kr::KoDbStruct *entity, const kr::ObjectField &field);
    bool hasIndex(const QString &schema, const QString &table, const QString &column);
    bool createIndex(const QString &schema, const QString &table, const QString &column);

    // Triggers.
    bool dropTrigger(const QString &trigger, const QString &entityName);
    bool triggerExists(const QString &entityName, const QString &trigger);

private:
    // Makes the table with its key column alone (used by createOrUpdateTable and createTable).
    bool createKeyTable(const kr::KoDbStruct *entity);
    // The columns of the table's single-column foreign keys; false when they cannot be read
    // (used by createTable).
    bool foreignKeyColumns(const kr::KoDbStruct *entity, QSet<QString> *columns);
    // The table's columns as stored, by name (used by createTable).
    QHash<QString, kr::ObjectField> storedColumns(const kr::KoDbStruct *entity);
    // Adds the field's column to the table with its type only (used by createTable).
    bool addColumn(const kr::KoDbStruct *entity, const kr::ObjectField &field);
    // Adds the columns to a table made just now, with their defaults and not-null marks, in one
    // statement; false, with nothing added, when that fails (used by createTable).
    bool addColumnsToNewTable(const kr::KoDbStruct *entity, const QList<kr::ObjectField> &fields);
    // Brings the stored column in line with the field of the working copy: comment, type,
    // default, not null (used by createTable).
    bool alignColumn(const kr::KoDbStruct *entity, const kr::ObjectField &field,
                     const kr::ObjectField &present);

    PgStatementRunner &m_runner;
};

} // namespace kr

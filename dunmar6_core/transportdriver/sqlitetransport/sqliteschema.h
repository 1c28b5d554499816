// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/datanode.h>
#include <krcore/objectfield.h>
#include <krcore/transporterror.h>

#include <QList>
#include <QString>

namespace kr {

class KoDbStruct;
class SqlStatementRunner;

// The stored tables of a local folder as a schema restore needs them: whether one is there, its
// columns, a new one from field definitions, rows copied into a rebuilt one, the array side
// tables folded back into their columns, the indexes and triggers a renamed table keeps, the
// triggers of earlier versions; and beside a restore, an entity's change-log table and a probe
// for data in a table. Statements go through the runner it is given.
class SqliteSchema
{
public:
    struct Column
    {
        QString name;
        QString type;
        QString defaultValue;
        bool notNull = false;
        bool key = false;
    };

    explicit SqliteSchema(kr::SqlStatementRunner &runner);

    bool tableExists(const QString &table, const QString &schema);
    // The entity's view as SQLite keeps its text; empty when there is no view.
    QString viewSql(const QString &table, const QString &schema);
    // The stored table's columns in their order; false when they cannot be read.
    bool columns(const QString &table, const QString &schema, QList<Column> *columns);
    // True when the stored table holds a NULL in the column of a not-null field without a
    // default (such a field cannot be made not null).
    bool hasNullIn(const kr::ObjectField &field, const QString &table, const QString &schema);

    // The fields that have a column, with a PRIMARY KEY clause for a key of several columns.
    bool createTable(const QString &table, const QString &schema, const kr::DataNodeList &fields,
                     const QList<QString> &keyFields, bool temporary, kr::TransportError *error);
    // Copies the fields' columns; a NULL of a not-null field with a default gets the default.
    bool copyRows(const QString &fromTable, const QString &toTable, const kr::DataNodeList &fields);
    // An empty table of the entity's stored columns and key, under the given name.
    bool copyStructure(const kr::KoDbStruct &entity, const QString &newTable,
                       kr::TransportError *error);
    // Each array field's values kept in a "<table>_<field>" side table of an older version go
    // into the field's column as text; the side table then goes to the trash.
    bool restoreArrays(const QString &table, const QString &schema, const kr::DataNodeList &fields,
                       const QList<QString> &keyFields);
    // Drops the indexes and triggers a table renamed to trash still holds, so that their names
    // are free for the table made anew.
    void dropIndexesAndTriggers(const QString &trash, const QString &table, const QString &schema);
    // Triggers of earlier versions on the access tables, which the current ones replace.
    void dropOldTriggers(const QString &table, const QString &schema);
    bool dropOldTrigger(const kr::KoDbStruct &entity);
    // The change-log table of the entity ("logs_" and its view's name); present already is no
    // failure.
    bool createLogTable(const kr::KoDbStruct &entity);
    // True when the first row read of the stored table holds a number above 0 in the first of
    // the fields.
    bool hasData(const QString &table, const QString &schema, const QList<QString> &fields);

    // "trash_" name of a stored table, between double quotes.
    static QString trashName(const QString &table, const QString &schema);

private:
    kr::SqlStatementRunner &m_runner;
};

} // namespace kr

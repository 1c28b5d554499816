// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/datanode.h>
#include <krcore/objectfield.h>
#include <krcore/transporterror.h>

#include <QList>
#include <QString>

#include <functional>

namespace kr {

class KoDbStruct;
class SqlStatementRunner;

// The schema restore of one entity on a local folder: its stored table made or brought to the
// model (columns added, or the table rebuilt and its rows copied over), its view with the
// computed columns, its indexes and its insert trigger, and the view entities over it.
// Statements go through the runner it is given.
class SqliteRestore
{
public:
    // What a restore needs of the driver that runs it: its own restore (a view entity's base
    // restored goes back through it), its transaction around a rebuild, the restore of fields
    // moved between entities, and the SQL of a computed field (empty when there is none).
    struct Driver
    {
        std::function<bool(const QString &className)> restoreClass;
        std::function<bool()> begin;
        std::function<bool()> commit;
        std::function<bool()> rollback;
        std::function<void(const QString &className, const QList<QString> &addedColumns)>
            restoreMovedFields;
        std::function<QString(const kr::ObjectField &field, const QString &alias)> computedColumn;
    };

    // Failures leave their reason in *error.
    SqliteRestore(kr::SqlStatementRunner &runner, Driver driver, kr::TransportError *error);

    bool restoreClassScheme(const QString &className);
    // A view entity is a view over its base entity's stored table, with no table of its own.
    bool restoreViewEntity(const kr::KoDbStruct &view);
    bool restoreViewOver(const kr::KoDbStruct &view, const kr::KoDbStruct &base);
    bool refreshTableStruct(const QString &table, const QString &schema, kr::DataNodeList &fields,
                            QList<QString> keyFields, const QString &className);
    bool createDbView(const QString &table, const QString &schema, const kr::DataNodeList &fields);
    bool createIndex(const QString &table, const QString &schema, const QList<QString> &indexFields,
                     const QList<QString> &keyFields);
    bool createTrigger(const kr::KoDbStruct *entity);

private:
    // Writes the view "CREATE VIEW <name> as" the body unless SQLite holds it so already.
    bool replaceView(const QString &table, const QString &schema, const QString &body);

    kr::SqlStatementRunner &m_runner;
    Driver m_driver;
    kr::TransportError *m_error;
};

} // namespace kr

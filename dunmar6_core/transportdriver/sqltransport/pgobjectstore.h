// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "pgstatementrunner.h"

#include <krcore/datanode.h>
#include <krcore/dataobject.h>

#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <stdexcept>

namespace kr {

class KoDbStruct;
class SqlMessenger;

// Single objects of the central tables: load, find, records into objects, one column of many
// rows written in batches, and save and delete through the row messenger.
class PgObjectStore
{
public:
    PgObjectStore(PgStatementRunner &runner, kr::SqlMessenger &messenger);

    bool loadObject(kr::DataObject *object, const QVariant &id);
    QVariant findObject(const QVariant &value, const QString &entityName,
                        QMap<QString, QVariant> *search);
    bool updateObjectFieldData(const QString &entityName, const QString &field,
                               const QMap<QString, QVariant> &values);
    static QMap<QString, QVariant> recordToVariantMap(const kr::DataNodeList &fields,
                                                      const QSqlRecord &record);
    static void parseRecord(const QSqlRecord &record, kr::DataObject *object);

    bool saveObject(kr::DataObject *object, bool asNew, bool reload);
    // Without idOnly, a row no longer found by its id is looked for by the exact values of the
    // search-exchange fields; a single match not changed after the object is deleted.
    bool delObject(const kr::DataObject *object, bool idOnly);
    // The fields a save writes (all fields' names and types with namesOnly), computed ones
    // left out; values that stand for nothing become NULL, arrays their literal.
    static QSqlRecord generateRecord(const kr::DataObject *object, bool namesOnly);

    // "schema"."table" of the object's class.
    static QString objectTable(const kr::DataObject &object);
    // The entity, or null with the last error "entity %1 no found".
    const kr::KoDbStruct *knownEntity(const QString &name);

    // Runs a step of the row messenger (which runs its statements without re-running them);
    // when it failed on a lost connection, the connection is opened again and the step runs
    // once more. Throws what the step throws.
    template <typename Step> void runAgainAfterLoss(Step step)
    {
        try {
            step();
        } catch (const std::runtime_error &) {
            // The Qt driver closes a connection it found broken; one that still looks open is
            // probed.
            const bool closed = !QSqlDatabase::database(m_runner.connectionName(), false).isOpen();
            if (!(closed ? m_runner.connection().isOpen()
                         : m_runner.reopenAfterFailure(QSqlError())))
                throw;
            step();
        }
    }

private:
    bool deleteExactTwin(const kr::DataObject &object, const QString &table,
                         const QStringList &searchFields);

    PgStatementRunner &m_runner;
    kr::SqlMessenger &m_messenger;
};

} // namespace kr

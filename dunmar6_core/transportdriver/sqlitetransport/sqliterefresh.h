// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "sqliterestore.h"

#include <krcore/transporterror.h>

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>

namespace kr {

class DataConnection;
class KoDbStruct;
class SqlStatementRunner;

// Refresh of an entity's stored table of a local folder from a remote connection, the time of
// the last refresh kept in the folder's table cache. Statements go through the runner it is
// given.
class SqliteRefresh
{
public:
    // What a refresh needs of the driver that runs it, as a schema restore gets it: its own
    // restore of the entity's table and its transaction around the rows written; and whether
    // the caller holds a transaction already. Failures leave their reason in *error.
    SqliteRefresh(kr::SqlStatementRunner &runner, kr::SqliteRestore::Driver driver,
                  std::function<bool()> inTransaction, kr::TransportError *error);

    // Every row the first time, then the rows changed since the time the cache keeps for the
    // entity; the cache's time is the one the fetch began at.
    bool refresh(const kr::KoDbStruct &entity, kr::DataConnection &remote);
    // Writes the rows (field name -> value, absent fields NULL) into the entity's stored table,
    // replacing present rows, all or none.
    bool insertRows(const QList<QMap<QString, QVariant>> &rows, const kr::KoDbStruct &entity);

private:
    kr::SqlStatementRunner &m_runner;
    kr::SqliteRestore::Driver m_driver;
    std::function<bool()> m_inTransaction;
    kr::TransportError *m_error;
};

} // namespace kr

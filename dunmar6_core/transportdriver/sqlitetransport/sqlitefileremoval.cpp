// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlitefileremoval.h"
#include "sqlitetablenames.h"
#include "transportdriverplugin/sqlbase.h"

#include <krcore/dbstructcollection.h>
#include <krcore/fileservice.h>
#include <krcore/kodbstruct.h>
#include <krcore/sqlitescriptwriter.h>

#include <QFile>
#include <QSqlQuery>

namespace kr {

// Looks up a stored file's path through the fileinfo view, has that path checked against the store
// root, then deletes the link rows, the fileinfo row and lastly the file on disk. Each step runs
// only if the one before it succeeded, so a refused path or a failed statement leaves the file
// where it is. All statements go through the runner's connection, and therefore take part in
// whatever transaction is open on it.
SqliteFileRemoval::SqliteFileRemoval(kr::SqlStatementRunner &runner) : m_runner(runner) {}

bool SqliteFileRemoval::remove(const QVariant &fileId, kr::TransportError *error)
{
    // Both entities are resolved before any statement runs, because the deletes need the table
    // names of both.
    const kr::KoDbStruct *files =
        kr::DbStructCollection::init(QLatin1String(kr::fileservice::FILEINFO_ENTITY));
    const kr::KoDbStruct *links =
        kr::DbStructCollection::init(QLatin1String(kr::fileservice::FILELINKOBJECT_ENTITY));
    if (!files || !links) {
        *error = kr::TransportError(
            QString(),
            QStringLiteral("Can`t get %1").arg(QLatin1String(kr::fileservice::FILEINFO_ENTITY)),
            QString(), 3);
        return false;
    }
    QSqlQuery query(m_runner.connection());
    // A null id becomes the literal NULL, and id=NULL matches no row in SQL, so it ends here like
    // an unknown id does.
    if (!m_runner.execQuery(
            &query,
            QStringLiteral("SELECT relationpath FROM %1 WHERE id=%2")
                .arg(SqliteTableNames::view(files->tableName(), files->schemaName(), true, true),
                     kr::SqliteScriptWriter::sqliteLiteral(QVariant(fileId.toString()),
                                                           QStringLiteral("NULL"))),
            true) ||
        !query.next() || query.value(0).isNull()) {
        return false;
    }
    // The path comes from a synchronised row: one that leads outside the store root deletes
    // nothing, neither the file nor the rows.
    const QString path = kr::SqlBase::storedFilePath(query.value(0).toString(), error);
    query.finish();
    // An empty path is how storedFilePath refuses, so the check has to stand before the first
    // DELETE.
    if (path.isEmpty())
        return false;
    const QString id = kr::SqliteScriptWriter::sqliteLiteral(fileId, QStringLiteral("NULL"));
    // The link rows go before the row they refer to, and the || skips the second DELETE when the
    // first one fails.
    if (!m_runner.execQuery(&query,
                            QStringLiteral("DELETE FROM %1 where file_id=%2")
                                .arg(SqliteTableNames::storedTable(links->tableName(),
                                                                   links->schemaName(), true, true),
                                     id),
                            true) ||
        !m_runner.execQuery(&query,
                            QStringLiteral("DELETE FROM %1 where id=%2")
                                .arg(SqliteTableNames::storedTable(files->tableName(),
                                                                   files->schemaName(), true, true),
                                     id),
                            true)) {
        return false;
    }
    // A file already missing from the disk is no failure: its rows are gone.
    QFile::remove(path);
    return true;
}

} // namespace kr

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Removal of a stored file with its rows.
#include "sqlitetransportdriver.h"

#include <krcore/dbstructcollection.h>
#include <krcore/fileservice.h>
#include <krcore/kodbstruct.h>

#include <QFile>
#include <QSqlQuery>

namespace kr {

bool SqliteTransportDriver::removeFile(const QVariant &fileId)
{
    const kr::KoDbStruct *files =
        kr::DbStructCollection::init(QLatin1String(kr::fileservice::FILEINFO_ENTITY));
    const kr::KoDbStruct *links =
        kr::DbStructCollection::init(QLatin1String(kr::fileservice::FILELINKOBJECT_ENTITY));
    if (!files || !links) {
        m_lastError = kr::TransportError(
            QString(),
            QStringLiteral("Can`t get %1").arg(QLatin1String(kr::fileservice::FILEINFO_ENTITY)),
            QString(), 3);
        return false;
    }
    QSqlQuery query(connection());
    if (!execQuery(&query,
                   QStringLiteral("SELECT relationpath FROM %1 WHERE id=%2")
                       .arg(convTableName(files->tableName(), files->schemaName(), true, true),
                            variantToSqlForExp(QVariant(fileId.toString()),
                                               QStringLiteral("NULL"))),
                   true)
        || !query.next() || query.value(0).isNull()) {
        return false;
    }
    // The path comes from a synchronised row: one that leads outside the store root deletes
    // nothing, neither the file nor the rows.
    const QString path = storedFilePath(query.value(0).toString());
    query.finish();
    if (path.isEmpty())
        return false;
    const QString id = variantToSqlForExp(fileId, QStringLiteral("NULL"));
    if (!execQuery(&query,
                   QStringLiteral("DELETE FROM %1 where file_id=%2")
                       .arg(convTableRealName(links->tableName(), links->schemaName(), true, true),
                            id),
                   true)
        || !execQuery(&query,
                      QStringLiteral("DELETE FROM %1 where id=%2")
                          .arg(convTableRealName(files->tableName(), files->schemaName(), true,
                                                 true),
                               id),
                      true)) {
        return false;
    }
    // A file already missing from the disk is no failure: its rows are gone.
    QFile::remove(path);
    return true;
}

} // namespace kr

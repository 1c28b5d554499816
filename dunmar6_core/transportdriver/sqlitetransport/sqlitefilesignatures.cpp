// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlitefilesignatures.h"
#include "sqlitetablenames.h"
#include "transportdriverplugin/sqlstatementrunner.h"

#include <krcore/dbstructcollection.h>
#include <krcore/fileservice.h>
#include <krcore/kodbstruct.h>

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace kr {

// Records a signature in two steps on the runner's connection: an INSERT into the signatures
// table, then an UPDATE that makes the file's fileinfo row point at the new row. The id generated
// at the start ties the two together. No transaction is opened here, so the two statements are
// grouped only if the caller has one open.
SqliteFileSignatures::SqliteFileSignatures(kr::SqlStatementRunner &runner) : m_runner(runner) {}

bool SqliteFileSignatures::add(const kr::KoDbStruct &signatures, const QVariant &fileId,
                               const QString &sha1, const QVariant &signature,
                               kr::TransportError *error)
{
    // The id is made here and not by the database, because the UPDATE further down needs the same
    // value for last_eds.
    const QString id = QUuid::createUuid().toString();
    QSqlQuery query(m_runner.connection());
    // Bound, not pasted: a signature or a hash text is outside input.
    query.prepare(QStringLiteral("INSERT INTO %1 (file_id,sha1,eds,id) VALUES(?,?,?,?)")
                      .arg(SqliteTableNames::storedTable(signatures.tableName(),
                                                         signatures.schemaName(), true, true)));
    // The placeholders are positional, so the values must be bound in the order of the column
    // list: file_id, sha1, eds, id.
    query.addBindValue(fileId.toString());
    query.addBindValue(sha1);
    query.addBindValue(signature.toString());
    query.addBindValue(id);
    if (!query.exec()) {
        qWarning().noquote() << "Error when exec query:" << query.lastError().text();
        *error = kr::TransportError(query.lastError());
        return false;
    }
    const kr::KoDbStruct *files =
        kr::DbStructCollection::init(QLatin1String(kr::fileservice::FILEINFO_ENTITY));
    if (!files) {
        *error = kr::TransportError(
            QString(),
            QStringLiteral("Can`t get %1").arg(QLatin1String(kr::fileservice::FILEINFO_ENTITY)),
            QString(), 3);
        return false;
    }
    // Preparing again on the same query object drops the INSERT with its bound values, so binding
    // starts afresh: last_eds first, then the id of the file.
    query.prepare(QStringLiteral("UPDATE %1 SET last_eds=? WHERE id=?")
                      .arg(SqliteTableNames::storedTable(files->tableName(), files->schemaName(),
                                                         true, true)));
    query.addBindValue(id);
    query.addBindValue(fileId.toString());
    if (!query.exec()) {
        qWarning().noquote() << "Error when exec query:" << query.lastError().text();
        *error = kr::TransportError(query.lastError());
        return false;
    }
    return true;
}

} // namespace kr

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlitedeletionlog.h"
#include "sqlitefolder.h"
#include "sqlitesqltext.h"

#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

// Records deleted objects in logs.db, a database of its own beside the folder's data, and reads
// them back for a time span. Because the log has its own connection, its transaction is separate
// from the one that deletes the rows. The order of calls is open(), write() with texts made by
// row(), then commit() or rollback(); a successful write() leaves its transaction open for that
// last step. deletedObjects() needs the connection opened as well.
static constexpr int deletedObjectsPage = 500;

// Only works out the names; nothing is opened until open().
SqliteDeletionLog::SqliteDeletionLog(const QString &driverConnection, const QString &folder)
    : m_connectionName(connectionNameOf(driverConnection)),
      m_path(QDir(folder).absoluteFilePath(QStringLiteral("logs.db")))
{
}

// The suffix keeps the log's connection apart from the driver's own, which is registered under the
// bare name.
QString SqliteDeletionLog::connectionNameOf(const QString &driverConnection)
{
    return driverConnection + QLatin1String("_logs");
}

bool SqliteDeletionLog::open()
{
    // Qt's connections are registered by name for the whole process, so a second log object for
    // the same driver connection reuses the first one's entry.
    if (!QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase added =
            QSqlDatabase::addDatabase(SqliteFolder::sqlDriverName(), m_connectionName);
        added.setConnectOptions(SqliteFolder::connectOptions());
    }
    // Passing false gets the connection without opening it, so that the path can be set first.
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // The registered connection may still point to another folder's logs.db. A new database name
    // takes effect only when the connection is opened, hence the close before it.
    if (db.databaseName() != m_path) {
        db.close();
        db.setDatabaseName(m_path);
    }
    if (db.isOpen() || db.open())
        return true;
    qWarning().noquote() << "can't open logs database: " + db.lastError().text();
    return false;
}

// The values must follow the order of the column list. The last one, flag_mod 1, is what
// deletedObjects() filters on, and the time is the moment this text is built, not the moment it is
// written.
QString SqliteDeletionLog::row(const kr::KoDbStruct &entity, const QVariant &operatorId,
                               const QVariant &objectId, const QByteArray &json)
{
    return QStringLiteral("INSERT INTO base_logs (date_time_mod,operator_id,object_id,object_value,"
                          "object_schema,object_name,flag_mod) VALUES (%1)")
        .arg(QStringList{sqliteLiteral(QDateTime::currentDateTime()), sqliteLiteral(operatorId),
                         sqliteLiteral(objectId), sqliteLiteral(QString::fromUtf8(json)),
                         sqliteLiteral(entity.schemaName()), sqliteLiteral(entity.entityName()),
                         sqliteLiteral(1)}
                 .join(QLatin1Char(',')));
}

// All rows or none: the first failure stops the loop and rolls back the rows before it. On success
// the transaction stays open, and the rows are not durable until commit().
bool SqliteDeletionLog::write(const QStringList &rows, kr::TransportError *lastError)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(db);
    bool ok = db.transaction();
    for (const QString &row : rows) {
        if (!ok)
            break;
        ok = query.exec(row);
        if (!ok) {
            qWarning().noquote() << "log insert error: " + query.lastError().text();
            *lastError = kr::TransportError(query.lastError());
        }
    }
    if (!ok) {
        // A failed INSERT has already stored its own error, which is the more exact one; the
        // connection's error fills in when the transaction could not begin.
        if (db.lastError().isValid() && lastError->text().isEmpty())
            *lastError = kr::TransportError(db.lastError());
        db.rollback();
    }
    return ok;
}

bool SqliteDeletionLog::commit(const QString &entityName, kr::TransportError *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (db.commit())
        return true;
    // The rows are gone: the log's own failure is reported, not hidden.
    *error = kr::TransportError(db.lastError());
    qCritical().noquote() << "deleted rows of" << entityName
                          << "were not logged:" << db.lastError().text();
    // SQLite can keep a transaction open after a failed COMMIT, for example when the file is busy;
    // ending it lets the next write() begin a new one.
    db.rollback();
    return false;
}

// Undoes a successful write() that has not been committed.
void SqliteDeletionLog::rollback()
{
    QSqlDatabase::database(m_connectionName, false).rollback();
}

// Maps each object id to the fields stored with its deletion. Both ends of the time span are
// included.
QMap<QString, QMap<QString, QString>> SqliteDeletionLog::deletedObjects(const QString &entityName,
                                                                        const QDateTime &from,
                                                                        const QDateTime &to,
                                                                        kr::TransportError *error)
{
    QMap<QString, QMap<QString, QString>> result;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    // Oldest first, so that the newest deletion of an id is the one kept.
    query.prepare(QStringLiteral("SELECT object_id, object_value FROM base_logs WHERE flag_mod = 1 "
                                 "AND object_name = ? AND date_time_mod BETWEEN ? AND ? "
                                 "ORDER BY date_time_mod, rowid LIMIT ? OFFSET ?"));
    // 1200 matching rows are read as 500, 500 and 200, and the short page ends the loop. With
    // exactly 1000 a third, empty page is needed to see the end.
    for (int offset = 0;; offset += deletedObjectsPage) {
        // The statement is prepared once, but the positional values have to be bound again, in the
        // same order, for each page.
        query.addBindValue(entityName);
        query.addBindValue(kr::variantops::variantToSqliteValue(from));
        query.addBindValue(kr::variantops::variantToSqliteValue(to));
        query.addBindValue(deletedObjectsPage);
        query.addBindValue(offset);
        if (!query.exec()) {
            *error = kr::TransportError(query.lastError());
            qDebug() << "Failed to get deleted objects";
            // Pages already read are dropped too, so a partial result cannot be taken for the
            // whole list.
            return {};
        }
        int rows = 0;
        while (query.next()) {
            // Counted before the empty values are skipped; otherwise a full page with one skipped
            // row would look short and end the reading early.
            ++rows;
            const QJsonObject value =
                QJsonDocument::fromJson(query.value(1).toByteArray()).object();
            if (value.isEmpty())
                continue;
            QMap<QString, QString> fields;
            for (auto it = value.constBegin(); it != value.constEnd(); ++it)
                fields.insert(it.key(), it.value().toString());
            // A later row replaces an earlier one with the same id, which the ordering of the
            // query relies on.
            result.insert(query.value(0).toString(), fields);
        }
        if (rows < deletedObjectsPage)
            break;
    }
    return result;
}

} // namespace kr

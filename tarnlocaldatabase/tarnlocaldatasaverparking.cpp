// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Own rows the local database refuses for their data: kept in a local table with the error,
// put back into the queue once per start of the worker.
#include "tarnlocaldatasaver.h"
#include "tarnlocaldatasaver_p.h"

#include "exchangelocalinfo.h"
#include "loadingentityinfo.h"

#include <krcore/dataconnection.h>
#include <krcore/variantops.h>

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

// Pins the encoding of row_data: rowBytes() writes with this version and restoreParkedRows() reads
// with it, so a blob outlives a change of the Qt library. Changing the value can make rows already
// in the table unreadable.
constexpr QDataStream::Version parkingStreamVersion = QDataStream::Qt_6_0;
// Groups of parked rows a report lists; the rest are only counted in their total.
constexpr int maxReportedGroups = 50;

QByteArray rowBytes(const QVariantHash &row)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(parkingStreamVersion);
    stream << row;
    return bytes;
}

// Looks the table up in sqlite_master, so a database where nothing has created it yet gives a
// plain false instead of an SQL error. On true the query still stands on its row, and the caller
// has to finish() it before the next statement.
bool hasParkedTable(QSqlQuery *query)
{
    query->prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    query->addBindValue(TarnLocalDataSaver::parkedTableName());
    return query->exec() && query->next();
}

} // namespace

QString TarnLocalDataSaver::parkedTableName()
{
    return QStringLiteral("tarn_parked_own_rows");
}

// Reads the table in id order, which is the order of parking, and appends the rows to the queue.
// Nothing is deleted here: each row carries its table id in parkedId, so a stop before it is saved
// loses nothing, and unparkRow() takes it out by that id.
bool TarnLocalDataSaver::restoreParkedRows(const QString &connectionName)
{
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    // The table is created before it is read, so a new database gives an empty result rather than
    // a failure, and parkRow() finds the table there later.
    if (!executeQuery(&query,
                      QStringLiteral("CREATE TABLE IF NOT EXISTS %1(id INTEGER PRIMARY KEY, "
                                     "entity_name TEXT NOT NULL, row_data BLOB NOT NULL, "
                                     "error_text TEXT, parked_at TEXT)")
                          .arg(parkedTableName())) ||
        !executeQuery(&query,
                      QStringLiteral("SELECT id, entity_name, row_data, parked_at FROM %1 ORDER BY id")
                          .arg(parkedTableName())))
        return false;
    QList<QueuedRow> rows;
    while (query.next()) {
        QueuedRow row;
        row.parkedId = query.value(0).toLongLong();
        row.first = query.value(1).toString();
        // A text that does not parse gives an invalid time, which isParkedRowOutdated() takes as
        // not outdated.
        row.savedAt = QDateTime::fromString(query.value(3).toString(), Qt::ISODateWithMs);
        QDataStream stream(query.value(2).toByteArray());
        stream.setVersion(parkingStreamVersion);
        stream >> row.second;
        // A blob that cannot be decoded is logged and skipped but stays in the table; the rows
        // after it are still restored.
        if (stream.status() != QDataStream::Ok) {
            qCCritical(lcLocalSaver).noquote()
                << tr("Отложенная строка %1 объекта %2 не прочитана")
                       .arg(row.parkedId)
                       .arg(row.first);
            continue;
        }
        rows.append(std::move(row));
    }
    // Ends the read while the write lock is still held, so no open SELECT on this connection
    // outlasts it.
    query.finish();
    locker.unlock(); // the queue mutex is never taken under the write lock
    if (rows.isEmpty())
        return true;
    qCWarning(lcLocalSaver).noquote()
        << tr("Отложенных строк: %1, повторное сохранение").arg(rows.size());
    QMutexLocker queueLocker(&m_queueMutex);
    m_queue.append(rows);
    return true;
}

bool TarnLocalDataSaver::parkRow(const QueuedRow &row, const QString &error,
                                 const QString &connectionName)
{
    if (row.parkedId != 0)
        return true; // parked before this start: it stays where it is
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    // Preparing fails when the table does not exist, and the caller then gets false, as for a
    // failed insert.
    if (!query.prepare(QStringLiteral("INSERT INTO %1(entity_name, row_data, error_text, "
                                      "parked_at) VALUES (?, ?, ?, ?)")
                           .arg(parkedTableName())))
        return false;
    query.addBindValue(row.first);
    query.addBindValue(rowBytes(row.second));
    query.addBindValue(error);
    query.addBindValue(QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    if (!query.exec())
        return false;
    qCCritical(lcLocalSaver).noquote()
        << tr("Строка объекта %1 не может быть сохранена и отложена: %2").arg(row.first, error);
    return true;
}

void TarnLocalDataSaver::unparkRow(qint64 parkedId, const QString &connectionName)
{
    // Zero marks a row that did not come from the table. The insert leaves the id to SQLite, which
    // numbers from 1 in an empty table, so no parked row has id 0.
    if (parkedId == 0)
        return;
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    query.prepare(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(parkedTableName()));
    query.addBindValue(parkedId);
    query.exec();
}

// Answers true only when a newer row is actually found; whatever cannot be determined gives false,
// so that a row is not dropped on a guess. The comparison is strict: for a row parked at
// 10:00:00.000, a local change at 10:00:00.001 makes it outdated, one at exactly 10:00:00.000 does
// not.
bool TarnLocalDataSaver::isParkedRowOutdated(const QueuedRow &row, const QString &connectionName)
{
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    const QUuid service = serviceId();
    if (!plan || !row.savedAt.isValid() || service.isNull())
        return false;
    const LoadingEntityInfo loading = plan->loadingEntityInfo(row.first);
    const QVariant key = row.second.value(loading.pkeyFieldName());
    // Without a known entity or a key value there is no local row to compare with.
    if (loading.entityName().isEmpty() || key.isNull())
        return false;
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    // Own saves carry this service's id and the board's clock, as the parked time does.
    const QString select =
        QStringLiteral("SELECT date_time_mod FROM %1 WHERE %2 = %3 AND operator_id = %4 AND "
                       "date_time_mod > %5")
            .arg(loading.localTableName(), loading.pkeyFieldName(),
                 kr::variantops::variantToSqliteSql(key),
                 kr::variantops::variantToSqliteSql(service),
                 kr::variantops::variantToSqliteSql(row.savedAt));
    // A failed query counts the same as no newer row.
    if (!executeQuery(&query, select) || !query.next())
        return false;
    qCWarning(lcLocalSaver).noquote()
        << tr("Отложенная строка %1 объекта %2 (от %3) не сохранена: запись %4 изменена позже (%5)")
               .arg(row.parkedId)
               .arg(row.first, row.savedAt.toString(Qt::ISODateWithMs), key.toString(),
                    query.value(0).toString());
    return true;
}

QList<TarnLocalDataSaver::ParkedRows> TarnLocalDataSaver::parkedRows(const QString &connectionName,
                                                                    int *total)
{
    QList<ParkedRows> groups;
    // Set before the first early return, so the caller reads 0 when the table is absent or the
    // count fails.
    if (total)
        *total = 0;
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    if (!hasParkedTable(&query))
        return groups;
    query.finish();
    // Counted by a statement of its own because the grouped one is cut by its limit: with 60
    // groups of 2 rows the total is 120, while the 50 listed groups add up to 100.
    if (total && query.exec(QStringLiteral("SELECT count(*) FROM %1").arg(parkedTableName()))
        && query.next())
        *total = query.value(0).toInt();
    query.finish();
    // COALESCE puts rows with a NULL error and rows with an empty one in the same group. Groups of
    // equal size are ordered by entity and error text, so repeated reports list them alike.
    if (!query.exec(QStringLiteral("SELECT entity_name, COALESCE(error_text, ''), count(*) FROM "
                                   "%1 GROUP BY 1, 2 ORDER BY 3 DESC, 1, 2 LIMIT %2")
                        .arg(parkedTableName())
                        .arg(maxReportedGroups)))
        return groups;
    while (query.next())
        groups.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toInt()});
    return groups;
}

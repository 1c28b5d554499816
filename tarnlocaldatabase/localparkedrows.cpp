// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localparkedrows.h"
#include "tarnlocaldatasaver_p.h"

#include "loadingentityinfo.h"
#include "localstatementrunner.h"

#include <krcore/dataconnection.h>
#include <krcore/variantops.h>

#include <QDataStream>
#include <QIODevice>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

// Rows that could not be saved are kept as serialised blobs in a local table, to be read back and
// tried again. read() creates the table and has to succeed before park() can insert into it; a row
// that read() returned carries its table id, which unpark() uses to delete it. isOutdated()
// compares the parking time with the local row to tell whether a newer edit makes the parked one
// obsolete. groups() only reports and copes with a table that does not exist yet. The stream
// version is fixed so that blobs stay readable when the Qt version changes.
constexpr QDataStream::Version parkingStreamVersion = QDataStream::Qt_6_0;
// Groups of parked rows a report lists; the rest are only counted in their total.
constexpr int maxReportedGroups = 50;

// The version has to be set before anything is written and has to match the one read() sets, since
// QDataStream does not store it in the bytes.
QByteArray rowBytes(const QVariantHash &row)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(parkingStreamVersion);
    stream << row;
    return bytes;
}

// False also when the lookup itself fails. The query is left on its result row, so the caller
// finishes it before using it again.
bool hasParkedTable(QSqlQuery *query)
{
    query->prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    query->addBindValue(LocalParkedRows::tableName());
    return query->exec() && query->next();
}

} // namespace

QString LocalParkedRows::tableName()
{
    return QStringLiteral("tarn_parked_own_rows");
}

bool LocalParkedRows::read(LocalStatementRunner &runner, const QString &connectionName,
                           QList<Row> *rows)
{
    // Held until the function returns. The mutex is recursive, so a caller that already holds it
    // on this thread can call in.
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    // Creating the table first makes a database without one answer true with no rows instead of
    // failing in the SELECT.
    if (!runner.executeQuery(&query,
                             QStringLiteral("CREATE TABLE IF NOT EXISTS %1(id INTEGER PRIMARY KEY, "
                                            "entity_name TEXT NOT NULL, row_data BLOB NOT NULL, "
                                            "error_text TEXT, parked_at TEXT)")
                                 .arg(tableName())) ||
        !runner.executeQuery(&query, QStringLiteral("SELECT id, entity_name, row_data, parked_at "
                                                    "FROM %1 ORDER BY id")
                                         .arg(tableName())))
        return false;
    while (query.next()) {
        Row row;
        row.id = query.value(0).toLongLong();
        row.entityName = query.value(1).toString();
        // A missing or unreadable time gives an invalid QDateTime, which isOutdated() treats as
        // nothing to compare with.
        row.savedAt = QDateTime::fromString(query.value(3).toString(), Qt::ISODateWithMs);
        QDataStream stream(query.value(2).toByteArray());
        stream.setVersion(parkingStreamVersion);
        stream >> row.row;
        // Only this row is skipped. It stays in the table, so each later read() logs it again.
        if (stream.status() != QDataStream::Ok) {
            qCCritical(lcLocalSaver).noquote() << tr("Отложенная строка %1 объекта %2 не прочитана")
                                                      .arg(row.id)
                                                      .arg(row.entityName);
            continue;
        }
        rows->append(std::move(row));
    }
    query.finish();
    return true;
}

bool LocalParkedRows::park(const QString &entityName, const QVariantHash &row, const QString &error,
                           const QString &connectionName)
{
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    // Nothing is created here: without the table SQLite already refuses to prepare the statement,
    // and the caller learns from false that the row is not kept.
    if (!query.prepare(QStringLiteral("INSERT INTO %1(entity_name, row_data, error_text, "
                                      "parked_at) VALUES (?, ?, ?, ?)")
                           .arg(tableName())))
        return false;
    query.addBindValue(entityName);
    query.addBindValue(rowBytes(row));
    query.addBindValue(error);
    // The time of this call in local time with milliseconds, the format read() parses;
    // isOutdated() later compares changes with it.
    query.addBindValue(QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    if (!query.exec())
        return false;
    qCCritical(lcLocalSaver).noquote()
        << tr("Строка объекта %1 не может быть сохранена и отложена: %2").arg(entityName, error);
    return true;
}

void LocalParkedRows::unpark(qint64 id, const QString &connectionName)
{
    // 0 is the default id of a row that never came from the table, so there is nothing to delete
    // and no lock is needed.
    if (id == 0)
        return;
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    query.prepare(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(tableName()));
    query.addBindValue(id);
    // No result is given back: a row whose delete fails stays in the table and is returned by the
    // next read().
    query.exec();
}

bool LocalParkedRows::isOutdated(LocalStatementRunner &runner, const Row &row,
                                 const LoadingEntityInfo &entity, const QUuid &serviceId,
                                 const QString &connectionName)
{
    // Without a parking time or a service id no later own change can be recognised, so the row
    // counts as current.
    if (!row.savedAt.isValid() || serviceId.isNull())
        return false;
    const QVariant key = row.row.value(entity.pkeyFieldName());
    if (entity.entityName().isEmpty() || key.isNull())
        return false;
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    // Own saves carry this service's id and the board's clock, as the parked time does.
    const QString select =
        QStringLiteral("SELECT date_time_mod FROM %1 WHERE %2 = %3 AND operator_id = %4 AND "
                       "date_time_mod > %5")
            .arg(entity.localTableName(), entity.pkeyFieldName(),
                 kr::variantops::variantToSqliteSql(key),
                 kr::variantops::variantToSqliteSql(serviceId),
                 kr::variantops::variantToSqliteSql(row.savedAt));
    // A failed query also counts as not outdated. The comparison is strict: for a row parked at
    // 10:00 a change by this service at 10:05 makes it outdated, one at exactly 10:00 does not,
    // and changes under another operator_id are not looked at.
    if (!runner.executeQuery(&query, select) || !query.next())
        return false;
    qCWarning(lcLocalSaver).noquote()
        << tr("Отложенная строка %1 объекта %2 (от %3) не сохранена: запись %4 изменена позже (%5)")
               .arg(row.id)
               .arg(row.entityName, row.savedAt.toString(Qt::ISODateWithMs), key.toString(),
                    query.value(0).toString());
    return true;
}

QList<LocalParkedRows::Group> LocalParkedRows::groups(const QString &connectionName, int *total)
{
    QList<Group> groups;
    // Set before the first early return, so the caller gets 0 when there is no table.
    if (total)
        *total = 0;
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    if (!hasParkedTable(&query))
        return groups;
    query.finish();
    // Counted apart from the groups because their list is limited: with 60 groups 50 are listed,
    // but the total covers the rows of all 60.
    if (total && query.exec(QStringLiteral("SELECT count(*) FROM %1").arg(tableName())) &&
        query.next())
        *total = query.value(0).toInt();
    query.finish();
    // COALESCE puts rows without an error text into one group with those whose text is empty.
    // Entity and error break ties in the count, which keeps the order of the report stable.
    if (!query.exec(QStringLiteral("SELECT entity_name, COALESCE(error_text, ''), count(*) FROM "
                                   "%1 GROUP BY 1, 2 ORDER BY 3 DESC, 1, 2 LIMIT %2")
                        .arg(tableName())
                        .arg(maxReportedGroups)))
        return groups;
    while (query.next())
        groups.append(
            {query.value(0).toString(), query.value(1).toString(), query.value(2).toInt()});
    return groups;
}

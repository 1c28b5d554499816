// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Own rows the local database refuses for their data: kept in a local table with the error,
// put back into the queue once per start of the worker.
#include "tarnlocaldatasaver.h"

#include <krcore/dataconnection.h>

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlQuery>

static Q_LOGGING_CATEGORY(lcParking, "tarn.localdatabase.localsaver")

    namespace
{

    constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_0;

    QByteArray rowBytes(const QVariantHash &row)
    {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(streamVersion);
        stream << row;
        return bytes;
    }

} // namespace

QString TarnLocalDataSaver::parkedTableName()
{
    return QStringLiteral("tarn_parked_own_rows");
}

bool TarnLocalDataSaver::restoreParkedRows(const QString &connectionName)
{
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    if (!executeQuery(&query,
                      QStringLiteral("CREATE TABLE IF NOT EXISTS %1(id INTEGER PRIMARY KEY, "
                                     "entity_name TEXT NOT NULL, row_data BLOB NOT NULL, "
                                     "error_text TEXT, parked_at TEXT)")
                          .arg(parkedTableName())) ||
        !executeQuery(&query, QStringLiteral("SELECT id, entity_name, row_data FROM %1 ORDER BY id")
                                  .arg(parkedTableName())))
        return false;
    QList<QueuedRow> rows;
    while (query.next()) {
        QueuedRow row;
        row.parkedId = query.value(0).toLongLong();
        row.first = query.value(1).toString();
        QDataStream stream(query.value(2).toByteArray());
        stream.setVersion(streamVersion);
        stream >> row.second;
        if (stream.status() != QDataStream::Ok) {
            qCCritical(lcParking).noquote() << tr("Отложенная строка %1 объекта %2 не прочитана")
                                                   .arg(row.parkedId)
                                                   .arg(row.first);
            continue;
        }
        rows.append(std::move(row));
    }
    query.finish();
    locker.unlock(); // the queue mutex is never taken under the write lock
    if (rows.isEmpty())
        return true;
    qCWarning(lcParking).noquote()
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
    qCCritical(lcParking).noquote()
        << tr("Строка объекта %1 не может быть сохранена и отложена: %2").arg(row.first, error);
    return true;
}

void TarnLocalDataSaver::unparkRow(qint64 parkedId, const QString &connectionName)
{
    if (parkedId == 0)
        return;
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    query.prepare(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(parkedTableName()));
    query.addBindValue(parkedId);
    query.exec();
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncentralportionreader.h"

#include <tarncore/sqltaskthread.h>

#include <QAtomicInteger>
#include <QDateTime>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThreadPool>

#include <limits>

// Runs a central select on a pool thread and hands its rows over in portions. start() queues
// read(), which fetches from a cursor and passes each portion to push(); the caller takes them
// with next(). One mutex guards the queue and the state flags, and one condition signals changes
// in both directions. The task uses this object until it sets m_isFinished, so stop() waits for
// that flag.
static Q_LOGGING_CATEGORY(lcPortionReader, "tarn.localdatabase.remoteloader")

    TarnCentralPortionReader::TarnCentralPortionReader(SqlTaskThread *owner,
                                                       const QString &centralConnectionName,
                                                       const QString &select, int portionSize,
                                                       int fieldCount)
    : m_owner(owner), m_central(centralConnectionName), m_select(select),
      m_portionSize(portionSize), m_fieldCount(fieldCount)
{
}

TarnCentralPortionReader::~TarnCentralPortionReader()
{
    stop();
}

// Call it before start(): read() uses m_connection without taking the mutex.
void TarnCentralPortionReader::useConnection(const QSqlDatabase &db)
{
    m_connection = db;
}

// The readers' threads, kept for the next reader: a pass starts one for each entity it copies,
// several a second at a busy site, and a thread made and ended for each cost more than the
// read itself. A reader waits for no other, so a pass never waits for a free thread.
QThreadPool &TarnCentralPortionReader::pool()
{
    static QThreadPool *readers = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(std::numeric_limits<int>::max());
        created->setObjectName(QStringLiteral("tarn_portion_readers"));
        return created;
    }();
    return *readers;
}

void TarnCentralPortionReader::start()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_isStarted)
            return;
        // Set before the task is queued, so a stop() right after start() also waits for a task
        // that has not begun.
        m_isStarted = true;
    }
    pool().start([this] { read(); });
}

bool TarnCentralPortionReader::hasPortion() const
{
    QMutexLocker locker(&m_mutex);
    return !m_ready.isEmpty() || m_isDone;
}

// Portions queued before the end or a failure are still handed out; the caller sees false only
// after the last of them. Needs start() first, since otherwise only a stop() from another thread
// ends the wait.
bool TarnCentralPortionReader::next(QList<QVariantHash> *rows)
{
    QMutexLocker locker(&m_mutex);
    while (m_ready.isEmpty() && !m_isDone && !m_isStopping)
        m_changed.wait(&m_mutex);
    if (m_ready.isEmpty() || m_isStopping)
        return false;
    *rows = m_ready.takeFirst();
    // A place in the queue is free: wakes a push() that waits for it.
    m_changed.wakeAll();
    return true;
}

void TarnCentralPortionReader::stop()
{
    {
        QMutexLocker locker(&m_mutex);
        m_isStopping = true;
        // Unread portions are dropped, and both push() and next() give up once they see
        // m_isStopping.
        m_ready.clear();
        m_changed.wakeAll();
    }
    QMutexLocker locker(&m_mutex);
    // Waits for m_isFinished, not m_isDone: read() still touches the object after end(). A reader
    // that was never started has nothing to wait for.
    while (m_isStarted && !m_isFinished)
        m_changed.wait(&m_mutex);
}

bool TarnCentralPortionReader::failed() const
{
    QMutexLocker locker(&m_mutex);
    return m_isFailed;
}

bool TarnCentralPortionReader::failedAtStart() const
{
    QMutexLocker locker(&m_mutex);
    // Counts portions queued, not taken: a failure at the second fetch gives false here even if
    // the caller has read nothing yet.
    return m_isFailed && m_portionsRead == 0;
}

// Blocks while two portions wait, so the thread may hold a third one already fetched. False means
// the reader is stopping and the portion is discarded.
bool TarnCentralPortionReader::push(QList<QVariantHash> &&rows)
{
    QMutexLocker locker(&m_mutex);
    while (m_ready.size() >= maxWaitingPortions && !m_isStopping)
        m_changed.wait(&m_mutex);
    if (m_isStopping)
        return false;
    m_ready.append(std::move(rows));
    ++m_portionsRead;
    m_changed.wakeAll();
    return true;
}

void TarnCentralPortionReader::end(bool failed)
{
    QMutexLocker locker(&m_mutex);
    m_isDone = true;
    // Set under the same lock as m_isDone, so a caller that finds the select ended also finds
    // whether it failed.
    m_isFailed = failed;
    m_changed.wakeAll();
}

void TarnCentralPortionReader::read()
{
    static QAtomicInteger<quint64> counter;
    const QString name =
        QStringLiteral("tarn_portion_reader_%1").arg(counter.fetchAndAddRelaxed(1) + 1);
    bool failed = false;
    {
        // Connections belong to the thread that makes them: a copy is made here. A kept one is
        // used through its handle only, never looked up by name in this thread.
        QSqlDatabase db =
            m_connection.isValid() ? m_connection : QSqlDatabase::cloneDatabase(m_central, name);
        if (!db.isOpen() && !db.open()) {
            qCWarning(lcPortionReader).noquote()
                << QStringLiteral("Ошибка соединения с центральной БД: %1")
                       .arg(db.lastError().text());
            failed = true;
        } else {
            QSqlQuery query(db);
            const QString cursor =
                QStringLiteral("cursor") + QString::number(QDateTime::currentMSecsSinceEpoch());
            const QString fetch =
                QStringLiteral("FETCH FORWARD %1 FROM %2").arg(m_portionSize).arg(cursor);
            // No transaction is begun here, and PostgreSQL accepts a cursor outside one only WITH
            // HOLD. Such a cursor lives until it is closed or its session ends.
            failed = !m_owner->executeQuery(
                &query, QStringLiteral("DECLARE %1 CURSOR WITH HOLD FOR %2").arg(cursor, m_select));
            QStringList columns;
            while (!failed) {
                if (!m_owner->executeQuery(&query, fetch)) {
                    failed = true;
                    break;
                }
                // Only an empty fetch ends the select: 1200 rows in portions of 500 come as 500,
                // 500, 200 and then 0.
                if (query.size() < 1)
                    break;
                if (columns.isEmpty()) {
                    const QSqlRecord record = query.record();
                    // Columns past m_fieldCount are left out of the rows.
                    for (int i = 0; i < qMin(m_fieldCount, int(record.count())); ++i)
                        columns.append(record.fieldName(i));
                }
                QList<QVariantHash> rows;
                rows.reserve(query.size());
                while (query.next()) {
                    QVariantHash row;
                    row.reserve(columns.size());
                    for (int i = 0; i < columns.size(); ++i)
                        row.insert(columns.at(i), query.value(i));
                    rows.append(std::move(row));
                }
                // A stop is not a failure: failed stays false.
                if (!push(std::move(rows)))
                    break;
            }
            // Runs after a stop or a failed fetch too, because a kept connection would go on
            // holding the cursor. The result does not change failed.
            QSqlQuery close(db);
            m_owner->executeQuery(&close, QStringLiteral("CLOSE ") + cursor);
        }
    }
    // Done after the block above, when its database handle and queries are gone; Qt warns of a
    // connection still in use otherwise. With a kept connection this name was never registered.
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    end(failed);
    // The last touch of this reader: stop() may destroy it as soon as it sees the flag.
    QMutexLocker locker(&m_mutex);
    m_isFinished = true;
    m_changed.wakeAll();
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QMutex>
#include <QSqlDatabase>
#include <QString>
#include <QVariantHash>
#include <QWaitCondition>

class QThreadPool;
class SqlTaskThread;

// Reads a central select through a server-side cursor in portions, on a pool's thread and a
// connection of its own (a copy of the caller's connection settings), so that the next
// portion is fetched while the caller writes the current one (or on an open connection the
// caller keeps, see useConnection()). At most two portions wait
// for the caller. Each row holds the first fieldCount columns, keyed by column name.
class TarnCentralPortionReader
{
public:
    TarnCentralPortionReader(SqlTaskThread *owner, const QString &centralConnectionName,
                             const QString &select, int portionSize, int fieldCount);
    // Stops the reader and waits for it.
    ~TarnCentralPortionReader();

    TarnCentralPortionReader(const TarnCentralPortionReader &) = delete;
    TarnCentralPortionReader &operator=(const TarnCentralPortionReader &) = delete;

    // Reads on this open connection instead of a copy; the caller does not use it until stop().
    void useConnection(const QSqlDatabase &db);
    void start();
    // Whether next() would return at once.
    bool hasPortion() const;
    // Waits for the next portion; false when there is none: the select ended, failed
    // (failed()) or the reader was stopped.
    bool next(QList<QVariantHash> *rows);
    // Asks the reader to end after the fetch in progress, closes the cursor and waits.
    void stop();
    bool failed() const;
    // Whether it failed before handing over any row (the select itself, or the connection).
    bool failedAtStart() const;

    static constexpr int maxWaitingPortions = 2;

private:
    void read();
    bool push(QList<QVariantHash> &&rows);
    void end(bool failed);

    static QThreadPool &pool();

    SqlTaskThread *m_owner;
    const QString m_central;
    const QString m_select;
    const int m_portionSize;
    const int m_fieldCount;
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    QList<QList<QVariantHash>> m_ready;
    bool m_isDone = false;
    bool m_isFailed = false;
    bool m_isStopping = false;
    int m_portionsRead = 0;
    QSqlDatabase m_connection;
    bool m_isStarted = false;
    bool m_isFinished = false; // read() has returned
};

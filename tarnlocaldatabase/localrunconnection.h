// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QString>

#include <functional>

// The local connection of a worker that runs again and again, each run on a new thread.
// Opening one parses the whole schema and starts with a cold page cache, a cost that a
// site's workers paid for every own row and every pass; so it is kept from run to run,
// owned by no thread in between. A connection must be closed for the WAL to be emptied:
// closeParked() closes the ones kept between runs, and a run that ends on a stop request
// drops its own.
class TARNLOCALDATABASE_EXPORT LocalRunConnection
{
public:
    LocalRunConnection();
    ~LocalRunConnection();
    LocalRunConnection(const LocalRunConnection &) = delete;
    LocalRunConnection &operator=(const LocalRunConnection &) = delete;

    // The connection's name for a run on the calling thread: the kept connection, or a new
    // one when none is kept, it was closed, or the database file was replaced or moved.
    QString take();
    // Runs before the connection closes, on the closing thread: statements kept on it go first.
    void setBeforeClose(const std::function<void()> &beforeClose);
    // Kept for the next run; its page cache is given back.
    void park();
    // Closed now, on the run's thread; the next take() opens a new connection.
    void drop();
    // Copies what the WAL holds into the database file (a passive checkpoint) when the last
    // copy is older than checkpointInterval; on the run's thread, outside the write lock.
    // SQLite's own checkpoint runs inside the commit that crosses its threshold, and a commit
    // holds the process's write lock: every other writer waited for the copy of 40 MB.
    // The loader calls it between passes; not the local saver, whose next own row would
    // wait for the copy.
    void checkpointIfDue();

    static constexpr int checkpointInterval = 2000; // ms

    // Closes every connection kept between runs, from any thread.
    static void closeParked();

private:
    void closeLocked();

    QSqlDatabase m_database;
    QString m_identity; // of the file the connection opened
    bool m_parked = false;
    QElapsedTimer m_lastCheckpoint;
    std::function<void()> m_beforeClose;
};

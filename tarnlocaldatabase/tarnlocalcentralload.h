// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "localbulkload.h"
#include "localupsert.h"
#include "tarnlocaldatabase_export.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantHash>

#include <functional>
#include <memory>

class LocalCentralSaver;
class LocalSqliteStatement;
class QSqlQuery;

// One load of central rows of an entity into the local copy, portion after portion, on one
// connection and thread. The portions share a transaction, committed every few portions,
// once it has been open for a while, or when the caller has to wait for the next portion; it
// holds the global query lock, so other writers wait at most that long. The service's own rows
// wait less (LocalWriteLock): while one of their writers waits, the transaction is committed
// between slices of a portion and before the after-save statements, and is not opened again
// until that writer has the lock. The entity's after-save
// statements run once, when the load finishes, over the keys of every row it saved (gathered in a
// temporary table of the connection), in chunks of keys: each client's visit rows are ordered once
// per load instead of once per portion, with the same result; a long derivation is committed
// between its chunks too. Change signals are sent after each commit.
//
// What was saved is never dropped: the destructor finishes an unfinished load.
//
// The load writes through the saver's LocalCentralSaver side, which sees the load as a
// LocalBulkLoad.
class TARNLOCALDATABASE_EXPORT TarnLocalCentralLoad : public LocalBulkLoad
{
public:
    // kept: upserts prepared on the connection that outlive the load (the caller finalizes them
    // before closing it); without it the load's own are finalized when it finishes.
    TarnLocalCentralLoad(LocalCentralSaver *saver, const QString &entityName,
                         const QString &connectionName, LocalUpsert::RunStatements *kept = nullptr);
    ~TarnLocalCentralLoad() override;

    TarnLocalCentralLoad(const TarnLocalCentralLoad &) = delete;
    TarnLocalCentralLoad &operator=(const TarnLocalCentralLoad &) = delete;

    // Writes one portion; false when it could not be written (nothing of the slice that failed
    // is kept).
    bool save(const QList<QVariantHash> &rows);
    // A row the local copy refuses and the database's reason.
    using Refused = std::function<void(const QVariantHash &row, const QString &error)>;
    // Writes one portion as save() does; when it fails, row by row, and a row the local copy
    // refuses itself (a constraint, a value too big) goes to refused instead of failing the
    // portion. False for any other failure, which a retry may mend.
    bool saveOrRefuse(const QList<QVariantHash> &rows, const Refused &refused);
    // Commits the portions saved so far, so that other writers need not wait while the next
    // portion is still on its way; the after-save statements still wait for finish().
    bool commitSaved();
    // Runs the after-save statements over the load's rows and commits; false when the
    // commit failed. Later calls do nothing.
    bool finish();

    // Limits of one transaction.
    static constexpr int maxPortionsPerCommit = 20;
    static constexpr int maxMillisecondsPerCommit = 1000;
    // Rows of a portion announced row by row written between two looks for a waiting own
    // writer, and how long the load lets own writers go first before it takes the lock.
    static constexpr int rowsPerSlice = 10;
    static constexpr int maxOwnWriterWaitMilliseconds = 100;
    // Prepared upserts kept at most (of every entity together).
    static constexpr int maxKeptStatements = 128;
    // Keys per after-save statement (5000); tests set fewer, so that a few hundred rows take
    // several chunks.
    static int keysPerStatement();
    static void setKeysPerStatement(int keys);

private:
    // LocalBulkLoad, for the saver.
    LocalSqliteStatement *preparedUpsert(const QString &statement) override;
    void collectAfterSaveKeys(const QList<QVariantHash> &rows) override;

    bool open();
    bool commit();
    // False when a commit between chunks failed (nothing is open then).
    bool runAfterSave();
    bool hasKeys(QSqlQuery *query, const QString &param);

    LocalCentralSaver *m_saver;
    const QString m_entityName;
    const QString m_connectionName;
    QStringList m_params;
    LocalUpsert::RunStatements m_ownPrepared;
    LocalUpsert::RunStatements &m_prepared;
    QElapsedTimer m_openedAt;
    int m_portions = 0;
    bool m_isOpen = false;
    bool m_hasKeys = false;
    bool m_isFinished = false;
};

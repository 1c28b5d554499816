// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnlocalcentralload.h"

#include "localsqlitestatement.h"
#include "localstatementrunner.h"
#include "localupsert.h"
#include "localwritelock.h"
#include "tarnlocaldatasaver.h"

#include <krcore/variantops.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <atomic>

namespace {

// Writes central rows into the local SQLite database in batches under the process-wide write lock,
// then runs the entity's after-save statements on keys taken from those rows. save() opens a batch
// when none is open and passes slices to the saver; collectAfterSaveKeys() gathers parameter
// values in a temp table, which finish() works through in chunks. A batch ends by portion count,
// by age or when an own writer waits. open() and commit() keep m_isOpen in step with the lock,
// while the gathered keys outlast a commit.
const QString keyTable = QStringLiteral("temp.tarn_load_keys");
// The bounds of the chunk of keys the after-save statements take now: their texts stay the
// same from chunk to chunk, so that they are prepared once.
const QString chunkTable = QStringLiteral("temp.tarn_load_chunk");

std::atomic<int> chunkKeys{5000};

// Keeps integers and doubles as JSON numbers, so json_each() gives them back as numbers; SQLite
// does not count the integer 5 and the text '5' as equal values without a conversion.
QJsonValue jsonKey(const QVariant &value)
{
    const QVariant bound = kr::variantops::variantToSqliteValue(value);
    switch (bound.metaType().id()) {
    case QMetaType::UnknownType:
        return QJsonValue(QJsonValue::Null);
    case QMetaType::LongLong:
        return QJsonValue(bound.toLongLong());
    case QMetaType::Double:
        return QJsonValue(bound.toDouble());
    default:
        return QJsonValue(bound.toString());
    }
}

} // namespace

// A kept map is used by reference and must outlive this object; without one the load uses its own.
// The parameter names of all after-save statements are merged, so a name shared by two statements
// has its keys gathered once.
TarnLocalCentralLoad::TarnLocalCentralLoad(LocalCentralSaver *saver, const QString &entityName,
                                           const QString &connectionName,
                                           LocalUpsert::RunStatements *kept)
    : m_saver(saver), m_entityName(entityName), m_connectionName(connectionName),
      m_prepared(kept ? *kept : m_ownPrepared)
{
    const QList<TarnLocalDataSaver::AfterSaveQueryInfo> statements =
        TarnLocalDataSaver::AFTER_SAVE_QUERY_MAP.value(entityName);
    for (const TarnLocalDataSaver::AfterSaveQueryInfo &info : statements) {
        const QStringList params = info.paramNamesList();
        for (const QString &param : params) {
            if (!m_params.contains(param))
                m_params.append(param);
        }
    }
}

TarnLocalCentralLoad::~TarnLocalCentralLoad()
{
    finish();
}

bool TarnLocalCentralLoad::save(const QList<QVariantHash> &rows)
{
    // A portion announced row by row goes in slices, and an own writer waiting for the lock
    // gets it between them; a larger one stays one bulk change.
    const qsizetype slice =
        rows.size() <= m_saver->singleNoticeLimit() ? rowsPerSlice : rows.size();
    bool saved = true;
    qsizetype from = 0;
    do {
        // commit() releases the lock, and the open() below then waits for the own writers before
        // taking it again.
        if (m_isOpen && LocalWriteLock::isOwnWriterWaiting() && !commit())
            return false;
        // A finished load accepts no more rows.
        if (m_isFinished || (!m_isOpen && !open()))
            return false;
        // With slices of 100, 250 rows go as 100, 100 and 50. An empty list still makes one call
        // to the saver.
        const QList<QVariantHash> part = slice >= rows.size() ? rows : rows.mid(from, slice);
        saved = m_saver->saveCentralPortion(m_entityName, part, m_connectionName, this);
        from += slice;
    } while (saved && from < rows.size());
    ++m_portions;
    // Both limits count from the last open(), so the lock is not held across an unlimited run of
    // small portions. The check comes after the loop: a single bulk change is not cut.
    if (m_portions >= maxPortionsPerCommit || m_openedAt.elapsed() >= maxMillisecondsPerCommit) {
        if (!commit())
            return false;
    }
    return saved;
}

// Tries the whole list first and goes row by row only when that fails. A refused row is reported
// and skipped, and the result can still be true; any other failure ends the pass. Each single row
// counts as a portion in save(), so a commit may fall between rows.
bool TarnLocalCentralLoad::saveOrRefuse(const QList<QVariantHash> &rows, const Refused &refused)
{
    if (save(rows))
        return true;
    // The rows saved before the failing slice are written again: an upsert of the same values.
    for (const QVariantHash &row : rows) {
        if (save({row}))
            continue;
        QString error;
        if (!TarnLocalDataSaver::lastSaveRefusedRow(&error))
            return false;
        refused(row, error);
    }
    return true;
}

// Ends the batch but not the load: the next save() opens a new one, and the gathered keys stay for
// finish().
bool TarnLocalCentralLoad::commitSaved()
{
    return !m_isOpen || commit();
}

bool TarnLocalCentralLoad::finish()
{
    if (m_isFinished)
        return true;
    // Set before any work, so the destructor does not repeat a finish() that failed.
    m_isFinished = true;
    // The load's own statements go with it; kept ones stay with the caller.
    const auto release = qScopeGuard([this] { m_ownPrepared.clear(); });
    if (!m_hasKeys && !m_isOpen)
        return true;
    // The rows go in before their derivations when an own writer is waiting.
    if (m_isOpen && m_hasKeys && LocalWriteLock::isOwnWriterWaiting() && !commit())
        return false;
    // Derivations need a batch too: an earlier commit may have closed the last one while keys
    // remain.
    if (!m_isOpen && !open())
        return false;
    // A commit that failed between the statements' chunks left nothing open. A statement that
    // failed leaves its keys for the next load: the saved rows are kept, the load fails.
    if (m_hasKeys && !runAfterSave()) {
        if (m_isOpen)
            commit();
        return false;
    }
    return commit();
}

// The map owns the statement, so the pointer is good only while the entry stays; a later call that
// clears a full map may end it. Null when the statement could not be prepared, and that result is
// not kept.
LocalSqliteStatement *TarnLocalCentralLoad::preparedUpsert(const QString &statement)
{
    const auto found = m_prepared.constFind(statement);
    if (found != m_prepared.cend())
        return found.value().get();
    // Kept statements of every entity stay few (see LocalUpsert::bound); a bound on them all
    // the same.
    if (m_prepared.size() >= maxKeptStatements)
        m_prepared.clear();
    std::shared_ptr<LocalSqliteStatement> query =
        LocalUpsert::prepareBound(m_connectionName, statement);
    if (query)
        m_prepared.insert(statement, query);
    return query.get();
}

bool TarnLocalCentralLoad::open()
{
    // Must come before the lock: an own writer can only stop waiting once it gets that lock. The
    // wait is bounded, so a steady flow of own rows delays a load but does not stop it.
    LocalWriteLock::waitForOwnWriters(maxOwnWriterWaitMilliseconds);
    LocalWriteLock::lock(LocalWriteLock::OtherRows);
    QSqlQuery query(QSqlDatabase::database(m_connectionName, true));
    if (!m_saver->beginBatch(&query)) {
        LocalWriteLock::unlock();
        return false;
    }
    m_isOpen = true;
    m_portions = 0;
    m_openedAt.start();
    return true;
}

// Gives up the lock whether or not the batch could be ended, so after a false result nothing is
// open and the caller must not commit again.
bool TarnLocalCentralLoad::commit()
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, true));
    const bool committed = m_saver->endBatch(&query, true);
    m_isOpen = false;
    LocalWriteLock::unlock();
    return committed;
}

void TarnLocalCentralLoad::collectAfterSaveKeys(const QList<QVariantHash> &rows)
{
    if (m_params.isEmpty())
        return;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, true));
    // The tables are created only until the first key is stored; IF NOT EXISTS covers those an
    // earlier load made on this connection.
    if (!m_hasKeys) {
        // Keys left by a load that ended without finishing belong to rows it saved: they
        // are run along with this load's.
        LocalStatementRunner &statements = m_saver->statements();
        if (!statements.executeQuery(&query,
                                     QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS "
                                                    "tarn_load_keys(name TEXT NOT NULL, value, "
                                                    "UNIQUE(name, value))")) ||
            !statements.executeQuery(&query, QStringLiteral("CREATE INDEX IF NOT EXISTS "
                                                            "temp.tarn_load_keys_name ON "
                                                            "tarn_load_keys(name)")) ||
            !statements.executeQuery(&query, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS "
                                                            "tarn_load_chunk(one INTEGER PRIMARY "
                                                            "KEY, low INTEGER, high INTEGER)"))) {
            return;
        }
    }
    // One bound JSON array carries a whole portion's keys, so the statement text does not depend
    // on their number. OR IGNORE with the UNIQUE pair keeps each key once.
    if (!query.prepare(QStringLiteral("INSERT OR IGNORE INTO %1(name, value) SELECT ?, value "
                                      "FROM json_each(?)")
                           .arg(keyTable))) {
        return;
    }
    for (const QString &param : std::as_const(m_params)) {
        QJsonArray keys;
        for (const QVariantHash &row : rows) {
            const QVariant value = row.value(param);
            if (!value.isNull())
                keys.append(jsonKey(value));
        }
        if (keys.isEmpty())
            continue;
        query.bindValue(0, param);
        query.bindValue(1, QString::fromUtf8(QJsonDocument(keys).toJson(QJsonDocument::Compact)));
        if (query.exec())
            m_hasKeys = true;
    }
}

bool TarnLocalCentralLoad::hasKeys(QSqlQuery *query, const QString &param)
{
    query->prepare(QStringLiteral("SELECT 1 FROM %1 WHERE name = ? LIMIT 1").arg(keyTable));
    query->addBindValue(param);
    const bool found = query->exec() && query->next();
    // Only the first row is read; finish() resets the select so that it does not stay active.
    query->finish();
    return found;
}

int TarnLocalCentralLoad::keysPerStatement()
{
    return chunkKeys.load(std::memory_order_relaxed);
}

void TarnLocalCentralLoad::setKeysPerStatement(int keys)
{
    // At least 1: LIMIT 0 would find no keys, and SQLite takes a negative limit as none.
    chunkKeys.store(std::max(1, keys), std::memory_order_relaxed);
}

// Replaces each parameter that has keys by a subselect on the key table, then runs the statements
// in their order. Success empties the table; a failed statement returns before that.
bool TarnLocalCentralLoad::runAfterSave()
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, true));
    const QList<TarnLocalDataSaver::AfterSaveQueryInfo> statements =
        TarnLocalDataSaver::AFTER_SAVE_QUERY_MAP.value(m_entityName);
    for (const TarnLocalDataSaver::AfterSaveQueryInfo &info : statements) {
        const QStringList params = info.paramNamesList();
        QHash<QString, QString> replacements;
        for (const QString &param : params) {
            if (hasKeys(&query, param)) {
                replacements.insert(param,
                                    QStringLiteral("SELECT value FROM %1 WHERE name = %2")
                                        .arg(keyTable, kr::variantops::variantToSqliteSql(param)));
            }
        }
        // Several parameters cannot share one rowid range, and without keys there is nothing to
        // divide, so the statement runs once.
        if (params.size() != 1 || replacements.isEmpty()) {
            if (!m_saver->runCentralAfterSave({info}, replacements, m_connectionName, &m_prepared))
                return false;
            continue;
        }
        // One parameter: its keys in chunks, so that no statement returns a whole table.
        const QString param = params.constFirst();
        const QString base = replacements.value(param);
        qint64 last = 0;
        for (;;) {
            // Finds the last rowid of the next chunk. With 5000 keys per statement and one name's
            // keys at rowids 1 to 12000, upper is 5000, 10000 and 12000; then max() gives NULL and
            // the loop ends. Gaps left by other names do no harm, since the limit counts only this
            // name's rows.
            query.prepare(QStringLiteral("SELECT max(rowid) FROM (SELECT rowid FROM %1 WHERE "
                                         "name = ? AND rowid > ? ORDER BY rowid LIMIT %2)")
                              .arg(keyTable)
                              .arg(keysPerStatement()));
            query.addBindValue(param);
            query.addBindValue(last);
            if (!query.exec() || !query.next() || query.value(0).isNull())
                break;
            const qint64 upper = query.value(0).toLongLong();
            query.finish();
            // The one row with key 1 is replaced for each chunk, so the bounds change while the
            // statement text does not.
            query.prepare(
                QStringLiteral("INSERT OR REPLACE INTO %1(one, low, high) VALUES (1, ?, ?)")
                    .arg(chunkTable));
            query.addBindValue(last);
            query.addBindValue(upper);
            if (!query.exec())
                break;
            // Low is exclusive and high inclusive, so adjoining chunks neither overlap nor skip a
            // key.
            replacements.insert(param, QStringLiteral("%1 AND rowid > (SELECT low FROM %2) AND "
                                                      "rowid <= (SELECT high FROM %2)")
                                           .arg(base, chunkTable));
            if (!m_saver->runCentralAfterSave({info}, replacements, m_connectionName, &m_prepared))
                return false;
            last = upper;
            // A long derivation lets other writers in between its chunks.
            const bool yield = m_openedAt.elapsed() >= maxMillisecondsPerCommit ||
                               LocalWriteLock::isOwnWriterWaiting();
            // open() restarts the clock, so the next chunks get a full interval again.
            if (yield && (!commit() || !open()))
                return false;
        }
    }
    query.finish();
    m_saver->statements().executeQuery(&query, QStringLiteral("DELETE FROM %1").arg(keyTable));
    m_hasKeys = false;
    return true;
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Many own rows of one entity in one transaction, with the rows and signals of single saves.
#include "tarnlocaldatasaver.h"

#include "exchangelocalinfo.h"
#include "localaftersavestatements.h"
#include "loadingentityinfo.h"
#include "localsqlitestatement.h"

#include <krcore/dataconnection.h>

#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>

// Rows per multi-row upsert: big enough that statement overhead vanishes, small enough for
// SQLite's statement limits.
static constexpr int maxRunRows = 1000;

// One text for a key whether it came as a QUuid, a braced or a plain text.
static QString keyText(const QVariant &value)
{
    if (value.isNull())
        return QString();
    // Rows read back carry their keys as QUuid: no round trip through a braced text.
    if (value.metaType().id() == QMetaType::QUuid) {
        const QUuid id = value.toUuid();
        return id.isNull() ? id.toString() : id.toString(QUuid::WithoutBraces);
    }
    const QString text = value.toString();
    const QUuid id = QUuid::fromString(text);
    return id.isNull() ? text : id.toString(QUuid::WithoutBraces);
}

// The one column every after-save statement of the entity takes: the signals of a run can be
// given back to the row that caused them only then. Empty without statements; false when the
// statements do not fit (several or per-row parameters).
static bool afterSaveKey(const QList<LocalAfterSaveStatements::Statement> &statements,
                         QString *column)
{
    column->clear();
    for (const LocalAfterSaveStatements::Statement &info : statements) {
        const QStringList params = info.paramNamesList();
        if (info.isRunPerRow() || params.size() != 1
            || (!column->isEmpty() && params.constFirst() != *column))
            return false;
        *column = params.constFirst();
    }
    return true;
}

// Consecutive rows cut into runs in which no key and no after-save key repeats: a repeated one
// sees the rows saved before it, so it needs a run of its own.
static QList<QList<QVariantHash>> ownRuns(QList<QVariantHash> &&rows, const QString &pkey,
                                          const QString &keyColumn)
{
    QList<QList<QVariantHash>> runs;
    QSet<QString> ids;
    QSet<QString> keys;
    for (QVariantHash &row : rows) {
        const QString id = keyText(row.value(pkey));
        const QString key = keyColumn.isEmpty() ? QString() : keyText(row.value(keyColumn));
        if (runs.isEmpty() || runs.constLast().size() >= maxRunRows
            || (!id.isEmpty() && ids.contains(id)) || (!key.isEmpty() && keys.contains(key))) {
            runs.append(QList<QVariantHash>());
            ids.clear();
            keys.clear();
        }
        runs.last().append(std::move(row));
        if (!id.isEmpty())
            ids.insert(id);
        if (!key.isEmpty())
            keys.insert(key);
    }
    rows.clear();
    return runs;
}

int TarnLocalDataSaver::saveOwnEntityDataList(const QString &entityName, QList<QVariantHash> rows,
                                              const QString &connectionName)
{
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    if (rows.isEmpty())
        return 0;
    const int total = int(rows.size());
    if (!plan)
        return total;
    QString keyColumn;
    const bool runnable = afterSaveKey(LocalAfterSaveStatements::statementMap().value(entityName), &keyColumn);
    const QString pkey = plan->loadingEntityInfo(entityName).pkeyFieldName();
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    if (!beginBatch(&query))
        return total;
    // Runs of the same size share their prepared upserts; they go before the lock does.
    LocalUpsert::RunStatements statements;
    m_ownRunStatements = &statements;
    // Statements that cannot be given back row by row leave every row a single save.
    QList<QList<QVariantHash>> runs;
    if (runnable) {
        runs = ownRuns(std::move(rows), pkey, keyColumn);
    } else {
        for (const QVariantHash &row : std::as_const(rows))
            runs.append({row});
        rows.clear();
    }
    int failed = 0;
    for (QList<QVariantHash> &run : runs) {
        if (saveOwnRun(entityName, run, keyColumn, connectionName)) {
            run = QList<QVariantHash>();
            continue;
        }
        for (const QVariantHash &row : std::as_const(run)) {
            if (!saveRows(entityName, {row}, false, connectionName, nullptr))
                ++failed;
        }
    }
    m_ownRunStatements = nullptr;
    return endBatch(&query, true) ? failed : total;
}

bool TarnLocalDataSaver::saveOwnRun(const QString &entityName, const QList<QVariantHash> &rows,
                                    const QString &keyColumn, const QString &connectionName)
{
    if (rows.size() == 1)
        return false; // a single save as it stands
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    const QString pkey = plan ? plan->loadingEntityInfo(entityName).pkeyFieldName() : QString();
    const int mark = m_notices.heldCount();
    m_notices.setOwnRun(true);
    const bool saved = saveRows(entityName, rows, false, connectionName, nullptr);
    m_notices.setOwnRun(false);
    if (!saved)
        return false; // its savepoint took its notices with it
    // The upsert's notice comes first, one row back for every row; then one per after-save
    // statement that changed rows.
    QList<Notice> made = m_notices.held(mark);
    if (made.isEmpty() || made.constFirst().rows.size() != rows.size())
        return true; // nothing to reorder
    QHash<QString, QVariantHash> stored;
    for (const QVariantHash &row : std::as_const(made.constFirst().rows))
        stored.insert(keyText(row.value(pkey)), row);
    if (stored.size() != rows.size())
        return true;
    // The rows each after-save statement changed, by the key that made it change them.
    QList<QHash<QString, QList<QVariantHash>>> derived(made.size());
    QList<QList<QVariantHash>> unclaimed(made.size());
    for (qsizetype n = 1; n < made.size(); ++n) {
        for (const QVariantHash &row : std::as_const(made.at(n).rows)) {
            const QString key = keyText(row.value(keyColumn));
            if (key.isEmpty())
                unclaimed[n].append(row);
            else
                derived[n][key].append(row);
        }
    }
    QList<Notice> ordered;
    ordered.reserve(rows.size() * made.size());
    for (const QVariantHash &row : rows) {
        ordered.append(Notice{entityName, true, {stored.value(keyText(row.value(pkey)))}, false});
        const QString key = keyColumn.isEmpty() ? QString() : keyText(row.value(keyColumn));
        for (qsizetype n = 1; n < made.size() && !key.isEmpty(); ++n) {
            QList<QVariantHash> changed = derived[n].take(key);
            if (changed.isEmpty())
                continue;
            // A single save announces a statement's rows past the limit as one bulk change.
            if (changed.size() > m_notices.singleNoticeLimit())
                changed = {QVariantHash()};
            const Notice &source = made.at(n);
            ordered.append(Notice{source.entityName, source.isChanged, changed, source.isCentral});
        }
    }
    // Rows that no saved row's key explains (not expected) still go out, after the rest.
    for (qsizetype n = 1; n < made.size(); ++n) {
        QList<QVariantHash> rest = unclaimed.at(n);
        for (const QList<QVariantHash> &left : std::as_const(derived.at(n)))
            rest += left;
        if (!rest.isEmpty())
            ordered.append(Notice{made.at(n).entityName, made.at(n).isChanged, rest,
                                  made.at(n).isCentral});
    }
    m_notices.replaceHeld(mark, ordered);
    return true;
}


// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnlocaldatabasemaintainer.h"

#include "exchangelocalinfo.h"
#include "tarnlocaldatabasemanagersettings.h"
#include "tarnlocaldatasaver.h"

#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/kr.h>
#include <krcore/variantops.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

// Prunes old rows and cached images, then rebuilds and compacts the local database, all in one
// pass of run(). Pruning comes first, so that VACUUM can give back the space of the removed rows.
// Rows go through selectPrunedIds() and then the data saver in batches; files go through the
// recursive removeFiles(), which measures each path against m_root, a value that is set only while
// removeCashFiles() works. A failing statement or file is logged and the work goes on with the
// next.
static Q_LOGGING_CATEGORY(lcMaintainer, "tarn.localdatabase.maintainer")

    namespace
{
    // Ids handed to the saver in one call: 1200 ids go as 500, 500 and 200.
    constexpr int idBatchSize = 500;
}

TarnLocalDatabaseMaintainer::TarnLocalDatabaseMaintainer(QObject *parent)
    : QObject(parent), m_clock([] { return QDateTime::currentDateTime(); })
{
    setAutoDelete(true);
}

void TarnLocalDatabaseMaintainer::setExchangeInfo(const std::shared_ptr<ExchangeLocalInfo> &info)
{
    m_exchangeInfo = info;
}

void TarnLocalDatabaseMaintainer::setDataSaver(const std::shared_ptr<TarnLocalDataSaver> &saver)
{
    m_dataSaver = saver;
}

void TarnLocalDatabaseMaintainer::setDatabaseManagerSettings(
    const std::shared_ptr<TarnLocalDatabaseManagerSettings> &s)
{
    m_databaseManagerSettings = s;
}

// The clock must hold a callable, since removeCashFiles() calls it without a test.
void TarnLocalDatabaseMaintainer::setClock(const Clock &clock)
{
    m_clock = clock;
}

void TarnLocalDatabaseMaintainer::run()
{
    QString connectionName = KoDbConnect::newLocalConnection(QString()).connectionName();
    removeLocalDatabaseData(connectionName);
    removeCashFiles();
    qCInfo(lcMaintainer).noquote() << QStringLiteral("Начало обслуживания БД");
    // Taken only now, because selectPrunedIds() locks the same mutex itself. It stays locked until
    // run() returns, so a slot called directly by maintenanceFinished runs under it.
    QMutexLocker locker(&kr::DataConnection::globalQueryMutex());
    {
        // The query has to be gone before removeDatabase() is called, hence the block.
        QSqlQuery query(QSqlDatabase::database(connectionName, true));
        for (const char *sql : {"REINDEX", "VACUUM", "ANALYZE"})
            executeQuery(&query, QString::fromLatin1(sql));
        // A plain VACUUM compacts only the main database, so each separate storage gets its own.
        const QStringList storages = Kr::separatelyStorages();
        for (const QString &name : storages) {
            executeQuery(&query, QStringLiteral("VACUUM ") + name);
            executeQuery(&query, QStringLiteral("ANALYZE ") + name);
        }
    }
    QSqlDatabase::removeDatabase(connectionName);
    qCInfo(lcMaintainer).noquote() << QStringLiteral("Обслуживание БД окончено");
    Q_EMIT maintenanceFinished();
}

void TarnLocalDatabaseMaintainer::removeLocalDatabaseData(const QString &connectionName)
{
    qCInfo(lcMaintainer).noquote() << QStringLiteral("Начало удаления данных из локальной БД");
    const QList<RemoveLocalDataInfo> rules =
        m_exchangeInfo ? m_exchangeInfo->removeLocalDataList() : QList<RemoveLocalDataInfo>();
    // Without exchange info the list is empty, so the body may use m_exchangeInfo untested.
    for (const RemoveLocalDataInfo &rule : rules) {
        if (rule.removeQuery().isEmpty()) {
            qCWarning(lcMaintainer).noquote() << QStringLiteral("removeInfo ") + rule.entityName() +
                                                     QStringLiteral(" has empty removeQuery");
            continue;
        }
        QString sql = rule.removeSelectQuery();
        if (m_exchangeInfo->containsSavingEntity(rule.entityName())) {
            // The condition is bracketed so that an OR in it cannot bypass the guard that
            // keeps locally made rows until they have been sent.
            const QString condition = rule.removeLocalWhere();
            // The brackets can only be put round a condition that ends the statement; otherwise
            // the rule is skipped rather than run without the guard. WHERE a = 1 OR b = 2 becomes
            // WHERE (a = 1 OR b = 2) AND COALESCE(is_need_send_to_main, 0) != 1. COALESCE makes a
            // NULL flag count as 0, so such a row can be pruned.
            if (!sql.endsWith(condition))
                continue;
            sql.chop(condition.size());
            sql += QLatin1Char('(') + condition +
                   QStringLiteral(") \nAND COALESCE(%1, 0) != 1")
                       .arg(QStringLiteral("is_need_send_to_main"));
        }
        const QVariantList ids = selectPrunedIds(sql, connectionName);
        int removed = 0;
        for (int from = 0; from < ids.size() && m_dataSaver; from += idBatchSize) {
            const QVariantList batch = ids.mid(from, idBatchSize);
            m_dataSaver->removeCentralEntityDataList(rule.entityName(), batch, connectionName);
            removed += batch.size();
        }
        if (removed >= 1) {
            qCInfo(lcMaintainer).noquote()
                << QStringLiteral("Удалено %1 записей %2 из локальной БД")
                       .arg(removed)
                       .arg(rule.entityName());
        }
    }
    qCInfo(lcMaintainer).noquote() << QStringLiteral("Удаление данных из локальной БД окончено");
}

QVariantList TarnLocalDatabaseMaintainer::selectPrunedIds(const QString &sql,
                                                          const QString &connectionName)
{
    QVariantList ids;
    // Held only while the ids are read; it is released on return, before the saver starts to
    // remove rows.
    QMutexLocker locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    if (executeQuery(&query, sql)) {
        while (query.next())
            ids.append(query.value(0));
    }
    return ids;
}

void TarnLocalDatabaseMaintainer::removeCashFiles()
{
    if (!m_databaseManagerSettings)
        return;
    const QString path = m_databaseManagerSettings->cashPath();
    if (path.isEmpty()) {
        qCCritical(lcMaintainer).noquote()
            << QStringLiteral("Не задан путь к локальному кэшу файлов для очистки");
        return;
    }
    const QDir dir(path);
    if (!dir.exists()) {
        qCCritical(lcMaintainer).noquote()
            << QStringLiteral("Не найден путь %1 для очистки").arg(dir.absolutePath());
        return;
    }
    // Links are resolved once here, so that isInsideRoot() can compare plain text. A file system
    // root is refused, as the clean-up would then walk the whole disk.
    m_root = QFileInfo(dir.absolutePath()).canonicalFilePath();
    if (m_root.isEmpty() || QDir(m_root).isRoot()) {
        qCCritical(lcMaintainer).noquote()
            << QStringLiteral("Путь %1 не может быть очищен").arg(dir.absolutePath());
        m_root.clear();
        return;
    }
    const QStringList suffixes(m_fileSuffixes.cbegin(), m_fileSuffixes.cend());
    qCInfo(lcMaintainer).noquote()
        << QStringLiteral("Начало удаления лишних файлов из локального кэша (удаляются: %1; "
                          "исключая папки: %2)")
               .arg(suffixes.join(QStringLiteral(", ")),
                    m_excludedFolderNames.join(QStringLiteral(", ")));
    // One limit serves the whole walk. With m_fileMaxAgeDays at 7, a file exactly 7 days old is
    // kept and an older one goes.
    const QDateTime limit = m_clock().addDays(-m_fileMaxAgeDays);
    const QPair<int, qint64> result = removeFiles(QDir(m_root), limit);
    qCInfo(lcMaintainer).noquote()
        << QStringLiteral("Удалено %1 (%2) файлов старше %3 из локального кэша %4")
               .arg(QString::number(result.first), kr::variantops::fileSizePretty(result.second),
                    limit.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")), m_root);
    // With no root, removeFiles() deletes nothing, so a call outside a clean-up has no effect.
    m_root.clear();
}

// The added slash keeps a neighbour out: for root /a/cache, /a/cache2/x.png does not match. The
// root itself does not match either, so removeFiles() tests it separately.
bool TarnLocalDatabaseMaintainer::isInsideRoot(const QString &canonicalPath) const
{
    return !m_root.isEmpty() && !canonicalPath.isEmpty() &&
           canonicalPath.startsWith(m_root + QLatin1Char('/'));
}

QPair<int, qint64> TarnLocalDatabaseMaintainer::removeFiles(const QDir &dir, const QDateTime &limit)
{
    QPair<int, qint64> result(0, 0);
    const QString canonicalDir = QFileInfo(dir.absolutePath()).canonicalFilePath();
    if (canonicalDir != m_root && !isInsideRoot(canonicalDir))
        return result;
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo &info : files) {
        const QDateTime modified = info.lastModified();
        if (info.isSymLink() || !m_fileSuffixes.contains(info.suffix()) || !modified.isValid() ||
            modified >= limit || !isInsideRoot(info.canonicalFilePath()))
            continue;
        // Asked before the removal, after which there is no file to measure.
        const qint64 size = info.size();
        QFile file(info.absoluteFilePath());
        if (file.remove()) {
            ++result.first;
            result.second += size;
        } else {
            qCCritical(lcMaintainer).noquote()
                << QStringLiteral("Ошибка при удалении файла %1 из локального кэша (%2)")
                       .arg(info.fileName(), file.errorString());
        }
    }
    const QFileInfoList dirs =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo &info : dirs) {
        // An excluded name counts at any depth, and nothing below such a folder is visited.
        if (info.isSymLink() ||
            m_excludedFolderNames.contains(info.fileName(), Qt::CaseInsensitive))
            continue;
        QDir sub(info.absoluteFilePath());
        const QPair<int, qint64> subResult = removeFiles(sub, limit);
        result.first += subResult.first;
        result.second += subResult.second;
        // Only a folder from which this run deleted something may go, so one that was already
        // empty stays. rmdir() fails on a folder that still has subfolders, which keeps it.
        if (subResult.first > 0 && sub.entryList(QDir::Files).isEmpty())
            dir.rmdir(info.fileName());
    }
    return result;
}

bool TarnLocalDatabaseMaintainer::executeQuery(QSqlQuery *query, const QString &sql)
{
    if (!query)
        return false;
    if (query->exec(sql))
        return true;
    qCCritical(lcMaintainer).noquote()
        << QStringLiteral("Ошибка выполнения запроса при обслуживании БД %1 (%2)")
               .arg(query->lastQuery(), query->lastError().text());
    return false;
}

#include "moc_tarnlocaldatabasemaintainer.cpp"

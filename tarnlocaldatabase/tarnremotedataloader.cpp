// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnremotedataloader.h"

#include "exchangelocalinfo.h"
#include "localaftersavestatements.h"
#include "localwritelock.h"
#include "tarncentralportionreader.h"
#include "tarnlocalcentralload.h"
#include "tarnlocaldatabasemanagersettings.h"
#include "tarnlocaldatasaver.h"
#include "tarnremotedataloaderprivate.h"

#include <krcore/centralreadbound.h>
#include <krcore/kodbconnect.h>
#include <krcore/variantops.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QUuid>

static Q_LOGGING_CATEGORY(lcRemoteLoader, "tarn.localdatabase.remoteloader")

    namespace
{

    constexpr int maxFullReloadsInPass = 1000;
    constexpr int maxQueuedLoadsInPass = 100;
    // Rows changed around the last load may commit late; these entities change most and are
    // re-read over a longer window.
    constexpr qint64 importantRereadSeconds = 300;
    constexpr qint64 defaultRereadSeconds = 1;
    // The shortest time from one pass to the next when only routine loads are asked for.
    constexpr qint64 routinePassMilliseconds = 500;
    constexpr qint64 stopCheckMilliseconds = 50;
    // Index rows ANALYZE reads per index after a load of a whole table.
    constexpr int statisticsRowLimit = 1000;

    const QSet<QString> &importantEntities()
    {
        static const QSet<QString> entities{QStringLiteral("client"), QStringLiteral("cards"),
                                            QStringLiteral("template")};
        return entities;
    }

    // Rows that record what happened: a central version the local copy cannot take leaves the
    // local row as it is. Any other row set aside is taken out of the local copy, so that
    // nothing is decided from a version the centre has replaced (a card whose validity cannot
    // be read is refused).
    const QSet<QString> &recordEntities()
    {
        static const QSet<QString> entities{QStringLiteral("check_point_journal"),
                                            QStringLiteral("auth_journal"),
                                            QStringLiteral("client_visit_history")};
        return entities;
    }

    QString centralLiteral(const QVariant &value)
    {
        return kr::variantops::variantToSql(value, QStringLiteral("NULL"), true,
                                            QStringLiteral("'{"), QStringLiteral("}'"), false);
    }

    QString localLiteral(const QVariant &value)
    {
        return kr::variantops::variantToSqliteSql(value, QStringLiteral("NULL"));
    }

    // Central times are the central server's wall clock ("timestamp without time zone"), held as
    // UTC-spec values so that the board's own zone never shifts them; written back unconverted.
    QString centralTimeLiteral(const QDateTime &time)
    {
        return QLatin1Char('\'') + time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
               QLatin1Char('\'');
    }

    QDateTime centralTime(QString text)
    {
        text = text.trimmed().replace(QLatin1Char(' '), QLatin1Char('T'));
        return QDateTime::fromString(text + QLatin1Char('Z'), Qt::ISODateWithMs);
    }

    QString durationText(qint64 milliseconds)
    {
        if (milliseconds <= 999)
            return TarnRemoteDataLoader::tr("%1 мс").arg(milliseconds);
        return kr::variantops::timeSecondsPretty(milliseconds / 1000);
    }

} // namespace

TarnRemoteDataLoader::TarnRemoteDataLoader(QObject *parent)
    : SqlTaskThread(parent), d(std::make_unique<TarnRemoteDataLoaderPrivate>())
{
    d->clock = [] { return QDeadlineTimer::current().deadline(); };
    d->runConnection.setBeforeClose([p = d.get()] {
        p->runUpserts.clear();
        p->loadedRows.clear();
    });
}

TarnRemoteDataLoader::~TarnRemoteDataLoader()
{
    cancel();
    requestInterruption();
    wait();
}

void TarnRemoteDataLoader::setExchangeInfo(std::shared_ptr<ExchangeLocalInfo> exchangeInfo)
{
    d->setExchangeInfo(exchangeInfo);
}

void TarnRemoteDataLoader::setServiceSettings(
    const std::shared_ptr<TarnLocalDatabaseManagerSettings> &settings)
{
    d->setServiceSettings(settings);
}

void TarnRemoteDataLoader::setDataSaver(const std::shared_ptr<TarnLocalDataSaver> &dataSaver)
{
    d->setDataSaver(dataSaver);
}

void TarnRemoteDataLoader::appendNewEntityForLoad(const QString &entityName)
{
    d->appendNewEntityForLoad(entityName);
    startIfIdle();
}

void TarnRemoteDataLoader::appendNewEntityForFullReload(const QString &entityName)
{
    d->appendNewEntityForFullReload(entityName);
    startIfIdle();
}

void TarnRemoteDataLoader::startIfIdle()
{
    {
        QMutexLocker locker(&d->mutex);
        // A running body looks at the queues again before it ends.
        if (d->isActive)
            return;
        d->isActive = true;
    }
    // A body that has already decided to end may still be finishing, and start() would do
    // nothing then: wait for that short tail so the request is not left behind.
    wait();
    start(QThread::InheritPriority);
}

bool TarnRemoteDataLoader::continueRun(bool passSucceeded)
{
    QMutexLocker locker(&d->mutex);
    // A failed pass ends the run: a dead central server is not asked again in a loop.
    if (passSucceeded && !isStopping() && d->hasPendingRequestsLocked())
        return true;
    d->isActive = false;
    return false;
}

void TarnRemoteDataLoader::paceRoutinePass()
{
    QMutexLocker locker(&d->mutex);
    // Every central journal row asks every site for a load, and each load re-reads a window
    // before its bound: at many sites back-to-back passes cost the centre and the site most of
    // their time for rows nobody waits for. What decisions read is never held back.
    while (d->lastPassBegan >= 0 && !isStopping() && !d->hasUrgentRequestsLocked()) {
        const qint64 left = routinePassMilliseconds - (d->clock() - d->lastPassBegan);
        if (left <= 0)
            break;
        // Short waits: a stop request does not wake the condition.
        d->requestArrived.wait(&d->mutex,
                               QDeadlineTimer(std::min<qint64>(left, stopCheckMilliseconds)));
    }
    d->lastPassBegan = d->clock();
}

void TarnRemoteDataLoader::setClock(const Clock &clock)
{
    QMutexLocker locker(&d->mutex);
    d->clock = clock;
}

bool TarnRemoteDataLoader::isStopping() const
{
    return isCanceled() || isInterruptionRequested();
}

bool TarnRemoteDataLoader::preloadConfig()
{
    return preloadData(d->baseConfigEntityList());
}

bool TarnRemoteDataLoader::preloadData()
{
    return preloadData(d->baseCriticalEntityList());
}

bool TarnRemoteDataLoader::preloadData(const QStringList &entities)
{
    clearFirstFailure();
    QString failure;
    QString central;
    {
        const QSqlDatabase centralDb = newPSQLConnection();
        central = centralDb.connectionName();
        if (!centralDb.isOpen())
            failure = centralDb.lastError().text();
    }
    const QString local = KoDbConnect::newLocalConnection(QString()).connectionName();
    bool result = true;
    for (const QString &entity : entities) {
        if (!loadNewEntityData(entity, local, central, false))
            result = false;
    }
    QSqlDatabase::removeDatabase(local);
    QSqlDatabase::removeDatabase(central);
    // The first failure says why: the statements after it fail for the same reason.
    if (!result && failure.isEmpty())
        failure = firstFailure();
    QMutexLocker locker(&d->mutex);
    d->preloadFailure = result ? QString() : failure;
    return result;
}

QString TarnRemoteDataLoader::preloadFailure() const
{
    QMutexLocker locker(&d->mutex);
    return d->preloadFailure;
}

void TarnRemoteDataLoader::clearLastEntityLoadedTimeHash()
{
    d->clearLastEntityLoadedTimeHash();
}

void TarnRemoteDataLoader::run()
{
    resetCanceled();
    {
        QMutexLocker locker(&d->mutex);
        d->isActive = true;
    }
    // The sessions are kept from run to run.
    const QString central = d->session.connectionName();
    const QString local = d->runConnection.take();
    const std::shared_ptr<TarnLocalDatabaseManagerSettings> settings = d->serviceSettings();
    if (KoDbConnect::psqlSession().isNull() && settings && d->session.open()) {
        KoDbConnect::registerSession(central,
                                     settings->serviceUuid().toString(QUuid::WithoutBraces),
                                     settings->apiKey().toString(QUuid::WithoutBraces));
    }
    if (d->lastEntityLoadedTimeHash().isEmpty())
        fillLastLoadedTime(local, QString());
    d->runLocal = local;
    // Requests that came during a pass are served by the next one, at once when urgent.
    bool passed = false;
    do {
        paceRoutinePass();
        passed = loadPass(local, central);
        d->runConnection.checkpointIfDue();
    } while (continueRun(passed));
    d->runLocal.clear();
    // Stopped (the WAL clearing among others), no connection may stay open.
    if (isStopping())
        d->runConnection.drop();
    else
        d->runConnection.park();
}

void TarnRemoteDataLoader::loadNewData(const QString &localConnectionName,
                                       const QString &centralConnectionName)
{
    loadPass(localConnectionName, centralConnectionName);
}

bool TarnRemoteDataLoader::loadPass(const QString &local, const QString &central)
{
    const bool kept = central == d->session.connectionName();
    QString error;
    if (kept ? !d->session.open(&error) : !QSqlDatabase::database(central, true).isOpen()) {
        if (!kept)
            error = QSqlDatabase::database(central, false).lastError().text();
        qCWarning(lcRemoteLoader).noquote()
            << tr("Ошибка соединения с центральной БД: %1").arg(error);
        return false;
    }
    bool done = loadFullReloads(local, central);
    if (done)
        done = d->isNeedReloadAll() ? loadAll(local, central) : loadQueued(local, central);
    if (!done)
        d->runUpserts.clear();
    if (!done && kept) {
        // The next pass starts on new sessions.
        d->session.drop();
        d->readerSession.drop();
        d->loggedEntities.clear();
    }
    return done;
}

QDateTime TarnRemoteDataLoader::readLoadBound(const QString &central)
{
    const QSqlDatabase centralDb = QSqlDatabase::database(central, true);
    QSqlQuery query(centralDb);
    const QString boundSql = loadBoundStatement(centralDb);
    if (boundSql.isEmpty() || !executeQuery(&query, boundSql) || !query.next() ||
        !centralTime(query.value(0).toString()).isValid()) {
        qCWarning(lcRemoteLoader).noquote()
            << tr("Ошибка при получении новой даты обновления данных: %1 (%2)")
                   .arg(query.lastError().text(), query.lastQuery());
        return {};
    }
    const QDateTime bound = centralTime(query.value(0).toString());
    const qint64 held = query.value(1).toLongLong();
    if (held >= kr::centralreadbound::heldLongMs)
        reportHolder(&query, bound, held);
    return bound;
}

void TarnRemoteDataLoader::reportHolder(QSqlQuery *query, const QDateTime &bound, qint64 held)
{
    bool listed = false;
    {
        QMutexLocker locker(&d->mutex);
        listed = d->centreListsTransactions;
    }
    QString pid;
    QString who = tr("pid неизвестен");
    QString since = bound.toString(Qt::ISODateWithMs);
    if (listed && executeQuery(query, QLatin1String(kr::centralreadbound::oldestHolderSql)) &&
        query->next()) {
        pid = query->value(0).toString();
        since = query->value(3).toString();
        who = tr("pid %1, пользователь %2, приложение \"%3\"")
                  .arg(pid, query->value(1).toString(), query->value(2).toString());
    }
    const QString holder = pid + QLatin1Char('@') + since;
    {
        QMutexLocker locker(&d->mutex);
        if (holder == d->reportedHolder)
            return;
        d->reportedHolder = holder;
    }
    qCWarning(lcRemoteLoader).noquote()
        << tr("Сеанс центральной БД (%1) держит транзакцию открытой с %2 UTC (%3 мс): пока она "
              "не завершится, каждая загрузка читает заново всё изменённое с её начала")
               .arg(who, since)
               .arg(held);
}

bool TarnRemoteDataLoader::loadFullReloads(const QString &local, const QString &central)
{
    const int count = d->entityForFullReloadCount();
    if (count > 0)
        qCInfo(lcRemoteLoader).noquote() << tr("Начало полной перезагрузки %1 объектов").arg(count);
    for (int done = 0; done < maxFullReloadsInPass && !isStopping(); ++done) {
        const QString name = d->takeFirstEntityFullReload();
        if (name.isEmpty())
            break;
        qCInfo(lcRemoteLoader).noquote() << tr("Начало полной перезагрузки %1").arg(name);
        QElapsedTimer timer;
        timer.start();
        if (!loadNewEntityData(name, local, central, true))
            return false;
        qCInfo(lcRemoteLoader).noquote() << tr("Полная перезагрузка %1 выполнена за %2")
                                                .arg(name, durationText(timer.elapsed()));
    }
    if (count > 0)
        qCInfo(lcRemoteLoader).noquote()
            << tr("Полная перезагрузка %1 объектов выполнена").arg(count);
    return true;
}

bool TarnRemoteDataLoader::loadAll(const QString &local, const QString &central)
{
    const int requests = d->reloadAllRequestCount();
    const std::shared_ptr<ExchangeLocalInfo> plan = d->exchangeInfo();
    const QList<LoadingEntityInfo> entities =
        plan ? plan->loadingEntityList() : QList<LoadingEntityInfo>();
    for (const LoadingEntityInfo &info : entities) {
        // A stopped loop has not covered every entity: the flag stays for the next start.
        if (isStopping())
            return true;
        if (!loadNewEntityData(info.entityName(), local, central, false))
            return false;
    }
    d->clearReloadAllUnlessRequestedSince(requests);
    return true;
}

bool TarnRemoteDataLoader::loadQueued(const QString &local, const QString &central)
{
    QSet<QString> loaded;
    for (int done = 0; done < maxQueuedLoadsInPass && !isStopping(); ++done) {
        const QString name = d->takeFirstEntityForLoad();
        if (name.isEmpty())
            break;
        // Asked for again during this pass: a routine load waits for the next, paced, pass.
        // Only routine names are left then, as the others are taken first.
        if (loaded.contains(name) && !d->baseCriticalEntityList().contains(name)) {
            d->appendNewEntityForLoad(name);
            break;
        }
        loaded.insert(name);
        if (!loadNewEntityData(name, local, central, false))
            return false;
    }
    return true;
}

bool TarnRemoteDataLoader::loadNewEntityData(const QString &entityName,
                                             const QString &localConnectionName,
                                             const QString &centralConnectionName, bool fullReload)
{
    fillLastLoadedTime(localConnectionName, entityName);
    // In the loader's own passes, on its kept sessions.
    const bool inPass =
        QThread::currentThread() == this && centralConnectionName == d->session.connectionName();
    QDateTime newLoadTime = readLoadBound(centralConnectionName);
    if (!newLoadTime.isValid() && inPass && d->session.isReused() && !isStopping()) {
        // The kept session may be one the server has ended: once more on a new one.
        d->session.drop();
        QString error;
        if (d->session.open(&error))
            newLoadTime = readLoadBound(centralConnectionName);
        else
            qCWarning(lcRemoteLoader).noquote()
                << tr("Ошибка соединения с центральной БД: %1").arg(error);
    }
    if (!newLoadTime.isValid())
        return false;
    const QDateTime localNow = QDateTime::currentDateTime();

    const std::shared_ptr<ExchangeLocalInfo> plan = d->exchangeInfo();
    const std::shared_ptr<TarnLocalDataSaver> saver = d->dataSaver();
    const std::shared_ptr<TarnLocalDatabaseManagerSettings> settings = d->serviceSettings();
    if (!plan || !saver || !settings) {
        qCWarning(lcRemoteLoader).noquote()
            << tr("Загрузчик данных не настроен, объект %1 не загружен").arg(entityName);
        return false;
    }
    const LoadingEntityInfo info = plan->loadingEntityInfo(entityName);
    const QString pkey = info.pkeyFieldName();
    const kr::FieldType pkType = info.fieldType(pkey);
    const bool isSaved = !plan->savingEntityInfo(entityName).entityName().isEmpty();

    // Local rows that the central database did not return, by key text (full reload only).
    QHash<QString, QVariant> missing;
    if (fullReload) {
        d->removeLastEntityLoadedTime(entityName);
        QString select = QStringLiteral("SELECT %1 FROM %2 WHERE date_time_mod <= %3 AND "
                                        "date_time_mod <= %4")
                             .arg(pkey, info.localTableName(), localLiteral(localNow),
                                  centralTimeLiteral(newLoadTime));
        // Rows still waiting to be sent are never candidates.
        if (isSaved)
            select += QStringLiteral(" AND COALESCE(%1, 0) = 0")
                          .arg(TarnLocalDatabaseManagerSettings::systemSavedFieldName());
        QSqlQuery localQuery(QSqlDatabase::database(localConnectionName, true));
        if (!executeQuery(&localQuery, select))
            return false;
        while (localQuery.next()) {
            const QVariant key = kr::variantops::castVariant(localQuery.value(0), pkType, false,
                                                             QString(), QString());
            missing.insert(key.toString(), key);
        }
    }

    const QDateTime fromTime =
        fullReload
            ? d->defaultLoadTime
            : d->lastEntityLoadedTime(entityName)
                  .addSecs(-(importantEntities().contains(entityName) ? importantRereadSeconds
                                                                      : defaultRereadSeconds));
    const QString queryTemplate =
        fromTime <= d->defaultLoadTime ? info.pgQueryReloadShablon() : info.pgQueryShablon();
    const QString select = info.withUnheldValues(replacePgQueryVariable(queryTemplate, fromTime));
    // A routine load in a pass gives way to what decisions read (a blocked client at a busy
    // site waited for the journal otherwise), once in a row, before it writes anything.
    const bool mayYield = inPass && !fullReload && !d->isNeedReloadAll() &&
                          !d->yieldedLoads.contains(entityName) &&
                          !d->baseCriticalEntityList().contains(entityName);
    bool yielded = false;
    // Rows set aside by this load, taken out of the local copy once it is written.
    QVariantList setAside;
    const auto refused = [&](const QVariantHash &row, const QString &error) {
        if (d->setAsideRows.setAside(entityName, pkey, row, error))
            setAside.append(row.value(pkey));
    };
    // Copies the select's rows into the local copy; false when it failed or was stopped.
    const auto copyRows = [&](bool *failedAtStart) {
        // The next portion is read on a second connection while the current one is written:
        // in a pass, the loader's second kept session.
        TarnCentralPortionReader reader(this, centralConnectionName, select,
                                        settings->localDatabaseSettings()->maxInsertInPocket(),
                                        int(info.fieldNameList().size()) + 1);
        if (inPass) {
            QString error;
            if (!d->readerSession.open(&error)) {
                qCWarning(lcRemoteLoader).noquote()
                    << tr("Ошибка соединения с центральной БД: %1").arg(error);
                return false;
            }
            reader.useConnection(QSqlDatabase::database(d->readerSession.connectionName(), false));
        }
        reader.start();
        bool saved = true;
        {
            // A run's passes share the upserts prepared on its local connection.
            const bool runConnection =
                QThread::currentThread() == this && localConnectionName == d->runLocal;
            TarnLocalCentralLoad load(saver.get(), entityName, localConnectionName,
                                      runConnection ? &d->runUpserts : nullptr);
            if (runConnection)
                d->loadedRows.begin(entityName, info.fieldNameList(), pkey);
            QList<QVariantHash> rows;
            bool wrote = false;
            while (!isStopping()) {
                // Other local writers do not wait for the central server: the rows saved so
                // far are committed before waiting for the next portion.
                if (!reader.hasPortion() && !load.commitSaved()) {
                    saved = false;
                    break;
                }
                if (!reader.next(&rows))
                    break;
                if (mayYield && !wrote && d->hasUrgentRequests()) {
                    yielded = true;
                    break;
                }
                if (fullReload) {
                    for (const QVariantHash &row : std::as_const(rows)) {
                        const auto key = row.constFind(pkey);
                        if (key != row.cend()) {
                            missing.remove(kr::variantops::castVariant(key.value(), pkType, false,
                                                                       QString(), QString())
                                               .toString());
                        }
                    }
                }
                d->setAsideRows.takeUnheld(entityName, pkey, &rows);
                if (runConnection) {
                    // A full reload writes every row it reads.
                    const QList<QVariantHash> changed = d->loadedRows.changed(rows);
                    if (!fullReload)
                        rows = changed;
                }
                // One row the local copy refuses holds back none after it.
                if (!rows.isEmpty() && !load.saveOrRefuse(rows, refused)) {
                    saved = false;
                    break;
                }
                wrote = wrote || !rows.isEmpty();
            }
            reader.stop();
            // Commits what was saved, with the rows the after-save statements derive from it.
            if (!load.finish())
                saved = false;
            if (runConnection && yielded)
                d->loadedRows.abandon();
            else if (runConnection)
                d->loadedRows.end(saved && !reader.failed() && !isStopping());
        }
        *failedAtStart = saved && reader.failedAtStart();
        return saved && !reader.failed() && !isStopping();
    };
    bool failedAtStart = false;
    bool copied = copyRows(&failedAtStart);
    // A kept session the server has ended fails the select before any row: once more on a
    // new one.
    if (!copied && failedAtStart && inPass && d->readerSession.isReused() && !isStopping()) {
        d->readerSession.drop();
        copied = copyRows(&failedAtStart);
    }
    const bool removed =
        setAside.isEmpty() || recordEntities().contains(entityName) ||
        saver->removeCentralEntityDataList(entityName, setAside, localConnectionName);
    if (!copied || !removed)
        return false;
    if (yielded) {
        // The bound stays: the next pass reads the same rows again.
        d->yieldedLoads.insert(entityName);
        d->appendNewEntityForLoad(entityName);
        return true;
    }
    d->yieldedLoads.remove(entityName);

    if (fromTime.isValid() && fromTime > d->defaultLoadTime) {
        if (!removeCentrallyDeleted(info, fromTime, localConnectionName, centralConnectionName))
            return false;
    }
    if (fullReload && !missing.isEmpty()) {
        qCInfo(lcRemoteLoader).noquote()
            << tr("В таблице %1 при перезагрузке найдено лишних %2 данных")
                   .arg(entityName)
                   .arg(missing.size());
        if (!saver->removeCentralEntityDataList(entityName, missing.values(), localConnectionName))
            return false;
    }
    if (!isStopping() &&
        saveLastEntityLoadingDate(info.entityName(), newLoadTime, localConnectionName))
        d->setLastEntityLoadedTime(info.entityName(), newLoadTime);
    // A load that read the whole table (the first one, a full reload) leaves its statistics
    // stale or missing until the nightly maintenance: without them SQLite chose the index of
    // a visit's is_last_row and walked every client's last visit for each client.
    if (fromTime <= d->defaultLoadTime && !isStopping()) {
        refreshStatistics(info.localTableName(), localConnectionName);
        // What its saves derived was written as a whole too: the journal's first load writes
        // the visit history the client lists read.
        const QStringList derived = LocalAfterSaveStatements::writtenTables(entityName);
        for (const QString &table : derived) {
            if (table != info.localTableName())
                refreshStatistics(table, localConnectionName);
        }
    }
    return true;
}

void TarnRemoteDataLoader::refreshStatistics(const QString &table,
                                             const QString &localConnectionName)
{
    QSqlQuery query(QSqlDatabase::database(localConnectionName, true));
    const LocalWriteLock locker(LocalWriteLock::OtherRows);
    // A sample of each index is enough to plan by and keeps the lock short; the nightly
    // ANALYZE reads them whole.
    executeQuery(&query, QStringLiteral("PRAGMA analysis_limit = %1").arg(statisticsRowLimit));
    // The model's name as the other statements take it: a separately stored table is
    // schema.table, which one quoted name would not find.
    executeQuery(&query, QStringLiteral("ANALYZE ") + table);
    executeQuery(&query, QStringLiteral("PRAGMA analysis_limit = 0"));
}

QString TarnRemoteDataLoader::loadBoundStatement(const QSqlDatabase &central)
{
    {
        QMutexLocker locker(&d->mutex);
        if (!d->loadBoundSql.isEmpty())
            return d->loadBoundSql;
    }
    QSqlQuery query(central);
    if (!executeQuery(&query, QLatin1String(kr::centralreadbound::probeSql)) || !query.next())
        return {};
    const bool serverFunction = query.value(0).toBool();
    if (!query.value(1).toBool()) {
        qCWarning(lcRemoteLoader).noquote()
            << tr("Транзакции других ролей центральной БД не видны: изменение, зафиксированное "
                  "после начала загрузки, может быть не загружено (%1)")
                   .arg(kr::centralreadbound::blindRemedy(serverFunction, query.value(2).toBool(),
                                                          query.value(3).toString(),
                                                          query.value(5).toBool()));
    }
    // The bound recorded for a load: what a transaction still running commits later is read
    // by the next load.
    const QString sql = kr::centralreadbound::statement(serverFunction);
    QMutexLocker locker(&d->mutex);
    d->loadBoundSql = sql;
    d->centreListsTransactions = query.value(2).toBool();
    return sql;
}

bool TarnRemoteDataLoader::removeCentrallyDeleted(const LoadingEntityInfo &info,
                                                  const QDateTime &fromTime,
                                                  const QString &localConnectionName,
                                                  const QString &centralConnectionName)
{
    const QSqlDatabase centralDb = QSqlDatabase::database(centralConnectionName, true);
    QSqlQuery query(centralDb);
    // A failed read here must fail the load: recording the load time would skip these
    // deletions for good. A log table once there stays: not asked again in every pass.
    const bool ownThread = QThread::currentThread() == this;
    if (!ownThread || !d->loggedEntities.contains(info.entityName())) {
        if (!executeQuery(&query, QStringLiteral("SELECT p.tablename FROM pg_tables p WHERE "
                                                 "p.schemaname = 'logs' AND p.tablename = %1")
                                      .arg(centralLiteral(info.entityName()))))
            return false;
        if (!query.next())
            return true;
        if (ownThread)
            d->loggedEntities.insert(info.entityName());
    }
    if (!executeQuery(&query, replacePgQueryVariable(info.pgRemoveQueryShablon(), fromTime)))
        return false;
    QVariantList keys;
    while (!isStopping() && query.next())
        keys.append(query.value(0));
    if (keys.isEmpty())
        return true;
    return d->dataSaver()->removeCentralEntityDataList(info.entityName(), keys,
                                                       localConnectionName);
}

void TarnRemoteDataLoader::fillLastLoadedTime(const QString &localConnectionName,
                                              const QString &entityName)
{
    const QString where =
        entityName.isEmpty()
            ? QString()
            : QStringLiteral("WHERE c.entity_name = %1").arg(localLiteral(entityName));
    QSqlQuery query(QSqlDatabase::database(localConnectionName, true));
    if (!executeQuery(&query,
                      QStringLiteral("\nSELECT c.entity_name, min(c.data_loaded_time) as "
                                     "data_loaded_time FROM "
                                     "config_load_entity_data_info_real c\n%1\nGROUP BY 1\n")
                          .arg(where)))
        return;
    // A time that cannot be read counts as none: the entity is read from the start rather
    // than compared with a null bound that matches no row.
    const auto timeOf = [&query] { return centralTime(query.value(1).toString()); };
    if (!entityName.isEmpty()) {
        if (!query.next())
            return;
        const QDateTime time = timeOf();
        if (time.isValid())
            d->setLastEntityLoadedTime(query.value(0).toString(), time);
        else
            d->removeLastEntityLoadedTime(query.value(0).toString());
        return;
    }
    QHash<QString, QDateTime> times;
    while (query.next()) {
        const QDateTime time = timeOf();
        if (time.isValid())
            times.insert(query.value(0).toString(), time);
    }
    d->setLastEntityLoadedTimeHash(times);
}

QString TarnRemoteDataLoader::replacePgQueryVariable(const QString &queryTemplate,
                                                     const QDateTime &fromTime) const
{
    const std::shared_ptr<TarnLocalDatabaseManagerSettings> settings = d->serviceSettings();
    QString text = queryTemplate;
    if (!settings)
        return text.replace(QLatin1String(":date_time_mod:"), centralTimeLiteral(fromTime));
    text.replace(QLatin1String(":current_building_id:"),
                 centralLiteral(settings->buildingIdList()));
    text.replace(QLatin1String(":service_uuid:"), centralLiteral(settings->serviceUuid()));
    text.replace(QLatin1String(":api_key:"), centralLiteral(settings->apiKey()));
    text.replace(QLatin1String(":date_time_mod:"), centralTimeLiteral(fromTime));
    text.replace(QLatin1String(":service_id:"), centralLiteral(settings->serviceId()));
    text.replace(QLatin1String(":check_point_device_id:"),
                 centralLiteral(settings->checkPointDeviceIdList()));
    return text;
}

bool TarnRemoteDataLoader::saveLastEntityLoadingDate(const QString &entityName,
                                                     const QDateTime &loadedTime,
                                                     const QString &localConnectionName)
{
    QSqlQuery query(QSqlDatabase::database(localConnectionName, true));
    if (!executeQuery(&query, QStringLiteral("SELECT id FROM config_load_entity_data_info_real\n"
                                             "    WHERE entity_name = %1;\n")
                                  .arg(localLiteral(entityName))))
        return false;
    const QString now = localLiteral(QDateTime::currentDateTime());
    if (query.next()) {
        const QString id = localLiteral(query.value(0));
        return executeQuery(&query, QStringLiteral("UPDATE config_load_entity_data_info_real SET "
                                                   "data_loaded_time = %2, date_vnes_inf = %3, "
                                                   "date_time_mod = %3\n    WHERE id = %1\n")
                                        .arg(id, centralTimeLiteral(loadedTime), now));
    }
    return executeQuery(&query,
                        QStringLiteral("INSERT INTO config_load_entity_data_info_real(id, "
                                       "entity_name, data_loaded_time, date_vnes_inf, "
                                       "date_time_mod, obj_name)\n        VALUES(%1, %2, %3, %4, "
                                       "%4, 'load_entity_data_info')\n")
                            .arg(localLiteral(QUuid::createUuid()), localLiteral(entityName),
                                 centralTimeLiteral(loadedTime), now));
}

#include "moc_tarnremotedataloader.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnremotedatasaver.h"

#include "exchangelocalinfo.h"
#include "localwritelock.h"
#include "tarncentralsession.h"
#include "tarnlocaldatabasemanagersettings.h"
#include "tarnlocaldatasaver.h"

#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/variantops.h>

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>
#include <QUuid>

static Q_LOGGING_CATEGORY(lcRemoteSaver, "tarn.localdatabase.remotesaver")

    namespace
{

    QString sqliteLiteral(const QVariant &value, const QString &nullText = QStringLiteral("NULL"))
    {
        return kr::variantops::variantToSqliteSql(value, nullText);
    }

    const QString changeTimeColumn = QStringLiteral("date_time_mod");

    // Rows whose last central stamp is remembered; past it the time guard alone applies again.
    constexpr qsizetype maxOwnStamps = 100000;

    // How often a request waiting for a run's end looks whether a run has begun instead.
    constexpr std::chrono::milliseconds runBeginCheck{10};

    // An own row's change time is the board's wall clock; the central server compares it with its
    // own wall clock, so it goes as an instant that the server's session turns into its clock.
    QString centralClockLiteral(const QDateTime &boardTime)
    {
        return QStringLiteral("'%1'::timestamptz::timestamp")
            .arg(boardTime.toUTC().toString(Qt::ISODateWithMs));
    }

    QString centralTimeText(const QString &expression)
    {
        return QStringLiteral("to_char(%1, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS')").arg(expression);
    }

} // namespace

// The rows of one local select with what is needed to send them and to clear their marks.
struct TarnRemoteDataSaver::Batch
{
    SavingEntityInfo saving;
    LoadingEntityInfo loading;
    QList<QSqlRecord> rows;
    QStringList idLiterals;   // local literal of each row's key, as stored
    QStringList timeLiterals; // local literal of each row's date_time_mod, as stored
};

TarnRemoteDataSaver::TarnRemoteDataSaver(QObject *parent)
    : SqlTaskThread(parent),
      m_markFieldName(TarnLocalDatabaseManagerSettings::systemSavedFieldName()),
      m_retryTimer(new QTimer(this)),
      m_session(std::make_unique<TarnCentralSession>(QStringLiteral("remote_saver")))
{
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &TarnRemoteDataSaver::onTimerTimeout);
}

TarnRemoteDataSaver::~TarnRemoteDataSaver()
{
    cancel();
    requestInterruption();
    wait();
    m_session.reset();
}

void TarnRemoteDataSaver::setExchangeInfo(const std::shared_ptr<ExchangeLocalInfo> &exchangeInfo)
{
    QMutexLocker locker(&m_mutex);
    m_exchangeInfo = exchangeInfo;
}

std::shared_ptr<ExchangeLocalInfo> TarnRemoteDataSaver::exchangeInfo() const
{
    QMutexLocker locker(&m_mutex);
    return m_exchangeInfo;
}

void TarnRemoteDataSaver::setServiceSettings(
    const std::shared_ptr<TarnLocalDatabaseManagerSettings> &settings)
{
    QMutexLocker locker(&m_mutex);
    m_settings = settings;
}

void TarnRemoteDataSaver::setLocalDataSaver(const std::weak_ptr<TarnLocalDataSaver> &saver)
{
    QMutexLocker locker(&m_mutex);
    m_localSaver = saver;
}

bool TarnRemoteDataSaver::isNeedSendData() const
{
    QMutexLocker locker(&m_mutex);
    return m_isNeedSendData;
}

void TarnRemoteDataSaver::setIsNeedSendData(bool need, const QString &entityName)
{
    QMutexLocker locker(&m_mutex);
    m_isNeedSendData = need;
    if (entityName.isEmpty())
        m_entitiesToSend.clear();
    else if (need)
        m_entitiesToSend.insert(entityName);
    else
        m_entitiesToSend.remove(entityName);
}

QSet<QString> TarnRemoteDataSaver::entitiesToSend() const
{
    QMutexLocker locker(&m_mutex);
    return m_entitiesToSend;
}

QMap<QString, QDateTime> TarnRemoteDataSaver::lastSendedTime() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastSendedTime;
}

int TarnRemoteDataSaver::retryInterval() const
{
    QMutexLocker locker(&m_mutex);
    return m_retryInterval;
}

void TarnRemoteDataSaver::setRetryInterval(int milliseconds)
{
    QMutexLocker locker(&m_mutex);
    m_retryInterval = milliseconds;
}

int TarnRemoteDataSaver::maxRetryInterval() const
{
    QMutexLocker locker(&m_mutex);
    return std::max(m_maxRetryInterval, m_retryInterval);
}

void TarnRemoteDataSaver::setMaxRetryInterval(int milliseconds)
{
    QMutexLocker locker(&m_mutex);
    m_maxRetryInterval = milliseconds;
}

bool TarnRemoteDataSaver::isCentralUnreachable() const
{
    QMutexLocker locker(&m_mutex);
    return m_centralUnreachable;
}

void TarnRemoteDataSaver::noteCentralReached()
{
    QMutexLocker locker(&m_mutex);
    if (m_centralUnreachable)
        qCInfo(lcRemoteSaver).noquote() << tr("Центральная БД снова доступна");
    m_centralUnreachable = false;
    m_nextRetry = 0;
    m_nextUnreachableLog = QDeadlineTimer();
}

void TarnRemoteDataSaver::noteCentralUnreachable(const QString &reason)
{
    QMutexLocker locker(&m_mutex);
    m_centralUnreachable = true;
    if (!m_nextUnreachableLog.hasExpired())
        return;
    m_nextUnreachableLog.setRemainingTime(std::chrono::minutes(1));
    qCWarning(lcRemoteSaver).noquote()
        << tr("Центральная БД недоступна, строки для передачи ждут в локальной БД: %1")
               .arg(reason.left(500));
}

void TarnRemoteDataSaver::startSendDataToRemote(const QString &entityName)
{
    if (!entityName.isEmpty()) {
        const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
        if (!plan || !plan->containsSavingEntity(entityName)) {
            // Nothing could ever clear such a request: it would keep the passes going.
            qCWarning(lcRemoteSaver).noquote()
                << "sending requested for" << entityName << "which is not saved; ignored";
            return;
        }
    }
    setIsNeedSendData(true, entityName);
    {
        QMutexLocker locker(&m_mutex);
        if (entityName.isEmpty()) {
            m_nextRetry = 0;
        } else if (m_centralUnreachable) {
            // The retry timer or the listener's reconnection sends it.
            return;
        }
    }
    startIfIdle();
}

void TarnRemoteDataSaver::onTimerTimeout()
{
    setIsNeedSendData(true, QString());
    startIfIdle();
}

void TarnRemoteDataSaver::startIfIdle()
{
    quint64 begun = 0;
    {
        QMutexLocker locker(&m_mutex);
        // A running pass looks at the request flag again before it ends.
        if (m_passActive)
            return;
        m_passActive = true;
        begun = m_runsBegun;
    }
    // The thread of the last pass, while it waits, takes this one.
    if (m_handover.handOver())
        return;
    // A pass that has already decided to end may still be closing its connections, and
    // start() would do nothing then: wait for that short tail so the request is not lost.
    // A run started from outside (the restart after WAL clearing) that has not begun yet looks
    // the same, but it serves the request itself and must not be waited for: its sweep needs
    // the local write lock, which the local saver holds while it asks.
    while (!wait(QDeadlineTimer(runBeginCheck))) {
        QMutexLocker locker(&m_mutex);
        if (m_runsBegun != begun)
            return;
    }
    start(QThread::NormalPriority);
}

bool TarnRemoteDataSaver::endRun(bool lastSweepSent)
{
    QMutexLocker locker(&m_mutex);
    if (lastSweepSent && m_isNeedSendData && !isStopping())
        return false;
    m_passActive = false;
    return true;
}

bool TarnRemoteDataSaver::isStopping() const
{
    return isCanceled() || isInterruptionRequested();
}

void TarnRemoteDataSaver::run()
{
    resetCanceled();
    m_handover.beginThread();
    do {
        runPass();
        Q_EMIT passEnded();
    } while (m_handover.awaitNextRun([this] { return isStopping(); }));
}

void TarnRemoteDataSaver::setWorkerExpiry(int milliseconds)
{
    m_handover.setExpiry(milliseconds);
}

void TarnRemoteDataSaver::runPass()
{
    {
        QMutexLocker locker(&m_mutex);
        m_passActive = true;
        ++m_runsBegun;
    }
    // Both sessions are kept from run to run.
    const QString local = m_runConnection.take();
    const QString central = m_session->connectionName();
    QString error;
    if (!m_session->open(&error)) {
        noteCentralUnreachable(error);
        armRetryTimer();
        endRun(false);
        parkLocalConnection();
        return;
    }
    std::shared_ptr<TarnLocalDatabaseManagerSettings> settings;
    {
        QMutexLocker locker(&m_mutex);
        settings = m_settings;
    }
    if (KoDbConnect::psqlSession().isNull() && settings) {
        KoDbConnect::registerSession(central,
                                     settings->serviceUuid().toString(QUuid::WithoutBraces),
                                     settings->apiKey().toString(QUuid::WithoutBraces));
    }
    if (!isNeedSendData())
        setIsNeedSendData(true, QString());
    // After a failed sweep the failed entity has asked again: one more try at once, then the
    // retry timer. A kept session may be one the server has ended: that try goes on a new one.
    bool sent = runSweeps(central, local);
    if (!sent) {
        bool reopened = false;
        if (m_session->isReused()) {
            m_session->drop();
            reopened = m_session->open(&error);
            if (!reopened)
                noteCentralUnreachable(error);
        }
        sent = (reopened || !isCentralUnreachable()) && runSweeps(central, local);
    }
    // A request that came after the last look at the flag is served before the run ends.
    while (sent && !endRun(sent))
        sent = runSweeps(central, local);
    if (sent) {
        noteCentralReached();
    } else {
        // The next run starts on a new session.
        m_session->drop();
        armRetryTimer();
        endRun(false);
    }
    parkLocalConnection();
}

void TarnRemoteDataSaver::parkLocalConnection()
{
    // Stopped (the WAL clearing among others), no connection may stay open.
    if (isStopping())
        m_runConnection.drop();
    else
        m_runConnection.park();
}

bool TarnRemoteDataSaver::runSweeps(const QString &central, const QString &local)
{
    while (isNeedSendData() && !isStopping()) {
        if (!sendDataToRemote(central, local))
            return false;
    }
    return true;
}

void TarnRemoteDataSaver::armRetryTimer()
{
    int interval = 0;
    {
        QMutexLocker locker(&m_mutex);
        const int longest = std::max(m_maxRetryInterval, m_retryInterval);
        interval = m_nextRetry > 0 ? m_nextRetry : m_retryInterval;
        m_nextRetry = int(std::min<qint64>(qint64(interval) * 2, longest));
    }
    QMetaObject::invokeMethod(
        m_retryTimer, [timer = m_retryTimer, interval] { timer->start(interval); },
        Qt::QueuedConnection);
}

bool TarnRemoteDataSaver::sendDataToRemote(const QString &centralConnectionName,
                                           const QString &localConnectionName)
{
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    const QStringList names = plan ? plan->savingEntityList() : QStringList();
    // The requests are taken whole: one that comes during the sweep raises the flag again and
    // the next sweep serves it. Cleared entity by entity, a later entity's clearing dropped it.
    QSet<QString> requested;
    {
        QMutexLocker locker(&m_mutex);
        requested = m_entitiesToSend;
        m_entitiesToSend.clear();
        m_isNeedSendData = false;
    }
    // A sweep that stops early asks again for all it took.
    const auto askAgain = [this, &requested] {
        QMutexLocker locker(&m_mutex);
        if (requested.isEmpty() || (m_isNeedSendData && m_entitiesToSend.isEmpty()))
            m_entitiesToSend.clear();
        else
            m_entitiesToSend.unite(requested);
        m_isNeedSendData = true;
        return false;
    };
    for (const QString &name : names) {
        if (isStopping())
            return askAgain();
        // Not reopened here: a failed open would only add a warning per entity.
        if (!QSqlDatabase::database(centralConnectionName, false).isOpen()) {
            noteCentralUnreachable(tr("соединение закрыто"));
            return askAgain();
        }
        if (!requested.isEmpty() && !requested.contains(name))
            continue;
        if (!sendDataToRemote(name, centralConnectionName, localConnectionName))
            return askAgain();
    }
    return true;
}

bool TarnRemoteDataSaver::sendDataToRemote(const QString &entityName,
                                           const QString &centralConnectionName,
                                           const QString &localConnectionName)
{
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    Batch batch;
    batch.saving = plan ? plan->savingEntityInfo(entityName) : SavingEntityInfo();
    if (batch.saving.entityName().isEmpty()) {
        qCWarning(lcRemoteSaver).noquote()
            << tr("Не найдено описание объекта для сохранения %1").arg(entityName);
        return false;
    }
    batch.loading = plan->loadingEntityInfo(entityName);
    if (batch.loading.entityName().isEmpty()) {
        qCWarning(lcRemoteSaver).noquote()
            << tr("Не найдено описание объекта для загрузки %1").arg(entityName);
        return false;
    }
    const QString key = batch.saving.pkeyFieldName();
    ensureMarkIndex(batch.saving.localTableName(), localConnectionName);
    // Keys refused in this pass, and row versions already sent in it: neither is read again.
    QStringList refused;
    QSet<QString> sentVersions;
    while (!isStopping()) {
        const QString skip =
            refused.isEmpty() ? QString()
                              : QStringLiteral(" AND %1 NOT IN (%2)").arg(key, refused.join(','));
        const QString select =
            QStringLiteral("SELECT %1 FROM %2 WHERE %3 = 1%4 ORDER BY date_time_mod ASC LIMIT %5\n")
                .arg(batch.saving.fieldNameList().join(QStringLiteral(", ")),
                     batch.saving.localTableName(), m_markFieldName, skip)
                .arg(m_batchSize);
        if (!readBatch(select, localConnectionName, &batch))
            return false;
        if (batch.rows.isEmpty())
            return true;

        QList<int> sentRows;
        for (int row = 0; row < batch.rows.size() && !isStopping(); ++row) {
            const QString version =
                batch.idLiterals.at(row) % QLatin1Char('|') % batch.timeLiterals.at(row);
            if (sentVersions.contains(version)) {
                // Sent, yet its mark stayed: do not loop on it in this pass.
                refused.append(batch.idLiterals.at(row));
                continue;
            }
            const RowSend sent = upsertRow(batch, row, centralConnectionName);
            if (sent == RowSend::Sent) {
                sentVersions.insert(version);
                sentRows.append(row);
                QMutexLocker locker(&m_mutex);
                m_lastSendedTime.insert(entityName, QDateTime::currentDateTime());
                continue;
            }
            if (sent == RowSend::Newer &&
                takeNewerCentralRow(batch, row, centralConnectionName, localConnectionName))
                continue;
            QSqlQuery probe(QSqlDatabase::database(centralConnectionName, false));
            if (!probe.exec(QStringLiteral("SELECT 1"))) {
                noteCentralUnreachable(probe.lastError().text());
                // The central database is gone: what went through keeps no mark.
                clearMarks(batch, sentRows, localConnectionName);
                return false;
            }
            refused.append(batch.idLiterals.at(row));
        }
        if (!clearMarks(batch, sentRows, localConnectionName))
            return false;
    }
    return true;
}

// The journal holds every site's rows of the building: a scan for the few still to be sent
// read all of them at every pass. The index holds the marked rows only.
void TarnRemoteDataSaver::ensureMarkIndex(const QString &table, const QString &local)
{
    const QString key = local + QLatin1Char('|') + table;
    if (m_markIndexed.contains(key))
        return;
    QMutexLocker lock(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(local, true));
    if (executeQuery(&query, QStringLiteral("CREATE INDEX IF NOT EXISTS %1_marked_idx ON "
                                            "%1(date_time_mod) WHERE %2 = 1")
                                 .arg(table, m_markFieldName)))
        m_markIndexed.insert(key);
}

bool TarnRemoteDataSaver::readBatch(const QString &select, const QString &local, Batch *batch)
{
    batch->rows.clear();
    batch->idLiterals.clear();
    batch->timeLiterals.clear();
    const QString key = batch->saving.pkeyFieldName();
    // A read, without the local write lock: in WAL mode it does not wait for a writer, and
    // rows to send must not wait for a long central load to commit.
    QSqlQuery query(QSqlDatabase::database(local, true));
    if (!executeQuery(&query, select))
        return false;
    while (query.next()) {
        const QSqlRecord record = query.record();
        batch->rows.append(record);
        batch->idLiterals.append(sqliteLiteral(record.value(key)));
        batch->timeLiterals.append(
            sqliteLiteral(record.value(QStringLiteral("date_time_mod")), QStringLiteral("''")));
    }
    return true;
}

TarnRemoteDataSaver::RowSend TarnRemoteDataSaver::upsertRow(const Batch &batch, int row,
                                                            const QString &central)
{
    const QSqlRecord &record = batch.rows.at(row);
    QStringList columns;
    QStringList values;
    QVariantList bound;
    QSet<QString> flagOnly;
    QString changeTime = QStringLiteral("EXCLUDED.date_time_mod");
    for (int column = 0; column < record.count(); ++column) {
        const QString name = record.fieldName(column);
        const kr::FieldType type = batch.loading.fieldType(name);
        // A loaded copy keeps only a has-image flag in place of the bytes: sending it would
        // overwrite the central image, so the central value stays as it is.
        const QVariant local = record.value(column);
        if (type == kr::FieldType(24) && !local.isNull() &&
            local.metaType().id() != QMetaType::QByteArray) {
            flagOnly.insert(name);
            continue;
        }
        const QVariant value = kr::variantops::castVariant(
            record.value(column), type, batch.loading.fieldIsArray(name), QString(), QString());
        columns.append(name);
        if (name == changeTimeColumn && value.toDateTime().isValid()) {
            changeTime = centralClockLiteral(value.toDateTime());
            values.append(changeTime);
        } else if (!value.isNull() && type == kr::FieldType(24)) {
            values.append(QStringLiteral("?"));
            bound.append(value);
        } else {
            values.append(kr::variantops::variantToSql(value, QStringLiteral("DEFAULT"), true,
                                                       QStringLiteral("'{"), QStringLiteral("}'"),
                                                       false));
        }
    }
    QStringList updates;
    const QStringList fields = batch.saving.fieldNameList();
    for (const QString &field : fields) {
        if (!flagOnly.contains(field))
            updates.append(QStringLiteral("%1 = EXCLUDED.%1").arg(field));
    }
    // A central row changed after the local copy keeps its newer values. The central stamp
    // replaces the proposed row's change time (EXCLUDED): the local one is compared. The central
    // stamp is the arrival time, so a version made locally before the previous one arrived would
    // be refused: a row still holding the stamp of this saver's last write was changed by nobody
    // else since, and takes the newer version.
    const QString stampKey =
        batch.saving.pgTableName() % QLatin1Char('|') % batch.idLiterals.at(row);
    // Taken out: kept again only with the stamp of this write.
    const QString ownStamp = m_ownStamps.take(stampKey);
    QString guard = changeTime;
    if (!ownStamp.isEmpty()) {
        guard += QStringLiteral(" OR %1.date_time_mod = %2")
                     .arg(batch.saving.pgTableName(),
                          kr::variantops::variantToSql(ownStamp, QStringLiteral("NULL"), true,
                                                       QStringLiteral("'{"), QStringLiteral("}'"),
                                                       false));
    }
    const QString insert =
        QStringLiteral("INSERT INTO %1(%2)\nVALUES (%3)\nON CONFLICT (%4) DO UPDATE SET %5\n"
                       "WHERE %1.date_time_mod <= %6\nRETURNING %1.date_time_mod::text;\n")
            .arg(batch.saving.pgTableName(), columns.join(QStringLiteral(", ")),
                 values.join(QStringLiteral(", ")), batch.saving.pkeyFieldName(),
                 updates.join(QStringLiteral(", ")), guard);
    // A write that failed (the central server gone) changed nothing there: the stamp still
    // names this saver's version, and the next pass needs it.
    const auto failed = [&] {
        if (!ownStamp.isEmpty())
            m_ownStamps.insert(stampKey, ownStamp);
        return RowSend::Failed;
    };
    QSqlQuery query(QSqlDatabase::database(central, false));
    if (bound.isEmpty()) {
        if (!executeQuery(&query, insert))
            return failed();
    } else {
        if (!query.prepare(insert))
            qCWarning(lcRemoteSaver).noquote() << query.lastError().text();
        for (const QVariant &value : std::as_const(bound))
            query.addBindValue(value, QSql::In);
        if (!query.exec()) {
            qCWarning(lcRemoteSaver).noquote() << query.lastError().text();
            return failed();
        }
    }
    // Nothing written: the guard kept a newer central row, this version was not sent.
    if (query.numRowsAffected() == 0 || !query.next())
        return RowSend::Newer;
    if (m_ownStamps.size() >= maxOwnStamps)
        m_ownStamps.clear();
    m_ownStamps.insert(stampKey, query.value(0).toString());
    return RowSend::Sent;
}

bool TarnRemoteDataSaver::takeNewerCentralRow(const Batch &batch, int row, const QString &central,
                                              const QString &local)
{
    std::shared_ptr<TarnLocalDataSaver> saver;
    {
        QMutexLocker locker(&m_mutex);
        saver = m_localSaver.lock();
    }
    const QString entity = batch.saving.entityName();
    const QString id = batch.idLiterals.at(row);
    const QDateTime localTime =
        kr::variantops::castVariant(batch.rows.at(row).value(changeTimeColumn),
                                    kr::FieldTypeDateTime)
            .toDateTime();
    const auto refused = [&] {
        qCWarning(lcRemoteSaver).noquote()
            << tr("Запись %1 id %2 отклонена центральной БД: центральная строка новее")
                   .arg(entity, id);
        return false;
    };
    if (!saver || !localTime.isValid())
        return refused();
    const QStringList fields = batch.loading.fieldNameList();
    const QString key = batch.saving.pkeyFieldName();
    const QVariant keyValue = kr::variantops::castVariant(
        batch.rows.at(row).value(key), batch.loading.fieldType(key), false, QString(), QString());
    QSqlQuery query(QSqlDatabase::database(central, false));
    query.setForwardOnly(true);
    const QString select =
        QStringLiteral("SELECT %1, %2, %3 FROM %4 WHERE %5 = %6")
            .arg(fields.join(QStringLiteral(", ")), centralTimeText(changeTimeColumn),
                 centralTimeText(centralClockLiteral(localTime)), batch.saving.pgTableName(), key,
                 kr::variantops::variantToSql(keyValue, QStringLiteral("NULL"), true,
                                              QStringLiteral("'{"), QStringLiteral("}'"), false));
    if (!executeQuery(&query, select) || !query.next())
        return refused();
    QVariantHash centralRow;
    const QSqlRecord record = query.record();
    for (int column = 0; column < fields.size(); ++column)
        centralRow.insert(record.fieldName(column), record.value(column));
    const QString centralTime = query.value(int(fields.size())).toString();
    const QString sentTime = query.value(int(fields.size()) + 1).toString();
    query.finish();
    if (!saver->replaceRefusedOwnRow(entity, centralRow, id, batch.timeLiterals.at(row), local))
        return refused();
    qCWarning(lcRemoteSaver).noquote()
        << tr("Запись %1 id %2 отклонена центральной БД: центральная строка новее (%3, локальная "
              "%4), локальная строка заменена центральной")
               .arg(entity, id, centralTime, sentTime);
    return true;
}

bool TarnRemoteDataSaver::clearMarks(const Batch &batch, const QList<int> &sentRows,
                                     const QString &local)
{
    if (sentRows.isEmpty())
        return true;
    const QString key = batch.saving.pkeyFieldName();
    QStringList ids;
    for (int row : sentRows)
        ids.append(batch.idLiterals.at(row));
    const LocalWriteLock lock(LocalWriteLock::OwnRows);
    QSqlQuery query(QSqlDatabase::database(local, true));
    // Versions saved within one millisecond share their change time: a row saved again since
    // it was read may hold the sent one's, so its values are compared too.
    const QString select =
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 = 1 AND %4 IN (%5)")
            .arg(batch.saving.fieldNameList().join(QStringLiteral(", ")),
                 batch.saving.localTableName(), m_markFieldName, key, ids.join(QLatin1Char(',')));
    if (!executeQuery(&query, select))
        return false;
    QHash<QString, QSqlRecord> current;
    while (query.next()) {
        const QSqlRecord record = query.record();
        current.insert(sqliteLiteral(record.value(key)), record);
    }
    query.finish();
    QStringList sentKeys;
    for (int row : sentRows) {
        const QSqlRecord &sent = batch.rows.at(row);
        const auto found = current.constFind(batch.idLiterals.at(row));
        bool same = found != current.cend() && found->count() == sent.count();
        for (int column = 0; same && column < sent.count(); ++column)
            same = found->value(column) == sent.value(column);
        if (same) {
            sentKeys.append(QStringLiteral("(%1, %2)")
                                .arg(batch.idLiterals.at(row), batch.timeLiterals.at(row)));
        }
    }
    // Only the versions that were sent: a row saved again meanwhile stays marked.
    const QString update =
        QStringLiteral("UPDATE %1 SET %2 = 0\nWHERE %2 = 1 AND (%3, COALESCE(date_time_mod, ''))"
                       " IN (VALUES %4)\n")
            .arg(batch.saving.localTableName(), m_markFieldName, key,
                 sentKeys.join(QStringLiteral(", ")));
    if (!sentKeys.isEmpty() && !executeQuery(&query, update))
        return false;
    qCInfo(lcRemoteSaver).noquote() << tr("Отправлено %1 записей из %2 в центральную БД")
                                           .arg(sentRows.size())
                                           .arg(batch.saving.entityName());
    return true;
}

#include "moc_tarnremotedatasaver.cpp"

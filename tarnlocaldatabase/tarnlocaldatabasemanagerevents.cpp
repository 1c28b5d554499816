// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The manager at run time: listening, change notifications, connection changes, the nightly
// maintenance and the WAL clearing after it.
#include "tarnlocaldatabasemanager.h"

#include "tarnlocaldatabasemaintainer.h"
#include "tarnlocaldatabasemanager_p.h"
#include "tarnlocaldatabasemanagersettings.h"
#include "tarnremotedataloader.h"
#include "tarnremotedatasaver.h"

#include <krcore/dataconnection.h>
#include <krcore/secretrule.h>
#include <tarncore/tarnpgsqlnotifier.h>
#include <tarncore/tarnskudservicescache.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QLocale>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QThreadPool>

namespace {

const QLatin1String changedSuffix("_changed");
const QLatin1String removedSuffix("_removed");

// The entity of a change name ("client_changed" -> "client"); the name itself when it has
// neither ending. The ending is compared without regard to case.
QString entityOfNotification(const QString &name, bool *hasSuffix = nullptr)
{
    const bool suffix = name.endsWith(changedSuffix, Qt::CaseInsensitive) ||
                        name.endsWith(removedSuffix, Qt::CaseInsensitive);
    if (hasSuffix)
        *hasSuffix = suffix;
    return suffix ? name.left(name.size() - changedSuffix.size()) : name;
}

QUuid uuidOfValue(const QVariant &value)
{
    return value.typeId() == QMetaType::QUuid ? value.toUuid()
                                              : QUuid::fromString(value.toString());
}

QDateTime timeOfValue(const QVariant &value)
{
    return value.typeId() == QMetaType::QDateTime
               ? value.toDateTime()
               : QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

} // namespace

bool TarnLocalDatabaseManager::startListen()
{
    const std::shared_ptr<TarnPgsqlNotifier> notifier = d->notifyThread();
    // A listener stopped just before is still ending: it is started anew when it has ended,
    // without holding this thread. While the WAL is cleared, the clearing starts it.
    if (notifier->isRunning() && notifier->isInterruptionRequested() && !d->isClearingWal()) {
        connect(notifier.get(), &QThread::finished, this,
                &TarnLocalDatabaseManager::restartListener,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    // It may have ended before the connection was made.
    if (!notifier->isRunning())
        notifier->start(QThread::InheritPriority);
    d->checkTimer()->start();
    d->setIsListened(true);
    // A listener that is already connected makes the first send and load now.
    onConnectedChanged();
    return true;
}

void TarnLocalDatabaseManager::restartListener()
{
    const std::shared_ptr<TarnPgsqlNotifier> notifier = d->notifyThread();
    if (!d->isListened() || d->isClearingWal())
        return;
    if (notifier->isRunning() && !notifier->isInterruptionRequested())
        return; // started again already
    // finished() comes just before the thread's last instructions: a short wait at most.
    notifier->wait();
    if (!notifier->isRunning())
        notifier->start(QThread::InheritPriority);
}

void TarnLocalDatabaseManager::stopListen()
{
    if (d->notifyThread()->isRunning())
        d->notifyThread()->requestInterruption();
    d->checkTimer()->stop();
    d->setIsListened(false);
}

bool TarnLocalDatabaseManager::isListened() const
{
    return d->isListened();
}

bool TarnLocalDatabaseManager::isServerConnected() const
{
    return d->notifyThread()->isConnected();
}

void TarnLocalDatabaseManager::onNewNotification(const QString &name, const QVariant &payload)
{
    Q_UNUSED(payload) // the loader reads changed rows and removals itself
    if (!d->isListened() || !d->notifyThread()->isConnected())
        return;
    bool hasSuffix = false;
    const QString entity = entityOfNotification(name, &hasSuffix);
    if (!name.isEmpty() && !hasSuffix)
        return;
    d->requestLoad(entity);
}

void TarnLocalDatabaseManager::onConnectedChanged()
{
    if (!d->isListened())
        return;
    // While the WAL is cleared the workers stay stopped; the listener's reconnection after
    // the restart catches up.
    if (d->notifyThread()->isConnected() && !d->isClearingWal()) {
        d->remoteDataSaver()->startSendDataToRemote(QString());
        d->dataLoader()->appendNewEntityForLoad(QString());
    }
    Q_EMIT serverConnectedChanged();
}

void TarnLocalDatabaseManager::onDataChanged(const QString &name, const QVariantHash &data)
{
    if (name == QLatin1String("skud_services_changed")) {
        const QUuid id = uuidOfValue(data.value(QStringLiteral("id")));
        const QUuid rowService = uuidOfValue(data.value(QStringLiteral("service_uuid")));
        qCDebug(lcManager) << "services row changed" << id << rowService << "own service"
                           << serviceUuid();
        // The same row the start-up select takes: own uuid, own key, decision service type.
        bool typeOk = false;
        const int type = data.value(QStringLiteral("service_type_id")).toInt(&typeOk);
        if (!id.isNull() && !rowService.isNull() && rowService == serviceUuid() &&
            uuidOfValue(data.value(QStringLiteral("api_key"))) == apiKey() && !apiKey().isNull() &&
            typeOk && type == TarnLocalDatabaseManagerPrivate::decisionServiceType) {
            // Another row of the same service counts only when it was changed later (equal
            // times: the greater id), as the start-up select takes it.
            const QUuid current = d->settings()->serviceId();
            const QDateTime time = timeOfValue(data.value(QStringLiteral("date_time_mod")));
            const QDateTime currentTime = timeOfValue(d->serviceRowTime);
            if (current.isNull() || id == current ||
                TarnSkudServicesCache::isLaterRow(time, id, currentTime, current))
                fillConfigJson(data);
        }
    }
    Q_EMIT notification(name, data);
}

void TarnLocalDatabaseManager::onDataRemoved(const QString &name, const QVariantHash &data)
{
    Q_EMIT notification(name, data);
}

void TarnLocalDatabaseManager::onTimerTimeout()
{
    const std::shared_ptr<TarnLocalDatabaseManagerSettings> settings = d->settings();
    if (settings->nextMaintenanceTime() >= QDateTime::currentDateTime())
        return;
    startMaintenanceDatabase();
    const QDateTime next(QDate::currentDate().addDays(1),
                         settings->localDatabaseSettings()->maintenanceTime());
    qCInfo(lcManager).noquote() << tr("Следующее обслуживание базы запланировано на %1")
                                       .arg(QLocale::system().toString(next, QLocale::ShortFormat));
    settings->setNextMaintenanceTime(next);
}

void TarnLocalDatabaseManager::startMaintenanceDatabase()
{
    auto *maintainer = new TarnLocalDatabaseMaintainer; // the pool deletes it after its run
    maintainer->setExchangeInfo(d->exchangeInfo());
    maintainer->setDataSaver(d->dataSaver());
    maintainer->setDatabaseManagerSettings(d->settings());
    connect(maintainer, &TarnLocalDatabaseMaintainer::maintenanceFinished, this,
            &TarnLocalDatabaseManager::clearWalLogs, Qt::QueuedConnection);
    QThreadPool::globalInstance()->start(maintainer, 0);
}

void TarnLocalDatabaseManager::clearWalLogs()
{
    if (d->isClearingWal())
        return;
    const QStringList names = QSqlDatabase::connectionNames();
    if (!names.isEmpty()) {
        qCInfo(lcManager).noquote() << tr("На начало очистки wal логов было %1 соединений (%2)")
                                           .arg(names.size())
                                           .arg(names.join(QLatin1String(", ")));
    }
    // Both framework connections may hold the local database open; they are reopened when
    // the workers are started again.
    QStringList closed;
    const QList<kr::DataConnection> connections{kr::DataConnection::defaultLocalConnection(),
                                                kr::DataConnection::defaultConnection()};
    for (kr::DataConnection connection : connections) {
        if (connection.type() == QLatin1String("local") && connection.isOpen()) {
            connection.close();
            closed.append(connection.connectionName());
        }
    }
    d->beginWalClearing(closed);
}

QHash<QString, QStringList> TarnLocalDatabaseManager::defaultOutsideHiddenColumns()
{
    return {
        {QStringLiteral("users"), {QStringLiteral("password")}},
        {QStringLiteral("skud_services"), {QStringLiteral("api_key"), QStringLiteral("pin_code")}},
        {QStringLiteral("photo"), {QStringLiteral("image"), QStringLiteral("source_image")}},
        {QStringLiteral("template"), {QStringLiteral("template"), QStringLiteral("finger_image")}},
        {QStringLiteral("guest_memo"), {QStringLiteral("image")}},
        // Registrations by fingerprint keep the template in the addition data.
        {QStringLiteral("auth_journal"), {QStringLiteral("addition_data")}}};
}

QHash<QString, QStringList> TarnLocalDatabaseManager::outsideHiddenColumns() const
{
    QMutexLocker locker(&d->hiddenColumnsMutex);
    return d->hiddenColumns;
}

void TarnLocalDatabaseManager::setOutsideHiddenColumns(const QHash<QString, QStringList> &columns)
{
    QMutexLocker locker(&d->hiddenColumnsMutex);
    d->hiddenColumns = columns;
}

QVariantHash TarnLocalDatabaseManager::outsideNotificationData(const QString &name,
                                                               const QVariantHash &data) const
{
    const QString entity = entityOfNotification(name);
    QStringList hidden;
    {
        QMutexLocker locker(&d->hiddenColumnsMutex);
        for (auto it = d->hiddenColumns.cbegin(); it != d->hiddenColumns.cend(); ++it) {
            if (it.key().compare(entity, Qt::CaseInsensitive) == 0)
                hidden += it.value();
        }
    }
    // Service and controller rows carry their secrets in their columns and in "config".
    const bool secretsInside =
        entity.compare(QLatin1String("skud_services"), Qt::CaseInsensitive) == 0 ||
        entity.compare(QLatin1String("controllers"), Qt::CaseInsensitive) == 0;
    if (hidden.isEmpty() && !secretsInside)
        return data;
    QVariantHash stripped = data;
    for (auto it = stripped.begin(); it != stripped.end();) {
        if (hidden.contains(it.key(), Qt::CaseInsensitive) ||
            (secretsInside && kr::SecretRule::isSecretKey(it.key()))) {
            it = stripped.erase(it);
            continue;
        }
        if (secretsInside) {
            const int type = it.value().typeId();
            if (type == QMetaType::QString)
                it.value() = kr::SecretRule::redactedJsonText(it.value().toString(),
                                                              kr::SecretRule::Form::Drop);
            else if (type == QMetaType::QVariantMap || type == QMetaType::QVariantHash ||
                     type == QMetaType::QJsonObject)
                it.value() = kr::SecretRule::redacted(QJsonValue::fromVariant(it.value()),
                                                      kr::SecretRule::Form::Drop)
                                 .toObject()
                                 .toVariantMap();
        }
        ++it;
    }
    return stripped;
}

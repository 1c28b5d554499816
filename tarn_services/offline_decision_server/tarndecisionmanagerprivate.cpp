// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndecisionmanagerprivate.h"

#include "tarnautonomouscontrollersupdater.h"
#include "tarncameragrabber.h"
#include "tarndecisionstatereport.h"

#include <service_global/tarnthreadreadconnection.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <krcore/configinfo.h>
#include <tarnapihandler/tarnclientfinder.h>
#include <tarncore/tarncontrollers.h>
#include <tarncore/tarndecisionservicesettings.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QStringList>

// Owns the decision manager's working objects and does the work that several threads share:
// handing over journal rows, starting image grabbing and building state reports. The hand-off and
// the reports use one non-recursive mutex, while the settings have a mutex of their own, so
// reading them does not wait for a report. Methods that lock are therefore called one after
// another and never from inside each other's locked part. The class is no QObject, so the helper
// below looks up translations under the class name.
static QString tr(const char *text)
{
    return QCoreApplication::translate("TarnDecisionManagerPrivate", text);
}

// The settings begin as a default object, not null, so settings() can be used before the first
// load.
TarnDecisionManagerPrivate::TarnDecisionManagerPrivate()
    : checkPointController(new TarnCheckPointController), cameraGrabber(new TarnCameraGrabber),
      localDatabaseManager(new TarnLocalDatabaseManager),
      autonomousControllersUpdater(new TarnAutonomousControllersUpdater),
      m_settings(std::make_shared<TarnDecisionServiceSettings>())
{
}

// Deleted at once rather than later: the manager may outlive the event loop, and the local
// database manager and the grabber stop their threads in their destructors.
TarnDecisionManagerPrivate::~TarnDecisionManagerPrivate()
{
    // The passage controller goes first: the rows it emits are handled with the grabber and the
    // database manager, which must still exist while it can emit.
    delete checkPointController;
    delete cameraGrabber;
    delete localDatabaseManager;
    delete autonomousControllersUpdater;
}

void TarnDecisionManagerPrivate::appendNewCheckPointJournalEvent(const QString &entityName,
                                                                 const QVariantHash &eventData)
{
    QUuid checkPointId;
    {
        // The lock ends with this block because checkAndStartImageGrabbingByCheckPointId() takes
        // the same mutex; calling it from inside would block the thread on itself.
        QMutexLocker locker(&mutex);
        localDatabaseManager->addNewSaveData(entityName, eventData);
        const QVariant value = eventData.value(QStringLiteral("check_point_id"));
        // The id may arrive as a uuid or as text. Text that is no uuid gives a null id, and then
        // the row is still queued but no grabbing starts.
        checkPointId = value.typeId() == QMetaType::QUuid ? value.toUuid()
                                                          : QUuid::fromString(value.toString());
    }
    if (!checkPointId.isNull())
        checkAndStartImageGrabbingByCheckPointId(checkPointId);
}

// The check and the start share one lock; a check point the grabber does not contain is passed
// over silently.
void TarnDecisionManagerPrivate::checkAndStartImageGrabbingByCheckPointId(const QUuid &checkPointId)
{
    QMutexLocker locker(&mutex);
    if (cameraGrabber->containsCheckPoint(checkPointId))
        cameraGrabber->startGrabbingImageByCheckPoint(checkPointId);
}

// The passage controller's list is taken before the mutex: the controller emits journal rows
// while it holds its own lock, and their hand-off takes this mutex, so holding this one while
// waiting for the controller's lock could block both threads for good.
void TarnDecisionManagerPrivate::checkControllersState()
{
    const QList<TarnCheckPointController::ControllerState> states =
        checkPointController->controllersState();
    QMutexLocker locker(&mutex);
    if (states.isEmpty()) {
        qInfo().noquote() << tr("Контроллеры доступа не используются");
        return;
    }
    QStringList connected;
    QStringList failed;
    for (const TarnCheckPointController::ControllerState &state : states) {
        // The tuple holds the controller's record, whether it is connected, and its error text. An
        // entry without a record has no name to report and is left out.
        const std::shared_ptr<TarnControllers> &record = std::get<0>(state);
        if (!record)
            continue;
        const QString &error = std::get<2>(state);
        // The connection flag decides first, so a connected controller is listed as connected even
        // if it carries an error text. Otherwise a controller "A" with the error "timeout" gives
        // "A (timeout)", and with a blank error just "A".
        if (std::get<1>(state))
            connected.append(record->name());
        else if (!error.trimmed().isEmpty())
            failed.append(QStringLiteral("%1 (%2)").arg(record->name(), error));
        else
            failed.append(record->name());
    }
    if (!connected.isEmpty())
        qInfo().noquote()
            << tr("Подключенные контроллеры: %1").arg(connected.join(QLatin1String(", ")));
    if (!failed.isEmpty()) {
        qCritical().noquote() << tr("Контроллеры с ошибками при подключении: %1")
                                     .arg(failed.join(QLatin1String(", ")));
    }
}

// The list before the mutex, as in checkControllersState().
QJsonObject TarnDecisionManagerPrivate::makeControllerStateObject() const
{
    const QList<TarnCheckPointController::ControllerState> states =
        checkPointController->controllersState();
    QMutexLocker locker(&mutex);
    return TarnDecisionStateReport::controllerStateObject(states);
}

// Each part takes its own lock in turn, so the report is not one snapshot: a row handed over
// meanwhile may show in a later part and not in an earlier one.
void TarnDecisionManagerPrivate::appendDecisionStateInfo(QJsonObject *state) const
{
    if (!state)
        return;
    const QJsonObject controllers = makeControllerStateObject();
    state->insert(QStringLiteral("controllers_state"), controllers);
    // The controllers' result is repeated at the top level as the result of the whole state.
    state->insert(QStringLiteral("success"), controllers.value(QStringLiteral("success")));
    if (const std::shared_ptr<TarnDecisionServiceSettings> current = settings()) {
        QJsonArray buildings;
        const QList<QUuid> ids = current->buildingIdList();
        for (const QUuid &id : ids)
            buildings.append(id.toString(QUuid::WithoutBraces));
        state->insert(QStringLiteral("building_id"), buildings);
    }
    const QString localdbPath = kr::config::Info::localdbPath();
    const qint64 dataSize =
        TarnDecisionStateReport::storageSizeRecursive(localdbPath, {QStringLiteral("*.db")});
    const qint64 walSize = TarnDecisionStateReport::storageSizeRecursive(
        localdbPath, {QStringLiteral("*.db-wal"), QStringLiteral("*.db-shm")});
    // The total counts every file in the folder, the other two only the files matching their
    // patterns. With 100 bytes in *.db, 20 in the *.db-wal and *.db-shm files and 5 elsewhere, the
    // values are 125, 100 and 20.
    state->insert(QStringLiteral("storage"),
                  QJsonObject{{QStringLiteral("local_storage_size"), localStorageSize()},
                              {QStringLiteral("local_storage_data_size"), dataSize},
                              {QStringLiteral("local_storage_wal_size"), walSize}});
    if (TarnClientFinder *finder = TarnClientFinder::instance())
        state->insert(QStringLiteral("template_finder"), finder->makeTemplateStateObject());
    state->insert(QStringLiteral("parked_own_rows"),
                  TarnDecisionStateReport::parkedOwnRows(TarnThreadReadConnection::name()));
    state->insert(QStringLiteral("journal_event_statistic"),
                  TarnDecisionStateReport::journalEventStatistic(
                      checkPointController->journalEventList(), QDateTime::currentDateTime()));
}

// Holds the mutex for the whole folder scan, so it must not be called by code that already holds
// it.
qint64 TarnDecisionManagerPrivate::localStorageSize() const
{
    QMutexLocker locker(&mutex);
    return TarnDecisionStateReport::storageSizeRecursive(kr::config::Info::localdbPath(), {});
}

std::shared_ptr<TarnDecisionServiceSettings> TarnDecisionManagerPrivate::settings() const
{
    QMutexLocker locker(&m_settingsMutex);
    return m_settings;
}

// The earlier object lives on until its last reader lets go of it.
void TarnDecisionManagerPrivate::setSettings(
    const std::shared_ptr<TarnDecisionServiceSettings> &settings)
{
    QMutexLocker locker(&m_settingsMutex);
    m_settings = settings;
}

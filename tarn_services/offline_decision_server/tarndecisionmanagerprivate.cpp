// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndecisionmanagerprivate.h"

#include <tarncheckpointcontroller/tarncheckpointcontroller.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <tarncore/tarncontrollers.h>
#include <tarncore/tarndecisionservicesettings.h>

#include <QCoreApplication>
#include <QStringList>

static QString tr(const char *text)
{
    return QCoreApplication::translate("TarnDecisionManagerPrivate", text);
}

TarnDecisionManagerPrivate::TarnDecisionManagerPrivate()
    : checkPointController(new TarnCheckPointController),
      localDatabaseManager(new TarnLocalDatabaseManager),
      m_settings(std::make_shared<TarnDecisionServiceSettings>())
{
}

// Deleted at once rather than later: the manager may outlive the event loop, and the local
// database manager stops its worker threads in its destructor.
TarnDecisionManagerPrivate::~TarnDecisionManagerPrivate()
{
    delete checkPointController;
    delete localDatabaseManager;
}

void TarnDecisionManagerPrivate::appendNewCheckPointJournalEvent(const QString &entityName,
                                                                 const QVariantHash &eventData)
{
    QUuid checkPointId;
    {
        QMutexLocker locker(&mutex);
        localDatabaseManager->addNewSaveData(entityName, eventData);
        const QVariant value = eventData.value(QStringLiteral("check_point_id"));
        checkPointId = value.typeId() == QMetaType::QUuid ? value.toUuid()
                                                          : QUuid::fromString(value.toString());
    }
    if (!checkPointId.isNull())
        checkAndStartImageGrabbingByCheckPointId(checkPointId);
}

// Snapshots are taken by the camera grabber, which this service does not run yet.
void TarnDecisionManagerPrivate::checkAndStartImageGrabbingByCheckPointId(const QUuid &checkPointId)
{
    QMutexLocker locker(&mutex);
    Q_UNUSED(checkPointId)
}

void TarnDecisionManagerPrivate::checkControllersState()
{
    QMutexLocker locker(&mutex);
    const QList<TarnCheckPointController::ControllerState> states =
        checkPointController->controllersState();
    if (states.isEmpty()) {
        qInfo().noquote() << tr("Контроллеры доступа не используются");
        return;
    }
    QStringList connected;
    QStringList failed;
    for (const TarnCheckPointController::ControllerState &state : states) {
        const std::shared_ptr<TarnControllers> &record = std::get<0>(state);
        if (!record)
            continue;
        const QString &error = std::get<2>(state);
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

std::shared_ptr<TarnDecisionServiceSettings> TarnDecisionManagerPrivate::settings() const
{
    QMutexLocker locker(&m_settingsMutex);
    return m_settings;
}

void TarnDecisionManagerPrivate::setSettings(
    const std::shared_ptr<TarnDecisionServiceSettings> &settings)
{
    QMutexLocker locker(&m_settingsMutex);
    m_settings = settings;
}

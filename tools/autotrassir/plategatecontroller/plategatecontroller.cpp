// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "plategatecontroller.h"

#include "autotrassirautonomouscontroller.h"
#include "autotrassirserver.h"
#include "plategatecontrollersettings.h"

// Ties a TRASSIR poller to the check-point interface. The poll timer runs from construction but
// asks for nothing until processCheckPointControllerSettings hands over settings; from then on the
// poller's errors decide the reported state. The autonomous controller is built on the poller, so
// m_poller must stay declared before m_autonomous. Both are children of this object and are
// deleted with it.
PlateGateController::PlateGateController(QObject *parent)
    : TarnAbstractCheckPointController(parent), m_poller(new AutoTrassirServer(true, this)),
      m_autonomous(new AutoTrassirAutonomousController(m_poller, this))
{
}

PlateGateController::~PlateGateController() = default;

ControllerStateResult PlateGateController::checkCheckPointControllerState()
{
    if (!m_settings)
        return ControllerStateResult::notReady(tr("Не заданы настройки контроллера"));
    // A failure is reported until a later poll succeeds. A first poll still within its time limit
    // counts as working.
    const QString pollError = m_poller->pollError();
    if (!pollError.isEmpty())
        return ControllerStateResult::failed(pollError);
    return ControllerStateResult::working();
}

bool PlateGateController::closePassage(const QUuid &)
{
    return true;
}

bool PlateGateController::openPassage(const QUuid &)
{
    return true;
}

bool PlateGateController::triggerOpenPassage(const QUuid &)
{
    return true;
}

bool PlateGateController::evacuationOpenPassage(const QUuid &)
{
    return true;
}

bool PlateGateController::forbiddenPassage(const QUuid &)
{
    return true;
}

bool PlateGateController::wateStatePassage(const QUuid &)
{
    return true;
}

bool PlateGateController::collectCard(const QUuid &)
{
    return true;
}

Tarn::PassageStateType PlateGateController::passageState(const QUuid &) const
{
    // Constant, since no passage operation here records a state.
    return Tarn::NoPassageState;
}

bool PlateGateController::showBackgroundIndication(const QUuid &)
{
    return true;
}

bool PlateGateController::showConfirmedIndication(const QUuid &)
{
    return true;
}

bool PlateGateController::showCloseIndication(const QUuid &)
{
    return true;
}

bool PlateGateController::showAllowedIndication(const QUuid &)
{
    return true;
}

bool PlateGateController::showTriggerOpenIndication(const QUuid &)
{
    return true;
}

bool PlateGateController::showEvacuationOpenIndication(const QUuid &)
{
    return true;
}

bool PlateGateController::showForbiddenIndication(const QUuid &)
{
    return true;
}

bool PlateGateController::showWateIndication(const QUuid &)
{
    return true;
}

TarnAbstractAutonomousController *PlateGateController::getAutonomic()
{
    // The controller keeps ownership; the caller must not delete the pointer.
    return m_autonomous;
}

bool PlateGateController::scanTemplate(const QUuid &, Tarn::NumFingerType, int)
{
    return false;
}

void PlateGateController::processCheckPointControllerSettings(const QJsonObject &config)
{
    // A new object for each configuration, because the poller shares the previous one and would
    // otherwise see it change while being filled.
    m_settings = std::make_shared<PlateGateControllerSettings>();
    if (!m_settings->setControllerSettings(config)) {
        Q_EMIT checkPointControllerError(
            tr("Некорректное содержимое файла настроек. Некоторые поля не обновлены."));
        return;
    }
    // Reached only with an accepted configuration. The poller then shares this object and looks up
    // the service record that holds the connection parameters.
    m_poller->setSettings(m_settings);
}

#include "moc_plategatecontroller.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Passage states carried out on the lock and the reader of a check-point device.
#include "tarncheckpointcontroller.h"

#include "checkpointmodel.h"
#include "logtext.h"

#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarncheckpointdevice.h>

#include <QDebug>

namespace {

// The action of a state on one side, and the words of its failure line.
struct StateAction
{
    // Null means the state asks nothing of this side; the run methods then report success without
    // touching the device.
    bool (TarnAbstractCheckPointController::*call)(const QUuid &) = nullptr;
    // Tried only after call has returned false. Only the lock table fills it; runReaderCall does
    // not look at it.
    bool (TarnAbstractCheckPointController::*fallback)(const QUuid &) = nullptr;
    const char *failure = nullptr;
};

using Controller = TarnAbstractCheckPointController;

// Chooses what the lock has to do; the four ordinary openings share openPassage. A new state whose
// value is above ExitButtonOpenedPassageState never reaches this table, because setControllerState
// returns before it.
StateAction lockAction(Tarn::PassageStateType state)
{
    switch (state) {
    case Tarn::ClosedPassageState:
        return {&Controller::closePassage, nullptr, "Ошибка при закрытии проходной"};
    case Tarn::AllowedWaitingPassageState:
    case Tarn::OperatorOpenedPassageState:
    case Tarn::ReservedOpenedPassageState:
    case Tarn::ExitButtonOpenedPassageState:
        return {&Controller::openPassage, nullptr, "Ошибка при открытии проходной"};
    case Tarn::ForbiddenPassageState:
        return {&Controller::forbiddenPassage, nullptr, "Ошибка при запрете прохода"};
    // A completed passage closes the lock just as ClosedPassageState does; only the failure text
    // and the reader's indication differ.
    case Tarn::PassedPassageState:
        return {&Controller::closePassage, nullptr, "Ошибка при подтверждении прохода"};
    // A refused evacuation opening is retried as a plain openPassage, so the door can still open
    // when the special call fails.
    case Tarn::EvacuationPassageState:
        return {&Controller::evacuationOpenPassage, &Controller::openPassage,
                "Ошибка при открытии проходной для эвакуации"};
    case Tarn::TriggerOpenedPassageState:
        return {&Controller::triggerOpenPassage, &Controller::openPassage,
                "Ошибка при открытии проходной по триггеру"};
    // WaitingClientSearchPassageState lands here: the lock stays as it is while the search runs.
    default:
        return {};
    }
}

// Chooses what the reader shows. It covers the states of lockAction plus the client search, and no
// entry has a fallback.
StateAction readerAction(Tarn::PassageStateType state)
{
    switch (state) {
    case Tarn::ClosedPassageState:
        return {&Controller::showCloseIndication, nullptr, "Ошибка при закрытии проходной"};
    case Tarn::AllowedWaitingPassageState:
    case Tarn::OperatorOpenedPassageState:
    case Tarn::ReservedOpenedPassageState:
    case Tarn::ExitButtonOpenedPassageState:
        return {&Controller::showAllowedIndication, nullptr, "Ошибка при открытии проходной"};
    case Tarn::ForbiddenPassageState:
        return {&Controller::showForbiddenIndication, nullptr, "Ошибка при запрете прохода"};
    case Tarn::PassedPassageState:
        return {&Controller::showConfirmedIndication, nullptr, "Ошибка при подтверждении прохода"};
    case Tarn::WaitingClientSearchPassageState:
        return {&Controller::showWateIndication, nullptr,
                "Ошибка при отображении ожидания на проходной"};
    case Tarn::EvacuationPassageState:
        return {&Controller::showEvacuationOpenIndication, nullptr,
                "Ошибка при открытии проходной для эвакуации"};
    case Tarn::TriggerOpenedPassageState:
        return {&Controller::showTriggerOpenIndication, nullptr,
                "Ошибка при открытии проходной по триггеру"};
    default:
        return {};
    }
}

} // namespace

// Carries a state out on both halves of the device, lock first and reader second. They may belong
// to different controllers, so both are looked up before anything is called: a missing reader
// controller leaves the lock untouched. True means that no call failed, which includes states that
// need no call.
bool TarnCheckPointController::setControllerState(
    const std::shared_ptr<TarnCheckPointDevice> &checkPointDevice, Tarn::PassageStateType state)
{
    if (!checkPointDevice) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не передано устройство на проходной");
        return false;
    }
    // onNewIdentifierReaded calls this with the mutex already held, so the same thread must be
    // able to lock it again.
    QMutexLocker locker(&m_mutex);
    const auto missing = [](const QUuid &controllerId, const QString &controllerName) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не найден объект контроллера для устройства %2 (%1)")
                                     .arg(idText(controllerId), controllerName);
        return false;
    };
    const auto lock = m_model->controllerObject(checkPointDevice->lockingControllerId());
    if (!lock)
        return missing(checkPointDevice->lockingControllerId(),
                       checkPointDevice->lockingControllerName());
    const auto reader = m_model->controllerObject(checkPointDevice->controllerId());
    if (!reader)
        return missing(checkPointDevice->controllerId(), checkPointDevice->controllerName());

    // Compared unsigned: a negative state counts as one above the table.
    if (uint(state) > uint(Tarn::ExitButtonOpenedPassageState))
        return true;
    if (state == Tarn::NoPassageState)
        return false;
    // The reader is updated only after the lock has obeyed, so it does not signal an open passage
    // over a lock that failed. If openPassage returns false for OperatorOpenedPassageState,
    // showAllowedIndication is not called.
    if (!runLockCall(lock.get(), *checkPointDevice, state))
        return false;
    return runReaderCall(reader.get(), *checkPointDevice, state);
}

bool TarnCheckPointController::runLockCall(TarnAbstractCheckPointController *lock,
                                           const TarnCheckPointDevice &device,
                                           Tarn::PassageStateType state)
{
    const StateAction action = lockAction(state);
    if (!action.call)
        return true;
    const QUuid lockId = device.lockingDeviceId();
    bool done = (lock->*action.call)(lockId);
    if (!done && action.fallback) {
        // Only evacuation and trigger opening have a fallback, so the second text stands for the
        // trigger; another state with a fallback would need its own words here.
        qCInfo(lcPassage).noquote() << (state == Tarn::EvacuationPassageState
                                  ? QStringLiteral("Не получилось открыть %1 на эвакуацию, пробуем "
                                                   "просто открыть")
                                  : QStringLiteral("Не получилось открыть %1 по триггеру, пробуем "
                                                   "просто открыть"))
                                 .arg(device.lockingControllerName());
        done = (lock->*action.fallback)(lockId);
    }
    if (!done) {
        // lastError() is asked after the last attempt. All four texts go into one arg() call, so a
        // percent sign in a device name is not taken for a placeholder.
        qCCritical(lcPassage).noquote() << QStringLiteral("%1, замок %2, контроллер %3, ошибка %4")
                                     .arg(QString::fromUtf8(action.failure),
                                          device.lockingDeviceName(),
                                          device.lockingControllerName(), lock->lastError());
    }
    return done;
}

bool TarnCheckPointController::runReaderCall(TarnAbstractCheckPointController *reader,
                                             const TarnCheckPointDevice &device,
                                             Tarn::PassageStateType state)
{
    const StateAction action = readerAction(state);
    if (!action.call)
        return true;
    // A failure here makes setControllerState return false although the lock has already acted;
    // the lock is not turned back.
    const bool done = (reader->*action.call)(device.deviceId());
    if (!done) {
        qCCritical(lcPassage).noquote() << QStringLiteral("%1, считыватель %2, контроллер %3, ошибка %4")
                                     .arg(QString::fromUtf8(action.failure), device.deviceName(),
                                          device.controllerName(), reader->lastError());
    }
    return done;
}

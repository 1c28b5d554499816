// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "devicecommands.h"

#include "checkpointmodel.h"
#include "logtext.h"

#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarndevices.h>
#include <tarncore/tarndevicescache.h>

#include <QDebug>

namespace {

// The action of a state on one side, and the words of its failure line.
struct StateAction
{
    // Null means the state asks nothing of this side, which the run methods count as success.
    bool (TarnAbstractCheckPointController::*call)(const QUuid &) = nullptr;
    // Tried once on the same device when call returns false; null where there is no second way.
    bool (TarnAbstractCheckPointController::*fallback)(const QUuid &) = nullptr;
    const char *failure = nullptr;
};

using Controller = TarnAbstractCheckPointController;

// Maps a passage state to the call on the locking controller. The four opened or allowed states
// share openPassage, and a confirmed passage closes the lock again. A client search is not listed,
// so the lock stays as it is while the search runs. Only evacuation and trigger opening have a
// fallback, the plain opening.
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
    case Tarn::PassedPassageState:
        return {&Controller::closePassage, nullptr, "Ошибка при подтверждении прохода"};
    case Tarn::EvacuationPassageState:
        return {&Controller::evacuationOpenPassage, &Controller::openPassage,
                "Ошибка при открытии проходной для эвакуации"};
    case Tarn::TriggerOpenedPassageState:
        return {&Controller::triggerOpenPassage, &Controller::openPassage,
                "Ошибка при открытии проходной по триггеру"};
    default:
        return {};
    }
}

// The reader's counterpart of lockAction, made of indications only. It differs in two ways: a
// client search has an indication here though it leaves the lock alone, and a confirmed passage
// has one of its own instead of sharing that of the closed state. No entry has a fallback, and
// runReaderCall does not look for one.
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

DeviceCommands::DeviceCommands(const CheckPointModel &model) : m_model(model) {}

// Brings both sides of a check-point device to a state: first the lock, then the reader. A false
// answer means that the device or one of its controllers was missing, that the state was
// NoPassageState, or that a device call failed.
bool DeviceCommands::setState(const std::shared_ptr<TarnCheckPointDevice> &checkPointDevice,
                              Tarn::PassageStateType state) const
{
    if (!checkPointDevice) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не передано устройство на проходной");
        return false;
    }
    // The placeholders are swapped: the name fills %2 and comes first, the id fills %1 and stands
    // in the brackets.
    const auto missing = [](const QUuid &controllerId, const QString &controllerName) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найден объект контроллера для устройства %2 (%1)")
                   .arg(idText(controllerId), controllerName);
        return false;
    };
    // Both controller objects are looked up before either is called, so a missing reader
    // controller cannot leave the lock switched with no indication to match. This also comes
    // before the state is looked at, so a missing controller gives false even for a state that
    // needs no call.
    const auto lock = m_model.controllerObject(checkPointDevice->lockingControllerId());
    if (!lock)
        return missing(checkPointDevice->lockingControllerId(),
                       checkPointDevice->lockingControllerName());
    const auto reader = m_model.controllerObject(checkPointDevice->controllerId());
    if (!reader)
        return missing(checkPointDevice->controllerId(), checkPointDevice->controllerName());

    // Compared unsigned: a negative state counts as one above the table.
    if (uint(state) > uint(Tarn::ExitButtonOpenedPassageState))
        return true;
    if (state == Tarn::NoPassageState)
        return false;
    // The reader is reached only when the lock call succeeded, so it does not show an opening that
    // the lock refused.
    if (!runLockCall(lock.get(), *checkPointDevice, state))
        return false;
    return runReaderCall(reader.get(), *checkPointDevice, state);
}

bool DeviceCommands::runLockCall(TarnAbstractCheckPointController *lock,
                                 const TarnCheckPointDevice &device,
                                 Tarn::PassageStateType state) const
{
    const StateAction action = lockAction(state);
    if (!action.call)
        return true;
    // The lock has its own device and controller ids, apart from those of the reader, and the two
    // may belong to different controllers.
    const QUuid lockId = device.lockingDeviceId();
    bool done = (lock->*action.call)(lockId);
    // For an evacuation, evacuationOpenPassage is tried first; if it returns false, openPassage is
    // called for the same lock and its result alone decides. The info line names the first
    // failure, so a fallback that works leaves no critical line.
    if (!done && action.fallback) {
        qCInfo(lcPassage).noquote()
            << (state == Tarn::EvacuationPassageState
                    ? QStringLiteral("Не получилось открыть %1 на эвакуацию, пробуем "
                                     "просто открыть")
                    : QStringLiteral("Не получилось открыть %1 по триггеру, пробуем "
                                     "просто открыть"))
                   .arg(device.lockingControllerName());
        done = (lock->*action.fallback)(lockId);
    }
    if (!done) {
        // lastError is read after the last call, so where a fallback ran the text comes from the
        // controller after that second attempt.
        qCCritical(lcPassage).noquote()
            << QStringLiteral("%1, замок %2, контроллер %3, ошибка %4")
                   .arg(QString::fromUtf8(action.failure), device.lockingDeviceName(),
                        device.lockingControllerName(), lock->lastError());
    }
    return done;
}

bool DeviceCommands::runReaderCall(TarnAbstractCheckPointController *reader,
                                   const TarnCheckPointDevice &device,
                                   Tarn::PassageStateType state) const
{
    const StateAction action = readerAction(state);
    // A state without an indication is a success, so setState then returns true on the strength of
    // the lock alone.
    if (!action.call)
        return true;
    const bool done = (reader->*action.call)(device.deviceId());
    if (!done) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("%1, считыватель %2, контроллер %3, ошибка %4")
                   .arg(QString::fromUtf8(action.failure), device.deviceName(),
                        device.controllerName(), reader->lastError());
    }
    return done;
}

bool DeviceCommands::collectCard(
    const std::shared_ptr<TarnCheckPointDevice> &checkPointDevice) const
{
    if (!checkPointDevice) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не передано устройство на проходной");
        return false;
    }
    // The card is collected through the controller and device of the reader side, not those of the
    // lock.
    const auto object = m_model.controllerObject(checkPointDevice->controllerId());
    if (!object) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найден объект контроллера для устройства %2 (%1)")
                   .arg(idText(checkPointDevice->controllerId()),
                        checkPointDevice->controllerName());
        return false;
    }
    if (object->collectCard(checkPointDevice->deviceId()))
        return true;
    qCCritical(lcPassage).noquote()
        << QStringLiteral("Ошибка при попытке забрать карту, картоприемник %1, "
                          "контроллер %2, ошибка %3")
               .arg(checkPointDevice->deviceName(), checkPointDevice->controllerName(),
                    object->lastError());
    return false;
}

bool DeviceCommands::scanTemplate(const QUuid &readerDeviceId, Tarn::NumFingerType finger,
                                  int templateIndex, QString *errorText) const
{
    // Shared exit of the checks below: it fills errorText if the caller passed one, logs the same
    // text and returns false. The result of the scan itself does not pass through it, so after
    // that call errorText is as the caller left it.
    const auto fail = [errorText](const QString &text) {
        if (errorText)
            *errorText = text;
        qCCritical(lcPassage).noquote() << text;
        return false;
    };
    // Taken from the global cache, not from the model, so the reader need not belong to a served
    // check point; its controller, however, must have an object in the model.
    const auto device = TarnDevicesCache::globalInstance()->deviceById(readerDeviceId);
    if (!device)
        return fail(QStringLiteral("Не найдено устройство %1").arg(idText(readerDeviceId)));
    if (device->deviceType() != Tarn::FingerprintReaderDevice) {
        return fail(QStringLiteral("Устройство \"%1\" (%2) не является считывателем пальцев.")
                        .arg(device->deviceName(), Tarn::deviceTypeName(device->deviceType())));
    }
    const QUuid controllerId = device->controllerId();
    const auto &objects = m_model.controllerObjects();
    // Searched in the table itself, so that an id that is absent and an id stored with a null
    // object give different messages.
    const auto it = objects.constFind(controllerId);
    if (it == objects.cend()) {
        return fail(
            QStringLiteral("Не найден контроллер для устройства \"%1\" (id контроллера: %2)")
                .arg(device->deviceName(), idText(controllerId)));
    }
    if (!it.value()) {
        return fail(QStringLiteral("Внутренняя ошибка, в controllerObjectsHash_ для id: %1 "
                                   "сохранен пустой объект")
                        .arg(idText(controllerId)));
    }
    return it.value()->scanTemplate(device->id(), finger, templateIndex);
}

void DeviceCommands::add(const TarnCheckPointCommand &command)
{
    // An empty command is dropped here and never takes a place in the queue. A missing device is
    // not checked until run, which logs it.
    if (command.commandType == TarnCheckPointCommand::NoCommand)
        return;
    m_queue.append(command);
}

void DeviceCommands::addForCheckPoint(const QUuid &checkPointId,
                                      TarnCheckPointCommand::CommandType type)
{
    // A check point with two locked devices gets two commands, and one with none gets nothing.
    // They wait in the queue until the next run.
    for (const auto &device : m_model.lockedDevices(checkPointId))
        add({device, type});
}

// A command without a device or whose device call fails does not hold up the rest: the
// queue is emptied every time.
void DeviceCommands::run()
{
    // The queue is emptied before the first command runs, so a command added during the loop lands
    // in the new queue and waits for the next run, while the list being walked stays unchanged.
    const QList<TarnCheckPointCommand> commands = std::exchange(m_queue, {});
    for (const TarnCheckPointCommand &command : commands) {
        if (!command.checkPointDevice) {
            qCCritical(lcPassage).noquote()
                << QStringLiteral("Для выполнения команды не передано устройство на проходной");
            continue;
        }
        // Commands become passage states: an open command, for one, sets
        // AllowedWaitingPassageState, which opens the lock and shows the allowed indication. Only
        // the devices are set; the state kept by the check point is not touched here. The results
        // are dropped because setState has already logged a failure.
        switch (command.commandType) {
        case TarnCheckPointCommand::CloseCommand:
            setState(command.checkPointDevice, Tarn::ClosedPassageState);
            break;
        case TarnCheckPointCommand::OpenCommand:
            setState(command.checkPointDevice, Tarn::AllowedWaitingPassageState);
            break;
        case TarnCheckPointCommand::ForbidCommand:
            setState(command.checkPointDevice, Tarn::ForbiddenPassageState);
            break;
        default:
            break;
        }
    }
}

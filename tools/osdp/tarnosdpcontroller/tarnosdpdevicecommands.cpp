// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Passage and indication requests become queued commands for one peripheral; the recorded
// passage state of each peripheral.
#include "tarnosdpdevice.h"

#include "osdpcommand.h"
#include "osdpcontrollersettings.h"
#include "osdpdevicesettings.h"

#include <QDebug>
#include <QMutexLocker>

// A free function that calls the class's own tr, so the message is translated in the
// TarnOsdpDevice context.
static void logNotFound(const QUuid &id)
{
    qCritical().noquote()
        << TarnOsdpDevice::tr("Не найдено устройство %1").arg(id.toString(QUuid::WithoutBraces));
}

// Tries the id as a lock first and as the peripheral itself second. Null means either that there
// are no settings or that neither lookup matched, so callers that must tell these apart check the
// settings themselves beforehand.
std::shared_ptr<OsdpDeviceSettings> TarnOsdpDevice::passagePeripheral(const QUuid &id) const
{
    const std::shared_ptr<OsdpControllerSettings> settings = controllerSettings();
    if (!settings)
        return nullptr;
    auto peripheral = settings->lockingDeviceSettings(id);
    return peripheral ? peripheral : settings->deviceSettings(id);
}

// Without settings the request is refused silently; with settings, an unmatched id reaches
// queueFor as null and is logged there.
bool TarnOsdpDevice::queuePassageCommand(const QUuid &id, int type)
{
    if (!controllerSettings())
        return false;
    return queueFor(passagePeripheral(id), id, type);
}

// A command due now for the peripheral's own id, whatever role id found it.
bool TarnOsdpDevice::queueFor(const std::shared_ptr<OsdpDeviceSettings> &peripheral,
                              const QUuid &id, int type)
{
    if (!peripheral) {
        logNotFound(id);
        return false;
    }
    // The command carries the peripheral's own id, not the id passed in, so requests made through
    // a lock, a reader or a button all end up addressed alike.
    addCommand(std::make_shared<OsdpCommand>(peripheral->deviceId(),
                                             static_cast<OsdpCommand::CommandType>(type),
                                             QDateTime::currentDateTime()));
    // True means only that the command was queued; the bus thread carries it out later.
    return true;
}

// Lookup order decides the result: reader, then peripheral, then button, then evacuation button.
// The first two keep the requested type, the last two replace it. For example,
// showForbiddenIndication with a button's id queues BackgroundIndicationCommand.
bool TarnOsdpDevice::queueIndicationCommand(const QUuid &id, int type)
{
    const std::shared_ptr<OsdpControllerSettings> settings = controllerSettings();
    if (!settings)
        return false;
    auto peripheral = settings->readerDeviceSettings(id);
    if (!peripheral)
        peripheral = settings->deviceSettings(id);
    if (!peripheral) {
        // Through a button every indication is the background one.
        type = OsdpCommand::BackgroundIndicationCommand;
        peripheral = settings->buttonDeviceSettings(id);
        if (!peripheral)
            peripheral = settings->evacuationButtonDeviceSettings(id);
    }
    return queueFor(peripheral, id, type);
}

bool TarnOsdpDevice::closePassage(const QUuid &id)
{
    return queuePassageCommand(id, OsdpCommand::ClosePassageCommand);
}

bool TarnOsdpDevice::openPassage(const QUuid &id)
{
    return queuePassageCommand(id, OsdpCommand::OpenPassageCommand);
}

bool TarnOsdpDevice::triggerOpenPassage(const QUuid &id)
{
    return queuePassageCommand(id, OsdpCommand::TriggerOpenPassageCommand);
}

bool TarnOsdpDevice::evacuationOpenPassage(const QUuid &id)
{
    return queuePassageCommand(id, OsdpCommand::EvacuationOpenPassageCommand);
}

bool TarnOsdpDevice::forbiddenPassage(const QUuid &id)
{
    return queuePassageCommand(id, OsdpCommand::ForbiddenPassageCommand);
}

bool TarnOsdpDevice::wateStatePassage(const QUuid &id)
{
    return queuePassageCommand(id, OsdpCommand::WateStatePassageCommand);
}

bool TarnOsdpDevice::collectCard(const QUuid &id)
{
    return queuePassageCommand(id, OsdpCommand::CollectCardCommand);
}

bool TarnOsdpDevice::showBackgroundIndication(const QUuid &id)
{
    return queueIndicationCommand(id, OsdpCommand::BackgroundIndicationCommand);
}

bool TarnOsdpDevice::showConfirmedIndication(const QUuid &id)
{
    return queueIndicationCommand(id, OsdpCommand::ConfirmedIndicationCommand);
}

bool TarnOsdpDevice::showCloseIndication(const QUuid &id)
{
    return queueIndicationCommand(id, OsdpCommand::CloseIndicationCommand);
}

bool TarnOsdpDevice::showAllowedIndication(const QUuid &id)
{
    return queueIndicationCommand(id, OsdpCommand::AllowedIndicationCommand);
}

bool TarnOsdpDevice::showTriggerOpenIndication(const QUuid &id)
{
    return queueIndicationCommand(id, OsdpCommand::TriggerOpenIndicationCommand);
}

bool TarnOsdpDevice::showEvacuationOpenIndication(const QUuid &id)
{
    return queueIndicationCommand(id, OsdpCommand::EvacuationOpenIndicationCommand);
}

bool TarnOsdpDevice::showForbiddenIndication(const QUuid &id)
{
    return queueIndicationCommand(id, OsdpCommand::ForbiddenIndicationCommand);
}

bool TarnOsdpDevice::showWateIndication(const QUuid &id)
{
    return queueIndicationCommand(id, OsdpCommand::WateIndicationCommand);
}

// Accepts a reader's id only, with no fallback to the peripheral's id as in
// queueIndicationCommand. Missing settings are logged as an unknown id here.
bool TarnOsdpDevice::ignoreCard(const QUuid &readerId)
{
    const std::shared_ptr<OsdpControllerSettings> settings = controllerSettings();
    const auto peripheral = settings ? settings->readerDeviceSettings(readerId) : nullptr;
    if (!peripheral) {
        logNotFound(readerId);
        return false;
    }
    QMutexLocker locker(&m_mutex);
    // Kept by bus position rather than by id; being a set, it holds a repeated request for the
    // same peripheral once.
    m_cardsIgnored.insert(peripheral->devicePosition());
    wakeWaitLoop();
    return true;
}

// Appending keeps the queue in order of arrival, and equal commands are not merged. The wait loop
// is woken under the same lock, after the append, so the command is already in the queue when the
// bus thread looks.
void TarnOsdpDevice::addCommand(const std::shared_ptr<OsdpCommand> &command)
{
    QMutexLocker locker(&m_mutex);
    m_commands.append(command);
    wakeWaitLoop();
}

// The list is a snapshot, but its pointers refer to the same command objects the queue holds.
QList<std::shared_ptr<OsdpCommand>> TarnOsdpDevice::commandQueue() const
{
    QMutexLocker locker(&m_mutex);
    return m_commands;
}

// Either id form leads to one record under the peripheral's own id, while the signal carries the
// lock's id. The signal is emitted with the mutex held, so directly connected slots run under it;
// they may call back into this object because the mutex is recursive.
void TarnOsdpDevice::setPassageState(const QUuid &id, Tarn::PassageStateType state)
{
    if (!controllerSettings())
        return;
    const auto peripheral = passagePeripheral(id);
    if (!peripheral) {
        logNotFound(id);
        return;
    }
    QMutexLocker locker(&m_mutex);
    // An unrecorded peripheral counts as NoPassageState, so setting that state first stores
    // nothing and emits nothing.
    if (m_passageStates.value(peripheral->deviceId(), Tarn::NoPassageState) == state)
        return;
    m_passageStates.insert(peripheral->deviceId(), state);
    Q_EMIT passageStateChanged(peripheral->lockingDeviceId(), state);
}

// NoPassageState is returned for missing settings, for an unknown id and for a peripheral with
// nothing recorded; only the unknown id is logged.
Tarn::PassageStateType TarnOsdpDevice::passageState(const QUuid &id) const
{
    QMutexLocker locker(&m_mutex);
    if (!m_settings)
        return Tarn::NoPassageState;
    const auto peripheral = passagePeripheral(id);
    if (!peripheral) {
        logNotFound(id);
        return Tarn::NoPassageState;
    }
    return m_passageStates.value(peripheral->deviceId(), Tarn::NoPassageState);
}

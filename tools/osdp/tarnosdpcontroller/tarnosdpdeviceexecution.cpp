// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The bus thread's own talk to the peripherals: carrying out the next due command and
// polling the status of the connected peripherals.
#include "tarnosdpdevice.h"

#include "osdpbuzzercommand.h"
#include "osdpcommand.h"
#include "osdpcontrollersettings.h"
#include "osdpdevicesettings.h"
#include "osdpledcommand.h"
#include "osdpoutputcommand.h"
#include "osdprelaysettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>

#include <cstring>

namespace {

struct CommandParts
{
    std::shared_ptr<OsdpOutputCommand> output;
    std::shared_ptr<OsdpLedCommand> temporaryLed;
    std::shared_ptr<OsdpLedCommand> permanentLed;
    std::shared_ptr<OsdpBuzzerCommand> buzzer;
};

CommandParts partsOf(const OsdpCommand &command, const std::shared_ptr<OsdpDeviceSettings> &device)
{
    const OsdpCommand::CommandType type = command.commandType();
    if (type == OsdpCommand::CustomCommand)
        return {command.outputCommand(), command.temporaryLedCommand(),
                command.permanentLedCommand(), command.buzzerCommand()};
    return {
        OsdpCommand::outputCommand(type, device), OsdpCommand::temporaryLedCommand(type, device),
        OsdpCommand::permanentLedCommand(type, device), OsdpCommand::buzzerCommand(type, device)};
}

osdp_cmd emptyCommand(osdp_cmd_e id)
{
    osdp_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.id = id;
    return cmd;
}

osdp_cmd outputRecord(const OsdpOutputCommand &output)
{
    osdp_cmd cmd = emptyCommand(OSDP_CMD_OUTPUT);
    cmd.output.output_no = output.outputNo();
    cmd.output.control_code = output.controlState();
    cmd.output.timer_count = output.timerCount();
    return cmd;
}

void fillLedParams(osdp_cmd_led_params *params, const OsdpLedCommand *led)
{
    if (!led)
        return; // all zero
    params->control_code = led->controlCode();
    params->on_count = led->onCount();
    params->off_count = led->offCount();
    params->on_color = led->onColor();
    params->off_color = led->offColor();
    params->timer_count = led->timerCount();
}

osdp_cmd ledRecord(const OsdpLedCommand *temporary, const OsdpLedCommand *permanent)
{
    osdp_cmd cmd = emptyCommand(OSDP_CMD_LED);
    const OsdpLedCommand *addressing = permanent ? permanent : temporary;
    cmd.led.reader = static_cast<uint8_t>(addressing->reader());
    cmd.led.led_number = static_cast<uint8_t>(addressing->ledNumber());
    fillLedParams(&cmd.led.temporary, temporary);
    fillLedParams(&cmd.led.permanent, permanent);
    return cmd;
}

osdp_cmd buzzerRecord(const OsdpBuzzerCommand &buzzer)
{
    osdp_cmd cmd = emptyCommand(OSDP_CMD_BUZZER);
    cmd.buzzer.reader = static_cast<uint8_t>(buzzer.reader());
    cmd.buzzer.control_code = buzzer.controlCode();
    cmd.buzzer.on_count = buzzer.onCount();
    cmd.buzzer.off_count = buzzer.offCount();
    cmd.buzzer.rep_count = buzzer.repeatCount();
    return cmd;
}

// The passage state a command leaves its peripheral in; NoPassageState for none.
Tarn::PassageStateType stateAfter(OsdpCommand::CommandType type)
{
    switch (type) {
    case OsdpCommand::ClosePassageCommand:
        return Tarn::ClosedPassageState;
    case OsdpCommand::OpenPassageCommand:
        return Tarn::AllowedWaitingPassageState;
    case OsdpCommand::TriggerOpenPassageCommand:
        return Tarn::PassageStateType(9);
    case OsdpCommand::EvacuationOpenPassageCommand:
        return Tarn::PassageStateType(7);
    case OsdpCommand::ForbiddenPassageCommand:
        return Tarn::PassageStateType(3);
    case OsdpCommand::WateStatePassageCommand:
        return Tarn::PassageStateType(5);
    case OsdpCommand::EvacuationStateCommand:
        return Tarn::PassageStateType(8);
    default:
        return Tarn::NoPassageState;
    }
}

} // namespace

QString TarnOsdpDevice::sendErrorText(int commandId)
{
    switch (commandId) {
    case OSDP_CMD_OUTPUT:
        return tr("Ошибка при отправке команды OSDP_CMD_OUTPUT");
    case OSDP_CMD_LED:
        return tr("Ошибка при отправке команды OSDP_CMD_LED");
    case OSDP_CMD_BUZZER:
        return tr("Ошибка при отправке команды OSDP_CMD_BUZZER");
    default:
        return {};
    }
}

QString TarnOsdpDevice::partName(int commandId)
{
    switch (commandId) {
    case OSDP_CMD_LED:
        return QStringLiteral("LED");
    case OSDP_CMD_BUZZER:
        return QStringLiteral("BUZ");
    default:
        return QString::number(commandId);
    }
}

QMap<int, QString> TarnOsdpDevice::statusReportTypeMap()
{
    static const QMap<int, QString> map{
        {0, tr("Вход")}, {1, tr("Выход")}, {2, tr("Локальное")}, {3, tr("Удаленное")}};
    return map;
}

std::shared_ptr<OsdpCommand> TarnOsdpDevice::takeDueCommand()
{
    QMutexLocker locker(&m_mutex);
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < m_commands.size(); ++i) {
        const QDateTime start = m_commands.at(i)->startTime();
        // A time that cannot be compared with now counts as due.
        if (!start.isValid() || !(start > now))
            return m_commands.takeAt(i);
    }
    return nullptr;
}

// An accepted part goes out with the next refresh.
bool TarnOsdpDevice::submitPart(osdp_t *context,
                                const std::shared_ptr<OsdpDeviceSettings> &peripheral,
                                const osdp_cmd &command)
{
    if (osdp_cp_submit_command(context, peripheral->devicePosition(), &command) == 0)
        return true;
    setLastDeviceError(peripheral->deviceId(), sendErrorText(command.id));
    return false;
}

void TarnOsdpDevice::queueHousekeeping(const std::shared_ptr<OsdpDeviceSettings> &peripheral,
                                       const QList<osdp_cmd> &records)
{
    if (records.isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    QList<osdp_cmd> &queue = m_housekeeping[peripheral->deviceId()];
    queue.append(records);
    // A peripheral that takes indications slower than they come shows the latest ones.
    if (queue.size() <= MAXIMUM_HOUSEKEEPING_PARTS)
        return;
    const qsizetype dropped = queue.size() - MAXIMUM_HOUSEKEEPING_PARTS;
    QStringList names;
    for (qsizetype i = 0; i < dropped; ++i)
        names << partName(queue.at(i).id);
    queue.erase(queue.begin(), queue.begin() + dropped);
    qWarning().noquote() << tr("Очередь индикации устройства OSDP %1 полна (%2), отброшены "
                               "старые команды: %3")
                                .arg(peripheral->deviceId().toString(QUuid::WithoutBraces))
                                .arg(MAXIMUM_HOUSEKEEPING_PARTS)
                                .arg(names.join(QStringLiteral(", ")));
}

// Every refresh of the bus thread comes after this: a passage command decided on a card is
// with the panel before the reader's next exchange can start.
void TarnOsdpDevice::refreshPanel(osdp_t *context)
{
    processCommands();
    osdp_cp_refresh(context);
}

void TarnOsdpDevice::processCommands()
{
    if (!checkBaseSettings())
        return;
    while (const std::shared_ptr<OsdpCommand> command = takeDueCommand())
        processCommand(*command);
    QSet<int> ignored;
    {
        QMutexLocker locker(&m_mutex);
        ignored.swap(m_cardsIgnored);
    }
    if (osdp_t *context = connectedContext()) {
        for (int position : std::as_const(ignored))
            osdp_cp_card_decided(context, position);
    }
}

void TarnOsdpDevice::processCommand(const OsdpCommand &command)
{
    const auto peripheral = controllerSettings()->deviceSettings(command.deviceId());
    if (!peripheral) {
        qCritical().noquote() << tr("Не известное OSDP устройство %1")
                                     .arg(command.deviceId().toString(QUuid::WithoutBraces));
        return;
    }
    const OsdpCommand::CommandType type = command.commandType();
    CommandParts parts = partsOf(command, peripheral);
    const auto relay = peripheral->relaySettings();
    if (type == OsdpCommand::EvacuationOpenPassageCommand && relay &&
        !relay->isOpenRelayByEvacuationDown())
        parts.output.reset();
    const bool hasLed = parts.temporaryLed || parts.permanentLed;
    osdp_t *context = connectedContext();
    if (!context) {
        // Lost, and the peripheral's error says so.
        const int first = parts.output   ? OSDP_CMD_OUTPUT
                          : hasLed       ? OSDP_CMD_LED
                          : parts.buzzer ? OSDP_CMD_BUZZER
                                         : 0;
        if (first != 0)
            setLastDeviceError(peripheral->deviceId(), sendErrorText(first));
        return;
    }
    // LEDs and the buzzer wait in the peripheral's housekeeping queue in the order they were
    // asked for, the output of a passage command goes ahead of them and of status requests.
    QList<osdp_cmd> indication;
    if (hasLed)
        indication.append(ledRecord(parts.temporaryLed.get(), parts.permanentLed.get()));
    if (parts.buzzer)
        indication.append(buzzerRecord(*parts.buzzer));
    // A command for the reader is the decision on its card read, if one waits: the bus holds
    // its other exchanges for no more than the passage command submitted here, if any, and not
    // for the indication, which may wait for the reader's next POLL.
    if (type >= OsdpCommand::CloseIndicationCommand) {
        queueHousekeeping(peripheral, indication);
        osdp_cp_card_decided(context, peripheral->devicePosition());
        return;
    }
    bool outputAccepted = true;
    if (parts.output) {
        osdp_cmd output = outputRecord(*parts.output);
        output.flags = OSDP_CMD_FLAG_AHEAD;
        outputAccepted = submitPart(context, peripheral, output);
    }
    queueHousekeeping(peripheral, indication);
    osdp_cp_card_decided(context, peripheral->devicePosition());
    // A refused opening is no opening; a close is recorded even when refused, so that the
    // passage controller never waits on a passage state that stays behind.
    const Tarn::PassageStateType state = stateAfter(type);
    if (state != Tarn::NoPassageState &&
        (outputAccepted || type == OsdpCommand::ClosePassageCommand))
        setPassageState(peripheral->lockingDeviceId(), state);
}

bool TarnOsdpDevice::isHousekeepingFree(const std::shared_ptr<OsdpDeviceSettings> &peripheral) const
{
    QMutexLocker locker(&m_mutex);
    return !m_housekeepingBusy.contains(peripheral->deviceNumber());
}

void TarnOsdpDevice::markHousekeepingSent(const std::shared_ptr<OsdpDeviceSettings> &peripheral)
{
    QMutexLocker locker(&m_mutex);
    m_housekeepingBusy.insert(peripheral->deviceNumber());
}

// One queued indication part per peripheral whose last housekeeping was followed by a POLL.
void TarnOsdpDevice::sendHousekeeping()
{
    osdp_t *context = connectedContext();
    const std::shared_ptr<OsdpControllerSettings> settings = controllerSettings();
    if (!context || !settings)
        return;
    bool sent = false;
    const QList<std::shared_ptr<OsdpDeviceSettings>> devices = settings->deviceSettingsList();
    for (const auto &peripheral : devices) {
        if (!peripheral || !isHousekeepingFree(peripheral))
            continue;
        osdp_cmd record;
        {
            QMutexLocker locker(&m_mutex);
            const auto queue = m_housekeeping.find(peripheral->deviceId());
            if (queue == m_housekeeping.end() || queue->isEmpty())
                continue;
            record = queue->takeFirst();
        }
        if (osdp_cp_submit_command(context, peripheral->devicePosition(), &record) == 0) {
            markHousekeepingSent(peripheral);
            sent = true;
        } else {
            setLastDeviceError(peripheral->deviceId(), sendErrorText(record.id));
        }
    }
    if (sent) {
        refreshPanel(context);
        waitCheckTimeout();
    }
}

void TarnOsdpDevice::notePollSent(const uint8_t *frame, int length)
{
    // [mark] SOM, address, length (2 bytes), control, code: a POLL means the library held
    // nothing else for that peripheral.
    constexpr uint8_t mark = 0xFF;
    constexpr uint8_t startOfMessage = 0x53;
    constexpr uint8_t securityBlockBit = 0x08;
    constexpr uint8_t pollCode = 0x60;
    constexpr uint8_t replyBit = 0x80;
    const int at = length > 0 && frame[0] == mark ? 1 : 0;
    if (length - at < 6 || frame[at] != startOfMessage || (frame[at + 4] & securityBlockBit) ||
        frame[at + 5] != pollCode)
        return;
    QMutexLocker locker(&m_mutex);
    m_housekeepingBusy.remove(frame[at + 1] & ~replyBit & 0xFF);
}

// Each connected peripheral is asked for its reports one at a time, at its housekeeping
// turns: a status request goes only after the peripheral's last housekeeping was followed by
// a POLL, so a reader keeps getting its POLLs (and its card reads) while silent neighbours
// slow the rounds down. The flag falls once every connected peripheral has been asked.
void TarnOsdpDevice::checkDeviceState()
{
    osdp_t *context = connectedContext();
    const std::shared_ptr<OsdpControllerSettings> settings = controllerSettings();
    if (!context || !settings)
        return;
    const QList<int> reportTypes = statusReportTypeMap().keys();
    const QList<std::shared_ptr<OsdpDeviceSettings>> devices = settings->deviceSettingsList();
    bool complete = true;
    bool sent = false;
    for (const auto &peripheral : devices) {
        if (!peripheral || !deviceIsConnected(peripheral->deviceId()))
            continue;
        int &next = m_pollProgress[peripheral->deviceId()];
        if (next >= reportTypes.size())
            continue;
        complete = false;
        if (!isHousekeepingFree(peripheral))
            continue;
        if (checkDeviceState(reportTypes.at(next), peripheral)) {
            markHousekeepingSent(peripheral);
            sent = true;
            ++next;
        } else {
            next = int(reportTypes.size()); // the rest of this peripheral's reports are skipped
        }
    }
    if (sent) {
        refreshPanel(context);
        waitCheckTimeout();
    }
    if (!complete)
        return;
    QMutexLocker locker(&m_mutex);
    m_pollProgress.clear();
    m_checkState = false;
}

bool TarnOsdpDevice::checkDeviceState(int reportType,
                                      const std::shared_ptr<OsdpDeviceSettings> &peripheral)
{
    osdp_t *context = connectedContext();
    if (!peripheral || !context)
        return false;
    osdp_cmd cmd = emptyCommand(OSDP_CMD_STATUS);
    cmd.status.type = static_cast<osdp_status_report_type>(reportType);
    if (osdp_cp_submit_command(context, peripheral->devicePosition(), &cmd) == 0) {
        setLastDeviceError(peripheral->deviceId(), QString());
        return true;
    }
    setLastDeviceError(
        peripheral->deviceId(),
        tr("Ошибка при проверке статуса %1").arg(statusReportTypeMap().value(reportType)));
    return false;
}

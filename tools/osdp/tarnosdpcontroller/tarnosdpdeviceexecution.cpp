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
    return {OsdpCommand::outputCommand(type, device), OsdpCommand::temporaryLedCommand(type, device),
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

QMap<int, QString> TarnOsdpDevice::statusReportTypeMap()
{
    static const QMap<int, QString> map{{0, tr("Вход")},
                                        {1, tr("Выход")},
                                        {2, tr("Локальное")},
                                        {3, tr("Удаленное")}};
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

// An accepted part goes out at once: the library sends on refresh, then the reply is
// waited for.
bool TarnOsdpDevice::submitPart(osdp_t *context, const std::shared_ptr<OsdpDeviceSettings> &peripheral,
                                const osdp_cmd &command)
{
    if (osdp_cp_submit_command(context, peripheral->devicePosition(), &command) == 0) {
        osdp_cp_refresh(context);
        waitCheckTimeout();
        return true;
    }
    setLastDeviceError(peripheral->deviceId(), sendErrorText(command.id));
    return false;
}

void TarnOsdpDevice::processCommand()
{
    if (!checkBaseSettings())
        return;
    const std::shared_ptr<OsdpCommand> command = takeDueCommand();
    if (!command)
        return;
    const auto peripheral = controllerSettings()->deviceSettings(command->deviceId());
    if (!peripheral) {
        qCritical().noquote() << tr("Не известное OSDP устройство %1")
                                     .arg(command->deviceId().toString(QUuid::WithoutBraces));
        return;
    }
    const OsdpCommand::CommandType type = command->commandType();
    CommandParts parts = partsOf(*command, peripheral);
    const auto relay = peripheral->relaySettings();
    if (type == OsdpCommand::EvacuationOpenPassageCommand && relay &&
        !relay->isOpenRelayByEvacuationDown())
        parts.output.reset();
    const bool hasLed = parts.temporaryLed || parts.permanentLed;
    osdp_t *context = connectedContext();
    if (!context) {
        // Lost, and the peripheral's error says so.
        const int first = parts.output ? OSDP_CMD_OUTPUT
                          : hasLed     ? OSDP_CMD_LED
                          : parts.buzzer ? OSDP_CMD_BUZZER
                                         : 0;
        if (first != 0)
            setLastDeviceError(peripheral->deviceId(), sendErrorText(first));
        return;
    }
    bool outputAccepted = true;
    if (parts.output)
        outputAccepted = submitPart(context, peripheral, outputRecord(*parts.output));
    if (hasLed)
        submitPart(context, peripheral, ledRecord(parts.temporaryLed.get(), parts.permanentLed.get()));
    if (parts.buzzer)
        submitPart(context, peripheral, buzzerRecord(*parts.buzzer));
    const Tarn::PassageStateType state = stateAfter(type);
    if (state != Tarn::NoPassageState && outputAccepted)
        setPassageState(peripheral->lockingDeviceId(), state);
}

// One request per call, so that a due command never waits behind a whole poll; the flag
// falls once every connected peripheral has been asked for every report.
void TarnOsdpDevice::checkDeviceState()
{
    osdp_t *context = connectedContext();
    const std::shared_ptr<OsdpControllerSettings> settings = controllerSettings();
    if (!context || !settings)
        return;
    // A status request takes the place of a POLL, and only a POLL fetches a card read: a
    // POLL goes between two requests.
    if (m_statusRequestTimer.isValid() && m_statusRequestTimer.elapsed() < STATUS_REQUEST_GAP_MS)
        return;
    const QList<int> reportTypes = statusReportTypeMap().keys();
    const QList<std::shared_ptr<OsdpDeviceSettings>> devices = settings->deviceSettingsList();
    while (m_pollDevice < devices.size()) {
        const auto peripheral = devices.at(m_pollDevice);
        if (!peripheral || !deviceIsConnected(peripheral->deviceId()) ||
            m_pollReport >= reportTypes.size()) {
            ++m_pollDevice;
            m_pollReport = 0;
            continue;
        }
        const int reportType = reportTypes.at(m_pollReport++);
        m_statusRequestTimer.start();
        if (checkDeviceState(reportType, peripheral)) {
            osdp_cp_refresh(context);
            waitCheckTimeout();
        } else {
            ++m_pollDevice; // the rest of this peripheral's reports are skipped
            m_pollReport = 0;
        }
        return;
    }
    QMutexLocker locker(&m_mutex);
    m_pollDevice = 0;
    m_pollReport = 0;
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
    setLastDeviceError(peripheral->deviceId(), tr("Ошибка при проверке статуса %1")
                                                   .arg(statusReportTypeMap().value(reportType)));
    return false;
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnosdpcontroller_export.h"

#include <QDateTime>
#include <QUuid>

#include <memory>

class OsdpBuzzerCommand;
class OsdpDeviceSettings;
class OsdpLedCommand;
class OsdpOutputCommand;

// A queued command for one peripheral: its type and the time from which it may run. The
// parts of a typed command come from the factories when it is sent, so they follow the
// fixed device behaviour; a custom command carries parts set by hand.
class TARNOSDPCONTROLLER_EXPORT OsdpCommand
{
public:
    enum CommandType {
        CustomCommand = 0,
        ClosePassageCommand = 1,
        OpenPassageCommand = 2,
        TriggerOpenPassageCommand = 3,
        EvacuationOpenPassageCommand = 4,
        ForbiddenPassageCommand = 5,
        WateStatePassageCommand = 6,
        EvacuationStateCommand = 7,
        CollectCardCommand = 8,
        CloseIndicationCommand = 9,
        AllowedIndicationCommand = 10,
        TriggerOpenIndicationCommand = 11,
        EvacuationOpenIndicationCommand = 12,
        ForbiddenIndicationCommand = 13,
        WateIndicationCommand = 14,
        ConfirmedIndicationCommand = 15,
        BackgroundIndicationCommand = 16
    };

    OsdpCommand() = default;
    OsdpCommand(const QUuid &deviceId, CommandType type, const QDateTime &startTime);

    QUuid deviceId() const { return m_deviceId; }
    void setDeviceId(const QUuid &id) { m_deviceId = id; }
    CommandType commandType() const { return m_commandType; }
    void setCommandType(CommandType type) { m_commandType = type; }
    QDateTime startTime() const { return m_startTime; }
    void setStartTime(const QDateTime &time) { m_startTime = time; }

    std::shared_ptr<OsdpOutputCommand> outputCommand() const { return m_output; }
    void setOutputCommand(const std::shared_ptr<OsdpOutputCommand> &part) { m_output = part; }
    std::shared_ptr<OsdpLedCommand> temporaryLedCommand() const { return m_temporaryLed; }
    void setTemporaryLedCommand(const std::shared_ptr<OsdpLedCommand> &part)
    {
        m_temporaryLed = part;
    }
    std::shared_ptr<OsdpLedCommand> permanentLedCommand() const { return m_permanentLed; }
    void setPermanentLedCommand(const std::shared_ptr<OsdpLedCommand> &part)
    {
        m_permanentLed = part;
    }
    std::shared_ptr<OsdpBuzzerCommand> buzzerCommand() const { return m_buzzer; }
    void setBuzzerCommand(const std::shared_ptr<OsdpBuzzerCommand> &part) { m_buzzer = part; }

    // A new part for the type, or null when the type has none. Only the output reads the
    // peripheral's settings (its relay).
    static std::shared_ptr<OsdpOutputCommand>
    outputCommand(CommandType type, const std::shared_ptr<OsdpDeviceSettings> &settings);
    static std::shared_ptr<OsdpLedCommand>
    temporaryLedCommand(CommandType type, const std::shared_ptr<OsdpDeviceSettings> &settings);
    static std::shared_ptr<OsdpLedCommand>
    permanentLedCommand(CommandType type, const std::shared_ptr<OsdpDeviceSettings> &settings);
    static std::shared_ptr<OsdpBuzzerCommand>
    buzzerCommand(CommandType type, const std::shared_ptr<OsdpDeviceSettings> &settings);

private:
    QUuid m_deviceId;
    CommandType m_commandType = CustomCommand;
    QDateTime m_startTime;
    std::shared_ptr<OsdpOutputCommand> m_output;
    std::shared_ptr<OsdpLedCommand> m_temporaryLed;
    std::shared_ptr<OsdpLedCommand> m_permanentLed;
    std::shared_ptr<OsdpBuzzerCommand> m_buzzer;
};

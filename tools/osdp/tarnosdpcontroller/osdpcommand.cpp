// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpcommand.h"

#include "osdpbuzzercommand.h"
#include "osdpdevicesettings.h"
#include "osdpledcommand.h"
#include "osdpoutputcommand.h"
#include "osdprelaysettings.h"

// Builds the parts of a typed command, relay output, temporary and permanent LED pattern and
// buzzer tone, from the command type alone or, for the output, also from the peripheral's relay
// settings. The four factories are static and independent of each other, and each returns a new
// object or null when the type has no such part. One type may therefore yield several parts: a
// forbidden indication has both LED patterns and a tone, but no output. The constructor stores
// only id, type and start time and leaves the parts null.
OsdpCommand::OsdpCommand(const QUuid &deviceId, CommandType type, const QDateTime &startTime)
    : m_deviceId(deviceId), m_commandType(type), m_startTime(startTime)
{
}

std::shared_ptr<OsdpOutputCommand>
OsdpCommand::outputCommand(CommandType type, const std::shared_ptr<OsdpDeviceSettings> &settings)
{
    // Without settings or without a relay there is nothing to switch, so every type gives null.
    const std::shared_ptr<OsdpRelaySettings> relay = settings ? settings->relaySettings() : nullptr;
    if (!relay)
        return nullptr;
    const quint8 code = relay->controlCode();
    // Codes 1, 3 and 6 open by switching OFF, so such a relay closes by switching ON.
    const bool opensOff = code == 1 || code == 3 || code == 6;
    OsdpOutputCommand::OutputControlState state;
    switch (type) {
    case OpenPassageCommand:
        // Opening uses the configured code unchanged, so it may be a timed one; the other cases
        // choose a permanent state.
        state = static_cast<OsdpOutputCommand::OutputControlState>(code);
        break;
    case ClosePassageCommand:
    case ForbiddenPassageCommand:
        // With code 1 the relay opens by going OFF, so closing must switch it ON; with code 2 it
        // is the reverse. The "abort timed" states also end a timed opening that is still running.
        state = opensOff ? OsdpOutputCommand::PermanentOnAbortTimed
                         : OsdpOutputCommand::PermanentOffAbortTimed;
        break;
    case TriggerOpenPassageCommand:
    case EvacuationOpenPassageCommand:
        // Opens for good, in the direction the configured code opens, instead of using a code that
        // may close again after its time.
        state = opensOff ? OsdpOutputCommand::PermanentOffAbortTimed
                         : OsdpOutputCommand::PermanentOnAbortTimed;
        break;
    default:
        // Indication, evacuation state, card collection and custom commands do not move the relay.
        return nullptr;
    }
    return std::make_shared<OsdpOutputCommand>(relay->outputNo(), state, relay->timerCount());
}

std::shared_ptr<OsdpLedCommand>
OsdpCommand::temporaryLedCommand(CommandType type, const std::shared_ptr<OsdpDeviceSettings> &)
{
    // Reader 0, LED 0, with black as the off colour. The pattern runs until the timer ends, then
    // the permanent one shows again.
    const auto led = [](quint8 onCount, OsdpLedCommand::LedColor onColor, quint8 offCount,
                        quint16 timer) {
        return std::make_shared<OsdpLedCommand>(0, 0, OsdpLedCommand::Temporary, onCount, onColor,
                                                offCount, OsdpLedCommand::Black, timer);
    };
    switch (type) {
    case CloseIndicationCommand:
        // An off count of 0 with equal on count and timer gives one steady red light with no
        // blink.
        return led(5, OsdpLedCommand::Red, 0, 5);
    case AllowedIndicationCommand:
        return led(10, OsdpLedCommand::Green, 0, 10);
    case TriggerOpenIndicationCommand:
    case WateIndicationCommand:
        return led(5, OsdpLedCommand::Amber, 5, 10);
    case ForbiddenIndicationCommand:
        // One blink takes 2 + 2 = 4 units, so the timer of 20 allows five red blinks.
        return led(2, OsdpLedCommand::Red, 2, 20);
    default:
        return nullptr;
    }
}

std::shared_ptr<OsdpLedCommand>
OsdpCommand::permanentLedCommand(CommandType type, const std::shared_ptr<OsdpDeviceSettings> &)
{
    // The one count serves as both on and off time, so the two colours last equally long; the
    // timer is 0 because a permanent pattern does not run out.
    const auto led = [](quint8 count, OsdpLedCommand::LedColor onColor,
                        OsdpLedCommand::LedColor offColor) {
        return std::make_shared<OsdpLedCommand>(0, 0, OsdpLedCommand::PermanentOrCancel, count,
                                                onColor, count, offColor, 0);
    };
    switch (type) {
    case CloseIndicationCommand:
    case AllowedIndicationCommand:
    case ForbiddenIndicationCommand:
    case WateIndicationCommand:
    case ConfirmedIndicationCommand:
    case BackgroundIndicationCommand:
        // All of these fall back to the same cyan blink; what tells them apart is the temporary
        // pattern or the tone, where they have one.
        return led(9, OsdpLedCommand::Cyan, OsdpLedCommand::Black);
    case TriggerOpenIndicationCommand:
        return led(8, OsdpLedCommand::Blue, OsdpLedCommand::Black);
    case EvacuationStateCommand:
    case EvacuationOpenIndicationCommand:
        // Alternates red and blue with no dark phase, which sets evacuation apart from the other
        // patterns.
        return led(8, OsdpLedCommand::Red, OsdpLedCommand::Blue);
    default:
        return nullptr;
    }
}

std::shared_ptr<OsdpBuzzerCommand>
OsdpCommand::buzzerCommand(CommandType type, const std::shared_ptr<OsdpDeviceSettings> &)
{
    const auto tone = [](OsdpBuzzerCommand::BuzzerControlCode code, quint8 onCount, quint8 offCount,
                         quint8 repeat) {
        return std::make_shared<OsdpBuzzerCommand>(0, code, onCount, offCount, repeat);
    };
    switch (type) {
    case CloseIndicationCommand:
        return tone(OsdpBuzzerCommand::DefaultTone, 1, 0, 1);
    case AllowedIndicationCommand:
        return tone(OsdpBuzzerCommand::DefaultTone, 5, 0, 1);
    case ForbiddenIndicationCommand:
        // Three beeps of 200 ms with pauses of 200 ms.
        return tone(OsdpBuzzerCommand::DefaultTone, 2, 2, 3);
    case EvacuationStateCommand:
    case EvacuationOpenIndicationCommand:
        // Repeat 0 keeps the tone going, 800 ms on and 800 ms off, until another buzzer command
        // arrives.
        return tone(OsdpBuzzerCommand::DefaultTone, 8, 8, 0);
    case TriggerOpenIndicationCommand:
    case WateIndicationCommand:
    case ConfirmedIndicationCommand:
    case BackgroundIndicationCommand:
        // A silent command, not null: an endless evacuation tone ends only with the next buzzer
        // command, and null would supply none.
        return tone(OsdpBuzzerCommand::NoTone, 1, 0, 0);
    default:
        return nullptr;
    }
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremabs2actions.h"

#include "supremaactionscontainer.h"
#include "supremabs2context.h"
#include "supremabs2functions.h"

#include <cstring>
#include <initializer_list>

namespace {

// Builds LED and buzzer records for Suprema devices and runs them through the BS2 SDK. The helpers
// allocate zeroed records on the heap, and bs2::runAction sends one and then hands it to
// SupremaActionsContainer, so a record that was sent must not be deleted here. The signal
// functions pair a light with a sound: the light goes first and its result decides whether the
// sound is sent.
constexpr uint8_t Red = 1;
constexpr uint8_t Green = 3;

BS2Action *newAction(uint deviceId, uint8_t type, uint16_t delay)
{
    auto *action = new BS2Action;
    // Fields the callers leave alone, such as unused signal slots, reach the device as zeros.
    std::memset(action, 0, sizeof *action);
    action->deviceID = deviceId;
    action->type = type;
    action->stopFlag = 0;
    action->delay = delay;
    return action;
}

BS2Action *ledAction(uint deviceId, uint8_t color, uint16_t duration, uint16_t delay)
{
    // The action's own delay stays 0; the delay argument goes into the LED signal itself.
    BS2Action *action = newAction(deviceId, BS2_ACTION_LED, 0);
    action->detail.led.count = 1;
    action->detail.led.signal[0] = {color, 0, duration, delay};
    return action;
}

BS2Action *buzzerAction(uint deviceId, uint16_t delay, uint16_t count,
                        std::initializer_list<BS2BuzzerSignal> signals)
{
    BS2Action *action = newAction(deviceId, BS2_ACTION_BUZZER, delay);
    // How many times the sequence plays, not the number of signals: makeNoiseByDevice passes 2
    // with a single signal.
    action->detail.buzzer.count = count;
    int index = 0;
    // The list must not be longer than the record's signal array.
    for (const BS2BuzzerSignal &signal : signals)
        action->detail.buzzer.signal[index++] = signal;
    return action;
}

// Runs the light; only when the device took it, the sound. A record not run is released.
bool runSignal(BS2Action *light, BS2Action *sound, QString *error)
{
    if (!bs2::runAction(light, error)) {
        // The sound never reached runAction, so the container does not own it.
        delete sound;
        return false;
    }
    return bs2::runAction(sound, error);
}

} // namespace

bool bs2::runAction(BS2Action *action, QString *error)
{
    if (!action)
        return false;
    // Copied before the record is handed over, because the container owns it from then on.
    const uint deviceId = action->deviceID;
    const int result = BS2_RunAction(getContext(), deviceId, action);
    // The device may read the record after the call: keep it alive for a while.
    SupremaActionsContainer::getInstance()->addAction(deviceId, action);
    if (result == BS_SDK_SUCCESS)
        return true;
    if (error)
        *error = getErrorDescription(result);
    return false;
}

bool bs2::runSuccessAuthSignal(uint deviceId, QString *error)
{
    return runSignal(
        ledAction(deviceId, Green, 1000, 10),
        buzzerAction(deviceId, 0, 1, {{1, 1, 200, 0}, {2, 1, 200, 0}, {3, 1, 1000, 0}}), error);
}

bool bs2::runFailAuthSignal(uint deviceId, QString *error)
{
    return runSignal(ledAction(deviceId, Red, 1000, 100),
                     buzzerAction(deviceId, 0, 1, {{3, 0, 100, 2}, {3, 0, 100, 2}, {3, 0, 100, 2}}),
                     error);
}

bool makeNoiseByDevice(uint deviceId, QString *error)
{
    return bs2::runAction(buzzerAction(deviceId, 150, 2, {{1, 0, 500, 150}}), error);
}

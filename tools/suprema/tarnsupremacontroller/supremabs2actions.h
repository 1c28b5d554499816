// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <bs2sdk.h>

#include <QString>

namespace bs2 {

// Runs action on its device; the actions container owns the record afterwards.
TARNSUPREMACONTROLLER_EXPORT bool runAction(BS2Action *action, QString *error);
// Green light, then a rising three-tone sound (only when the light ran).
TARNSUPREMACONTROLLER_EXPORT bool runSuccessAuthSignal(uint deviceId, QString *error);
// Red light, then three short high beeps (only when the light ran).
TARNSUPREMACONTROLLER_EXPORT bool runFailAuthSignal(uint deviceId, QString *error);

} // namespace bs2

// Two low beeps, the device's sound for a door unlocked without a verification.
TARNSUPREMACONTROLLER_EXPORT bool makeNoiseByDevice(uint deviceId, QString *error);

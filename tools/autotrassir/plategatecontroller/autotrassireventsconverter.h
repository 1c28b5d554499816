// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "plategatecontrollersettings.h"
#include "trassirevents.h"

#include <tarncore/tarnautonomouscontrollerevent.h>

#include <QList>
#include <QMap>
#include <QUuid>

// The limits of the session building, in the units of the records' timestamps.
namespace TrassirLimits {
// Two timestamps are near when neither is 0 and they differ by at most this.
constexpr qint64 Window = 5000000;
// An authentication belongs to a detection on its channel at most this long after it.
constexpr qint64 AttachLimit = 3000000;
// Two authentications of one plate on two channels share a session at most this far apart.
constexpr qint64 PairLimit = 59999999;
} // namespace TrassirLimits

// Rebuilds the vehicles' sessions at the gate from a batch of records (sorted by timestamp)
// and turns them into autonomous events of the device deviceId, sorted by time. Plate records
// of channels whose role is 0 (or that the map lacks) take no part.
PLATEGATECONTROLLER_EXPORT QList<TarnAutonomousControllerEvent>
toAutonomousEvents(const QUuid &deviceId, const QMap<QString, AutoTrassirCameraRole> &roleMap,
                   const QList<std::shared_ptr<BaseEvent>> &events);

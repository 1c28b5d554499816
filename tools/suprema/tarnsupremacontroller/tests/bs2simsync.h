// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "supremabs2context.h"

#include <bs2simprocess.h>

#include <QRegularExpression>

// The index of a simulator line printed after every call made so far on the device: a read
// told apart by its argument, waited for.
inline int syncedSimLine(Bs2SimProcess *sim, uint deviceId)
{
    static uint32_t marker = 1000000;
    ++marker;
    BS2Event *events = nullptr;
    uint32_t count = 0;
    BS2_GetLog(bs2::getContext(), deviceId, marker, 1, &events, &count);
    BS2_ReleaseObject(events);
    const QRegularExpression pattern(
        QStringLiteral("^call GetLog %1 result=1 after=%2 ").arg(deviceId).arg(marker));
    if (!sim->waitFor(pattern).hasMatch())
        return -1;
    const QStringList lines = sim->lines();
    for (int i = int(lines.size()) - 1; i >= 0; --i) {
        if (pattern.match(lines[i]).hasMatch())
            return i;
    }
    return -1;
}

// Lines matching pattern that the simulator printed while operation ran on the device.
template <typename Operation>
int simLinesDuring(Bs2SimProcess *sim, uint deviceId, const QRegularExpression &pattern,
                   Operation operation)
{
    const int from = syncedSimLine(sim, deviceId);
    operation();
    const int to = syncedSimLine(sim, deviceId);
    if (from < 0 || to < 0)
        return -1;
    return sim->count(pattern, from) - sim->count(pattern, to);
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <bs2sdk.h>

#include <QDateTime>
#include <QMutex>

#include <functional>
#include <list>
#include <map>
#include <memory>

class QThread;

// Keeps the action records handed to devices alive for 30 to 45 seconds, or until the
// device disconnects. Safe from any thread; the sweep runs in a thread of its own.
class TARNSUPREMACONTROLLER_EXPORT SupremaActionsContainer
{
public:
    struct DeviceActions
    {
        struct ActionDatePair
        {
            std::unique_ptr<BS2Action> action;
            QDateTime created;
        };
        QMutex mutex;
        std::list<ActionDatePair> actions; // guarded by mutex
    };

    static SupremaActionsContainer *getInstance();
    ~SupremaActionsContainer();

    // Takes ownership of action.
    void addAction(uint deviceId, BS2Action *action);
    void remove(uint deviceId);
    // Deletes the records kept 30 s or longer.
    void removeDated();
    int count(uint deviceId);

    // Tests only: the clock and the sweep interval (15000 ms otherwise).
    void setClockForTesting(std::function<QDateTime()> now, int sweepIntervalMs);

private:
    SupremaActionsContainer();
    DeviceActions *deviceActions(uint deviceId, bool create);
    QDateTime now();

    QMutex m_mapMutex; // guards m_devices and m_now; taken before any device's mutex
    std::map<uint, std::unique_ptr<DeviceActions>> m_devices;
    std::function<QDateTime()> m_now;
    QThread *m_sweepThread = nullptr;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "checkpointmodel.h"
#include "tarncheckpointcontroller_export.h"

#include <QUuid>

#include <functional>
#include <memory>

class CheckPointInfoPrivate;
class ClientQueries;
class DeviceCommands;
class PassageJournal;
class QObject;
class QTimer;
class TarnCheckPointJournal;

// The periodic check of the passage controller: passage steps that lasted too long end, then
// the queued device commands run, then the queries of searches that never answered go. A timer
// in the owner's thread calls onTimeout, which serialises and calls tick(); a clock of the
// model's stops the timer, so that the caller ticks. No lock of its own.
class TARNCHECKPOINTCONTROLLER_EXPORT CheckTimer
{
public:
    using BreakClientFind = std::function<void(const QUuid &queryId)>;

    CheckTimer(CheckPointModel &model, const PassageJournal &journal, ClientQueries &queries,
               DeviceCommands &commands, QObject *owner, const std::function<void()> &onTimeout);

    // A search that timed out is broken off with this; null: it is left to run.
    void setBreakClientFind(const BreakClientFind &breakClientFind)
    {
        m_breakClientFind = breakClientFind;
    }
    // The model's settings' interval, when it changed.
    void applyInterval();
    void setClock(const CheckPointModel::Clock &clock);
    bool isActive() const;
    void tick();

private:
    void checkTimeouts(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint);
    void endPassageWait(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint);
    void endClientSearch(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint);

    CheckPointModel &m_model;
    const PassageJournal &m_journal;
    ClientQueries &m_queries;
    DeviceCommands &m_commands;
    QTimer *const m_timer; // child of the owner
    BreakClientFind m_breakClientFind;
};

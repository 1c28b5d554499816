// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointcontroller_export.h"

#include <tarncore/tarn.h>

#include <QUuid>

#include <memory>

class CheckPointInfoPrivate;
class CheckPointModel;
class DeviceCommands;
class PassageJournal;
class TarnCheckPointDevice;

// The pass sensors and the lock reports of the device controllers: a passage confirmed, made
// without identification, or not made when the lock closed first. No lock of its own.
class TARNCHECKPOINTCONTROLLER_EXPORT PassageSensors
{
public:
    PassageSensors(const CheckPointModel &model, const PassageJournal &journal,
                   DeviceCommands &commands);

    void passageConfirmed(const QUuid &sensorId);
    void passageStateChanged(const QUuid &lockId, Tarn::PassageStateType state);

private:
    bool passSensorDeviceMatches(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                                 const std::shared_ptr<TarnCheckPointDevice> &device) const;
    void confirmAllowedPassage(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                               const std::shared_ptr<TarnCheckPointDevice> &device);

    const CheckPointModel &m_model;
    const PassageJournal &m_journal;
    DeviceCommands &m_commands;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointcontroller_export.h"

#include <tarncore/tarn.h>

#include <QString>
#include <QUuid>

#include <memory>

class CheckPointInfoPrivate;
class CheckPointModel;
class DeviceCommands;
class PassageJournal;
class TarnCheckPointDevice;

// The exit and evacuation buttons wired to the device controllers: a press opens the check
// point (or starts an evacuation), an evacuation button's return ends it, and what a
// controller did on its own is only recorded. No lock of its own.
class TARNCHECKPOINTCONTROLLER_EXPORT ExitButtons
{
public:
    ExitButtons(const CheckPointModel &model, const PassageJournal &journal,
                DeviceCommands &commands);

    void buttonDown(const QUuid &buttonId);
    void buttonUp(const QUuid &buttonId);
    void doorOpenedByButton(const QUuid &buttonId);
    void evacuationStartedByButton(const QUuid &buttonId);
    void evacuationFinishedByButton(const QUuid &buttonId);

private:
    std::shared_ptr<CheckPointInfoPrivate>
    buttonCheckPoint(const QUuid &buttonId, const QString &buttonName,
                     std::shared_ptr<TarnCheckPointDevice> *device) const;
    void recordButtonEvent(const QUuid &buttonId, Tarn::DeviceType expectedType,
                           const QString &wrongTypeText, Tarn::CheckPointEventType eventType);

    const CheckPointModel &m_model;
    const PassageJournal &m_journal;
    DeviceCommands &m_commands;
};

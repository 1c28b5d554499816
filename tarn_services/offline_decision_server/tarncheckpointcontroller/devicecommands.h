// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointcommand.h"
#include "tarncheckpointcontroller_export.h"

#include <tarncore/tarn.h>

#include <QList>
#include <QString>
#include <QUuid>

#include <memory>

class CheckPointModel;
class TarnAbstractCheckPointController;
class TarnCheckPointDevice;

// What the passage controller asks of the device controllers: passage states carried out on
// the lock and the reader of a check-point device, card collection, template scans, and the
// queue of device commands that any thread fills and the periodic check runs. No lock of its
// own: the owner serialises the calls.
class TARNCHECKPOINTCONTROLLER_EXPORT DeviceCommands
{
public:
    explicit DeviceCommands(const CheckPointModel &model);

    bool setState(const std::shared_ptr<TarnCheckPointDevice> &device,
                  Tarn::PassageStateType state) const;
    bool collectCard(const std::shared_ptr<TarnCheckPointDevice> &device) const;
    // False with the reason in *errorText when the reader or its controller is not there;
    // false without a text when the controller refused.
    bool scanTemplate(const QUuid &readerDeviceId, Tarn::NumFingerType finger, int templateIndex,
                      QString *errorText) const;

    void add(const TarnCheckPointCommand &command);
    // The command for every served device of the check point that has a locking controller.
    void addForCheckPoint(const QUuid &checkPointId, TarnCheckPointCommand::CommandType type);
    int queuedCount() const { return int(m_queue.size()); }
    // Runs and empties the queue, in queue order.
    void run();

private:
    bool runLockCall(TarnAbstractCheckPointController *lock, const TarnCheckPointDevice &device,
                     Tarn::PassageStateType state) const;
    bool runReaderCall(TarnAbstractCheckPointController *reader, const TarnCheckPointDevice &device,
                       Tarn::PassageStateType state) const;

    const CheckPointModel &m_model;
    QList<TarnCheckPointCommand> m_queue;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointcontroller_export.h"

#include <tarncore/tarn.h>

#include <QUuid>

class CheckPointModel;
class DeviceCommands;
class PassageJournal;

// The operators' requests to the passage controller, from API threads: guest groups entering
// or leaving and the opening of a check point. The devices are driven by queued commands at
// the next check. A non-null operator or responsible person must be a client the permissions
// cache knows; false refuses the request and changes nothing. No lock of its own.
class TARNCHECKPOINTCONTROLLER_EXPORT OperatorRequests
{
public:
    OperatorRequests(const CheckPointModel &model, const PassageJournal &journal,
                     DeviceCommands &commands);

    bool startGuestGroup(const QUuid &checkPointId, const QUuid &responsibleId,
                         const QUuid &guestGroupId, int guestCount, bool entering);
    bool stopGuestGroup(const QUuid &checkPointId, const QUuid &guestGroupId, bool entering);
    bool openCheckPoint(const QUuid &checkPointId, const QUuid &securityId,
                        Tarn::DirectionType direction, const QUuid &clientId);

private:
    bool knownPerson(const QUuid &personId, const QUuid &checkPointId, const char *role) const;

    const CheckPointModel &m_model;
    const PassageJournal &m_journal;
    DeviceCommands &m_commands;
};

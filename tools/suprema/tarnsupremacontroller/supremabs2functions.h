// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "supremadeviceconfiguration.h"
#include "supremadevicedoors.h"

#include <tarnautonomouscontrollerevent.h>

#include <bs2sdk.h>

#include <QDateTime>
#include <QList>
#include <QUuid>

#include <memory>
#include <vector>

class QObject;
class SupremaEventTime;
class SupremaUsers;

namespace auth {
struct SupremaUserVerifier;
}

// Translation between the SDK's records and the controller's model. The error texts
// returned are bare descriptions; callers wrap them in their own messages.
namespace bs2 {

// True when the event was a door event of a door the model holds (consumed).
TARNSUPREMACONTROLLER_EXPORT bool handleDoorEvent(const BS2Event *event,
                                                  const SupremaDeviceDoors &doors,
                                                  const QString &deviceDescription);
// True when the event was an input event of the device's evacuation button (consumed);
// *pressed tells whether the button is pressed.
TARNSUPREMACONTROLLER_EXPORT bool
handleEvacuationEvent(const BS2Event *event,
                      const std::shared_ptr<SupremaDeviceConfiguration> &configuration,
                      bool *pressed);
// True when the event reports a failed authentication: the device refused a request, or gave
// it up when its matching time-out ran out.
TARNSUPREMACONTROLLER_EXPORT bool isAuthFailureEvent(const BS2Event *event);
// True when the event reports an authentication the device let through.
TARNSUPREMACONTROLLER_EXPORT bool isAuthSuccessEvent(const BS2Event *event);
// True when the event is the device's own end of a waiting server-matching request (consumed);
// the verifier's requests end with it. The caller guards the verifier.
TARNSUPREMACONTROLLER_EXPORT bool
handleAuthEvent(const BS2Event *event, auth::SupremaUserVerifier *verifier, const QObject *context);
// The event's time is local; times, when given, converts it (a log read keeps one).
TARNSUPREMACONTROLLER_EXPORT TarnAutonomousControllerEvent
createEvent(const BS2Event *event, const QUuid &deviceUuid, SupremaEventTime *times = nullptr);
TARNSUPREMACONTROLLER_EXPORT bool getDoors(unsigned int deviceId,
                                           std::vector<std::shared_ptr<SupremaBS2Door>> *doors,
                                           QString *error);
TARNSUPREMACONTROLLER_EXPORT bool updateDoorsStatuses(unsigned int deviceId,
                                                      SupremaDeviceDoors *doors, QString *error);
// The stored events from..to (both inclusive; invalid: no limit), in the device's order.
TARNSUPREMACONTROLLER_EXPORT QList<TarnAutonomousControllerEvent>
getLogs(const QUuid &deviceUuid, unsigned int deviceId, const QDateTime &from, const QDateTime &to,
        QString *error);
// Releases the card, fingerprint and face arrays the SDK allocated into a user record read.
TARNSUPREMACONTROLLER_EXPORT void releaseUserArrays(const BS2UserSmallBlob &record);
TARNSUPREMACONTROLLER_EXPORT bool getUsers(unsigned int deviceId, SupremaUsers *users,
                                           QString *error);
TARNSUPREMACONTROLLER_EXPORT bool loadSavedInfo(SupremaSavedDeviceConfiguration *saved,
                                                QList<QString> *errors);
TARNSUPREMACONTROLLER_EXPORT QString getErrorDescription(int code);

} // namespace bs2

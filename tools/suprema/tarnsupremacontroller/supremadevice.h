// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "supremadevicebase.h"
#include "tarnsupremacontroller_export.h"

#include <QUuid>

// The device a Suprema check point drives: registered with the devices registry for its
// whole life, so the device's realtime events reach it.
class TARNSUPREMACONTROLLER_EXPORT SupremaDevice : public SupremaDeviceBase
{
    Q_OBJECT
public:
    SupremaDevice(ushort serverPort, bool errorsAsSignals, bool writeDefaultSettings,
                  QObject *parent = nullptr);
    ~SupremaDevice() override;

    bool isVerifyingUser() const;
    // True once given to the device's command thread; a failure there is logged.
    bool setSuccessIndication();
    bool setFailIndication();
    // The indication after the refusal of the request waiting now; nothing (false) when none
    // waits.
    bool indicateToWaitingRequest(bool success);
    void onEvacuationButtonPressed(bool started);

Q_SIGNALS:
    void evacuationStartedByButton(const QUuid &buttonDeviceId);
    void evacuationFinishedByButton(const QUuid &buttonDeviceId);

private:
    // Runs in the library's callback thread.
    void handleEvent(const void *sdkEvent);
    bool playIndication(bool success);
    // The indication's device calls, run after the refusal of the waiting request.
    std::function<void()> indication(bool success) const;
};

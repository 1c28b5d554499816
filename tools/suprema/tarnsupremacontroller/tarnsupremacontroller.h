// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "supremadevicebase.h"
#include "tarnsupremacontroller_export.h"

#include <tarnabstractcheckpointcontroller.h>

#include <QTimer>

class SupremaControllerSettings;
class SupremaDevice;
class TarnSupremaAutonomousController;

// The check-point controller of one Suprema device: routes the passage controller's commands
// to the device, turns the device's signals into the check point's, and starts the device
// again a while after a failed connection.
class TARNSUPREMACONTROLLER_EXPORT TarnSupremaController : public TarnAbstractCheckPointController
{
    Q_OBJECT
public:
    static constexpr int ReconnectMs = 15000;

    explicit TarnSupremaController(QObject *parent = nullptr);
    ~TarnSupremaController() override;

    ControllerStateResult checkCheckPointControllerState() override;
    bool closePassage(const QUuid &deviceId) override;
    bool openPassage(const QUuid &deviceId) override;
    bool triggerOpenPassage(const QUuid &deviceId) override;
    bool evacuationOpenPassage(const QUuid &deviceId) override;
    bool forbiddenPassage(const QUuid &deviceId) override;
    bool wateStatePassage(const QUuid &deviceId) override;
    bool collectCard(const QUuid &deviceId) override;
    Tarn::PassageStateType passageState(const QUuid &deviceId) const override;
    bool showBackgroundIndication(const QUuid &deviceId) override;
    bool showConfirmedIndication(const QUuid &deviceId) override;
    bool showCloseIndication(const QUuid &deviceId) override;
    bool showAllowedIndication(const QUuid &deviceId) override;
    bool showTriggerOpenIndication(const QUuid &deviceId) override;
    bool showEvacuationOpenIndication(const QUuid &deviceId) override;
    bool showForbiddenIndication(const QUuid &deviceId) override;
    bool showWateIndication(const QUuid &deviceId) override;
    // A request of the device's reader that the passage controller does not handle is refused.
    bool ignoreIdentifier(const QUuid &readerId) override;
    TarnAbstractAutonomousController *getAutonomic() override;
    bool scanTemplate(const QUuid &readerId, Tarn::NumFingerType finger,
                      int templateIndex) override;
    void processCheckPointControllerSettings(const QJsonObject &config) override;

    SupremaDevice *device() const { return m_device; }
    // Tests only: the delay before a failed device is started again.
    void setReconnectIntervalForTesting(int milliseconds)
    {
        m_reconnectTimer.setInterval(milliseconds);
    }
    bool isReconnectPending() const { return m_reconnectTimer.isActive(); }
    int remainingReconnectMs() const { return m_reconnectTimer.remainingTime(); }

private:
    void onDeviceConnectionStatusChanged(SupremaDeviceConnectionStatus status);
    void onCardRead(const QUuid &readerId, quint64 number);
    void onFingerprintRead(const QUuid &readerId, const QImage &image);
    void onReadyToScan();
    void onFingerScanned(const std::shared_ptr<SupremaFingerprintScanResult> &result,
                         const QByteArray &image);
    std::shared_ptr<SupremaDeviceSettings> deviceSettings() const;
    // The id is the relay's; otherwise the error, and false.
    bool checkRelay(const QUuid &id);
    // One of the device's readers, and the device shows results for them; whether a request
    // waits is the device's to check, in the step that refuses it.
    bool canUseAsIndicator(const QUuid &id) const;
    QUuid fingerprintReaderId() const;

    std::shared_ptr<SupremaControllerSettings> m_settings;
    SupremaDevice *m_device;
    QTimer m_reconnectTimer;
    TarnSupremaAutonomousController *m_autonomic;
};

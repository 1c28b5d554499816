// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnosdpcontroller_export.h"

#include <tarncore/tarnabstractcheckpointcontroller.h>

#include <QRecursiveMutex>

#include <memory>

class OsdpControllerSettings;
class TarnOsdpDevice;

// The device controller of one OSDP bus as the passage controller sees it: runs the bus
// thread with the controller record's settings, forwards passage and indication requests to
// it, relays its cards, sensors and buttons by their role ids, and keeps the last error in
// step with the bus's error table.
class TARNOSDPCONTROLLER_EXPORT TarnOsdpController : public TarnAbstractCheckPointController
{
    Q_OBJECT
public:
    explicit TarnOsdpController(QObject *parent = nullptr);
    ~TarnOsdpController() override;

    ControllerStateResult checkCheckPointControllerState() override;
    bool closePassage(const QUuid &deviceId) override;
    bool openPassage(const QUuid &deviceId) override;
    bool triggerOpenPassage(const QUuid &deviceId) override;
    bool evacuationOpenPassage(const QUuid &deviceId) override;
    bool forbiddenPassage(const QUuid &deviceId) override;
    bool wateStatePassage(const QUuid &deviceId) override;
    // OSDP has no card collector command: always false, logged, the state left as it is.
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
    bool ignoreIdentifier(const QUuid &readerId) override;
    void processCheckPointControllerSettings(const QJsonObject &config) override;

    // The bus thread, for inspection.
    TarnOsdpDevice *device() const { return m_device; }

private Q_SLOTS:
    void onDeviceError(const QUuid &deviceId, const QString &errorText);
    void onNewCardReaded(const QUuid &deviceId, const QUuid &readerDeviceId, quint64 uid);
    void onHasErrorChanged();
    void onPassageConfirmed(const QUuid &deviceId, const QUuid &confirmPassageDeviceId);
    void onAutopsyEvent(const QUuid &deviceId, const QUuid &tamperSensorId);
    void onDoorOpened(const QUuid &deviceId, const QUuid &doorSensorId);
    void onDoorClosed(const QUuid &deviceId, const QUuid &doorSensorId);
    void onButtonDown(const QUuid &deviceId, const QUuid &buttonDeviceId);
    void onButtonUp(const QUuid &deviceId, const QUuid &buttonDeviceId);
    void onEvacuationButtonDown(const QUuid &deviceId, const QUuid &evacuationButtonDeviceId);
    void onEvacuationButtonUp(const QUuid &deviceId, const QUuid &evacuationButtonDeviceId);

private:
    bool forward(bool (TarnOsdpDevice::*operation)(const QUuid &), const QUuid &deviceId);

    mutable QRecursiveMutex m_mutex;
    TarnOsdpDevice *m_device = nullptr;
    std::shared_ptr<OsdpControllerSettings> m_settings;
};

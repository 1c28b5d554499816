// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnorvocontrollers_export.h"

#include <tarncore/tarnabstractcheckpointcontroller.h>

#include <QMutex>

#include <memory>

class TarnGpioDeviceController;
class TarnOrvo5ControllerSettings;
class TarnSerialPortReader;

// Check-point controller of an I/O board: GPIO devices driven through the gpio tool by a
// polling thread, and text card readers on one serial port. Passage operations take a relay id,
// indications a card-reader id. Faults show in the state check and the log only.
class TARNORVOCONTROLLERS_EXPORT TarnOrvo5Controller : public TarnAbstractCheckPointController
{
    Q_OBJECT
public:
    explicit TarnOrvo5Controller(QObject *parent = nullptr);
    ~TarnOrvo5Controller() override;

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
    void processCheckPointControllerSettings(const QJsonObject &config) override;

private Q_SLOTS:
    void onSensorStateChanged(const QUuid &sensorId, int newState, Tarn::DeviceType sensorType);

private:
    std::shared_ptr<TarnOrvo5ControllerSettings> settings() const;

    // The state check may come from an API worker thread while new settings are applied.
    mutable QMutex m_settingsMutex; // guards the pointer only; the object guards itself
    std::shared_ptr<TarnOrvo5ControllerSettings> m_settings;
    TarnSerialPortReader *m_reader = nullptr;
    TarnGpioDeviceController *m_gpio = nullptr;
};

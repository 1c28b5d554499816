// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "plategatecontroller_export.h"

#include <tarncore/tarnabstractcheckpointcontroller.h>

#include <memory>

class AutoTrassirAutonomousController;
class AutoTrassirServer;
class PlateGateControllerSettings;

// The check-point controller of a vehicle gate watched by a TRASSIR server. It drives no
// hardware: every passage and indication operation succeeds at once and does nothing (the gate
// is not moved by them, evacuation included). Its poller reads the gate's plate and gate
// records and turns them into autonomous events.
class PLATEGATECONTROLLER_EXPORT PlateGateController : public TarnAbstractCheckPointController
{
    Q_OBJECT
public:
    explicit PlateGateController(QObject *parent = nullptr);
    ~PlateGateController() override;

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
    TarnAbstractAutonomousController *getAutonomic() override;
    // The gate has no fingerprint reader: no scan starts, so false (the caller waits for no
    // template).
    bool scanTemplate(const QUuid &readerId, Tarn::NumFingerType finger,
                      int templateIndex) override;
    void processCheckPointControllerSettings(const QJsonObject &config) override;

    AutoTrassirServer *poller() const { return m_poller; }

private:
    std::shared_ptr<PlateGateControllerSettings> m_settings;
    AutoTrassirServer *m_poller;
    AutoTrassirAutonomousController *m_autonomous;
};

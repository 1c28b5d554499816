// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <tarnabstractautonomouscontroller.h>

class SupremaDeviceBase;

namespace Logging {
class SupremaAutonomousFileLogger;
}

// The autonomous part of a Suprema check point: writes go to the device; the events come from
// the device's own log and from the event file, where the device's reports are kept.
class TARNSUPREMACONTROLLER_EXPORT TarnSupremaAutonomousController
    : public TarnAbstractAutonomousController
{
    Q_OBJECT
public:
    TarnSupremaAutonomousController(SupremaDeviceBase *device, QObject *parent = nullptr);

    bool writeUsers(const QList<std::shared_ptr<TarnAutonomousUser>> &users,
                    bool withDependencies) override;
    bool changeUser(const std::shared_ptr<TarnAutonomousUser> &user,
                    bool withDependencies) override;
    bool removeUser(unsigned int userId) override;
    bool writeUserGroups(const QList<std::shared_ptr<TarnAutonomousUserGroup>> &groups,
                         bool withDependencies) override;
    bool changeUserGroup(const std::shared_ptr<TarnAutonomousUserGroup> &group,
                         bool withDependencies) override;
    bool removeUserGroup(unsigned int groupId) override;
    bool writeSchedules(const QList<std::shared_ptr<TarnAutonomousSchedule>> &schedules,
                        bool withDependencies) override;
    bool changeSchedule(const std::shared_ptr<TarnAutonomousSchedule> &schedule,
                        bool withDependencies) override;
    bool removeSchedule(unsigned int scheduleId) override;
    QList<TarnAutonomousControllerEvent> getLogs() override;
    QList<TarnAutonomousControllerEvent> getLogs(const QDateTime &from,
                                                 const QDateTime &to) override;
    bool clearLogs(bool onlyExpired) override;
    QSet<Tarn::TemplateType> supportedFingerprintsTemplateTypes() override;

    // Both lists ordered by time: one list ordered by time, an event of both sources (same
    // time, device and type) once, in its device form.
    static QList<TarnAutonomousControllerEvent>
    concatLogsLists(const QList<TarnAutonomousControllerEvent> &deviceEvents,
                    const QList<TarnAutonomousControllerEvent> &fileEvents);
    static Logging::SupremaAutonomousFileLogger *fileLogger();

private:
    void onEventReceipt(const TarnAutonomousControllerEvent &event);
    QUuid deviceId() const;

    SupremaDeviceBase *m_device;
};

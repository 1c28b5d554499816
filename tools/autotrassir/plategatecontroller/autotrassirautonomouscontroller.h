// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "plategatecontroller_export.h"

#include <tarncore/tarnabstractautonomouscontroller.h>

// Declares the autonomous side of the plate gate, an implementation of the base interface that
// holds no data of its own beyond a pointer to the poller. Control comes in two ways: callers use
// the overridden methods, which answer at once with fixed results, and the poller delivers its
// events through a signal connected in the constructor. The poller is needed only as a pointer
// here, so a forward declaration is enough.
class AutoTrassirServer;

// The plate gate's autonomous part: it keeps nothing. Writes succeed without effect, the log
// is always empty, and the poller's events end here.
class PLATEGATECONTROLLER_EXPORT AutoTrassirAutonomousController
    : public TarnAbstractAutonomousController
{
    Q_OBJECT
public:
    // The poller is not owned (both are children of the controller).
    AutoTrassirAutonomousController(AutoTrassirServer *poller, QObject *parent = nullptr);
    ~AutoTrassirAutonomousController() override;

    // Neither the list nor withDependencies affects the result; this holds for the flags of the
    // other writing methods too.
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

    // Connected by member pointer, which is why it works without being declared as a slot.
    void onEventsReceived(QList<TarnAutonomousControllerEvent> events);

private:
    // Set once in the constructor. A plain pointer does not turn null when the poller is
    // destroyed.
    AutoTrassirServer *m_poller;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarn.h"
#include "tarnautonomouscontrollerevent.h"
#include "tarnautonomousschedule.h"
#include "tarnautonomoususer.h"
#include "tarnautonomoususergroup.h"
#include "tarncore_export.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>

#include <memory>

// The part of a device controller that stores users, access groups and schedules in a device
// which decides on its own, and reads the device's event log. It lives inside its device
// controller (getAutonomic) and ends with it.
//
// withDependencies asks to write first what a record depends on (a user's groups with their
// schedules, a group's schedule). The write operations of a whole list load the list into the
// device; the change operations add or replace one record; the remove operations take the
// record's numeric id.
class TARNCORE_EXPORT TarnAbstractAutonomousController : public QObject
{
    Q_OBJECT
public:
    explicit TarnAbstractAutonomousController(QObject *parent = nullptr);
    ~TarnAbstractAutonomousController() override;

public Q_SLOTS:
    virtual bool writeUsers(const QList<std::shared_ptr<TarnAutonomousUser>> &users,
                            bool withDependencies) = 0;
    virtual bool changeUser(const std::shared_ptr<TarnAutonomousUser> &user,
                            bool withDependencies) = 0;
    virtual bool removeUser(unsigned int userId) = 0;
    virtual bool writeUserGroups(const QList<std::shared_ptr<TarnAutonomousUserGroup>> &groups,
                                 bool withDependencies) = 0;
    virtual bool changeUserGroup(const std::shared_ptr<TarnAutonomousUserGroup> &group,
                                 bool withDependencies) = 0;
    virtual bool removeUserGroup(unsigned int groupId) = 0;
    virtual bool writeSchedules(const QList<std::shared_ptr<TarnAutonomousSchedule>> &schedules,
                                bool withDependencies) = 0;
    virtual bool changeSchedule(const std::shared_ptr<TarnAutonomousSchedule> &schedule,
                                bool withDependencies) = 0;
    virtual bool removeSchedule(unsigned int scheduleId) = 0;
    // Every stored event.
    virtual QList<TarnAutonomousControllerEvent> getLogs() = 0;
    // The events of the interval.
    virtual QList<TarnAutonomousControllerEvent> getLogs(const QDateTime &from,
                                                         const QDateTime &to) = 0;
    virtual bool clearLogs(bool onlyExpired) = 0;
    // The fingerprint template formats the device accepts.
    virtual QSet<Tarn::TemplateType> supportedFingerprintsTemplateTypes() = 0;

Q_SIGNALS:
    // The device reported an event of its own decision.
    void eventReceipt(TarnAutonomousControllerEvent event);
};

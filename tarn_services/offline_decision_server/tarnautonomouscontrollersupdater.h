// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarndecisionworkers_export.h"

#include <tarncore/tarnautonomousschedule.h>
#include <tarncore/tarnautonomoususer.h>
#include <tarncore/tarnautonomoususergroup.h>

#include <QDate>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>

class TarnAbstractCheckPointController;
class TarnAutonomousRecordsBuilder;
class TarnClientPermissions;

// Writes into every device controller whose record is marked autonomous the users allowed at
// its check points, their access groups and the groups' schedules dated over the coming 365
// days, with the service's VIP group and schedule.
//
// A run works on a copy of the controller table taken under a short lock, so replacing the
// table never waits for a run; runs themselves follow one another, since they talk to the same
// devices. Runs are called from API worker threads.
class TARNDECISIONWORKERS_EXPORT TarnAutonomousControllersUpdater : public QObject
{
    Q_OBJECT
public:
    using ControllerTable = QHash<QUuid, std::shared_ptr<TarnAbstractCheckPointController>>;
    using UserList = QList<std::shared_ptr<TarnAutonomousUser>>;

    // What one run did: the outcome of the last controller written to (true when none) and
    // the run's own messages.
    struct RunResult
    {
        bool ok = true;
        QStringList messages;
    };

    explicit TarnAutonomousControllersUpdater(QObject *parent = nullptr);
    ~TarnAutonomousControllersUpdater() override;

    void setControllerObjectsHash(const ControllerTable &table);
    ControllerTable controllerObjectsHash() const;

    // A null client id updates every user of every autonomous controller; otherwise only that
    // client is written, or removed where he may no longer pass.
    RunResult runUpdate(const QUuid &clientId);
    bool updateAutonomousData(const QUuid &clientId);
    // The messages of the last run that ended.
    QStringList updateMessagesList() const;

    UserList makeUsersList(const QUuid &controllerId) const;
    std::shared_ptr<TarnAutonomousUser> makeAutonomousUser(const QUuid &clientId,
                                                           const QUuid &controllerId) const;
    std::shared_ptr<TarnAutonomousUser>
    makeAutonomousUser(const std::shared_ptr<TarnClientPermissions> &permissions,
                       const std::shared_ptr<TarnAbstractCheckPointController> &controller,
                       const QSet<QUuid> &checkPointIds) const;

    // The distinct schedules and groups of the users, the first record of a uuid winning.
    static QList<std::shared_ptr<TarnAutonomousSchedule>> schedulesList(const UserList &users);
    static QList<std::shared_ptr<TarnAutonomousUserGroup>> groupsList(const UserList &users);

    // The first day of the schedules a run writes: today, unless a source is set (tests).
    void setDateSource(const std::function<QDate()> &source);
    QDate currentDate() const;

private:
    struct Target;
    static QSet<QUuid> checkPointIdsOf(const QUuid &controllerId);
    void updateAll(const Target &target, TarnAutonomousRecordsBuilder &builder,
                   RunResult &result) const;
    void updateClient(const Target &target, const QUuid &clientId,
                      TarnAutonomousRecordsBuilder &builder, RunResult &result) const;
    void writeDependencies(const Target &target, const UserList &users, RunResult &result) const;

    QMutex m_runMutex;      // one run at a time
    mutable QMutex m_mutex; // protects the three members below
    ControllerTable m_table;
    QStringList m_messages;
    std::function<QDate()> m_dateSource;
};

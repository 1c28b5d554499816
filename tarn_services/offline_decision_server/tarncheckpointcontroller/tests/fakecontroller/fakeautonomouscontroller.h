// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "fakecheckpointcontroller_export.h"

#include <tarncore/tarnabstractautonomouscontroller.h>

#include <QHash>
#include <QMutex>
#include <QStringList>

#include <functional>

// The autonomous part of the fake device controller: it records what an update writes (the
// records themselves and one text per call, e.g. "changeUser <client id>"), fails an operation
// on request (reporting the text as its controller's last error) and may take a while per
// call, as a device on a slow link does. Thread-safe.
class FAKECHECKPOINTCONTROLLER_EXPORT FakeAutonomousController
    : public TarnAbstractAutonomousController
{
    Q_OBJECT
public:
    // reportError sets the owning controller's last error.
    explicit FakeAutonomousController(std::function<void(const QString &)> reportError,
                                      QObject *parent = nullptr);
    ~FakeAutonomousController() override;

    // "writeUsers <count>", "changeUser <client id>", "removeUser <numeric id>",
    // "changeUserGroup <uuid>", "changeSchedule <uuid>", ... in call order.
    QStringList callTexts() const;
    void clearCalls();
    // The records of the last writeUsers and of every change call, by uuid or client id.
    QList<std::shared_ptr<TarnAutonomousUser>> writtenUsers() const;
    QList<std::shared_ptr<TarnAutonomousUser>> changedUsers() const;
    QHash<QString, std::shared_ptr<TarnAutonomousUserGroup>> groups() const;
    QHash<QString, std::shared_ptr<TarnAutonomousSchedule>> schedules() const;
    QList<unsigned int> removedUsers() const;

    // Makes the operation fail with the text; an empty text makes it succeed again.
    void failOperation(const QString &operation, const QString &errorText);
    // Every call sleeps that long first.
    void setCallDelay(int ms);
    void setSupportedTypes(const QSet<Tarn::TemplateType> &types);
    // Calls running at this moment.
    int runningCalls() const;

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

private:
    // Records the call, waits the delay; false when the operation was made to fail.
    bool call(const QString &operation, const QString &argument,
              const std::function<void()> &store = {});

    std::function<void(const QString &)> m_reportError;
    mutable QMutex m_mutex; // protects the members below
    QStringList m_calls;
    QList<std::shared_ptr<TarnAutonomousUser>> m_writtenUsers;
    QList<std::shared_ptr<TarnAutonomousUser>> m_changedUsers;
    QHash<QString, std::shared_ptr<TarnAutonomousUserGroup>> m_groups;
    QHash<QString, std::shared_ptr<TarnAutonomousSchedule>> m_schedules;
    QList<unsigned int> m_removedUsers;
    QHash<QString, QString> m_failures;
    QSet<Tarn::TemplateType> m_types;
    int m_delayMs = 0;
    int m_running = 0;
};

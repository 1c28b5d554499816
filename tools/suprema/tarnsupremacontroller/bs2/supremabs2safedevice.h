// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "supremabs2device.h"

class QThreadPool;

namespace bs2 {

// The device as a device thread holds it: connecting, disconnecting, reading the clock and
// scanning a finger run on a pool of its own (results come back as signals); everything else
// goes straight to the device in the caller's thread.
class TARNSUPREMACONTROLLER_EXPORT SupremaBS2SafeDevice : public ISupremaDeviceImplementation
{
    Q_OBJECT
public:
    // How long destruction waits for the pool's tasks, and again once it has cut the calls of
    // those still waiting short; any left finish on their own after it.
    static constexpr int PoolWaitMs = 100;

    explicit SupremaBS2SafeDevice(quint16 serverPort, QObject *parent = nullptr);
    ~SupremaBS2SafeDevice() override;

    std::shared_ptr<SupremaBS2Device> implementation() const { return m_implementation; }

    bool
    updateNetworkConfiguration(const std::shared_ptr<SupremaDeviceConfiguration> &wanted) override;
    bool
    updateTimeConfiguration(const std::shared_ptr<SupremaDeviceConfiguration> &wanted) override;
    void clearActions() override;
    unsigned int id() const override;
    QString lastError() const override;
    std::shared_ptr<SupremaDeviceConfiguration> configuration() const override;
    std::shared_ptr<SupremaFingerprintImage> getLastFingerprint() override;
    void startFingerScan(std::function<void()> onReadyToScan) override;
    SupremaUsersBase *users() override;
    void connectTo() override;
    void preparingForDisconnect() override;
    void disconnectFrom() override;
    bool load(unsigned int deviceId, bool writeDefaults, QList<QString> *errors) override;
    bool startMonitoringLog() override;
    bool stopMonitoringLog() override;
    bool unlockDoor(unsigned int doorId) override;
    bool lockDoor(unsigned int doorId) override;
    bool releaseDoor(unsigned int doorId) override;
    bool handleVerificationProcess(bool accept, unsigned short cardSequence,
                                   unsigned short fingerSequence, QList<QString> *errors,
                                   const std::function<bool()> &stillAwaited = {}) override;
    void loadCurrentTime() override;
    bool writeUsers(const QList<std::shared_ptr<TarnAutonomousUser>> &users,
                    const std::shared_ptr<SupremaDeviceConfiguration> &configuration,
                    bool withGroups, QString *error) override;
    bool changeUser(const std::shared_ptr<TarnAutonomousUser> &user,
                    const std::shared_ptr<SupremaDeviceConfiguration> &configuration,
                    bool withGroups, QString *error) override;
    bool removeUser(unsigned int userId, QString *error) override;
    bool writeUserGroups(const QList<std::shared_ptr<TarnAutonomousUserGroup>> &groups,
                         const std::shared_ptr<SupremaDeviceConfiguration> &configuration,
                         bool withSchedules, QString *error) override;
    bool changeUserGroup(const std::shared_ptr<TarnAutonomousUserGroup> &group, bool withSchedule,
                         QString *error) override;
    bool removeUserGroup(unsigned int groupId, QString *error) override;
    bool writeSchedules(const QList<std::shared_ptr<TarnAutonomousSchedule>> &schedules,
                        const std::shared_ptr<SupremaDeviceConfiguration> &configuration, bool flag,
                        QString *error) override;
    bool changeSchedule(const std::shared_ptr<TarnAutonomousSchedule> &schedule, bool flag,
                        QString *error) override;
    bool removeSchedule(unsigned int scheduleId, QString *error) override;
    QList<TarnAutonomousControllerEvent> getLogs(const QUuid &deviceUuid, const QDateTime &from,
                                                 const QDateTime &to, QString *error) override;
    bool prepareDoors(SupremaDeviceDoors *doors) override;
    void updateSettings(const SupremaDeviceSettings *settings) override;
    unsigned int pendingId() const override;
    bool loadTimedOut() const override;
    bool abortLoad() override;
    void cancelCalls() override;
    bool loadAborted() const override;

private:
    // Runs task on the pool with its own reference to the device.
    void runOnPool(std::function<void(SupremaBS2Device *)> task);

    std::shared_ptr<SupremaBS2Device> m_implementation;
    QThreadPool *m_pool;
};

} // namespace bs2

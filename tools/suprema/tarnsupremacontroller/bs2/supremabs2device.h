// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "../isupremadeviceimplementation.h"
#include "../supremadeviceconfiguration.h"
#include "../supremadevicedoor.h"
#include "../supremausers.h"

#include <bs2sdk.h>

#include <QMutex>

#include <atomic>

#include <vector>

namespace bs2 {

// Where the SDK's realtime log events of every device go (the device registry sets it).
TARNSUPREMACONTROLLER_EXPORT void setLogReceiver(OnLogReceived receiver);
// A free function, since the SDK's callback type carries only the device id and the event and no
// pointer to an object; the id is what tells one device's events from another's.
TARNSUPREMACONTROLLER_EXPORT void onLogReceived(uint32_t deviceId, const BS2Event *event);

// One device driven through the SDK: the operations run in the caller's thread. The last
// error, the configuration and the users are guarded by one lock, never held across an SDK
// call; the configuration is handed out as a copy.
class TARNSUPREMACONTROLLER_EXPORT SupremaBS2Device : public ISupremaDeviceImplementation
{
    Q_OBJECT
public:
    // SupremaBS2SafeDevice passes no parent and owns the device through a shared_ptr; a parent
    // would delete it a second time.
    explicit SupremaBS2Device(quint16 serverPort, QObject *parent = nullptr);
    // May run on a pool thread: a task of SupremaBS2SafeDevice holds its own reference to the
    // device and can be the last to let go of it.
    ~SupremaBS2Device() override;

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
    // SupremaBS2SafeDevice calls this, disconnectFrom(), loadCurrentTime() and startFingerScan()
    // on pool threads, so they can overlap with one another and with operations called directly.
    void connectTo() override;
    // SupremaBS2SafeDevice::disconnectFrom() runs this just before the device's disconnectFrom(),
    // in the same task; it can also be called on its own.
    void preparingForDisconnect() override;
    void disconnectFrom() override;
    bool load(unsigned int deviceId, bool writeDefaults, QList<QString> *errors) override;
    bool startMonitoringLog() override;
    bool stopMonitoringLog() override;
    bool unlockDoor(unsigned int doorId) override;
    bool lockDoor(unsigned int doorId) override;
    bool releaseDoor(unsigned int doorId) override;
    // stillAwaited is empty by default, and calling an empty std::function throws, so it has to be
    // tested before use.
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
    // Reads an atomic without taking m_lock, so another thread can ask while load() is still
    // running.
    bool loadTimedOut() const override { return m_loadTimedOut; }
    bool abortLoad() override;
    // Has to bear a call from another thread: the destructor of SupremaBS2SafeDevice calls it
    // while a pool task may still be waiting on the device.
    void cancelCalls() override;
    bool loadAborted() const override { return m_loadAborted; }

private:
    bool getCurrentTime(unsigned int *gmtTime);
    bool setDefaultDeviceSettings(QList<QString> *errors);
    bool loadNetworkConfiguration();
    bool loadTimeConfiguration();
    bool loadDoors();
    bool loadSteps(SupremaSavedDeviceConfiguration *saved, bool writeDefaults,
                   QList<QString> *errors);
    bool releaseAllDoors();
    // The pointer type matches the SDK's door calls such as BS2_LockDoor, so locking, unlocking
    // and releasing can share one path. Those calls take an array of ids and its length, while
    // doorId names one door.
    bool doorCall(int (*call)(void *, uint32_t, uint8_t, const uint32_t *, uint32_t),
                  unsigned int doorId, const char *failure);
    // Stores text as the last error; false.
    bool fail(const QString &text);
    bool fail(const char *text, int result);

    // Fixed at construction, so it can be read from any thread without the lock.
    const quint16 m_serverPort;
    // Mutable so that const getters can lock it. A default QMutex is not recursive: code holding
    // it must not call a method that takes it again, or the thread blocks itself.
    mutable QMutex m_lock;
    std::shared_ptr<SupremaDeviceConfiguration> m_configuration;
    QString m_lastError;
    std::vector<std::shared_ptr<SupremaBS2Door>> m_doors;
    SupremaUsers m_users;
    std::atomic<unsigned int> m_pendingId{0};
    std::atomic<bool> m_loadTimedOut{false};
    // The device being loaded, 0 when none; its link closed by abortLoad.
    std::atomic<unsigned int> m_loadingId{0};
    std::atomic<bool> m_loadAborted{false};
};

} // namespace bs2

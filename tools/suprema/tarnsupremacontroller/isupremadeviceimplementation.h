// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "supremafingerprintimage.h"
#include "supremafingerprintscanresult.h"
#include "tarnsupremacontroller_export.h"

#include <tarnautonomouscontrollerevent.h>
#include <tarnautonomoususer.h>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>

class SupremaDeviceConfiguration;
class SupremaDeviceDoors;
class SupremaDeviceSettings;
class SupremaUsersBase;

// How a device thread drives one Suprema device.
class TARNSUPREMACONTROLLER_EXPORT ISupremaDeviceImplementation : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ISupremaDeviceImplementation() override;

    virtual bool
    updateNetworkConfiguration(const std::shared_ptr<SupremaDeviceConfiguration> &wanted) = 0;
    virtual bool
    updateTimeConfiguration(const std::shared_ptr<SupremaDeviceConfiguration> &wanted) = 0;
    virtual void clearActions() = 0;
    virtual unsigned int id() const = 0;
    virtual QString lastError() const = 0;
    virtual std::shared_ptr<SupremaDeviceConfiguration> configuration() const = 0;
    virtual std::shared_ptr<SupremaFingerprintImage> getLastFingerprint() = 0;
    virtual void startFingerScan(std::function<void()> onReadyToScan) = 0;
    virtual SupremaUsersBase *users() = 0;
    virtual void connectTo() = 0;
    virtual void preparingForDisconnect() = 0;
    virtual void disconnectFrom() = 0;
    virtual bool load(unsigned int deviceId, bool writeDefaults, QList<QString> *errors) = 0;
    virtual bool startMonitoringLog() = 0;
    virtual bool stopMonitoringLog() = 0;
    virtual bool unlockDoor(unsigned int doorId) = 0;
    virtual bool lockDoor(unsigned int doorId) = 0;
    virtual bool releaseDoor(unsigned int doorId) = 0;
    // stillAwaited, when given, is asked once the user is read: false (the device has given up
    // on the requests meanwhile) sends no answer, and that is no failure.
    virtual bool handleVerificationProcess(bool accept, unsigned short cardSequence,
                                           unsigned short fingerSequence, QList<QString> *errors,
                                           const std::function<bool()> &stillAwaited = {}) = 0;
    virtual void loadCurrentTime() = 0;
    virtual bool writeUsers(const QList<std::shared_ptr<TarnAutonomousUser>> &users,
                            const std::shared_ptr<SupremaDeviceConfiguration> &configuration,
                            bool withGroups, QString *error) = 0;
    virtual bool changeUser(const std::shared_ptr<TarnAutonomousUser> &user,
                            const std::shared_ptr<SupremaDeviceConfiguration> &configuration,
                            bool withGroups, QString *error) = 0;
    virtual bool removeUser(unsigned int userId, QString *error) = 0;
    virtual bool writeUserGroups(const QList<std::shared_ptr<TarnAutonomousUserGroup>> &groups,
                                 const std::shared_ptr<SupremaDeviceConfiguration> &configuration,
                                 bool withSchedules, QString *error) = 0;
    virtual bool changeUserGroup(const std::shared_ptr<TarnAutonomousUserGroup> &group,
                                 bool withSchedule, QString *error) = 0;
    virtual bool removeUserGroup(unsigned int groupId, QString *error) = 0;
    virtual bool writeSchedules(const QList<std::shared_ptr<TarnAutonomousSchedule>> &schedules,
                                const std::shared_ptr<SupremaDeviceConfiguration> &configuration,
                                bool flag, QString *error) = 0;
    virtual bool changeSchedule(const std::shared_ptr<TarnAutonomousSchedule> &schedule, bool flag,
                                QString *error) = 0;
    virtual bool removeSchedule(unsigned int scheduleId, QString *error) = 0;
    virtual QList<TarnAutonomousControllerEvent> getLogs(const QUuid &deviceUuid,
                                                         const QDateTime &from, const QDateTime &to,
                                                         QString *error) = 0;
    virtual bool prepareDoors(SupremaDeviceDoors *doors) = 0;
    // Takes the settings' part of the configuration (address, readers, door elements).
    virtual void updateSettings(const SupremaDeviceSettings *settings) = 0;
    // The id the library gave the last connection attempt, until the device is loaded:
    // errors of that connection reach the device by it. 0 when none.
    virtual unsigned int pendingId() const = 0;
    // True when the last load's calls ran into the library's time-out: the device greeted,
    // then stopped answering.
    virtual bool loadTimedOut() const { return false; }
    // From any thread: cuts short the calls of a load under way (they fail at once and the
    // link is closed); true when there was one.
    virtual bool abortLoad() { return false; }
    // True when the last load was cut short by abortLoad: its link is closed already.
    virtual bool loadAborted() const { return false; }
    // From any thread: the calls under way on the loaded device fail at once (its link is
    // closed), so that nothing waits out a silent device's time-out.
    virtual void cancelCalls() {}

Q_SIGNALS:
    void connectFailed(const QString &error);
    void disconnectFailed(const QString &error);
    void currentTimeChanged(uint32_t gmtTime);
    void fingerScanned(std::shared_ptr<SupremaFingerprintScanResult> result);
    void error(const QString &error);
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <bs2sdk.h>
#include <tarnautonomoususer.h>

#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <memory>

class SupremaDeviceConfiguration;

// Writing the autonomous data (users, access groups, schedules with their access levels)
// into a device, and the device's shared default user. Every operation runs its SDK calls
// in the caller's thread and reports a failure through *error.
//
// Numbers the device keeps for itself are never written or removed: users 0-2 (user 2 is
// named in every server-matching answer), groups 0-2 and schedules and levels 0-1 (level and
// schedule 1 time every server-matched passage). A request naming one does nothing.
// The logging category "devices.suprema.factory.w2".
TARNSUPREMACONTROLLER_EXPORT const QLoggingCategory &supremaFactory();

namespace bs2 {

constexpr char DEFAULT_ACCESS_LEVEL_NAME[] = "AllLevel";
constexpr char DEFAULT_ACCESS_GROUP_NAME[] = "All";
constexpr char ACCESS_GROUP_FOR_ONLY_FINGERPRINT_NAME[] = "NoCardIfFingerprint";
constexpr char DEFAULT_USER_NAME[] = "DefaultUser";
constexpr char DEFAULT_USER_ID[] = "2";
constexpr char LEVEL_NAME_FORMAT[] = "%1_%2";
constexpr uint DefaultDoorId = 1;
constexpr uint32_t AllGroup = 1;
constexpr uint32_t NoCardIfFingerprintGroup = 2;
constexpr uint FirstFreeUser = 3;
constexpr uint FirstFreeGroup = 3;
constexpr uint FirstFreeSchedule = 2;

// Makes the device hold exactly the given users (with the default user): enrols them over
// the stored ones, then removes the other users. Groups first with withGroups.
TARNSUPREMACONTROLLER_EXPORT bool
writeUsers(uint deviceId, const QList<std::shared_ptr<TarnAutonomousUser>> &users,
           const std::shared_ptr<SupremaDeviceConfiguration> &configuration, bool withGroups,
           QString *error);
TARNSUPREMACONTROLLER_EXPORT bool
changeUser(uint deviceId, const std::shared_ptr<TarnAutonomousUser> &user,
           const std::shared_ptr<SupremaDeviceConfiguration> &configuration, bool withGroups,
           QString *error);
TARNSUPREMACONTROLLER_EXPORT bool removeUser(uint deviceId, uint userId, QString *error);
TARNSUPREMACONTROLLER_EXPORT bool
writeUserGroups(uint deviceId, const QList<std::shared_ptr<TarnAutonomousUserGroup>> &groups,
                bool withSchedules, QString *error);
TARNSUPREMACONTROLLER_EXPORT bool
changeUserGroup(uint deviceId, const std::shared_ptr<TarnAutonomousUserGroup> &group,
                bool withSchedule, QString *error);
TARNSUPREMACONTROLLER_EXPORT bool removeUserGroup(uint deviceId, uint groupId, QString *error);
TARNSUPREMACONTROLLER_EXPORT bool
writeSchedules(uint deviceId, const QList<std::shared_ptr<TarnAutonomousSchedule>> &schedules, bool,
               QString *error);
TARNSUPREMACONTROLLER_EXPORT bool
changeSchedule(uint deviceId, const std::shared_ptr<TarnAutonomousSchedule> &schedule, bool,
               QString *error);
TARNSUPREMACONTROLLER_EXPORT bool removeSchedule(uint deviceId, uint scheduleId, QString *error);

// Puts a connected device into the controller's working state: its door, evacuation
// triggers, default level and groups, authentication, cards, fingerprints, default user and
// refusal indication. One text per failed step, in step order; the steps are independent.
TARNSUPREMACONTROLLER_EXPORT QList<QString>
setDefaultConfigurationForW2(const std::shared_ptr<SupremaDeviceConfiguration> &configuration);

TARNSUPREMACONTROLLER_EXPORT bool createAndSaveDefaultUser(uint deviceId, QString *error);
TARNSUPREMACONTROLLER_EXPORT bool updateFingerprintConfiguration(
    uint deviceId, const std::function<void(BS2FingerprintConfig *)> &change, QString *error);
TARNSUPREMACONTROLLER_EXPORT void setDefaultFingerprintTemplateFormat(BS2FingerprintConfig *config);

} // namespace bs2

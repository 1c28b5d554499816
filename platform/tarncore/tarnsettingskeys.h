// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

// Every JSON key and framework-settings group/key read by the settings objects, in one place.
// SETTINGS.md next to this file documents the types, defaults and meanings.
namespace TarnSettingsKeys {

// TarnDecisionServiceSettings: the decision service's configuration object.
inline constexpr char clientFindSettings[] = "client_find_settings";
inline constexpr char localCacheDir[] = "local_cash_dir";
inline constexpr char checkPointControllerSettings[] = "check_point_controller_settings";
inline constexpr char cameraGrabbingSettings[] = "camera_grabbing_settings";
inline constexpr char apiSettings[] = "api_settings";
inline constexpr char checkPointDevices[] = "check_point_device";
inline constexpr char buildings[] = "buildings";
inline constexpr char useSchedule[] = "use_schedule";

// TarnClientFindSettings
inline constexpr char useTemplateFind[] = "use_template_find";
inline constexpr char longQueueLength[] = "long_queue_length";

// TarnTemplateFindSettings (also the framework-settings group "template_find")
inline constexpr char templateFindGroup[] = "template_find";
inline constexpr char minTemplateQuality[] = "min_template_quality";
inline constexpr char externalSearchTimeout[] = "external_search_timeout";

// TarnCheckPointControllerSettings (milliseconds)
inline constexpr char checkTimerInterval[] = "check_timer_interval";
inline constexpr char maxClientFindInterval[] = "max_client_find_interval";
inline constexpr char maxPassageWaitInterval[] = "max_passage_wait_interval";
inline constexpr char maxGuestGroupInterval[] = "max_guest_group_interval";
inline constexpr char joinForbiddenPassageInterval[] = "join_forbidden_passage_interval";
inline constexpr char minConfirmedInterval[] = "min_confirmed_interval";

// TarnApiSettings
inline constexpr char cameraArchiveTimeoutMs[] = "camera_archive_timeout_ms";
inline constexpr char cameraArchiveCaFile[] = "camera_archive_ca_file";
inline constexpr char clientFindWaitMs[] = "client_find_wait_ms";
inline constexpr char pinMaxFailures[] = "pin_max_failures";
inline constexpr char pinFailureWindowMs[] = "pin_failure_window_ms";
inline constexpr char pinLockMs[] = "pin_lock_ms";
inline constexpr char maxRows[] = "max_rows";
inline constexpr char maxListElements[] = "max_list_elements";
inline constexpr char visitEventGenerator[] = "visit_event_generator";

// TarnCameraGrabbingSettings
inline constexpr char checkPoints[] = "check_points";
inline constexpr char duration[] = "duration";
inline constexpr char frequency[] = "frequency";

// TarnLocalDatabaseSettings (also the framework-settings group "local_database_manager")
inline constexpr char localDatabaseGroup[] = "local_database_manager";
inline constexpr char maintenanceTime[] = "maintenance_time";
inline constexpr char maxInsertInPocket[] = "max_insert_in_pocket";

} // namespace TarnSettingsKeys

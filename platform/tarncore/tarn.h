// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QMetaType>
#include <QObject>
#include <QString>

// Enumerations shared by every part of the system. Logs print them by their meta-enum keys;
// the numbers are stored in the database and exchanged with devices, so they never change.
namespace Tarn {
Q_NAMESPACE_EXPORT(TARNCORE_EXPORT)

enum PassageStateType {
    NoPassageState = 0,
    ClosedPassageState = 1,
    AllowedWaitingPassageState = 2,
    ForbiddenPassageState = 3,
    PassedPassageState = 4,
    WaitingClientSearchPassageState = 5,
    OperatorOpenedPassageState = 6,
    EvacuationPassageState = 7,
    // No part of the decision service sets it; the commands treat it like the allowed state.
    ReservedOpenedPassageState = 8,
    TriggerOpenedPassageState = 9,
    ExitButtonOpenedPassageState = 10,
};
Q_ENUM_NS(PassageStateType)

enum CheckPointEventType {
    NoCheckPointEvent = 0,
    IdentificationFailedEvent = 1,
    AccessDeniedEvent = 2,
    PassageNotMadeEvent = 3,
    PassedEvent = 4,
    ClientBlockedEvent = 5,
    // A zone was evacuated by an operator; its clients are moved out.
    ZoneEvacuatedEvent = 6,
    OutOfScheduleEvent = 7,
    IdentifierExpiredEvent = 8,
    IdentificationInProgressEvent = 9,
    AllowedWaitingPassEvent = 10,
    PassageWithoutIdentificationEvent = 11,
    ClientSearchTooLongEvent = 12,
    AllowedClientNotFoundEvent = 13,
    ClientExpiredEvent = 14,
    IdentifierInactiveEvent = 15,
    OperatorOpenedWaitingPassEvent = 16,
    GuestGroupEnteringEvent = 17,
    GuestGroupLeavingEvent = 18,
    GuestGroupEnteredEvent = 19,
    GuestGroupLeftEvent = 20,
    NotGuestGroupResponsibleEvent = 21,
    ClientPermissionsNotFoundEvent = 22,
    ExitByButtonEvent = 23,
    ExitButtonWaitingPassEvent = 24,
    EvacuationStartedEvent = 25,
    EvacuationFinishedEvent = 26,
    OperatorOpenedPassedEvent = 27,
};
Q_ENUM_NS(CheckPointEventType)

enum IdentityType {
    UnknownIdentity = 0,
    CardIdentity = 1,
    FingerprintIdentity = 2,
};
Q_ENUM_NS(IdentityType)

enum DirectionType {
    UnknownDirection = 0,
    EnterDirection = 1,
    ExitDirection = 2,
};
Q_ENUM_NS(DirectionType)

enum DeviceType {
    UnknownDevice = 0,
    CardReaderDevice = 1,
    FingerprintReaderDevice = 2,
    LockDevice = 4,
    // A relay of a board whose used sensor input confirms the passage.
    RelayEntryDevice = 5,
    CardCollectorDevice = 6,
    ExitButtonDevice = 7,
    EvacuationButtonDevice = 8,
    DoorSensorDevice = 9,
    PassSensorDevice = 10,
    TamperSensorDevice = 11,
};
Q_ENUM_NS(DeviceType)

enum ControllerType {
    UnknownControllerType = 0,
    OsdpControllerType = 1,
    Orvo5ControllerType = 2,
    SupremaControllerType = 3,
    PlateGateControllerType = 4,
};
Q_ENUM_NS(ControllerType)

enum TarnCardType {
    DefaultCardType = 0,
    EmMarineCardType = 1,
    MifareCardType = 2,
    HidCardType = 3,
};
Q_ENUM_NS(TarnCardType)

enum TemplateType {
    UnknownTemplate = 0,
    AnsiTemplate = 1,
    IsoTemplate = 2,
    SupremaTemplate = 3,
};
Q_ENUM_NS(TemplateType)

enum NumFingerType {
    UnknownFinger = 0,
    RightThumbFinger = 1,
    RightIndexFinger = 2,
    RightMiddleFinger = 3,
    RightRingFinger = 4,
    RightLittleFinger = 5,
    LeftThumbFinger = 6,
    LeftIndexFinger = 7,
    LeftMiddleFinger = 8,
    LeftRingFinger = 9,
    LeftLittleFinger = 10,
};
Q_ENUM_NS(NumFingerType)

enum AuthEventType {
    UnknownAuthEvent = 0,
    AuthRegisteredEvent = 1,
    AuthClosedEvent = 2,
    AuthRefusedEvent = 3,
};
Q_ENUM_NS(AuthEventType)

enum ServiceType {
    UnknownService = 0,
    DecisionService = 5,
};
Q_ENUM_NS(ServiceType)

// "OsdpController", "ORVO5", "SupremaController", "PlateGateController"; anything else
// gives UnknownControllerType.
TARNCORE_EXPORT ControllerType controllerTypeNameToType(const QString &name);
// The type name a controller type is configured by; empty for UnknownControllerType.
TARNCORE_EXPORT QString controllerTypeName(ControllerType type);
// Card type of a card-reader line ("Em-Marine", "Mifare", "HID", any letter case); an
// unknown or empty name gives DefaultCardType.
TARNCORE_EXPORT TarnCardType cardNameToType(const QString &name);
// Display names for messages; a value without a name gives its number as text.
TARNCORE_EXPORT QString templateTypeToName(TemplateType type);
TARNCORE_EXPORT QString deviceTypeName(DeviceType type);
// Key suffix of the finder's data in a journal record: "card", "fingerprint".
TARNCORE_EXPORT QString identityTypeName(IdentityType type);

// Registers the enumerations by name for queued connections. Runs on its own when the
// application object is created; calling it again does no harm.
TARNCORE_EXPORT void registerMetaTypes();

} // namespace Tarn

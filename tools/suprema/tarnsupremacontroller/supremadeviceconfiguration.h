// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <tarn.h>

#include <QString>
#include <QStringList>

// Holds one device's configuration as plain values, together with what the device reported about
// itself. update rebuilds it from the settings, and the network and time updates then lay parts of
// another configuration over it, so they belong after update, which resets most of those fields.
// The forward declaration is enough because the settings are passed by pointer.
class SupremaDeviceSettings;

// What a device reported about itself; written only by bs2::loadSavedInfo.
struct TARNSUPREMACONTROLLER_EXPORT SupremaSavedDeviceConfiguration
{
    quint32 deviceId = 0;
    bool fingerprintSupported = false;
    bool cardSupported = false;
    bool wiegandSupported = false;
    QStringList authModes;
    quint8 authTimeout = 0;
    bool serverMatchingOff = false;
    quint8 matchingTimeout = 0;
    quint8 fingerprintScanTimeout = 0;
    Tarn::TemplateType fingerprintTemplateType = static_cast<Tarn::TemplateType>(3);
    bool cardByteOrder = false;
    quint8 useWiegandFormat = 0;
    QString wiegandFormatName;
};

// The configuration of one device: from the settings, and from the device when loaded.
class TARNSUPREMACONTROLLER_EXPORT SupremaDeviceConfiguration
{
public:
    // One contact input, used for the button and for the sensor. The port and the normal state
    // carry meaning while isUse is set, yet equality compares them for an unused input as well.
    struct InputElement
    {
        bool isUse = false;
        bool normalStateIsClosed = true;
        quint8 port = 0;
        bool operator==(const InputElement &other) const
        {
            return isUse == other.isUse && normalStateIsClosed == other.normalStateIsClosed &&
                   port == other.port;
        }
    };

    void update(const SupremaDeviceSettings *settings);
    void updateNetworkConfiguration(const SupremaDeviceConfiguration *other);
    void updateTimeConfiguration(const SupremaDeviceConfiguration *other);
    QString description() const;
    // Every field but the saved configuration.
    bool operator==(const SupremaDeviceConfiguration &other) const;
    bool operator!=(const SupremaDeviceConfiguration &other) const { return !(*this == other); }

    // Back to 0 after update, since the settings carry no device id.
    quint32 deviceId = 0;
    QString name;
    QString ip;
    quint16 port = 0;
    bool useDhcp = false;
    QString subnetMask;
    QString gateway;
    QString dnsAddress;
    bool syncTime = true;
    qint32 timezone = 0;
    // Takes part in equality, so two configurations that differ in nothing but the time are
    // unequal.
    quint32 currentTime = 0;
    bool reverseCardByteOrder = false;
    bool useWiegandFormat = false;
    QString wiegandFormat;
    quint8 cardVerificationTimeout = 0;
    quint8 fingerprintIdentificationTimeout = 0;
    bool isAutonomous = false;
    bool isUseAsIndicator = false;
    bool isUseFingerprintReader = false;
    bool isUseCardReader = false;
    bool isUseRelay = true;
    // Set along with button for an evacuation button; an exit button fills button alone.
    bool hasEvacuationButton = false;
    quint32 relayOpenTimeout = 10;
    InputElement button;
    InputElement sensor;
    // Survives update, which carries it over into the fresh values.
    SupremaSavedDeviceConfiguration savedConfiguration;
};

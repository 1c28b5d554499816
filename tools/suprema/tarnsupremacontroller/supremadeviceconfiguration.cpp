// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremadeviceconfiguration.h"

#include "supremadevicesettings.h"

#include <tuple>

namespace {

// Builds a device's configuration from its settings, takes over the network or time part of
// another configuration, and compares two of them. update starts from default values, keeps what
// the device reported about itself, then copies the settings in and passes the inputs in use to
// fillInput. Equality goes through fields, which ties references to the compared members into a
// tuple, so the tuple must not outlive its argument. A member added to the class takes part in
// comparison once it is listed there too.
auto fields(const SupremaDeviceConfiguration &c)
{
    return std::tie(c.deviceId, c.name, c.ip, c.port, c.useDhcp, c.subnetMask, c.gateway,
                    c.dnsAddress, c.syncTime, c.timezone, c.currentTime, c.reverseCardByteOrder,
                    c.useWiegandFormat, c.wiegandFormat, c.cardVerificationTimeout,
                    c.fingerprintIdentificationTimeout, c.isAutonomous, c.isUseAsIndicator,
                    c.isUseFingerprintReader, c.isUseCardReader, c.isUseRelay,
                    c.hasEvacuationButton, c.relayOpenTimeout, c.button, c.sensor);
}

// The input's device type chooses the element, not whether it came as input 0 or input 1. Two
// inputs of one kind share an element and the later call wins: door sensors on ports 0 and 1,
// passed in that order, leave sensor.port at 1. The input must not be null.
void fillInput(SupremaDeviceConfiguration *configuration,
               const std::shared_ptr<SupremaInputDeviceSettings> &input)
{
    SupremaDeviceConfiguration::InputElement *element = nullptr;
    switch (input->deviceType()) {
    case Tarn::DoorSensorDevice:
    case Tarn::PassSensorDevice:
        element = &configuration->sensor;
        break;
    case Tarn::EvacuationButtonDevice:
        // An evacuation button fills the same element as an exit button; this flag is what tells
        // them apart afterwards.
        configuration->hasEvacuationButton = true;
        element = &configuration->button;
        break;
    case Tarn::ExitButtonDevice:
        element = &configuration->button;
        break;
    default:
        // Other device types have no element here, so the configuration stays as it was.
        return;
    }
    element->isUse = true;
    element->normalStateIsClosed = input->normalStateIsClosed();
    element->port = input->port();
}

} // namespace

// Null settings leave the configuration untouched.
void SupremaDeviceConfiguration::update(const SupremaDeviceSettings *settings)
{
    if (!settings)
        return;
    // Starting from defaults keeps values of an earlier call, such as an input no longer in use,
    // from lingering. It also resets what the settings do not supply: the device id, the DHCP,
    // mask, gateway and DNS fields and the time fields have to be filled in again afterwards.
    SupremaDeviceConfiguration fresh;
    fresh.savedConfiguration = savedConfiguration;
    *this = fresh;

    name = settings->name();
    ip = settings->ip();
    port = settings->port();
    isUseCardReader = settings->isUseCardReader();
    isUseFingerprintReader = settings->isUseFingerprintReader();
    isUseRelay = settings->isUseRelay();
    isAutonomous = settings->isAutonomous();
    isUseAsIndicator = settings->isUseAsIndicator();
    // The reader's details count when the reader is in use and has settings; otherwise the
    // defaults from the reset stand, such as a timeout of 0.
    if (const auto reader = settings->cardReaderSettings(); isUseCardReader && reader) {
        reverseCardByteOrder = reader->byteOrder() == SupremaCardReaderSettings::DirectByteOrder;
        // The cast keeps the low eight bits: 255 stays 255, 300 becomes 44.
        cardVerificationTimeout = static_cast<quint8>(reader->verificationTimeout());
        useWiegandFormat = reader->useWiegandFormat();
        wiegandFormat = reader->wiegandFormat();
    }
    if (const auto reader = settings->fingerprintReaderSettings(); isUseFingerprintReader && reader)
        fingerprintIdentificationTimeout = static_cast<quint8>(reader->identificationTimeout());
    // Without a relay in use the open timeout stays at its default of 10.
    if (const auto relay = settings->relaySettings(); isUseRelay && relay)
        relayOpenTimeout = relay->openTimeout();
    if (const auto input = settings->input0Settings(); settings->isUseInput0() && input)
        fillInput(this, input);
    if (const auto input = settings->input1Settings(); settings->isUseInput1() && input)
        fillInput(this, input);
}

// Leaves the device id, the name and the time fields alone; a null other changes nothing.
void SupremaDeviceConfiguration::updateNetworkConfiguration(const SupremaDeviceConfiguration *other)
{
    if (!other)
        return;
    ip = other->ip;
    port = other->port;
    useDhcp = other->useDhcp;
    subnetMask = other->subnetMask;
    gateway = other->gateway;
    dnsAddress = other->dnsAddress;
}

void SupremaDeviceConfiguration::updateTimeConfiguration(const SupremaDeviceConfiguration *other)
{
    if (!other)
        return;
    syncTime = other->syncTime;
    timezone = other->timezone;
    currentTime = other->currentTime;
}

QString SupremaDeviceConfiguration::description() const
{
    // The number goes in first: its digits cannot form a place marker that the second arg would
    // replace.
    return QStringLiteral("%1 (%2)").arg(deviceId).arg(ip);
}

bool SupremaDeviceConfiguration::operator==(const SupremaDeviceConfiguration &other) const
{
    return fields(*this) == fields(other);
}

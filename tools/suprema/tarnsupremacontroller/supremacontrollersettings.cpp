// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremacontrollersettings.h"

namespace {
// This key holds the full settings, and setControllerSettings restores from it alone.
const QString DeviceSettingsKey = QStringLiteral("complete_device_settings");
}

SupremaControllerSettings::SupremaControllerSettings()
    : m_deviceSettings(std::make_shared<SupremaDeviceSettings>())
{
}

bool SupremaControllerSettings::setControllerSettings(const QJsonObject &json)
{
    // A missing key or a value that is no object gives an empty object, so setSettings still
    // decides the result.
    return m_deviceSettings->setSettings(json.value(DeviceSettingsKey).toObject());
}

QJsonObject SupremaControllerSettings::controllerSettings() const
{
    return {{QStringLiteral("devices"), m_deviceSettings->deviceSettingsArray()},
            {DeviceSettingsKey, m_deviceSettings->settings()}};
}

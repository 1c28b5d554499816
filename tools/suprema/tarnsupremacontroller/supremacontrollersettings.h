// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "supremadevicesettings.h"

// The settings of a Suprema controller record: its "complete_device_settings".
class TARNSUPREMACONTROLLER_EXPORT SupremaControllerSettings
{
public:
    SupremaControllerSettings();

    bool setControllerSettings(const QJsonObject &json);
    QJsonObject controllerSettings() const;
    // Never empty.
    std::shared_ptr<SupremaDeviceSettings> deviceSettings() const { return m_deviceSettings; }

private:
    std::shared_ptr<SupremaDeviceSettings> m_deviceSettings;
};

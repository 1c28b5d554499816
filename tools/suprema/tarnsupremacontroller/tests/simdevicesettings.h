// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "supremadevicesettings.h"

#include <memory>

// A simulated device on 127.0.0.1 with a card reader and a relay.
inline void fillSimDeviceSettings(SupremaDeviceSettings *settings, quint16 port, bool autonomous)
{
    // The device, reader and relay ids are new on each call, so a test has to read them back from
    // the settings to address commands or compare signals.
    settings->setDeviceId(QUuid::createUuid());
    settings->setIp(QStringLiteral("127.0.0.1"));
    settings->setPort(port);
    settings->setIsAutonomous(autonomous);
    settings->setIsUseCardReader(true);
    // The use flag and the reader's settings are separate values, and both are set here; the relay
    // below is handled the same way.
    settings->setCardReaderSettings(std::make_shared<SupremaCardReaderSettings>(
        QUuid::createUuid(), QStringLiteral("reader"), false,
        SupremaCardReaderSettings::ReverseByteOrder, 5, false, QString()));
    settings->setIsUseRelay(true);
    settings->setRelaySettings(std::make_shared<SupremaRelaySettings>(
        QUuid::createUuid(), QStringLiteral("relay"), false, 1));
}

inline std::shared_ptr<SupremaDeviceSettings> simDeviceSettings(quint16 port, bool autonomous)
{
    auto settings = std::make_shared<SupremaDeviceSettings>();
    // The pointer is only borrowed for the call, and the shared pointer keeps ownership.
    fillSimDeviceSettings(settings.get(), port, autonomous);
    return settings;
}

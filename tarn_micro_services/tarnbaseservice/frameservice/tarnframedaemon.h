// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarnbaseservice/tarnabstractdaemon.h>

// The daemon of TarnFrameService. On a first run (no config.ini next to the executable) it
// writes one with a new service uuid and api key and two free ports on 127.0.0.1, unless it
// was told not to.
class TarnFrameDaemon : public TarnAbstractDaemon
{
public:
    TarnFrameDaemon(int argc, char **argv, bool writeDefaultConfig);

    void start() override;

    // Writes the first-run config.ini into the folder; false when it cannot.
    static bool writeDefaultConfig(const QString &folder);

protected:
    TarnAbstractServiceManager *createServiceManager(const QDateTime &startTime,
                                                     QObject *parent) override;

private:
    bool m_writeDefaultConfig = true;
};

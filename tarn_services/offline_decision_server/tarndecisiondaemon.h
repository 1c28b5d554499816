// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarndecisionmanager.h"

#include <service_global/tarnbasedatabasedaemon.h>

// The daemon of TarnDecisionServer: the database daemon on the local database with the
// decision manager. On a first run (no config.ini next to the executable) it writes one that
// keeps both servers on 127.0.0.1 and the marked methods to registered services.
class TarnDecisionDaemon : public TarnBaseDatabaseDaemon<TarnDecisionManager>
{
public:
    TarnDecisionDaemon(int argc, char **argv);

    void start() override;
};

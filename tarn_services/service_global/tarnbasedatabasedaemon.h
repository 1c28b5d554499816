// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractdatabasedaemon.h"

// The database daemon of a service whose manager is Manager (constructed from the start time
// and the parent).
template <typename Manager> class TarnBaseDatabaseDaemon : public TarnAbstractDatabaseDaemon
{
public:
    using TarnAbstractDatabaseDaemon::TarnAbstractDatabaseDaemon;

protected:
    TarnAbstractServiceManager *createServiceManager(const QDateTime &startTime,
                                                     QObject *parent) override
    {
        return new Manager(startTime, parent);
    }
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnserviceglobal_export.h"

#include <tarnbaseservice/tarnabstractdaemon.h>

// Daemon of a service that works on a database. Before the service manager exists it writes
// the connection settings and the database sections of its own config.ini into config.ini of
// the configuration folder ("config_path"), which then becomes the data framework's settings.
// That file holds database passwords and is kept readable by the owner only.
class TARNSERVICEGLOBAL_EXPORT TarnAbstractDatabaseDaemon : public TarnAbstractDaemon
{
public:
    TarnAbstractDatabaseDaemon(int argc, char **argv, const QString &name,
                               const QString &description, bool localDatabase);

    bool isLocalDatabase() const { return m_localDatabase; }

    // False when there are no daemon settings or the folder's file cannot be written. Without
    // a configuration folder nothing is written: the service's own file is never rewritten.
    bool checkAndFillConfigSettings();

protected:
    void beforeStartService() override;

private:
    const bool m_localDatabase;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "demositerows.h"

#include <QString>

// Writes site rows into a local database folder the way the service gets them: the folder is
// checked by the local database manager against the shipped exchange plan, then every entity's
// rows are saved as rows of the central database (the remote loader's path).
class DemoSiteWriter
{
public:
    // dataFolder becomes the data framework's configuration folder; the database files go to
    // its "localdb" folder.
    static bool write(const QString &dataFolder, const QList<DemoSiteRows::EntityRows> &rows,
                      QString *error);
};

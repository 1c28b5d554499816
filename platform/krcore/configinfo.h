// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QString>

namespace kr::config {

// The framework's folders, all below the configuration folder.
class KRCORE_EXPORT Info
{
public:
    // Bases the folders on the configuration folder.
    static void pathInitialize(const QString &path);
    // The configuration folder (the executable's folder until pathInitialize()).
    static QString path();
    // Folder of the local SQLite database files.
    static QString localdbPath();
    // Root folder of the local file store.
    static QString defaultStoragePath();
    // Folder of stored images.
    static QString imagesPath();
};

} // namespace kr::config

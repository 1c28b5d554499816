// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QString>
#include <QUuid>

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

// The local configuration: the JSON object of "configinfo.json" in the configuration folder.
// Its "guid" is the configuration's id, the branch the installation belongs to.
class KRCORE_EXPORT ConfigInfo
{
public:
    // Reads the file; false with the reason in *error when it cannot be read or is no object.
    bool load(QString *error);
    // The configuration's id; null before a load, or when the file has none.
    QUuid configGuid() const { return m_guid; }
    static QString fileName();

private:
    QUuid m_guid;
};

} // namespace kr::config

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbcontroller_export.h"

#include <QByteArray>
#include <QString>

// Files that the image producers write below the local cache folder.
namespace ImageCacheFile {

// True when the file lies below the cache folder, also once the links of its folders that
// exist already are resolved. An empty cache folder holds nothing.
TARNLOCALDBCONTROLLER_EXPORT bool isInside(const QString &cacheFolder, const QString &filePath);
// Writes the bytes under a temporary name and renames it once complete, creating the folder
// first: a failed write leaves no file. False with the reason in *error.
TARNLOCALDBCONTROLLER_EXPORT bool write(const QString &filePath, const QByteArray &data,
                                        QString *error);

} // namespace ImageCacheFile

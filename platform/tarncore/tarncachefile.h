// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QList>
#include <QString>
#include <QVariantHash>

// The cache file of one entity: its rows in Qt's binary stream form (types kept), written
// whole through a temporary file so that a crash never leaves half a file.
class TARNCORE_EXPORT TarnCacheFile
{
public:
    static bool write(const QString &path, const QString &entityName,
                      const QList<QVariantHash> &rows, QString *error = nullptr);
    // False when the file is missing, unreadable, of another entity or of another format.
    static bool read(const QString &path, const QString &entityName, QList<QVariantHash> *rows,
                     QString *error = nullptr);
};

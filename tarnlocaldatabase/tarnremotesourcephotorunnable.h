// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnremotephotorunnable.h"

// Fetches the source photos (column "source_image") into the subfolder "source" of the
// photo folder.
class TARNLOCALDATABASE_EXPORT TarnRemoteSourcePhotoRunnable : public TarnRemotePhotoRunnable
{
public:
    TarnRemoteSourcePhotoRunnable(const QString &photoCachePath, const QList<QUuid> &photoIds);

    QString completePhotoCachePath() const override;
    QString photoFieldName() const override;

    static QString sourcePhotoDir();
    static QString completeSourcePhotoFilePath(const QString &folder, const QUuid &id);
    static bool hasSourcePhoto(const QString &folder, const QUuid &id);
};

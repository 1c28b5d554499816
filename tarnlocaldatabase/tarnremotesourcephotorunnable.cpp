// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnremotesourcephotorunnable.h"

#include <QDir>
#include <QFileInfo>

// Turns the inherited photo download to another column and a subfolder by overriding two virtual
// methods, while the static helpers find the same files without a runnable.
TarnRemoteSourcePhotoRunnable::TarnRemoteSourcePhotoRunnable(const QString &photoCachePath,
                                                             const QList<QUuid> &photoIds)
    : TarnRemotePhotoRunnable(photoCachePath, photoIds)
{
}

QString TarnRemoteSourcePhotoRunnable::completePhotoCachePath() const
{
    // Empty must stay empty, because run() stops on it; otherwise "source" would be resolved
    // against the current directory.
    if (photoCachePath().isEmpty())
        return {};
    return QDir(photoCachePath()).absoluteFilePath(sourcePhotoDir());
}

QString TarnRemoteSourcePhotoRunnable::photoFieldName() const
{
    static const QString name = QStringLiteral("source_image");
    return name;
}

QString TarnRemoteSourcePhotoRunnable::sourcePhotoDir()
{
    static const QString name = QStringLiteral("source");
    return name;
}

QString TarnRemoteSourcePhotoRunnable::completeSourcePhotoFilePath(const QString &folder,
                                                                   const QUuid &id)
{
    // For the folder "/data/photos" this gives "/data/photos/source/<id>.png", the path the
    // download writes to.
    return QDir(folder % QLatin1Char('/') % sourcePhotoDir()).absoluteFilePath(photoFileName(id));
}

bool TarnRemoteSourcePhotoRunnable::hasSourcePhoto(const QString &folder, const QUuid &id)
{
    return QFileInfo::exists(completeSourcePhotoFilePath(folder, id));
}

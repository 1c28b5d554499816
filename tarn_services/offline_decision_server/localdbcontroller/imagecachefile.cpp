// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "imagecachefile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace ImageCacheFile {

// Decides whether a file lies below the cache folder, and writes such files. isInside() compares
// the cleaned paths as text first and the link-resolved folders second, both through isBelow(),
// whose added slash keeps "/cache2/a" from counting as below "/cache". write() does not check the
// location itself, so callers run isInside() before it.
static bool isBelow(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

bool isInside(const QString &cacheFolder, const QString &filePath)
{
    if (cacheFolder.isEmpty())
        return false;
    // Cleaning removes ".." first; otherwise "/cache/../x" would pass the prefix comparison.
    const QString cache = QDir::cleanPath(QFileInfo(cacheFolder).absoluteFilePath());
    const QString file = QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());
    if (file == cache || !isBelow(file, cache))
        return false;
    // The deepest folder that exists decides where the file really goes.
    QString existing = QFileInfo(file).absolutePath();
    // Climbs to an existing folder because canonicalFilePath() returns an empty string for a
    // missing path.
    while (!QFileInfo::exists(existing)) {
        const QString up = QFileInfo(existing).absolutePath();
        // The root is its own parent, which ends the climb.
        if (up == existing)
            break;
        existing = up;
    }
    if (!isBelow(existing, cache))
        return true; // no cache folder yet: the folders made for the file are real ones
    const QString realCache = QFileInfo(cache).canonicalFilePath();
    return !realCache.isEmpty() && isBelow(QFileInfo(existing).canonicalFilePath(), realCache);
}

bool write(const QString &filePath, const QByteArray &data, QString *error)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create ") + folder;
        return false;
    }
    QSaveFile file(filePath);
    // A short write counts as a failure, and commit() runs only after all bytes were taken.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace ImageCacheFile

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "configinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>

namespace kr::config {

namespace {

constexpr char localdbFolder[] = "localdb";
constexpr char storageFolder[] = "storage";
constexpr char imagesFolder[] = "images";

QMutex &pathMutex()
{
    static QMutex mutex; // protects basePath()
    return mutex;
}

QString &basePath()
{
    static QString path;
    return path;
}

QString below(const char *folder)
{
    return QDir(Info::path()).filePath(QLatin1String(folder));
}

} // namespace

void Info::pathInitialize(const QString &path)
{
    QMutexLocker locker(&pathMutex());
    basePath() = QDir(path).absolutePath();
}

QString Info::path()
{
    QMutexLocker locker(&pathMutex());
    if (!basePath().isEmpty())
        return basePath();
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
}

QString Info::localdbPath()
{
    return below(localdbFolder);
}

QString Info::defaultStoragePath()
{
    return below(storageFolder);
}

QString Info::imagesPath()
{
    return below(imagesFolder);
}

} // namespace kr::config

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "configinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

namespace kr::config {

namespace {

// Resolves the configuration folder and the paths below it, and reads the configuration id from a
// JSON file there. The process shares one base path behind a mutex: pathInitialize() sets it,
// path() reads it, and the other paths are built from path() on every call. Call pathInitialize()
// before asking for paths, since strings already returned do not change.
constexpr char localdbFolder[] = "localdb";
constexpr char storageFolder[] = "storage";
constexpr char imagesFolder[] = "images";
constexpr char configFile[] = "configinfo.json";
// A configuration is a few lines; anything larger is not one.
constexpr qint64 maxConfigSize = 1024 * 1024;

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
    // Made absolute here, so a later change of the working directory does not move the folders.
    basePath() = QDir(path).absolutePath();
}

QString Info::path()
{
    QMutexLocker locker(&pathMutex());
    if (!basePath().isEmpty())
        return basePath();
    // applicationDirPath() needs an application object; before one exists the working directory
    // stands in.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                        : QDir::currentPath();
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

QString ConfigInfo::fileName()
{
    return below(configFile);
}

bool ConfigInfo::load(QString *error)
{
    // Reset first, so a failed load leaves a null id and not the one of an earlier load.
    m_guid = QUuid();
    QFile file(fileName());
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    // Exactly 1048576 bytes still pass; 1048577 are refused before anything is read.
    if (file.size() > maxConfigSize) {
        *error = QStringLiteral("%1: larger than %2 bytes").arg(file.fileName()).arg(maxConfigSize);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(maxConfigSize), &parseError);
    if (!document.isObject()) {
        *error = QStringLiteral("%1: %2").arg(file.fileName(),
                                              parseError.error == QJsonParseError::NoError
                                                  ? QStringLiteral("not a JSON object")
                                                  : parseError.errorString());
        return false;
    }
    // A missing or malformed "guid" gives a null id, and load() still succeeds.
    m_guid = QUuid::fromString(document.object().value(QLatin1String("guid")).toString());
    return true;
}

} // namespace kr::config

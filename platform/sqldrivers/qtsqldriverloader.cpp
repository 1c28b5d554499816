// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "qtsqldriverloader.h"

#include "sqldriverslogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QMutex>
#include <QPluginLoader>
#include <QPointer>
#include <QSqlDriverPlugin>

// Finds Qt's SQL driver plug-ins by key and makes drivers from them. create() looks in its table
// of known plug-ins first and calls findPlugin() on a miss, which searches the "sqldrivers" folder
// below each library path. hasKey() reads the keys from the plug-in's metadata, which needs no
// loading, so only libraries with a matching key are loaded.
static bool hasKey(const QJsonObject &metaData, const QString &key)
{
    const QJsonArray keys =
        metaData.value(QLatin1String("MetaData")).toObject().value(QLatin1String("Keys")).toArray();
    return keys.contains(QJsonValue(key));
}

static QSqlDriverPlugin *findPlugin(const QString &key, QString *error)
{
    QStringList reasons;
    const QStringList paths = QCoreApplication::libraryPaths();
    for (const QString &path : paths) {
        const QDir dir(path + QLatin1String("/sqldrivers"));
        const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &file : files) {
            if (!QLibrary::isLibrary(file.fileName()))
                continue;
            QPluginLoader loader(file.absoluteFilePath());
            if (!hasKey(loader.metaData(), key))
                continue;
            // The plug-in stays loaded: drivers made by it outlive this loader object.
            if (auto *plugin = qobject_cast<QSqlDriverPlugin *>(loader.instance()))
                return plugin;
            // A matching plug-in that fails to load does not end the search; a later folder may
            // hold a working one.
            reasons << file.absoluteFilePath() + QLatin1String(": ") + loader.errorString();
        }
    }
    if (error) {
        *error = reasons.isEmpty() ? QStringLiteral("no SQL driver plug-in with key %1 in %2")
                                         .arg(key, paths.join(QLatin1String(", ")))
                                   : reasons.join(QLatin1String("; "));
    }
    return nullptr;
}

QSqlDriver *QtSqlDriverLoader::create(const QString &key, QString *error)
{
    static QMutex mutex;
    // mutex protects plugins
    static QHash<QString, QPointer<QSqlDriverPlugin>> plugins;

    QMutexLocker locker(&mutex);
    // A reference into the table, so the assignment below stores the plug-in. After a failed
    // search the entry stays null and the next call searches again, as it does when the plug-in
    // object has been deleted.
    QPointer<QSqlDriverPlugin> &plugin = plugins[key];
    if (!plugin)
        plugin = findPlugin(key, error);
    if (!plugin)
        return nullptr;
    QSqlDriver *driver = plugin->create(key);
    if (!driver && error)
        *error = QStringLiteral("the %1 plug-in made no driver").arg(key);
    return driver;
}

void QtSqlDriverLoader::warnMissing(const QString &key, const QString &error)
{
    qCWarning(lcSqlDrivers).noquote() << "cannot make a" << key << "driver:" << error;
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "pluginscollection.h"
#include "krcorelogging.h"
#include "settingshandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>
#include <QPluginLoader>

namespace kr {

namespace {

// Finds the plug-ins folder, loads the libraries in it and hands out their root objects. plugins()
// and loadedFiles() start the load on first use through loadLocked(), which gets its folder from
// chosenPath(). One mutex guards the chosen path and the lists; it is not recursive, so the
// helpers expect it to be held already and must not lock it again.
constexpr char pluginsPathVariable[] = "TARN_PLUGINS_PATH";
constexpr char pluginsGroup[] = "plugins";
constexpr char settingsKey[] = "path";
constexpr char defaultFolder[] = "plugins";

QMutex &collectionMutex()
{
    static QMutex mutex; // protects the collection's members and the chosen path
    return mutex;
}

QString &explicitPath()
{
    static QString path;
    return path;
}

} // namespace

PluginsCollection *PluginsCollection::instance()
{
    static PluginsCollection collection;
    return &collection;
}

static QString chosenPath()
{
    if (!explicitPath().isEmpty())
        return explicitPath();
    const QString fromEnvironment = qEnvironmentVariable(pluginsPathVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // Asked first because getInstance() would otherwise create a handler on the default folder as
    // a side effect.
    if (SettingsHandler::isInitialized()) {
        const QString fromSettings =
            SettingsHandler::getInstance()
                ->value(QLatin1String(pluginsGroup), QLatin1String(settingsKey))
                .toString();
        if (!fromSettings.isEmpty())
            return fromSettings;
    }
    return QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(defaultFolder));
}

void PluginsCollection::loadLocked()
{
    // Set before the folder is checked, so a missing folder is reported once and not searched
    // again until reload().
    m_loaded = true;
    const QDir folder(chosenPath());
    if (!folder.exists()) {
        qCWarning(krcoreLog) << "plug-ins folder" << folder.absolutePath() << "does not exist";
        return;
    }
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    for (const QString &name : names) {
        const QString file = folder.absoluteFilePath(name);
        // Goes by the file name's suffix, so other files in the folder are passed over without a
        // warning.
        if (!QLibrary::isLibrary(file))
            continue;
        // The loader's destructor does not unload the library, so the root object outlives this
        // loop.
        QPluginLoader loader(file);
        QObject *root = loader.instance();
        if (!root) {
            qCWarning(krcoreLog).noquote()
                << QStringLiteral("cannot load plug-in %1: %2").arg(file, loader.errorString());
            continue;
        }
        m_plugins.append(root);
        m_files.append(file);
        qCDebug(krcoreLog) << "loaded plug-in" << file << root->metaObject()->className();
    }
}

QList<QObject *> PluginsCollection::plugins()
{
    QMutexLocker locker(&collectionMutex());
    if (!m_loaded)
        loadLocked();
    QList<QObject *> result;
    for (const QPointer<QObject> &plugin : std::as_const(m_plugins)) {
        // The pointer turns null when someone deletes the root object, so this list can be shorter
        // than loadedFiles().
        if (plugin)
            result.append(plugin.data());
    }
    return result;
}

QStringList PluginsCollection::loadedFiles()
{
    QMutexLocker locker(&collectionMutex());
    if (!m_loaded)
        loadLocked();
    return m_files;
}

QString PluginsCollection::pluginsPath()
{
    QMutexLocker locker(&collectionMutex());
    return chosenPath();
}

void PluginsCollection::setPluginsPath(const QString &path)
{
    QMutexLocker locker(&collectionMutex());
    explicitPath() = path;
}

void PluginsCollection::reload()
{
    QMutexLocker locker(&collectionMutex());
    // Only the lists are emptied: no library is unloaded, and root objects handed out earlier are
    // not deleted here.
    m_plugins.clear();
    m_files.clear();
    loadLocked();
}

} // namespace kr

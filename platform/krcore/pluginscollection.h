// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace kr {

// The Qt plug-ins of the plug-ins folder, loaded once on first use: the folder set with
// setPluginsPath(), else the environment variable TARN_PLUGINS_PATH, else the setting
// "plugins"/"path", else "plugins" next to the executable. A file that does not load is
// logged with Qt's reason and skipped. The collection and its lists are thread-safe; the
// root objects live in the thread that first asked for them.
class KRCORE_EXPORT PluginsCollection
{
public:
    static PluginsCollection *instance();

    // Root objects of the loaded plug-ins, in file-name order.
    QList<QObject *> plugins();
    // The loaded root objects that are a T.
    template <class T> QList<T *> getPluginList()
    {
        QList<T *> result;
        const QList<QObject *> objects = plugins();
        for (QObject *object : objects) {
            if (T *plugin = qobject_cast<T *>(object))
                result.append(plugin);
        }
        return result;
    }
    // Files that loaded.
    QStringList loadedFiles();
    QString pluginsPath();
    // Takes effect at the next load; reload() loads the (new) folder again.
    static void setPluginsPath(const QString &path);
    void reload();

private:
    PluginsCollection() = default;
    void loadLocked();

    bool m_loaded = false;
    QList<QPointer<QObject>> m_plugins;
    QStringList m_files;
};

} // namespace kr

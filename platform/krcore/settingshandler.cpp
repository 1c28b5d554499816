// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "settingshandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>
#include <QSettings>

namespace {

// Keeps one settings object for the process over an INI file, with a cache in front of it.
// getInstance() creates the object on first use, while initialize() chooses the folder and may
// come before or after that. Reads and writes run under the object's own mutex; another mutex
// guards the single instance. Where both are needed, the instance mutex is taken first.
constexpr char configFileName[] = "config.ini";

struct Instance
{
    QMutex mutex; // protects handler and initialized
    std::unique_ptr<SettingsHandler> handler;
    bool initialized = false;
};

Instance &instance()
{
    static Instance holder;
    return holder;
}

QString cacheKey(const QString &group, const QString &key)
{
    // QSettings reads the slash as a group separator, so "plugins" and "path" become
    // "plugins/path", the key path in section [plugins]. The same text serves as the cache key.
    return group + QLatin1Char('/') + key;
}

} // namespace

SettingsHandler::SettingsHandler(const QString &fileName)
    : m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat))
{
}

SettingsHandler::~SettingsHandler() = default;

void SettingsHandler::initialize(const QString &folder)
{
    Instance &holder = instance();
    QMutexLocker locker(&holder.mutex);
    const QString file = QDir(folder).filePath(QLatin1String(configFileName));
    // Old pointers stay usable: the handler is re-based, never replaced.
    if (holder.handler) {
        // Other threads may be using an old pointer at this moment, so the file and the cache must
        // change together under the handler's mutex; values of the former file would otherwise be
        // served for the new one.
        QMutexLocker handlerLocker(&holder.handler->m_mutex);
        holder.handler->m_settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
        holder.handler->m_cache.clear();
    } else {
        holder.handler.reset(new SettingsHandler(file));
    }
    holder.initialized = true;
}

bool SettingsHandler::isInitialized()
{
    Instance &holder = instance();
    QMutexLocker locker(&holder.mutex);
    return holder.initialized;
}

SettingsHandler *SettingsHandler::getInstance()
{
    Instance &holder = instance();
    QMutexLocker locker(&holder.mutex);
    if (!holder.handler) {
        const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                            : QDir::currentPath();
        // Leaves initialized false, so isInitialized() still tells whether a folder was chosen
        // explicitly.
        holder.handler.reset(
            new SettingsHandler(QDir(folder).filePath(QLatin1String(configFileName))));
    }
    return holder.handler.get();
}

QVariant SettingsHandler::value(const QString &group, const QString &key,
                                const QVariant &defaultValue)
{
    QMutexLocker locker(&m_mutex);
    const QString name = cacheKey(group, key);
    auto cached = m_cache.constFind(name);
    // An absent key is cached too, as an invalid value, which spares a second lookup. The default
    // is not cached, so two callers with different defaults each get their own.
    if (cached == m_cache.constEnd())
        cached = m_cache.insert(name, m_settings->value(name));
    return cached->isValid() ? *cached : defaultValue;
}

QVariant SettingsHandler::value(const QString &group, const QString &key,
                                const QVariant &defaultValue, const kr::DataConnection &)
{
    return value(group, key, defaultValue);
}

void SettingsHandler::setValue(const QString &group, const QString &key, const QVariant &value,
                               const QString &, const QString &)
{
    QMutexLocker locker(&m_mutex);
    const QString name = cacheKey(group, key);
    m_settings->setValue(name, value);
    // Writes the change to the file at once instead of leaving it to QSettings' delayed save.
    m_settings->sync();
    m_cache.insert(name, value);
}

void SettingsHandler::setValue(const QString &group, const QString &key, const QVariant &value,
                               const QString &caption, const QString &description,
                               const kr::DataConnection &)
{
    setValue(group, key, value, caption, description);
}

void SettingsHandler::clearCash()
{
    QMutexLocker locker(&m_mutex);
    // Besides saving pending changes, sync() takes in edits made to the file by others; with the
    // cache emptied after it, the next value() sees them.
    m_settings->sync();
    m_cache.clear();
}

QString SettingsHandler::fileName() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings->fileName();
}

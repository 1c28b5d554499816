// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

namespace kr {
class DataConnection;
}

// The framework's settings: the INI file "config.ini" of the configuration folder. Safe to
// call from any thread. The connection arguments are accepted for compatibility; settings
// are kept in the file whatever the connection.
class KRCORE_EXPORT SettingsHandler
{
public:
    // Bases the settings on config.ini of the folder.
    static void initialize(const QString &folder);
    static bool isInitialized();
    // The process-wide handler (on the executable's folder until initialize() is called).
    static SettingsHandler *getInstance();

    ~SettingsHandler();

    // The stored value, the default when the key is absent.
    QVariant value(const QString &group, const QString &key,
                   const QVariant &defaultValue = QVariant());
    QVariant value(const QString &group, const QString &key, const QVariant &defaultValue,
                   const kr::DataConnection &connection);
    // Stores a value and writes the file. Caption and description only document the key.
    void setValue(const QString &group, const QString &key, const QVariant &value,
                  const QString &caption = QString(), const QString &description = QString());
    void setValue(const QString &group, const QString &key, const QVariant &value,
                  const QString &caption, const QString &description,
                  const kr::DataConnection &connection);
    // Drops cached values: the next reads see the file as it is now.
    void clearCash();
    QString fileName() const;

private:
    explicit SettingsHandler(const QString &fileName);

    mutable QMutex m_mutex; // protects m_settings and m_cache
    std::unique_ptr<QSettings> m_settings;
    QHash<QString, QVariant> m_cache;
};

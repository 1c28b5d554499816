// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "qtwebapp_export.h"

#include <QCache>
#include <QMutex>
#include <QObject>
#include <QString>

class QSettings;

// Loads text templates from the files below its folder and keeps them in a memory cache.
// Settings: "path" (relative to the settings file's folder), "suffix" (default ".tpl"),
// "encoding", "cacheSize" (characters), "cacheTime" (ms, 0: forever). Thread-safe.
class QTWEBAPP_EXPORT TemplateCache : public QObject
{
    Q_OBJECT
public:
    explicit TemplateCache(const QSettings *settings, QObject *parent = nullptr);
    ~TemplateCache() override;

    // The text of templateName + suffix; for each of the comma-separated locales (e.g.
    // "de,en;q=0.8") the file templateName-locale + suffix is tried first. Empty, with a
    // warning, when nothing is found or the name leaves the folder.
    QString getTemplate(const QString &templateName, const QString &locales = QString());

private:
    struct Entry
    {
        QString text;
        qint64 loaded = 0;
    };

    QString load(const QString &name);

    QString m_path;
    QString m_suffix;
    QByteArray m_encoding;
    int m_cacheTimeout = 0;
    QMutex m_mutex; // protects m_cache
    QCache<QString, Entry> m_cache;
};

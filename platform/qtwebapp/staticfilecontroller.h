// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "httprequesthandler.h"
#include "qtwebapp_export.h"

#include <QCache>
#include <QMutex>
#include <QString>

class QSettings;

// Serves the files below its root folder, never anything outside it: a path with "/.." is
// refused with 403, and a file whose canonical path (symbolic links resolved) lies outside the
// root is refused with 403 too. A folder is served as its index.html. Small files are kept in
// a memory cache. Settings: "path" (relative to the working folder), "encoding",
// "maxAge", "cacheTime" (ms), "cacheSize", "maxCachedFileSize" (bytes). Thread-safe.
class QTWEBAPP_EXPORT StaticFileController : public HttpRequestHandler
{
    Q_OBJECT
public:
    explicit StaticFileController(const QSettings *settings, QObject *parent = nullptr);
    ~StaticFileController() override;

    void service(HttpRequest &request, HttpResponse &response) override;

    // The absolute root folder the files are served from.
    QString documentRoot() const { return m_docroot; }

private:
    struct CacheEntry
    {
        QByteArray document;
        qint64 created = 0;
        QString fileName;
    };

    bool serveFromCache(const QByteArray &path, HttpResponse &response);
    void serveFile(const QByteArray &path, HttpResponse &response);
    void setContentType(const QString &fileName, HttpResponse &response) const;

    QString m_docroot;
    QString m_encoding;
    int m_maxAge = 0;
    int m_cacheTimeout = 0;
    int m_maxCachedFileSize = 0;
    QMutex m_mutex; // protects m_cache
    QCache<QByteArray, CacheEntry> m_cache;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "staticfilecontroller.h"
#include "httprequest.h"
#include "httpresponse.h"
#include "qtwebapplogging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>

namespace {

// Answers requests with files from a root folder, out of a memory cache where possible. service()
// rejects suspicious paths, then tries the cache, and goes to the disk on a miss. Small files are
// read whole, cached and sent in one write; larger ones are streamed in parts of this size. The
// cache is shared between threads, and its mutex is released before anything is sent, because a
// write may block on a slow client.
constexpr qint64 writePartBytes = 65536;

struct ContentType
{
    const char *suffix;
    const char *type;
    bool withCharset;
};

// The first matching suffix wins. ".htm" does not match "a.html", as the comparison is with the
// end of the name, so those two entries may stand in either order.
constexpr ContentType contentTypes[] = {
    {".png", "image/png", false},
    {".jpg", "image/jpeg", false},
    {".jpeg", "image/jpeg", false},
    {".gif", "image/gif", false},
    {".bmp", "image/bmp", false},
    {".pdf", "application/pdf", false},
    {".txt", "text/plain", true},
    {".html", "text/html", true},
    {".htm", "text/html", true},
    {".css", "text/css", false},
    {".js", "text/javascript", false},
    {".svg", "image/svg+xml", false},
    {".woff", "font/woff", false},
    {".woff2", "font/woff2", false},
    {".ttf", "application/x-font-ttf", false},
    {".eot", "application/vnd.ms-fontobject", false},
    {".otf", "application/font-otf", false},
    {".json", "application/json", false},
    {".xml", "text/xml", false},
};

// Expects canonical paths; an empty one stands for something that does not exist and is refused.
// The prefix ends in a slash so that "/srv/www-old/a" does not pass as lying below "/srv/www".
bool isBelow(const QString &canonicalFile, const QString &canonicalRoot)
{
    if (canonicalRoot.isEmpty() || canonicalFile.isEmpty())
        return false;
    if (canonicalFile == canonicalRoot)
        return true;
    // The root "/" already ends in a slash; a second one would match no file.
    const QString prefix =
        canonicalRoot.endsWith(QLatin1Char('/')) ? canonicalRoot : canonicalRoot + QLatin1Char('/');
    return canonicalFile.startsWith(prefix);
}

// Completes the response: code and text are both status and body, such as "404 not found". Callers
// must return afterwards.
void answer(HttpResponse &response, int code, const QByteArray &text)
{
    response.setStatus(code, text);
    response.write(QByteArray::number(code) + ' ' + text, true);
}

} // namespace

StaticFileController::StaticFileController(const QSettings *settings, QObject *parent)
    : HttpRequestHandler(parent)
{
    auto value = [settings](const char *key, const QVariant &fallback) {
        return settings ? settings->value(QLatin1String(key), fallback) : fallback;
    };
    // A relative folder is taken relative to the working folder, as the request mapper does.
    m_docroot = QDir(value("path", QString()).toString()).absolutePath();
    m_encoding = value("encoding", QStringLiteral("UTF-8")).toString();
    m_maxAge = value("maxAge", 60000).toInt();
    m_cacheTimeout = value("cacheTime", 60000).toInt();
    m_maxCachedFileSize = value("maxCachedFileSize", 65536).toInt();
    // Entries are charged by their size in bytes, so this limits the total of cached file
    // contents.
    m_cache.setMaxCost(value("cacheSize", 1000000).toLongLong());
    qCDebug(lcQtWebApp) << "StaticFileController: docroot" << m_docroot;
}

StaticFileController::~StaticFileController() = default;

void StaticFileController::service(HttpRequest &request, HttpResponse &response)
{
    const QByteArray path = request.getPath();
    // Tested before the cache and the disk are touched. The test is coarse: a harmless name such
    // as "/..a" is refused as well.
    if (path.contains("/..") || path.contains('\0')) {
        qCWarning(lcQtWebApp, "StaticFileController: detected forbidden characters in path %s",
                  path.constData());
        answer(response, 403, "forbidden");
        return;
    }
    if (serveFromCache(path, response))
        return;
    serveFile(path, response);
}

// Returns false, with the response untouched, when serveFile() has to take over. A hit does not
// look at the disk, so a changed file shows up once its entry has expired.
bool StaticFileController::serveFromCache(const QByteArray &path, HttpResponse &response)
{
    QByteArray document;
    QString fileName;
    {
        QMutexLocker locker(&m_mutex);
        const CacheEntry *entry = m_cache.object(path);
        if (!entry)
            return false;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // A timeout of zero or less keeps entries until the cache needs their room.
        if (m_cacheTimeout > 0 && now - entry->created > m_cacheTimeout) {
            m_cache.remove(path);
            return false;
        }
        // Copied under the lock, since another thread may evict the entry as soon as it is
        // released.
        document = entry->document;
        fileName = entry->fileName;
    }
    setContentType(fileName, response);
    // The setting is in milliseconds, the header in seconds: 60000 gives "max-age=60".
    response.setHeader("Cache-Control", "max-age=" + QByteArray::number(m_maxAge / 1000));
    response.write(document, true);
    return true;
}

void StaticFileController::serveFile(const QByteArray &path, HttpResponse &response)
{
    QString fileName = m_docroot + QString::fromUtf8(path);
    if (QFileInfo(fileName).isDir())
        fileName += QStringLiteral("/index.html");
    const QFileInfo info(fileName);
    if (!info.exists()) {
        answer(response, 404, "not found");
        return;
    }
    // Symbolic links may point anywhere; only what really lies below the root is served.
    const QString canonical = info.canonicalFilePath();
    // The root is resolved too; otherwise a root that is itself a symbolic link would have all its
    // files refused.
    if (!isBelow(canonical, QFileInfo(m_docroot).canonicalFilePath())) {
        qCWarning(lcQtWebApp) << "StaticFileController: refused file outside the root" << path;
        answer(response, 403, "forbidden");
        return;
    }
    QFile file(canonical);
    // A folder can still turn up here, for instance one named index.html, and is refused like an
    // unreadable file.
    if (QFileInfo(canonical).isDir() || !file.open(QIODevice::ReadOnly)) {
        answer(response, 403, "forbidden");
        return;
    }
    // Goes by the name asked for, not by the target of a symbolic link.
    setContentType(fileName, response);
    response.setHeader("Cache-Control", "max-age=" + QByteArray::number(m_maxAge / 1000));
    if (file.size() <= m_maxCachedFileSize) {
        auto *entry = new CacheEntry{file.readAll(), QDateTime::currentMSecsSinceEpoch(), fileName};
        // The cache takes ownership of the entry and deletes it at once if it costs more than the
        // whole cache may hold. The copy is what gets sent, and the entry must not be touched
        // after insert().
        const QByteArray document = entry->document;
        {
            QMutexLocker locker(&m_mutex);
            m_cache.insert(path, entry, document.size());
        }
        response.write(document, true);
        return;
    }
    // Announcing the size up front keeps write() from choosing chunks. A file of 150000 bytes then
    // goes out as 65536, 65536 and 18928.
    response.setHeader("Content-Length", QByteArray::number(file.size()));
    while (!file.atEnd() && response.isConnected()) {
        const QByteArray part = file.read(writePartBytes);
        // A failed read also gives an empty part; without this check the loop might not end.
        if (part.isEmpty())
            break;
        response.write(part);
    }
    // Marks the body as finished. If the file came up short, write() notices the difference from
    // Content-Length and has the connection closed.
    response.write(QByteArray(), true);
}

void StaticFileController::setContentType(const QString &fileName, HttpResponse &response) const
{
    // Browsers take the type as given, never guessed from the bytes (an uploaded image that
    // holds HTML stays an image).
    response.setHeader("X-Content-Type-Options", "nosniff");
    for (const ContentType &type : contentTypes) {
        if (fileName.endsWith(QLatin1String(type.suffix))) {
            QByteArray value = type.type;
            if (type.withCharset)
                value += "; charset=" + m_encoding.toLatin1();
            response.setHeader("Content-Type", value);
            return;
        }
    }
    // No Content-Type is set for an unknown suffix.
    qCDebug(lcQtWebApp, "StaticFileController: unknown MIME type for filename '%s'",
            qPrintable(fileName));
}

#include "moc_staticfilecontroller.cpp"

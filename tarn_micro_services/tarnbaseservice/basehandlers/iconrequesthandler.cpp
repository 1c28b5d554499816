// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "iconrequesthandler.h"

#include <krcore/configinfo.h>
#include <qtwebapp/httprequest.h>
#include <qtwebapp/httpresponse.h>

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <optional>

namespace {

// Answers icon requests from a shared in-memory cache that is filled from disk or from built-in
// resources. service() takes the icon name from the second path segment and calls findIcon(),
// which returns a cached copy or tries candidate files in order through loadIcon(). The cache is
// touched only under iconMutex(), and the response is written after that lock is released. Costs
// in the cache are byte counts, so this limit is 100 MiB of icon data in total.
constexpr int iconCacheMaxBytes = 104857600;

// Guards the icon cache for all worker threads.
QMutex &iconMutex()
{
    static QMutex mutex;
    return mutex;
}

// The order is a preference: for a bare name, an svg in a given folder is tried before an ico, png
// or jpg there.
const QStringList &iconExtList()
{
    static const QStringList list{QStringLiteral("svg"), QStringLiteral("ico"),
                                  QStringLiteral("png"), QStringLiteral("jpg")};
    return list;
}

// Names taken as they are must name an image: the working folder holds config.ini with the
// service's api key, and nothing but icons is served here.
bool isImageName(const QString &name)
{
    static const QStringList suffixes{QStringLiteral("png"),  QStringLiteral("jpg"),
                                      QStringLiteral("jpeg"), QStringLiteral("gif"),
                                      QStringLiteral("svg"),  QStringLiteral("ico")};
    // Only the text after the last dot counts, in any case: "a.PNG" passes, while "config.ini" and
    // a name without a dot do not.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && suffixes.contains(name.mid(dot + 1).toLower());
}

void answer(HttpResponse &response, int status, const QByteArray &text, const QByteArray &body)
{
    response.setStatus(status, text);
    response.write(body, true);
}

// Reads one candidate into the cache under the icon name; nullopt when it does not load.
std::optional<IconRequestHandler::IconCashInfo> loadIcon(const QString &name, const QString &path)
{
    QFile file(path);
    // A missing candidate is normal during the search and stays silent; one that exists but cannot
    // be opened is logged.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << QCoreApplication::translate("IconRequestHandler",
                                                            "Ошибка при чтении иконки %1 (%2)")
                                    .arg(path, file.errorString());
        return std::nullopt;
    }
    // The path is kept because its extension later decides the content type, which a bare icon
    // name could not.
    IconRequestHandler::IconCashInfo info{file.readAll(), QDateTime::currentDateTime(),
                                          path.toUtf8()};
    // An icon above the cache limit is served but not kept.
    IconRequestHandler::cash().insert(
        name, new IconRequestHandler::IconCashInfo(info),
        int(qMin<qsizetype>(info.data.size(), iconCacheMaxBytes + 1)));
    // This is a separate copy because insert() takes over the heap object and deletes it at once
    // if its cost exceeds the limit. Capping the cost at the limit plus one keeps it within int
    // and still too large to be kept.
    return info;
}

// The cached icon of that name, or the first candidate that loads; under the icon lock.
std::optional<IconRequestHandler::IconCashInfo> findIcon(const QString &name,
                                                         const QByteArray &path)
{
    // Even a hit changes the cache, since object() marks the entry as recently used, so reading
    // needs the lock too. The pointer is copied from at once because a later insert may evict the
    // entry.
    if (const IconRequestHandler::IconCashInfo *cached = IconRequestHandler::cash().object(name)) {
        qDebug("IconRequestHandler: Cache hit for %s", path.constData());
        return *cached;
    }
    qDebug() << "loading" << name << "into cache";
    const QString images = kr::config::Info::imagesPath();
    QStringList candidates;
    // "a.png" is first tried as it stands in three places and then with each of the four
    // extensions, 15 candidates in all. "config.ini" skips this step and is tried only as
    // "config.ini.svg" and so on, 12 candidates.
    if (isImageName(name))
        candidates << images + QLatin1Char('/') + name << QStringLiteral(":/images/") + name
                   << name;
    for (const QString &ext : iconExtList()) {
        const QString file = name + QLatin1Char('.') + ext;
        candidates << images + QLatin1Char('/') + file << QStringLiteral(":/images/") + file
                   << file;
    }
    for (const QString &candidate : std::as_const(candidates)) {
        if (auto icon = loadIcon(name, candidate))
            return icon;
    }
    // A failed search stores nothing, so the next request looks again and finds a file added
    // since.
    return std::nullopt;
}

} // namespace

IconRequestHandler::IconRequestHandler(QObject *parent) : HttpRequestHandler(parent) {}

QCache<QString, IconRequestHandler::IconCashInfo> &IconRequestHandler::cash()
{
    static QCache<QString, IconCashInfo> cache(iconCacheMaxBytes);
    return cache;
}

void IconRequestHandler::service(HttpRequest &request, HttpResponse &response)
{
    const QByteArray path = request.getPath();
    if (path.contains("/..")) {
        qWarning("StaticFileController: detected forbidden characters in path %s",
                 path.constData());
        answer(response, 403, "forbidden", "403 forbidden");
        return;
    }
    QList<QByteArray> parts = path.split('/');
    // A leading slash produces an empty first piece: "/icons/door" splits into "", "icons" and
    // "door", and the name must then be at index 1.
    if (!parts.isEmpty() && parts.constFirst().isEmpty())
        parts.removeFirst();
    if (parts.size() < 2) {
        answer(response, 404, "not found", "404 not found");
        return;
    }
    // Later segments are ignored, so "/icons/door/x" asks for "door". A trailing slash, as in
    // "/icons/", gives an empty name and the 403 below, while "/icons" alone has already got a
    // 404.
    const QString name = QString::fromUtf8(parts.at(1).simplified());
    if (name.isEmpty()) {
        answer(response, 403, "forbidden", "403 forbidden");
        return;
    }
    std::optional<IconCashInfo> icon;
    {
        // The lock covers the file reading too, so simultaneous requests for one uncached icon
        // load it once and the rest find it in the cache.
        QMutexLocker locker(&iconMutex());
        icon = findIcon(name, path);
    }
    // The copy shares its bytes with the cache; writing may wait for a slow reader, and must
    // not hold up other icon requests meanwhile.
    if (!icon) {
        answer(response, 404, "not found", "404 not found");
        return;
    }
    // Headers must be set before the first write, which sends them out.
    setContentType(QString::fromUtf8(icon->fileName), response);
    // The header counts in seconds: 60000 ms becomes max-age=60.
    response.setHeader("Cache-Control", "max-age=" + QByteArray::number(m_maxAgeMs / 1000));
    response.write(icon->data, true);
}

void IconRequestHandler::setContentType(const QString &fileName, HttpResponse &response) const
{
    static const char *const types[][2] = {
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".pdf", "application/pdf"},
        {".txt", "text/plain; charset="},
        {".html", "text/html; charset="},
        {".htm", "text/html; charset="},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".svg", "image/svg+xml"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "application/x-font-ttf"},
        {".eot", "application/vnd.ms-fontobject"},
        {".otf", "application/font-otf"},
        {".json", "application/json"},
        {".xml", "text/xml"},
    };
    for (const auto &type : types) {
        // Each suffix includes its dot, so ".woff" does not match a ".woff2" file and the table
        // order does not matter.
        if (!fileName.endsWith(QLatin1String(type[0])))
            continue;
        QByteArray value(type[1]);
        // Text types end in "charset=" and get the configured encoding appended; the others are
        // sent as listed.
        if (value.endsWith('='))
            value += m_encoding.toLatin1();
        response.setHeader("Content-Type", value);
        return;
    }
    // Without a match no Content-Type is set here, and the caller still sends the icon.
    qDebug("StaticFileController: unknown MIME type for filename '%s'", qPrintable(fileName));
}

#include "moc_iconrequesthandler.cpp"

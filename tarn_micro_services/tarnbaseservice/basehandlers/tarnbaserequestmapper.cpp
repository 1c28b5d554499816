// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnbaserequestmapper.h"

#include "iconrequesthandler.h"
#include "tarnabstractservicemanager.h"
#include "tarnbaseapirequesthandler.h"

#include <qtwebapp/httprequest.h>
#include <qtwebapp/httpresponse.h>
#include <qtwebapp/httpsessionstore.h>
#include <qtwebapp/staticfilecontroller.h>
#include <qtwebapp/templatecache.h>

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QReadWriteLock>
#include <QSettings>

// Routes each HTTP request by the first parts of its path and owns what the routes share: the
// template cache, the session store, the static-file controller and the settings behind them. The
// constructor builds all of these from one ini file. API and icon requests get a handler object of
// their own on the worker's stack, while static files go through the one shared controller. That
// controller and its path can be replaced at run time, so they are used under staticLock.
class TarnBaseRequestMapperPrivate
{
public:
    ~TarnBaseRequestMapperPrivate()
    {
        // The users of the settings go before the settings they were built with. Deleting a
        // QObject also takes it off its parent's list of children, so the mapper's base class does
        // not delete these again.
        delete templateCache;
        delete httpSessionStore;
        delete staticFileController;
        delete templateSettings;
        delete sessionSettings;
        delete fileSettings;
    }

    TemplateCache *templateCache = nullptr;
    HttpSessionStore *httpSessionStore = nullptr;
    StaticFileController *staticFileController = nullptr;
    QString staticFilePath;
    QSettings *templateSettings = nullptr;
    QSettings *sessionSettings = nullptr;
    QSettings *fileSettings = nullptr;
    // Not owned; reads as null before it is set and after the manager is destroyed.
    QPointer<TarnAbstractServiceManager> applicationManager;
    // Worker threads hold it for reading while they use the static-file controller (and read
    // the path); setStaticFilePath holds it for writing while it replaces them.
    mutable QReadWriteLock staticLock;
};

static QSettings *groupSettings(const QString &iniFile, const QString &group, QObject *parent)
{
    auto *settings = new QSettings(iniFile, QSettings::IniFormat, parent);
    // The group stays open for the life of the object, so a plain key such as "path" means
    // "http_docroot/path".
    settings->beginGroup(group);
    return settings;
}

// Only files in sub-folders are served: an empty, "." or ".." first segment ("/", "//x",
// "/./x") would name the folder itself.
static bool isSubFolder(const QString &root, const QByteArray &segment)
{
    if (segment.isEmpty() || segment == "." || segment == "..")
        return false;
    // False for a plain file too, so "/index.html" right in the static folder gets 404 while
    // "/web/index.html" is served when "web" is a folder.
    return QFileInfo(root + QLatin1Char('/') + QString::fromUtf8(segment)).isDir();
}

TarnBaseRequestMapper::TarnBaseRequestMapper(const QString &iniFile, QObject *parent)
    : HttpRequestHandler(parent), d(std::make_unique<TarnBaseRequestMapperPrivate>()),
      m_iniFilePath(iniFile)
{
    qDebug("TarnBaseRequestMapper: created");
    d->templateSettings = groupSettings(iniFile, QStringLiteral("http_templates"), this);
    d->templateCache = new TemplateCache(d->templateSettings, this);
    d->sessionSettings = groupSettings(iniFile, QStringLiteral("http_sessions"), this);
    d->httpSessionStore = new HttpSessionStore(d->sessionSettings, this);
    d->fileSettings = groupSettings(iniFile, QStringLiteral("http_docroot"), this);
    d->staticFilePath =
        QDir(d->fileSettings->value(QStringLiteral("path")).toString()).absolutePath();
    if (!d->staticFilePath.isEmpty())
        d->staticFileController = new StaticFileController(d->fileSettings, this);
}

// Defined here because unique_ptr can delete TarnBaseRequestMapperPrivate only where the class is
// complete.
TarnBaseRequestMapper::~TarnBaseRequestMapper()
{
    d.reset();
    qDebug("TarnBaseRequestMapper: deleted");
}

void TarnBaseRequestMapper::service(HttpRequest &request, HttpResponse &response)
{
    const QByteArray path = request.getPath();
    qDebug("TarnBaseRequestMapper: path=%s", path.constData());
    const QList<QByteArray> parts = path.split('/');
    // Without this test "x/api/1.0/echo" would pass as an API path, since its parts 1 and 2 are
    // "api" and "1.0" as well.
    const bool rooted = path.startsWith('/');
    if (rooted && parts.size() >= 3 && parts.at(1) == "api" && parts.at(2) == "1.0") {
        TarnBaseApiRequestHandler handler(applicationManager(), nullptr);
        handler.service(request, response);
    } else if (rooted && parts.size() >= 2 && parts.at(1) == "icon") {
        IconRequestHandler handler(nullptr);
        handler.service(request, response);
    } else {
        // Held until the controller has finished the request, so setStaticFilePath() cannot delete
        // it meanwhile. Readers do not exclude each other, so several files can be served at once.
        QReadLocker locker(&d->staticLock);
        if (d->staticFileController && rooted && parts.size() >= 2 &&
            isSubFolder(d->staticFilePath, parts.at(1))) {
            d->staticFileController->service(request, response);
        } else {
            response.setStatus(404, "Not found");
        }
    }
    qDebug("TarnBaseRequestMapper: finished request");
}

TarnAbstractServiceManager *TarnBaseRequestMapper::applicationManager() const
{
    return d->applicationManager.data();
}

void TarnBaseRequestMapper::setApplicationManager(TarnAbstractServiceManager *manager)
{
    d->applicationManager = manager;
}

QString TarnBaseRequestMapper::staticFilePath() const
{
    QReadLocker locker(&d->staticLock);
    return d->staticFilePath;
}

void TarnBaseRequestMapper::setStaticFilePath(const QString &path)
{
    const QString absolute = QDir(path).absolutePath();
    // Waits for the static requests in progress. An unchanged path returns early, without touching
    // the ini file or the controller.
    QWriteLocker locker(&d->staticLock);
    if (absolute == d->staticFilePath)
        return;
    d->staticFilePath = absolute;
    // The path has to be in the settings before the new controller is made, as the controller is
    // configured from them; sync() puts it into the file at once.
    d->fileSettings->setValue(QStringLiteral("path"), absolute);
    d->fileSettings->sync();
    delete d->staticFileController;
    d->staticFileController = new StaticFileController(d->fileSettings, this);
}

// The lock covers only the reading of the pointer, which stays valid until setStaticFilePath()
// next replaces the controller.
StaticFileController *TarnBaseRequestMapper::staticFileController() const
{
    QReadLocker locker(&d->staticLock);
    return d->staticFileController;
}

// Needs no lock: the pointer is set in the constructor and stays the same until destruction.
TemplateCache *TarnBaseRequestMapper::templateCache() const
{
    return d->templateCache;
}

HttpSessionStore *TarnBaseRequestMapper::httpSessionStore() const
{
    return d->httpSessionStore;
}

QString TarnBaseRequestMapper::iniFilePath() const
{
    return m_iniFilePath;
}

#include "moc_tarnbaserequestmapper.cpp"

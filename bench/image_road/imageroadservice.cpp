// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "imageroadservice.h"

#include <offline_decision_server/tarndecisionrequestmapper.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>
#include <tarncore/tarncameracache.h>
#include <tarncore/tarncheckpointcache.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace {

// The columns the camera and check point rows share. Both dates get the same moment, and callers
// add their own columns to the returned hash.
QVariantHash baseRow(const QUuid &id)
{
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

// Feeds a row in under the cache's own changed-notification name, so it takes the path of a
// notified change and needs no query here.
template <typename Cache> void putRow(Cache *cache, const QVariantHash &row)
{
    cache->setIsDatabaseConnection(false); // take the row as it is
    cache->processNotification(cache->changedNotificationName(), row);
}

} // namespace

bool ImageRoadService::startIn(const QString &folder, const QString &cache, quint16 port)
{
    // Set before start(), because createRequestMapper() passes this folder to the mapper it
    // builds.
    m_cache = cache;
    const QString application = QCoreApplication::applicationName();
    {
        QSettings ini(QDir(folder).absoluteFilePath(QStringLiteral("config.ini")),
                      QSettings::IniFormat);
        ini.setValue(QStringLiteral("service/service_uuid"), QUuid::createUuid().toString());
        ini.setValue(QStringLiteral("service/api_key"), QUuid::createUuid().toString());
        // The group name carries the application name, so that name has to be set before this call
        // and stay the same.
        ini.setValue(QStringLiteral("Http%1/host").arg(application), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("Http%1/port").arg(application), port);
        ini.setValue(QStringLiteral("http_docroot/path"), cache);
        // Writes the values to disk now, and makes status() report a failed write.
        // fillFromConfigIni() then reads the same folder.
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return false;
    }
    auto settings = std::make_shared<TarnBaseDaemonSettings>();
    if (!settings->fillFromConfigIni(folder))
        return false;
    setBaseDaemonSettings(settings);
    start();
    // start() returns nothing that is checked here, so the presence of a mapper decides whether
    // the start succeeded.
    return mapper() != nullptr;
}

// Both caches are global instances, so the rows are visible beyond this object. The camera goes in
// first, so the check point never names a camera its cache has not been given.
void ImageRoadService::addCheckPoint(const QUuid &checkPoint, const QUuid &camera,
                                     const QRect &rect)
{
    QVariantHash cameraRow = baseRow(camera);
    cameraRow.insert(QStringLiteral("name"), QStringLiteral("Камера проходной"));
    cameraRow.insert(QStringLiteral("image_folder"), QStringLiteral("http://127.0.0.1:9/"));
    cameraRow.insert(QStringLiteral("camera_code"), QStringLiteral("1"));
    cameraRow.insert(QStringLiteral("has_archive_data"), true);
    putRow(TarnCameraCache::globalInstance(), cameraRow);
    QVariantHash point = baseRow(checkPoint);
    point.insert(QStringLiteral("name"), QStringLiteral("Проходная"));
    point.insert(QStringLiteral("enter_camera_id"), camera);
    // The rectangle is stored as text in the order x, y, width, height: QRect(10, 20, 300, 200)
    // becomes "10,20,300,200".
    point.insert(QStringLiteral("enter_camera_rect"), QStringLiteral("%1,%2,%3,%4")
                                                          .arg(rect.x())
                                                          .arg(rect.y())
                                                          .arg(rect.width())
                                                          .arg(rect.height()));
    putRow(TarnCheckPointCache::globalInstance(), point);
}

// Passes on the cache folder kept by startIn(); called before that, it would hand over an empty
// path. The mapper gets the caller's parent, which as a QObject parent would own it.
TarnBaseRequestMapper *ImageRoadService::createRequestMapper(const QString &iniFile,
                                                             QObject *parent)
{
    return new TarnDecisionRequestMapper(iniFile, m_cache, parent);
}

TarnBaseWebSocketServer *
ImageRoadService::createWebSocketServer(const QString &, QWebSocketServer::SslMode, QObject *)
{
    return nullptr; // photos go over HTTP only
}

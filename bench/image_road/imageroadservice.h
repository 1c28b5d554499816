// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarnbaseservice/tarnabstractservicemanager.h>

#include <QRect>
#include <QUuid>

// A service manager whose HTTP listener carries the decision service's request mapper over a
// cache folder, with one check point whose entry camera keeps an archive: the way the
// decision service serves check-point photos, without its database.
class ImageRoadService : public TarnAbstractServiceManager
{
    Q_OBJECT
public:
    using TarnAbstractServiceManager::TarnAbstractServiceManager;

    // Writes config.ini into folder (listener on port, cache folder cache) and starts.
    bool startIn(const QString &folder, const QString &cache, quint16 port);
    // The check point and its camera, given to the caches the way notifications carry rows.
    void addCheckPoint(const QUuid &checkPoint, const QUuid &camera, const QRect &rect);

protected:
    TarnBaseRequestMapper *createRequestMapper(const QString &iniFile, QObject *parent) override;
    TarnBaseWebSocketServer *createWebSocketServer(const QString &, QWebSocketServer::SslMode,
                                                   QObject *) override;
    void processSubscribeRequest(const QString &) override {}
    void processApplicationServiceNotification(const QString &, const QJsonObject &) override {}
    void fillDataCacheCollection() override {}

private:
    QString m_cache;
};

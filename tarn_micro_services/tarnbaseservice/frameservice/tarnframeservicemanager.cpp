// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnframeservicemanager.h"

#include "echocontroller.h"

#include <tarnbaseservice/basecontrollers/tarnapicontrollerscollection.h>
#include <tarnbaseservice/basehandlers/tarnbaserequestmapper.h>
#include <tarnbaseservice/tarnbasewebsocketserver.h>

#include <qtwebapp/httplistener.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnskudservicescache.h>

#include <QUrl>

#include <cstdio>

// The address the server is bound to, as it is: a wildcard reads 0.0.0.0 or ::.
static QString url(const QString &scheme, const QHostAddress &address, quint16 port)
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(address.toString());
    url.setPort(port);
    return url.toString();
}

void TarnFrameServiceManager::start()
{
    // The services cache is registered before the base class starts, so it is in the collection by
    // then.
    fillDataCacheCollection();
    TarnAbstractServiceManager::start();
    // Where the service can be reached, one URL per line, for scripts and people.
    QStringList lines;
    // Asked only after the base start; a server that is missing or not listening gets no line.
    if (const auto http = listener(); http && http->isListening())
        lines << url(QStringLiteral("http"), http->serverAddress(), http->serverPort());
    if (const auto ws = webSocketServer(); ws && ws->isListening())
        lines << url(QStringLiteral("ws"), ws->serverAddress(), ws->serverPort());
    for (const QString &line : std::as_const(lines))
        std::fprintf(stdout, "%s\n", qPrintable(line));
    // Output to a pipe or a file is buffered in blocks, so without the flush a waiting script
    // might not see the lines while the service runs.
    std::fflush(stdout);
}

TarnBaseRequestMapper *TarnFrameServiceManager::createRequestMapper(const QString &iniFile,
                                                                    QObject *parent)
{
    return new TarnBaseRequestMapper(iniFile, parent);
}

TarnBaseWebSocketServer *
TarnFrameServiceManager::createWebSocketServer(const QString &name, QWebSocketServer::SslMode mode,
                                               QObject *parent)
{
    return new TarnBaseWebSocketServer(name, mode, this, parent);
}

void TarnFrameServiceManager::processSubscribeRequest(const QString &event)
{
    // Subscriptions are accepted without any action of this service.
    Q_UNUSED(event)
}

void TarnFrameServiceManager::processApplicationServiceNotification(const QString &name,
                                                                    const QJsonObject &payload)
{
    // Passes the notification on under its own name, with the JSON payload turned into a
    // QVariantHash.
    processNotification(name, payload.toVariantHash());
}

void TarnFrameServiceManager::fillDataCacheCollection()
{
    // Without a global collection nothing is registered and the start goes on.
    if (TarnEntityDataCacheCollection *caches = TarnEntityDataCacheCollection::globalInstance())
        caches->appendCache<TarnSkudServicesCache>();
}

void TarnFrameServiceManager::fillApiControllersCollection()
{
    // The base class registers its methods first; "echo" is added to them.
    TarnAbstractServiceManager::fillApiControllersCollection();
    // The verbs listed are those the registry is given for the method, and
    // TarnBaseApiRequestHandler asks it before running anything.
    TarnApiControllersCollection::globalInstance()->appendApiController<EchoController>(
        QStringLiteral("echo"), {QStringLiteral("GET"), QStringLiteral("POST")}, true);
}

#include "moc_tarnframeservicemanager.cpp"

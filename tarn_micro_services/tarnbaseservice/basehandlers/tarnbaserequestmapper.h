// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <qtwebapp/httprequesthandler.h>

#include <QString>

#include <memory>

class HttpSessionStore;
class StaticFileController;
class TarnAbstractServiceManager;
class TarnBaseRequestMapperPrivate;
class TemplateCache;

// The frame's HTTP entry: /api/1.0/... to TarnBaseApiRequestHandler, /icon/... to the icon
// handler, /<folder>/... to the static-file controller when that folder exists below the
// static-file path, 404 otherwise. service() runs on the listener's worker threads;
// setStaticFilePath() is called from the main thread.
class TARNBASESERVICE_EXPORT TarnBaseRequestMapper : public HttpRequestHandler
{
    Q_OBJECT
public:
    TarnBaseRequestMapper(const QString &iniFile, QObject *parent = nullptr);
    ~TarnBaseRequestMapper() override;

    void service(HttpRequest &request, HttpResponse &response) override;

    TarnAbstractServiceManager *applicationManager() const;
    void setApplicationManager(TarnAbstractServiceManager *manager);

    QString staticFilePath() const;
    // Writes the new folder into config.ini and replaces the static-file controller.
    void setStaticFilePath(const QString &path);

    StaticFileController *staticFileController() const;
    TemplateCache *templateCache() const;
    HttpSessionStore *httpSessionStore() const;
    QString iniFilePath() const;

private:
    std::unique_ptr<TarnBaseRequestMapperPrivate> d;
    QString m_iniFilePath;
};

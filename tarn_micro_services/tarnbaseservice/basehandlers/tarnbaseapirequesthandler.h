// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <qtwebapp/httprequesthandler.h>

#include <QPointer>
#include <QString>

class TarnAbstractServiceManager;

// Runs one /api/1.0/<method>[/<param1>[/<param2>]] request synchronously on the HTTP worker
// thread: checks the verb against the registry, builds the JSON-RPC request from the query or
// the body, runs the method's controller and answers JSON with "execution_time" and an HTTP
// status taken from the JSON-RPC error code. Every failure is answered over HTTP.
class TARNBASESERVICE_EXPORT TarnBaseApiRequestHandler : public HttpRequestHandler
{
    Q_OBJECT
public:
    TarnBaseApiRequestHandler(TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    void service(HttpRequest &request, HttpResponse &response) override;

    // Path parts 3, 4 and 5 in lower case; empty when the path is shorter.
    static QString apiMethod(const HttpRequest &request);
    static QString apiParam1(const HttpRequest &request);
    static QString apiParam2(const HttpRequest &request);

    TarnAbstractServiceManager *applicationManager() const;

private:
    QPointer<TarnAbstractServiceManager> m_manager;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "qtwebapp_export.h"

#include <QObject>

class HttpRequest;
class HttpResponse;

// Base of every request handler of the HTTP server. One handler object serves all connections:
// service() is called synchronously in the connection handler's thread, possibly by several
// threads at once, so implementations keep no per-request state in members.
class QTWEBAPP_EXPORT HttpRequestHandler : public QObject
{
    Q_OBJECT
public:
    explicit HttpRequestHandler(QObject *parent = nullptr);
    ~HttpRequestHandler() override;

    // Answers one request. The base answers 501; the response is finished by the caller
    // when service() returns without sending the last part.
    virtual void service(HttpRequest &request, HttpResponse &response);
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httprequesthandler.h"
#include "httprequest.h"
#include "httpresponse.h"
#include "qtwebapplogging.h"

// Gives the default answer for handlers that do not override service(): it logs the method and
// path as a warning, then sets status 501 and writes a short text as the body.
HttpRequestHandler::HttpRequestHandler(QObject *parent) : QObject(parent) {}

HttpRequestHandler::~HttpRequestHandler() = default;

void HttpRequestHandler::service(HttpRequest &request, HttpResponse &response)
{
    qCWarning(lcQtWebApp) << "HttpRequestHandler: no service for" << request.getMethod()
                          << request.getPath();
    response.setStatus(501, "not implemented");
    response.write("501 not implemented", true);
}

#include "moc_httprequesthandler.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnbaseapirequesthandler.h"

#include "apilistbound.h"
#include "basecontrollers/tarnapicontrollerscollection.h"
#include "basecontrollers/tarnbaseapicontroller.h"
#include "registeredcallergate.h"
#include "tarnabstractservicemanager.h"

#include <qtwebapp/httprequest.h>
#include <qtwebapp/httpresponse.h>
#include <tarnapihandler/jsonrpcanswer.h>
#include <tarnapihandler/jsonrpcchecker.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Turns an HTTP call into a JSON-RPC request, runs it and writes the answer back as HTTP.
// service() checks path, version and verb, then builds one request object from the query or the
// body, with the path's params laid over it. The caller is resolved next, and the starting state,
// the caller gate and the list bound may each supply a ready answer; only when none does is a
// controller created and run. List answers leave through writeList(), the others through the end
// of service().
QString pathPart(const HttpRequest &request, int index)
{
    // The leading slash makes part 0 empty: "/api/1.0/Echo/A" splits into "", "api", "1.0",
    // "Echo", "A", so index 3 gives "echo", index 4 "a" and index 5 an empty string.
    const QList<QByteArray> parts = request.getPath().split('/');
    return parts.size() > index ? QString::fromUtf8(parts.at(index)).toLower() : QString();
}

void answerWithText(HttpResponse &response, int status, const QByteArray &reason,
                    const QString &body)
{
    response.setStatus(status, reason);
    // The true flag marks the last part of the body, so nothing may be written after this call.
    response.write(body.toLocal8Bit(), true);
}

// Path parts override "url_param1"/"url_param2" only when the path has them.
void setPathParams(QJsonObject *request, const HttpRequest &http)
{
    JsonRpcRequest::setClientPeerAddress(request, http.getPeerAddress());
    // Path params arrive in lower case from pathPart(), while a "url_param1" from the query or the
    // body keeps its case.
    const QString param1 = TarnBaseApiRequestHandler::apiParam1(http);
    if (!param1.isEmpty())
        JsonRpcRequest::setApiParam1(request, param1);
    const QString param2 = TarnBaseApiRequestHandler::apiParam2(http);
    if (!param2.isEmpty())
        JsonRpcRequest::setApiParam2(request, param2);
}

QJsonObject requestFromQuery(const QString &method, const QUuid &messageId, const HttpRequest &http)
{
    JsonRpcRequest built(method, QUuid());
    QJsonObject params;
    // QMultiMap iterates in ascending key order.
    const QMultiMap<QByteArray, QByteArray> query = http.getParameterMap();
    // Three keys fill fields of the request itself, the rest become params. When a key comes more
    // than once, the entry iterated last stays, since insert() replaces the earlier value.
    for (auto it = query.constBegin(); it != query.constEnd(); ++it) {
        const QString value = QString::fromUtf8(it.value());
        if (it.key() == "request_id")
            built.setRequestId(QUuid::fromString(value));
        else if (it.key() == "url_param1")
            built.setApiParam1(value);
        else if (it.key() == "url_param2")
            built.setApiParam2(value);
        else
            params.insert(QString::fromUtf8(it.key()), JsonRpcMessage::stringToJsonValue(value));
    }
    if (!params.isEmpty())
        built.setParams(params);
    // No "request_id", or one that is no uuid, leaves the id null; the id made for this HTTP call
    // then takes its place.
    if (built.requestId().isNull())
        built.setRequestId(messageId);
    QJsonObject request = built.jsonData();
    // Must follow the query loop: for "/api/1.0/echo/a?url_param1=b" the path's "a" has to replace
    // "b".
    setPathParams(&request, http);
    return request;
}

// A list's body goes out in parts, its rows never copied into one text; "execution_time"
// joins the response as it does for the other answers.
void writeList(HttpResponse &response, const JsonRpcAnswer &answer, qint64 elapsedMs)
{
    QJsonObject body = answer.envelope();
    body.insert(QStringLiteral("execution_time"), elapsedMs);
    const QByteArrayList parts = answer.textParts(body);
    // The headers go out with the first write, so the length of all parts has to be known before
    // it.
    qsizetype length = 0;
    for (const QByteArray &part : parts)
        length += part.size();
    response.setHeader("Content-Type", "application/json");
    response.setHeader("Content-Length", QByteArray::number(length));
    for (qsizetype i = 0; i < parts.size(); ++i)
        response.write(parts.at(i), i == parts.size() - 1);
}

} // namespace

TarnBaseApiRequestHandler::TarnBaseApiRequestHandler(TarnAbstractServiceManager *manager,
                                                     QObject *parent)
    : HttpRequestHandler(parent), m_manager(manager)
{
}

TarnAbstractServiceManager *TarnBaseApiRequestHandler::applicationManager() const
{
    // Null once the manager is destroyed, as m_manager is a QPointer; service() therefore tests it
    // before asking isStarting().
    return m_manager.data();
}

QString TarnBaseApiRequestHandler::apiMethod(const HttpRequest &request)
{
    return pathPart(request, 3);
}

QString TarnBaseApiRequestHandler::apiParam1(const HttpRequest &request)
{
    return pathPart(request, 4);
}

QString TarnBaseApiRequestHandler::apiParam2(const HttpRequest &request)
{
    return pathPart(request, 5);
}

void TarnBaseApiRequestHandler::service(HttpRequest &request, HttpResponse &response)
{
    QElapsedTimer timer;
    timer.start();
    const QList<QByteArray> parts = request.getPath().split('/');
    // Four parts are needed before parts 1 to 3 may be read: "/api/1.0" has three and gets 404,
    // while "/api/1.0/" has an empty fourth one and goes on to the registry check.
    if (parts.size() < 4 || parts.at(1) != "api") {
        answerWithText(response, 404, "not found", QStringLiteral("404 not found"));
        return;
    }
    if (parts.at(2) != "1.0") {
        answerWithText(response, 400, "bad version", QStringLiteral("400 bad api version"));
        return;
    }
    const QString method = apiMethod(request);
    const QString verb = QString::fromLatin1(request.getMethod()).toUpper();
    TarnApiControllersCollection *registry = TarnApiControllersCollection::globalInstance();
    // The registry is asked with the lower-case method and the upper-case verb. A missing registry
    // is answered with 405 as well.
    if (!registry || !registry->isControllerAvailable(method, verb)) {
        answerWithText(response, 405, "Method Not Allowed",
                       tr("405 Method %1 not allowed for %2").arg(method, verb));
        return;
    }

    const QUuid messageId = QUuid::createUuid();
    QJsonObject requestObject;
    if (verb == QLatin1String("GET")) {
        requestObject = requestFromQuery(method, messageId, request);
    } else if (verb == QLatin1String("POST")) {
        const QByteArray body = request.getBody();
        if (body.isEmpty()) {
            answerWithText(response, 400, "Bad Request",
                           tr("400 Bad Request, empty body for post"));
            return;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            answerWithText(response, 400, "Bad Request",
                           tr("400 Bad Request, %1").arg(parseError.errorString()));
            return;
        }
        const QJsonObject bodyObject = document.object();
        // A body with "jsonrpc" is taken as a whole request; any other object is only the params.
        // So {"a": 1} posted to /api/1.0/echo becomes an "echo" request with the params {"a": 1}.
        if (bodyObject.contains(QStringLiteral("jsonrpc"))) {
            requestObject = bodyObject;
        } else {
            JsonRpcRequest built(method, QUuid());
            built.setParams(bodyObject);
            requestObject = built.jsonData();
        }
        setPathParams(&requestObject, request);
        QJsonObject errorResponse;
        QString errorText;
        if (!JsonRpcChecker::checkJsonRpcRequest(requestObject, &errorResponse, &errorText)) {
            answerWithText(response, 400, "Bad Request", tr("400 Bad Request, %1").arg(errorText));
            return;
        }
        // The verb check above and the gate below go by the method in the path, so a body that
        // names another one must not get through. The body's name is lowered first because the
        // path's already is: "Echo" matches /api/1.0/echo.
        const QString requestMethod = requestObject.value(QStringLiteral("method")).toString();
        if (requestMethod.toLower() != method) {
            answerWithText(response, 400, "Bad Request",
                           tr("400 Bad Request, incorrect method name: %1").arg(requestMethod));
            return;
        }
    }

    // The headers are tried first; the request's own uuid and key count only when the headers give
    // no active service. Null is a valid outcome here, and the gate decides what such a caller may
    // do.
    QUuid callerServiceId = RegisteredCallerGate::httpCaller(request);
    if (callerServiceId.isNull())
        callerServiceId = RegisteredCallerGate::requestCaller(requestObject);
    QJsonObject result;
    // While the service starts, the call gets the starting answer and neither the checks nor a
    // controller run.
    if (applicationManager() && applicationManager()->isStarting()) {
        result =
            TarnAbstractServiceManager::startingResponce(requestObject.value(QStringLiteral("id")));
    } else {
        // An empty result means "no objection". The list bound is checked only after the gate has
        // let the call pass.
        result = RegisteredCallerGate::check(applicationManager(), method, requestObject,
                                             callerServiceId, request.getPeerAddress().toString());
        if (result.isEmpty())
            result = ApiListBound::check(requestObject);
    }
    if (result.isEmpty()) {
        std::shared_ptr<TarnBaseApiController> controller = registry->createController(
            method, messageId, requestObject, applicationManager(), nullptr);
        if (!controller) {
            answerWithText(response, 500, "Internal server error",
                           tr("500 Internal server error, method name: %1")
                               .arg(requestObject.value(QStringLiteral("method")).toString()));
            return;
        }
        // Has to be set before makeAnswer(), which runs the method.
        controller->setCallerServiceId(callerServiceId);
        const JsonRpcAnswer answer = controller->makeAnswer();
        if (answer.isList()) {
            writeList(response, answer, timer.elapsed());
            return;
        }
        result = answer.object();
    }

    // Only the HTTP status changes here; the error object itself still goes out as the body below.
    if (JsonRpcMessage::hasError(result)) {
        response.setStatus(JsonRpcMessage::jsonErrorToHttpStatus(JsonRpcMessage::errorCode(result)),
                           QByteArray());
    }
    // The log text is cut to 100 characters after the redaction, which so sees the whole body.
    if (result.isEmpty()) {
        // The body may carry secrets: only its redacted form is logged.
        qWarning().noquote() << tr("Пустой ответ на запрос: %1 \n%2 \n%3")
                                    .arg(verb, QString::fromUtf8(request.getPath()),
                                         JsonRpcMessage::redactedLogQuote(
                                             QString::fromUtf8(request.getBody()))
                                             .left(100));
        response.setStatus(500, "InternalServerError");
        response.write(QByteArray(), true);
        return;
    }
    response.setHeader("Content-Type", "application/json");
    QJsonObject body;
    // An object result is sent bare: {"id": 7, "result": {"is_ok": false}} goes out as {"is_ok":
    // false, "execution_time": 3} after 3 ms. An error answer has no "result" and keeps its
    // envelope.
    const QJsonValue resultValue = result.value(QStringLiteral("result"));
    // A body is an object: a result that is none (an array, true, a number) keeps its envelope.
    if (resultValue.isObject())
        body = resultValue.toObject();
    else
        body = result;
    body.insert(QStringLiteral("execution_time"), qint64(timer.elapsed()));
    const QByteArray data = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // Taken from the serialised bytes, since the length counts UTF-8 bytes and not characters.
    response.setHeader("Content-Length", QByteArray::number(data.size()));
    response.write(data, true);
}

#include "moc_tarnbaseapirequesthandler.cpp"

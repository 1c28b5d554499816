// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "registeredcallergate.h"

#include "basecontrollers/registerservicesessioncontroller.h"
#include "basecontrollers/tarnapicontrollerscollection.h"
#include "tarnabstractservicemanager.h"
#include "tarnbasedaemonsettings.h"

#include <qtwebapp/httprequest.h>
#include <tarnapihandler/jsonrpcerrorcode.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>
#include <tarncore/tarnskudservices.h>
#include <tarncore/tarnskudservicescache.h>

#include <QCoreApplication>

// Decides whether a JSON-RPC call may run for the peer that sent it, when the settings ask for
// registered callers. httpCaller() or requestCaller() first turns the sent uuid and key into the
// row id of an active service, null when they name none; check() then takes that id. A null id is
// refused for methods that need a registered caller, and a known id for naming another service in
// a method meant for the caller's own. Nothing is kept between calls.
const QByteArray RegisteredCallerGate::serviceUuidHeader = QByteArrayLiteral("X-Tarn-Service-Uuid");
const QByteArray RegisteredCallerGate::apiKeyHeader = QByteArrayLiteral("X-Tarn-Api-Key");
const QStringList RegisteredCallerGate::serviceParams = {QStringLiteral("service_uuid"),
                                                         QStringLiteral("arm_service_uuid"),
                                                         QStringLiteral("service_id")};

// The gate is no QObject and has no tr() of its own, so the translation context is named by hand.
static QString gateTr(const char *text)
{
    return QCoreApplication::translate("RegisteredCallerGate", text);
}

// A missing manager or missing settings count as "not required": check() then lets the call go on.
static bool isRequired(const TarnAbstractServiceManager *manager)
{
    const auto settings = manager ? manager->baseDaemonSettings() : nullptr;
    return settings && settings->requireRegisteredCaller();
}

// The first service param that names another service than the caller's (by services row id
// or service uuid); empty when there is none.
static QString foreignServiceParam(const QJsonObject &params, const QUuid &callerServiceId)
{
    const TarnSkudServicesCache *services = TarnSkudServicesCache::globalInstance();
    // Without the cache, or with no row for the caller, only a param equal to the row id passes;
    // the caller's service uuid is then not recognised as its own.
    const auto caller = services ? services->serviceById(callerServiceId) : nullptr;
    for (const QString &key : RegisteredCallerGate::serviceParams) {
        const QJsonValue value = params.value(key);
        if (value.isUndefined() || value.isNull())
            continue;
        // A value that is no uuid, such as the number 5 or "abc", parses to a null uuid. It cannot
        // match the caller's row id, which check() has found not null, so a malformed param is
        // refused, not skipped.
        const QUuid named = QUuid::fromString(value.toString());
        if (named == callerServiceId || (caller && named == caller->serviceUuid()))
            continue;
        return key;
    }
    return {};
}

QJsonObject RegisteredCallerGate::check(const TarnAbstractServiceManager *manager,
                                        const QString &method, const QJsonObject &request,
                                        const QUuid &callerServiceId, const QString &peer)
{
    if (!isRequired(manager))
        return {};
    const QJsonValue id = request.value(QStringLiteral("id"));
    const TarnApiControllersCollection *registry = TarnApiControllersCollection::globalInstance();
    const TarnApiAccess access = registry ? registry->access(method) : TarnApiAccess();
    if (callerServiceId.isNull()) {
        if (!access.needsRegisteredCaller(request))
            return {};
        const QString text =
            gateTr("Метод %1 доступен только зарегистрированной службе").arg(method);
        qWarning().noquote() << text + QStringLiteral(", ") + gateTr("запрос от %1").arg(peer);
        return JsonRpcMessage::makeErrorResponce(JsonRpcErrorCode::InvalidRequest,
                                                 QStringLiteral("Invalid Request"), text, id);
    }
    if (!access.isForOwnService())
        return {};
    const QJsonObject params = JsonRpcRequest::fromJson(request).params().toObject();
    const QString key = foreignServiceParam(params, callerServiceId);
    if (key.isEmpty())
        return {};
    // One arg() call fills both places in a single pass, so a "%1" inside the caller's value is
    // not replaced in turn.
    const QString text =
        gateTr("Служба действует только от своего имени: %1 %2 не принадлежит "
               "вызывающей службе")
            .arg(key, JsonRpcMessage::logQuote(params.value(key).toVariant().toString().toUtf8()));
    qWarning().noquote() << gateTr("Метод %1: %2, запрос от %3").arg(method, text, peer);
    // The call is refused either way; this form only reaches the peer as a normal result instead
    // of an error.
    if (access.answersForeignNotOk())
        return JsonRpcMessage::makeResponce(QJsonObject{{QStringLiteral("is_ok"), false}}, id);
    return JsonRpcMessage::makeErrorResponce(JsonRpcErrorCode::InvalidParams,
                                             gateTr("Некорректные параметры"), text, id);
}

static QUuid activeServiceId(const QUuid &serviceUuid, const QUuid &apiKey)
{
    // Missing or malformed text also arrives here as a null uuid, and ends without a session
    // lookup.
    if (serviceUuid.isNull() || apiKey.isNull())
        return {};
    QString error;
    const auto service =
        RegisterServiceSessionController::activeService(serviceUuid, apiKey, &error);
    return service ? service->id() : QUuid();
}

// A header that is absent or holds no uuid gives a null caller, not an error.
QUuid RegisteredCallerGate::httpCaller(const HttpRequest &request)
{
    return activeServiceId(
        QUuid::fromString(QString::fromLatin1(request.getHeader(serviceUuidHeader).trimmed())),
        QUuid::fromString(QString::fromLatin1(request.getHeader(apiKeyHeader).trimmed())));
}

QUuid RegisteredCallerGate::requestCaller(const QJsonObject &request)
{
    const JsonRpcRequest call = JsonRpcRequest::fromJson(request);
    return activeServiceId(call.serviceUuid(), call.apiKey());
}

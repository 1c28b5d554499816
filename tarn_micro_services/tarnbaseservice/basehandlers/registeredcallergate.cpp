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

#include <QCoreApplication>

const QByteArray RegisteredCallerGate::serviceUuidHeader = QByteArrayLiteral("X-Tarn-Service-Uuid");
const QByteArray RegisteredCallerGate::apiKeyHeader = QByteArrayLiteral("X-Tarn-Api-Key");

static QString tr(const char *text)
{
    return QCoreApplication::translate("RegisteredCallerGate", text);
}

bool RegisteredCallerGate::admits(const TarnAbstractServiceManager *manager, const QString &method,
                                  const QUuid &callerServiceId)
{
    if (!callerServiceId.isNull())
        return true;
    const TarnApiControllersCollection *registry = TarnApiControllersCollection::globalInstance();
    if (!registry || !registry->needsRegisteredCaller(method))
        return true;
    const auto settings = manager ? manager->baseDaemonSettings() : nullptr;
    return !settings || !settings->requireRegisteredCaller();
}

QJsonObject RegisteredCallerGate::refusal(const QString &method, const QJsonValue &id,
                                          const QString &peer)
{
    const QString text = tr("Метод %1 доступен только зарегистрированной службе").arg(method);
    qWarning().noquote() << text + QStringLiteral(", ") + tr("запрос от %1").arg(peer);
    return JsonRpcMessage::makeErrorResponce(JsonRpcErrorCode::InvalidRequest,
                                             QStringLiteral("Invalid Request"), text, id);
}

static QUuid activeServiceId(const QUuid &serviceUuid, const QUuid &apiKey)
{
    if (serviceUuid.isNull() || apiKey.isNull())
        return {};
    QString error;
    const auto service =
        RegisterServiceSessionController::activeService(serviceUuid, apiKey, &error);
    return service ? service->id() : QUuid();
}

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

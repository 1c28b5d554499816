// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkpointopenercontroller.h"

#include "tarndecisionmanager.h"

#include <tarnapihandler/jsonrpcrequest.h>
#include <tarnapihandler/jsonrpcresponce.h>
#include <tarnbaseservice/tarnbasewebsocketserver.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>
#include <tarncore/tarnclientpermissionscache.h>

#include <QLoggingCategory>

namespace {

// Opens a check point in the direction that the called method names. Parameters are checked first,
// then the passage controller is asked whether it serves the check point: if so, the officer and
// client are looked up in the permissions cache and the opening is tried here, otherwise the
// request goes on through the web socket server. Each way out returns a finished JSON-RPC answer.
Q_LOGGING_CATEGORY(lcOpener, "tarn.api.checkpointopener")

QUuid openerUuidParam(const QJsonObject &params, const QString &key)
{
    const QJsonValue value = params.value(key);
    return value.isString() ? QUuid::fromString(value.toString()) : QUuid();
}

bool isKnownClient(const QUuid &id)
{
    return TarnClientPermissionsCache::globalInstance()->clientPermissionsById(id) != nullptr;
}

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

CheckPointOpenerController::CheckPointOpenerController(const QUuid &messageId,
                                                       const QJsonObject &request,
                                                       TarnAbstractServiceManager *manager,
                                                       QObject *parent)
    : TarnDbApiController(messageId, request, manager, parent)
{
}

QJsonObject CheckPointOpenerController::makeResponceObject()
{
    const JsonRpcRequest call = JsonRpcRequest::fromJson(request());
    // Answers carry the caller's id as it came.
    JsonRpcResponce responce(request().value(QStringLiteral("id")));
    // The shared responce already holds the caller's id, so each refusal made through here can be
    // matched to its call.
    const auto fail = [&responce](int code, const QString &message, const QString &text) {
        responce.setError(code, message, text);
        return responce.jsonData();
    };
    const QString badParams = tr("Некорректные параметры");
    const QJsonObject params = call.params().toObject();
    // Lower-casing makes the method name match in any letter case.
    const QString method = call.method().toLower();
    Tarn::DirectionType direction;
    if (method == QLatin1String("enter_check_point"))
        direction = Tarn::EnterDirection;
    else if (method == QLatin1String("exit_check_point"))
        direction = Tarn::ExitDirection;
    else
        return fail(-32602, badParams, tr("Не корренктное направление прохода"));

    const QUuid checkPointId = openerUuidParam(params, QStringLiteral("check_point_id"));
    const QUuid securityId = openerUuidParam(params, QStringLiteral("security_id"));
    const QUuid clientId = openerUuidParam(params, QStringLiteral("client_id"));
    if (checkPointId.isNull())
        return fail(-32602, badParams, tr("Не указана проходная"));

    auto *decision = qobject_cast<TarnDecisionManager *>(serviceManager());
    TarnCheckPointController *passage = decision ? decision->checkPointController() : nullptr;
    // Without the passage controller it cannot be told whether the check point is served here, so
    // the call ends before any forwarding.
    if (!passage)
        return fail(-32400, tr("Системная ошибка"), tr("Системная ошибка"));

    if (passage->hasCheckPoint(checkPointId)) {
        // Both ids are optional: a null one skips its lookup and reaches openCheckPoint() as null.
        if (!securityId.isNull() && !isKnownClient(securityId))
            return fail(-32602, badParams,
                        tr("Не найден сотрудник охраны %1").arg(idText(securityId)));
        if (!clientId.isNull() && !isKnownClient(clientId))
            return fail(-32602, badParams, tr("Не найден клиент %1").arg(idText(clientId)));
        // Logged before the attempt, so an opening that is then refused as busy is on record too.
        qCInfo(lcOpener).noquote()
            << tr("Открытие проходной %1 (направление %2) по запросу с %3, сотрудник охраны %4")
                   .arg(idText(checkPointId))
                   .arg(int(direction))
                   .arg(clientPeerAddress().toString(), idText(securityId));
        // A false result is reported to the caller as the check point being busy.
        if (!passage->openCheckPoint(checkPointId, securityId, direction, clientId))
            return fail(-32602, badParams, tr("Проходная занята"));
        responce.setResult(true);
        return responce.jsonData();
    }

    const auto server = serviceManager()->webSocketServer();
    if (!server)
        return fail(-32400, tr("Системная ошибка"), tr("Системная ошибка"));
    // The request is forwarded as it came, with its own id and parameters, and the answer made
    // there is returned unchanged.
    return server->makeRedirectManageCheckPointResponce(checkPointId, request());
}

#include "moc_checkpointopenercontroller.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "controllersstatecontroller.h"

#include "tarndecisionmanager.h"

#include <tarnapihandler/jsonrpcmessage.h>

// Replies with the decision manager's controller state object, or with error -32600 when the
// service manager is not a decision manager.
ControllersStateController::ControllersStateController(const QUuid &messageId,
                                                       const QJsonObject &request,
                                                       TarnAbstractServiceManager *manager,
                                                       QObject *parent)
    : TarnBaseApiController(messageId, request, manager, parent)
{
}

TarnDecisionManager *ControllersStateController::decisionManager() const
{
    // The cast gives null for a missing manager or one of another class, so callers must check the
    // result.
    return qobject_cast<TarnDecisionManager *>(serviceManager());
}

QJsonObject ControllersStateController::makeResponceObject()
{
    // Taken from the raw request so that the error and the normal reply carry the same id.
    const QJsonValue id = request().value(QStringLiteral("id"));
    const TarnDecisionManager *decision = decisionManager();
    if (!decision)
        return JsonRpcMessage::makeErrorResponce(-32600, QStringLiteral("Internal error"),
                                                 tr("Внутренняя ошибка"), id);
    return JsonRpcMessage::makeResponce(decision->makeControllerStateObject(), id);
}

#include "moc_controllersstatecontroller.cpp"

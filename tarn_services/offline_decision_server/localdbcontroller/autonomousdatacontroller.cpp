// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "autonomousdatacontroller.h"

#include "tarnautonomouscontrollersupdater.h"
#include "tarndecisionmanager.h"

#include <tarnapihandler/jsonrpcmessage.h>

#include <QJsonArray>

// Answers a request to write access data into the autonomous controllers by checking the optional
// client id and passing it to the updater held by the decision manager. The run takes place inside
// the call, so the answer carries its final outcome.
AutonomousDataController::AutonomousDataController(const QUuid &messageId,
                                                   const QJsonObject &request,
                                                   TarnAbstractServiceManager *manager,
                                                   QObject *parent)
    : TarnBaseApiController(messageId, request, manager, parent)
{
}

TarnDecisionManager *AutonomousDataController::decisionManager() const
{
    return qobject_cast<TarnDecisionManager *>(serviceManager());
}

QJsonObject AutonomousDataController::makeResponceObject()
{
    const QJsonValue id = request().value(QStringLiteral("id"));
    const TarnDecisionManager *decision = decisionManager();
    TarnAutonomousControllersUpdater *updater =
        decision ? decision->autonomousControllersUpdater() : nullptr;
    // Covers both a service manager of another class and a decision manager that has no updater.
    if (!updater)
        return JsonRpcMessage::makeErrorResponce(-32600, QStringLiteral("Internal error"),
                                                 tr("Внутренняя ошибка"), id);
    // A mistyped id must not rewrite every device: only an absent one means all clients.
    const QString param = apiParam1();
    const QUuid clientId = QUuid::fromString(param);
    // Empty text and malformed text both parse to a null id, so the text itself decides: "" goes
    // on as all clients, "12ab" is refused, and so is a UUID written as all zeros.
    if (!param.isEmpty() && clientId.isNull())
        return JsonRpcMessage::makeErrorResponce(
            -32602, tr("Некорректные параметры"),
            tr("Не корректный идентификатор клиента %1").arg(param.left(64)), id);

    // The run's own outcome and messages: another caller's run may follow at once.
    const TarnAutonomousControllersUpdater::RunResult run = updater->runUpdate(clientId);
    // A run that fails is still a normal answer, with is_ok false and its messages, not a JSON-RPC
    // error.
    return {{QStringLiteral("is_ok"), run.ok},
            {QStringLiteral("messages"), QJsonArray::fromStringList(run.messages)}};
}

#include "moc_autonomousdatacontroller.cpp"

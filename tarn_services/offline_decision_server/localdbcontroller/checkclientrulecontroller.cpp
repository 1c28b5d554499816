// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkclientrulecontroller.h"

#include "clientsearchwaiter.h"
#include "findclientcontroller.h"
#include "pinattemptguard.h"
#include "tarndecisionmanager.h"

#include <tarnapihandler/checkclientrulerequest.h>
#include <tarnapihandler/checkclientruleresponce.h>
#include <tarncore/tarnapisettings.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarndecisionservicesettings.h>
#include <tarncore/tarnskudservicescache.h>

#include <QDateTime>
#include <QLoggingCategory>

// Answers whether a client, or a workstation service identified by its PIN, holds one requested
// right. makeResponceObject() takes the client id from the request or searches for it, then reads
// the permissions cache and evaluates the rule. Without a client the only way to a right is
// checkPin(), which counts failures in the shared PinAttemptGuard. Refusals are normal answers
// with the right set to false, mostly with a message.
static Q_LOGGING_CATEGORY(lcRule, "tarn.api.clientrule");

namespace {

// Values of the request's checkRule(). Any other number matches no branch and yields no right.
enum Rule { PassageRule = 1, ArmServiceRule = 2, ManagerRule = 3 };

// Returns a copy of the settings, or default-constructed ones when the manager is of another type
// or has no settings, so callers need no null check.
TarnApiSettings apiSettingsOf(const TarnAbstractServiceManager *manager)
{
    const auto *decision = qobject_cast<const TarnDecisionManager *>(manager);
    const auto settings = decision ? decision->settings() : nullptr;
    return settings ? *settings->apiSettings() : TarnApiSettings();
}

} // namespace

CheckClientRuleController::CheckClientRuleController(const QUuid &messageId,
                                                     const QJsonObject &request,
                                                     TarnAbstractServiceManager *manager,
                                                     QObject *parent)
    : TarnBaseApiController(messageId, request, manager, parent)
{
}

// Each pair of service and peer has its own count: failures from one peer do not lock another, and
// failures at one service do not lock the same peer at a second one.
QString CheckClientRuleController::pinAttemptKey(const CheckClientRuleRequest &call) const
{
    // Never a field the caller fills in: a fresh card number per try would be a fresh count.
    return call.armServiceUuid().toString(QUuid::WithoutBraces) + QStringLiteral("/peer/") +
           clientPeerAddress().toString();
}

// Expects a PIN of at least 1 and a non-null service id, which the caller has tested. The right is
// set to false first, so each early return is a refusal; only the end of the method grants it.
void CheckClientRuleController::checkPin(const CheckClientRuleRequest &call,
                                         CheckClientRuleResponce *responce) const
{
    const TarnSkudServicesCache *services = TarnSkudServicesCache::globalInstance();
    const auto service = services ? services->serviceByUuid(call.armServiceUuid()) : nullptr;
    responce->setIsHasRule(false);
    if (!service) {
        responce->setRuleMessage(
            tr("Не найдена служба %1").arg(call.armServiceUuid().toString(QUuid::WithoutBraces)));
        return;
    }
    if (!service->canUsePin()) {
        responce->setRuleMessage(
            tr("Запрещена авторизация пин-кодом для \"%1\"").arg(service->name()));
        return;
    }
    const TarnApiSettings settings = apiSettingsOf(serviceManager());
    PinAttemptGuard &guard = PinAttemptGuard::instance();
    const QString clientKey = pinAttemptKey(call);
    const QString peer = clientPeerAddress().toString();
    // The lock is tested before the PIN is compared, so even the correct PIN is refused while
    // locked, and the refused try adds no failure.
    if (guard.isLocked(clientKey, settings)) {
        qCWarning(lcRule).noquote()
            << QStringLiteral("PIN check refused while locked for \"%1\", peer %2")
                   .arg(service->name(), peer);
        responce->setRuleMessage(
            tr("Превышено число попыток ввода пин-кода для \"%1\"").arg(service->name()));
        return;
    }
    if (service->pinCode() != call.pinCode()) {
        guard.addFailure(clientKey, settings);
        qCWarning(lcRule).noquote()
            << QStringLiteral("wrong PIN for \"%1\", peer %2").arg(service->name(), peer);
        responce->setRuleMessage(tr("Не корректный пин-код для \"%1\"").arg(service->name()));
        return;
    }
    // A correct PIN resets the count, so only failures since the last success add up. The user id
    // comes from the service, as no client is known here.
    guard.clear(clientKey);
    responce->setIsHasRule(true);
    responce->setUserId(service->userId());
}

QJsonObject CheckClientRuleController::makeResponceObject()
{
    CheckClientRuleRequest call;
    call.setJsonData(request());
    ClientSearchWaiter::Answer answer;
    answer.clientId = call.clientId();
    answer.identityType = call.identityType();
    // A given client id skips the search, and so does an unknown identity type, which leaves the
    // id null. The waiter gets m_stopSource so that, when this controller runs inside another
    // call, stopping that call ends the wait.
    if (answer.clientId.isNull() && call.identityType() != Tarn::UnknownIdentity) {
        ClientSearchWaiter waiter(m_stopSource);
        answer = waiter.find(call, call.checkPointId());
    }

    CheckClientRuleResponce responce(call.id());
    if (answer.clientId.isNull()) {
        // The PIN is a fallback for a missing client only. A PIN of 0 goes to the other branch and
        // does not count as a failed attempt.
        if (call.checkRule() == ArmServiceRule && call.pinCode() >= 1 &&
            !call.armServiceUuid().isNull()) {
            checkPin(call, &responce);
        } else {
            responce.setIsClientFinded(false);
            responce.setIsHasRule(false);
            responce.setRuleMessage(tr("Клиент не найден"));
        }
        return responce.jsonData();
    }
    const TarnClientPermissionsCache *clients = TarnClientPermissionsCache::globalInstance();
    // A missing cache is treated like a client without permissions. Past this test both client and
    // clients are non-null.
    const auto client = clients ? clients->clientPermissionsById(answer.clientId) : nullptr;
    if (!client) {
        responce.setIsHasRule(false);
        responce.setRuleMessage(tr("Для клиента %1 не найдено прав")
                                    .arg(answer.clientId.toString(QUuid::WithoutBraces)));
        return responce.jsonData();
    }
    // Client data is filled in before the rule is evaluated, so a refusal also tells who the
    // client is.
    FindClientController::setClient(&responce, *client);
    if (call.checkRule() == PassageRule && !call.checkPointId().isNull()) {
        const TarnPermissionCheckResult result = client->checkClientPermissions(
            call.identityType(), answer.identityId, call.checkPointId(), call.deviceId(),
            QDateTime::currentDateTime(), clients->isUseSchedule());
        responce.setIsHasRule(result.allowed);
        if (!result.text.isEmpty())
            responce.setRuleMessage(result.text);
    } else if (call.checkRule() == ArmServiceRule && !call.armServiceUuid().isNull()) {
        // The user id is handed out only together with the right, here and for the manager rule.
        const auto [allowed, text] = client->canUseArmServiceByUuid(call.armServiceUuid());
        responce.setIsHasRule(allowed);
        responce.setRuleMessage(text);
        if (allowed)
            responce.setUserId(client->usersId());
    } else if (call.checkRule() == ManagerRule) {
        responce.setIsHasRule(client->isCanUseManager());
        if (client->isCanUseManager())
            responce.setUserId(client->usersId());
        else
            responce.setRuleMessage(tr("Нет прав для использования Tarn Менеджер"));
    } else {
        // Reached by an unknown rule number, by rule 1 without a check point and by rule 2 without
        // a service; no message is set.
        responce.setIsHasRule(false);
    }
    return responce.jsonData();
}

#include "moc_checkclientrulecontroller.cpp"

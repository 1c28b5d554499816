// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "registerservicesessioncontroller.h"

#include <tarnapihandler/jsonrpcerrorcode.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/registerservicesessionrequest.h>
#include <tarnapihandler/registerservicesessionresponce.h>
#include <tarncore/tarnskudservices.h>
#include <tarncore/tarnskudservicescache.h>

#include <QCoreApplication>
#include <QDate>

// Answers a peer service's request to register: it reads the uuid and the key from the request,
// has activeService() judge them, and returns either a new session id or the reason for the
// refusal. activeService() is static and needs no controller, so the same judgement can be made
// without a request. It relies on the global services cache, which it fills itself when it finds
// it empty.
RegisterServiceSessionController::RegisterServiceSessionController(
    const QUuid &messageId, const QJsonObject &request, TarnAbstractServiceManager *manager,
    QObject *parent)
    : TarnBaseApiController(messageId, request, manager, parent)
{
}

QJsonObject RegisterServiceSessionController::makeResponceObject()
{
    const QJsonObject requestObject = request();
    RegisterServiceSessionRequest registration;
    registration.setJsonData(requestObject);
    // The request's id goes into each answer, errors included, so that the peer can match the two.
    const QJsonValue id = requestObject.value(QStringLiteral("id"));
    const QString paramsError = tr("Не корректные параметры запроса");
    if (registration.serviceUuid().isNull())
        return JsonRpcMessage::makeErrorResponce(JsonRpcErrorCode::InvalidParams, paramsError,
                                                 tr("Не указан uid службы"), id);
    if (registration.apiKey().isNull())
        return JsonRpcMessage::makeErrorResponce(JsonRpcErrorCode::InvalidParams, paramsError,
                                                 tr("Не указан apiKey службы"), id);

    RegisterServiceSessionResponce answer(id);
    // Set before the check, so that the early return below already carries the refusal.
    answer.setIsSessionRegistered(false);
    QString error;
    const auto service = activeService(registration.serviceUuid(), registration.apiKey(), &error);
    if (!service) {
        answer.setRegisterSessionError(error);
        return answer.jsonData();
    }
    answer.setServiceId(service->id());
    // Made anew for each registration: a service that registers twice gets two different ids.
    answer.setSessionId(QUuid::createUuid());
    answer.setIsSessionRegistered(true);
    return answer.jsonData();
}

// The checks run from general to particular: cache, uuid, key, dates. The first that fails writes
// *error and returns null; on success *error is left untouched. The pointer must not be null.
std::shared_ptr<TarnSkudServices>
RegisterServiceSessionController::activeService(const QUuid &serviceUuid, const QUuid &apiKey,
                                                QString *error)
{
    TarnSkudServicesCache *cache = TarnSkudServicesCache::globalInstance();
    // The count is tested again after this load, because the cache may still be empty. That case
    // is reported as a system error and not as an unknown service.
    if (cache && cache->count() == 0)
        cache->reloadData(false);
    if (!cache || cache->count() == 0) {
        *error = tr("Служба не найдена, т.к. не загружен кэш служб. Системная ошибка!");
        return {};
    }
    const auto service = cache->serviceByUuid(serviceUuid);
    if (!service) {
        *error = tr("Служба %1 не найдена. Не корректный serviceUuid или apiKey.")
                     .arg(serviceUuid.toString(QUuid::WithoutBraces));
        return {};
    }
    // The key has to match before the date checks, whose messages reveal the service's name and
    // dates.
    if (service->apiKey() != apiKey) {
        *error = tr("Не корректный serviceUuid или apiKey.");
        return {};
    }
    const QDate today = QDate::currentDate();
    const QString dateFormat = QStringLiteral("dd.MM.yyyy");
    // An invalid date means no limit on that side. The first day counts as active: with a begin of
    // 01.03.2024 the service is refused on 29.02 and accepted on 01.03.
    if (service->dateBegin().isValid() && today < service->dateBegin()) {
        *error = tr("Служба \"%1\" еще не активна (начнет работать с %2).")
                     .arg(service->name(), service->dateBegin().toString(dateFormat));
        return {};
    }
    // The last day is still active: with an end of 31.03.2024 the refusals start on 01.04.
    if (service->dateEnd().isValid() && service->dateEnd() < today) {
        *error = tr("Служба \"%1\" заблокирована с %2.")
                     .arg(service->name(), service->dateEnd().toString(dateFormat));
        return {};
    }
    return service;
}

#include "moc_registerservicesessioncontroller.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "registerclientsessioncontroller.h"

#include "checkclientrulecontroller.h"
#include "tarndecisionmanager.h"

#include <tarnapihandler/registerclientsessionrequest.h>
#include <tarnapihandler/registerclientsessionresponce.h>
#include <tarncore/tarnauthjournal.h>
#include <tarncore/tarncard.h>
#include <tarncore/tarnskudservicescache.h>

#include <algorithm>

// Registers a client session by running the client-rule check inside the same call and building on
// its answer. The request is validated, its parameters are passed to a CheckClientRuleController,
// and the answer gets the registration flag and, when the right is held, a new session id. The
// outcome is then written as a journal record through the decision manager. The static helpers
// build the parts of such a record and need no controller object.
RegisterClientSessionController::RegisterClientSessionController(
    const QUuid &messageId, const QJsonObject &request, TarnAbstractServiceManager *manager,
    QObject *parent)
    : TarnBaseApiController(messageId, request, manager, parent)
{
}

QString RegisterClientSessionController::fioDr(const QString &surname, const QString &name,
                                               const QString &patromic, const QDate &birthdate)
{
    // With no patronymic, "A", "B", "" and 1 February 1990 first give "A B  01.02.1990", then "A B
    // 01.02.1990". An invalid date adds nothing, which leaves a blank at the end.
    return QStringLiteral("%1 %2 %3 %4")
        .arg(surname, name, patromic, birthdate.toString(QStringLiteral("dd.MM.yyyy")))
        .replace(QStringLiteral("  "), QStringLiteral(" "));
}

QUuid RegisterClientSessionController::journalZone(const TarnSkudServices &service)
{
    const QSet<QUuid> zones = service.zoneIdSet();
    // The iteration order of a QSet is not fixed; taking the lowest id gives the same zone for the
    // same set each time.
    return zones.isEmpty() ? QUuid() : *std::min_element(zones.cbegin(), zones.cend());
}

void RegisterClientSessionController::fillJournalRecord(TarnAuthJournal *record, const QUuid &id,
                                                        const TarnSkudServices &service)
{
    record->setId(id);
    record->setEventDate(QDateTime::currentDateTime());
    record->setZoneId(journalZone(service));
    record->setProgrammTypeId(int(service.serviceTypeId()));
    record->setServiceId(service.id());
}

QJsonObject RegisterClientSessionController::makeResponceObject()
{
    RegisterClientSessionRequest call;
    call.setJsonData(request());
    const QString invalid = tr("Не корректные параметры запроса");
    if (call.serviceUuid().isNull())
        return JsonRpcMessage::makeErrorResponce(-32602, invalid, tr("Не указан uid службы"),
                                                 call.id());
    // The service named in the request must be the one the session is registered in; a mismatch is
    // refused before the rule check and leaves no journal record.
    if (call.armServiceUuid() != call.serviceUuid()) {
        return JsonRpcMessage::makeErrorResponce(
            -32602, invalid,
            tr("Не совпадают uid службы (%1) и uid приложения (%2) в котором регистрируется "
               "сессия")
                .arg(call.serviceUuid().toString(), call.armServiceUuid().toString()),
            call.id());
    }

    CheckClientRuleRequest check(messageId());
    check.setParams(call.params());
    // The inner request does not come from the network itself, so the peer address of the outer
    // call has to be handed on.
    check.setClientPeerAddress(clientPeerAddress());
    CheckClientRuleController checker(messageId(), check.jsonData(), serviceManager(), nullptr);
    checker.setStopSource(this);
    RegisterClientSessionResponce responce(call.id());
    responce.setJsonData(checker.makeResponceObject());
    // The line above replaced the whole JSON with the inner check's answer, so the caller's id is
    // set again.
    responce.setId(call.id());

    auto *decision = qobject_cast<TarnDecisionManager *>(serviceManager());
    const TarnSkudServicesCache *services = TarnSkudServicesCache::globalInstance();
    const auto service = services ? services->serviceByUuid(call.armServiceUuid()) : nullptr;
    // Without a decision manager or a cached service no record can be written; the check's answer
    // then goes back with neither registration flag nor session id set here.
    if (!decision || !service)
        return responce.jsonData();

    const bool isRegistered = responce.isHasRule();
    responce.setIsSessionRegistered(isRegistered);
    if (isRegistered)
        responce.setSessionId(QUuid::createUuid());
    TarnAuthJournal record;
    // A registered session and its journal record share one id, which links the two; a refusal has
    // no session and gets an id of its own.
    fillJournalRecord(&record, isRegistered ? responce.sessionId() : QUuid::createUuid(), *service);
    record.setAuthEventTypeId(isRegistered ? Tarn::AuthRegisteredEvent : Tarn::AuthRefusedEvent);
    record.setClientId(responce.clientId());
    record.setIdentityTypeId(call.identityType());
    // A null client id means that nobody was identified, so the record carries no name.
    if (!responce.clientId().isNull()) {
        record.setFioDr(
            fioDr(responce.surname(), responce.name(), responce.patromic(), responce.birthdate()));
    }
    QJsonObject additionData;
    if (isRegistered) {
        additionData.insert(QStringLiteral("session_id"),
                            responce.sessionId().toString(QUuid::WithoutBraces));
    }
    // A card uid of 0 counts as no card. The card type is added only when it differs from the
    // default, so a missing "card_type" means the default one.
    if (call.cardUid() != 0) {
        additionData.insert(QStringLiteral("card_uid"), call.cardUid());
        additionData.insert(QStringLiteral("card_uid_hex"),
                            TarnCard::personalIdHEX(call.cardUid()));
        if (call.cardType() != Tarn::DefaultCardType)
            additionData.insert(QStringLiteral("card_type"), int(call.cardType()));
    }
    // Kept as central template rows keep it; the journal row is never logged and its
    // addition data never goes to subscribers.
    if (!call.templateData().isEmpty()) {
        // Base64 because JSON cannot hold raw bytes.
        additionData.insert(QStringLiteral("templateImage"),
                            QString::fromLatin1(call.templateData().toBase64()));
    }
    record.setAdditionData(additionData);
    decision->saveNewEntityData(QStringLiteral("auth_journal"), record.toVariantHash());
    return responce.jsonData();
}

#include "moc_registerclientsessioncontroller.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "findclientcontroller.h"

#include "clientsearchwaiter.h"

#include <tarnapihandler/findclientrequest.h>
#include <tarnapihandler/findclientresponce.h>
#include <tarnapihandler/tarnclientfinder.h>
#include <tarncore/tarnclientpermissionscache.h>

FindClientController::FindClientController(const QUuid &messageId, const QJsonObject &request,
                                           TarnAbstractServiceManager *manager, QObject *parent)
    : TarnBaseApiController(messageId, request, manager, parent)
{
}

// Uses nothing but its arguments, so code without a controller instance can fill the same answer.
// The found flag is set here together with the data, which is why callers must reach it only with
// a client they really have.
void FindClientController::setClient(FindClientResponce *responce,
                                     const TarnClientPermissions &client)
{
    responce->setIsClientFinded(true);
    responce->setClientId(client.id());
    responce->setSurname(client.surname());
    responce->setName(client.name());
    responce->setPatromic(client.patromic());
    responce->setBirthdate(client.birthDate());
}

QJsonObject FindClientController::makeResponceObject()
{
    FindClientRequest call;
    call.setJsonData(request());
    ClientSearchWaiter::Answer answer;
    // A card the finder knows needs neither its thread nor a wait in this one.
    if (call.identityType() != Tarn::UnknownIdentity &&
        !ClientSearchWaiter::findAtOnce(TarnClientFinder::instance(), call, &answer)) {
        // The waiter is built only when the immediate lookup gave no answer; find then holds this
        // thread until it returns.
        ClientSearchWaiter waiter(this);
        answer = waiter.find(call, QUuid());
    }
    FindClientResponce responce(call.id());
    const TarnClientPermissionsCache *clients = TarnClientPermissionsCache::globalInstance();
    // No match, a missing cache and an id the cache does not know all end the same way: the
    // response goes out under the call's id without client data.
    if (!answer.clientId.isNull() && clients) {
        if (const auto client = clients->clientPermissionsById(answer.clientId))
            setClient(&responce, *client);
    }
    return responce.jsonData();
}

#include "moc_findclientcontroller.cpp"

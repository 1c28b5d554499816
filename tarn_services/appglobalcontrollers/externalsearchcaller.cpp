// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "externalsearchcaller.h"

#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>
#include <tarncore/tarnskudservicescache.h>

#include <QLoggingCategory>

// Lets a caller act as the service it names only if that id is the caller's own record id or the
// service uuid cached for that record.
static Q_LOGGING_CATEGORY(lcExternalSearch, "tarn.api.externalsearch");

QUuid ExternalSearchCaller::admittedService(const TarnBaseApiController &call,
                                            const QUuid &namedServiceId)
{
    const QUuid callerId = call.callerServiceId();
    // Both ids are checked for null first, because two null ids would compare equal.
    bool isAdmitted = !callerId.isNull() && !namedServiceId.isNull() && callerId == namedServiceId;
    if (!isAdmitted && !callerId.isNull() && !namedServiceId.isNull()) {
        const TarnSkudServicesCache *services = TarnSkudServicesCache::globalInstance();
        const auto service = services ? services->serviceById(callerId) : nullptr;
        // Without a cache, or without a record for the caller, the call stays refused.
        isAdmitted = service && service->serviceUuid() == namedServiceId;
    }
    // The result is the record id even when the service was named by its uuid.
    if (isAdmitted)
        return callerId;
    qCWarning(lcExternalSearch).noquote()
        << QStringLiteral("%1 refused: the caller (service %2, peer %3) is not the service %4")
               .arg(call.method(),
                    callerId.isNull() ? QStringLiteral("none")
                                      : callerId.toString(QUuid::WithoutBraces),
                    call.clientPeerAddress().toString(),
                    namedServiceId.toString(QUuid::WithoutBraces));
    return {};
}

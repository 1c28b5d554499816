// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnappglobalcontrollers_export.h"

#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>

class TarnClientFinder;

// An outside search service reports on a search it took. Answers {"is_ok": the finder took
// the report}: only the service that took the search, and only once.
class TARNAPPGLOBALCONTROLLERS_EXPORT ExternalSearchResultController : public TarnBaseApiController
{
    Q_OBJECT
public:
    using TarnBaseApiController::TarnBaseApiController;

    QJsonObject makeResponceObject() override;

protected:
    // Hands the report to the finder; its result.
    virtual bool handOn(TarnClientFinder *finder, const QUuid &serviceId, const QUuid &queryId,
                        const QJsonObject &params, const QJsonObject &additionData) = 0;
    static QUuid uuidParam(const QJsonObject &params, const char *name);
};

// "client_find_finished": the client an outside service found, or that it found none.
class TARNAPPGLOBALCONTROLLERS_EXPORT ClientFindFinishedController
    : public ExternalSearchResultController
{
    Q_OBJECT
public:
    using ExternalSearchResultController::ExternalSearchResultController;

protected:
    bool handOn(TarnClientFinder *finder, const QUuid &serviceId, const QUuid &queryId,
                const QJsonObject &params, const QJsonObject &additionData) override;
};

// "allowed_client_not_founded": the identifier is known, but none of its owners may pass.
class TARNAPPGLOBALCONTROLLERS_EXPORT AllowedClientNotFoundedController
    : public ExternalSearchResultController
{
    Q_OBJECT
public:
    using ExternalSearchResultController::ExternalSearchResultController;

protected:
    bool handOn(TarnClientFinder *finder, const QUuid &serviceId, const QUuid &queryId,
                const QJsonObject &params, const QJsonObject &additionData) override;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <service_global/tarndbapicontroller.h>

#include <QDate>

class JsonRpcResponce;

// "temporary_card": the temporary guest cards in use for a building on a visit date, with the
// holder, the holder's memo and first entry and last exit; "remove_guest_temporary_card": ends
// the card records of a temporary card taken back by the security guard.
class TARNLOCALDBAPICONTROLLER_EXPORT TemporaryCardController : public TarnDbApiController
{
    Q_OBJECT
public:
    TemporaryCardController(const QUuid &messageId, const QJsonObject &request,
                            TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;

    QJsonObject makeGuestTemporaryCardListResponce(const QJsonObject &params,
                                                   JsonRpcResponce *responce);
    QJsonObject removeGuestTemporaryCardResponce(const QJsonObject &params,
                                                 JsonRpcResponce *responce);

    // The statements with '?' for every value; the list takes zoneCount zone ids.
    static QString listQueryText(bool local, int zoneCount);
    static QString journalQueryText(bool local, int direction);
    static QString removalQueryText(bool local);
};

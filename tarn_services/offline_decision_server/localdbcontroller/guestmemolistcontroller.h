// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <service_global/tarndbapicontroller.h>

// "guest_memo": the guest memos of a visit date (or from today on), optionally of a building
// with the zones below it, or one memo.
class TARNLOCALDBAPICONTROLLER_EXPORT GuestMemoListController : public TarnDbApiController
{
    Q_OBJECT
public:
    GuestMemoListController(const QUuid &messageId, const QJsonObject &request,
                            TarnAbstractServiceManager *serviceManager, QObject *parent = nullptr);
    ~GuestMemoListController() override;

    QJsonObject makeResponceObject() override;
    JsonRpcAnswer makeAnswer() override;

    // The list with '?' for today, the visit date (or today without one), the zoneCount
    // building ids (none: no building condition) and the memo id when byMemo.
    static QString listQueryText(bool local, bool byDate, int zoneCount, bool byMemo);
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnappglobalcontrollers_export.h"

#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>

// "take_find_info_for_external_search": hands the oldest parked search of an identity type to
// the calling outside search service, which then owns its answer.
class TARNAPPGLOBALCONTROLLERS_EXPORT TakeFindInfoForExternalSearchController
    : public TarnBaseApiController
{
    Q_OBJECT
public:
    TakeFindInfoForExternalSearchController(const QUuid &messageId, const QJsonObject &request,
                                            TarnAbstractServiceManager *manager,
                                            QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;
};

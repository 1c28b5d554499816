// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <service_global/tarndbapicontroller.h>

#include <QVariantHash>

#include <functional>

class TarnLocalDatabaseManager;

// "evacuation": records the evacuation of a zone in the local database. Every client whose
// latest visit places him inside the zone is moved to the outside zone, the open guest groups
// of the zone and the zones below it are closed, and one journal row (event 6) is written.
// No device is commanded.
class TARNLOCALDBAPICONTROLLER_EXPORT EvacuationController : public TarnDbApiController
{
    Q_OBJECT
public:
    EvacuationController(const QUuid &messageId, const QJsonObject &request,
                         TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;

private:
    // Hands each row of a query, with its non-null columns, to take; false when it failed.
    bool readRows(const QString &sql, const QVariantList &values,
                  const std::function<void(QVariantHash &)> &take);
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <service_global/tarndbapicontroller.h>

#include <QHash>
#include <QString>

// "statistic": one named statistic of the local access data (at most 1000 rows), filtered by
// the caller's parameters. The central database has none.
class TARNLOCALDBAPICONTROLLER_EXPORT StatisticController : public TarnDbApiController
{
    Q_OBJECT
public:
    StatisticController(const QUuid &messageId, const QJsonObject &request,
                        TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;

    static QHash<QString, QString> localStatisticQuery();
    static QHash<QString, QString> pgStatisticQuery();
};

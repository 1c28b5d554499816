// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <service_global/tarndbapicontroller.h>

// "localdatabase" (path state[/entity], "reload_all"): the exchange state of the local copy for
// every entity or one loading entity, and on request a full reload from the central database.
class TARNLOCALDBAPICONTROLLER_EXPORT LocalDatabaseStateController : public TarnDbApiController
{
    Q_OBJECT
public:
    LocalDatabaseStateController(const QUuid &messageId, const QJsonObject &request,
                                 TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;
    // The report, or the error answer of its first failing step; id only for errors.
    QJsonObject makeDbState(const QJsonValue &id);

protected:
    // Reads "reload_all" of the request's params into the flag.
    void readReloadAll();
    // The two answers to a first path parameter that names no report.
    QJsonObject unknownPathError(const QJsonValue &id) const;
    bool m_reloadAll = false;

private:
    // {"count", "min_date_time_mod", "max_date_time_mod"} of the table's rows that match the
    // condition; false when the query fails.
    bool countRows(const QString &table, const QString &condition, QJsonObject *counts);
    bool lastUpdates(const QString &entity, QJsonValue *value);
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnclientroles.h"
#include "tarnmultiindex.h"
#include "tarnrecordcache.h"

// The roles given to clients ("client_roles").
class TARNCORE_EXPORT TarnClientRolesCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnClientRoles,
                             TarnClientRowData, TarnClientIndex>
{
    Q_OBJECT
public:
    explicit TarnClientRolesCache(QObject *parent = nullptr);
    ~TarnClientRolesCache() override;

    static TarnClientRolesCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnClientRoles> clientRoleById(const QUuid &id) const
    {
        // The id is that of the grant, not of the client.
        return recordById(id);
    }
    QList<std::shared_ptr<TarnClientRoles>> clientRolesList() const { return recordList(); }
    // Looks up by client, who may hold several roles. No date is checked here, so ended or future
    // grants can be among them; isActualOn tells them apart.
    QList<std::shared_ptr<TarnClientRoles>> clientRoleList(const QUuid &clientId) const;
};

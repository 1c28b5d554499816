// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnrecordcache.h"
#include "tarnskudroles.h"

// The access roles ("skud_roles").
class TARNCORE_EXPORT TarnSkudRolesCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnSkudRoles>
{
    Q_OBJECT
public:
    explicit TarnSkudRolesCache(QObject *parent = nullptr);
    ~TarnSkudRolesCache() override;

    static TarnSkudRolesCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnSkudRoles> roleById(const QUuid &id) const { return recordById(id); }
    QList<std::shared_ptr<TarnSkudRoles>> rolesList() const { return recordList(); }
};

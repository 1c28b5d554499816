// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnclientpermissions.h"
#include "tarnmultiindex.h"
#include "tarnpermissioncheckresult.h"
#include "tarnrecordcache.h"

#include <QDate>
#include <QJsonObject>

// The clients' access descriptions ("client_permissions") and the access rule.
//
// The access rule (ACCESS_RULE.md): checkClientPermissions(clientId, identityType, identityId,
// checkPointId, deviceId, time) answers whether the client, identified by that card or
// template, may pass the check point at that time, with the journal event type and a Russian
// text of a refusal. Safe from any thread; every look-up is a hash look-up.
class TARNCORE_EXPORT TarnClientPermissionsCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnClientPermissions>
{
    Q_OBJECT
public:
    explicit TarnClientPermissionsCache(QObject *parent = nullptr);
    ~TarnClientPermissionsCache() override;

    static TarnClientPermissionsCache *globalInstance();
    // "client_permissions", through the translation context "TarnAbstractDataObject".
    static QString staticEntityName();
    QString entityName() const override;

    // Null when the client has no permissions record.
    std::shared_ptr<TarnClientPermissions> clientPermissionsById(const QUuid &clientId) const
    {
        return recordById(clientId);
    }
    // Every client (client id -> record); a copy.
    QHash<QUuid, std::shared_ptr<TarnClientPermissions>> clientPermissionsHash() const;
    // What the rule reads of the client, as the record holds it now (changes made through
    // its setters included); false when the client has no record.
    bool clientPermissionData(const QUuid &clientId, TarnClientPermissionData *data) const;

    // The access rule with the cache's schedule setting.
    TarnPermissionCheckResult
    checkClientPermissions(const QUuid &clientId, Tarn::IdentityType identityType,
                           const QUuid &identityId, const QUuid &checkPointId,
                           const QUuid &deviceId, const QDateTime &time) const;
    // The same with the schedule setting given (false: schedules are not looked at).
    TarnPermissionCheckResult
    checkClientPermissions(const QUuid &clientId, Tarn::IdentityType identityType,
                           const QUuid &identityId, const QUuid &checkPointId,
                           const QUuid &deviceId, const QDateTime &time, bool useSchedule) const;
    // What the rule reads for the client at the check point on the date (for journals and
    // state reports).
    QJsonObject clientCheckPointInfoJsonObject(const QUuid &clientId, const QDate &date,
                                               const QUuid &checkPointId,
                                               const QUuid &deviceId) const;

    // Whether the rule looks at schedules; on by default.
    bool isUseSchedule() const;
    void setIsUseSchedule(bool value);
    // The buildings the service serves (kept for the callers; the rule decides per check
    // point).
    QList<QUuid> currentBuildingIdList() const;
    void setCurrentBuildingIdList(const QList<QUuid> &ids);
    void setCurrentBuildingIdList(const QList<QVariant> &ids);

private:
    mutable QMutex m_settingsMutex; // protects the two members below
    bool m_isUseSchedule = true;
    QList<QUuid> m_currentBuildingIdList;
};

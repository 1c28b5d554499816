// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"
#include "tarnpermissioncheckresult.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <utility>

#include <memory>

template <class Record> class TarnRowColumns;

// What the access rule reads of a client, taken from the record at once.
struct TARNCORE_EXPORT TarnClientPermissionData
{
    bool isBlocked = false;
    bool isVipPerson = false;
    bool lockCardsIfBiometricsPresented = false;
    QDate dateEnd; // null: open
    QString blockReason;
};

// What a client may do (entity "client_permissions", a view of "client"): his groups,
// roles, admitted buildings and services, blocking and VIP flags, and the zone he was last seen
// entering. The access rule itself is TarnClientPermissionsCache::checkClientPermissions.
class TARNCORE_EXPORT TarnClientPermissions : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnClientPermissions(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnClientPermissions() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnClientPermissions> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnClientPermissions>(row);
    }
    QString entityName() const override;

    QString surname() const { return read(m_surname); }
    void setSurname(const QString &surname) { write(m_surname, surname); }
    QString name() const { return read(m_name); }
    void setName(const QString &name) { write(m_name, name); }
    QString patromic() const { return read(m_patromic); }
    void setPatromic(const QString &patromic) { write(m_patromic, patromic); }
    QDate birthDate() const { return read(m_birthdate); }
    void setBirthDate(const QDate &date) { write(m_birthdate, date); }
    QDate dateEnd() const { return read(m_dateEnd); }
    void setDateEnd(const QDate &date) { write(m_dateEnd, date); }
    bool lockCardsIfBiometricsPresented() const { return read(m_lockCardsIfBiometricsPresented); }
    void setLockCardsIfBiometricsPresented(bool value)
    {
        write(m_lockCardsIfBiometricsPresented, value);
    }
    QSet<QUuid> buildingPermitMoveTangibleSet() const
    {
        return read(m_buildingPermitMoveTangibleId);
    }
    void setBuildingPermitMoveTangibleSet(const QSet<QUuid> &ids)
    {
        write(m_buildingPermitMoveTangibleId, ids);
    }
    QSet<QUuid> allowedArmServicesSet() const { return read(m_armServicesId); }
    void setAllowedArmServicesSet(const QSet<QUuid> &ids) { write(m_armServicesId, ids); }
    bool isCanUseManager() const { return read(m_isCanUseManager); }
    void setIsCanUseManager(bool value) { write(m_isCanUseManager, value); }
    QSet<QUuid> groupsIdSet() const { return read(m_groupsId); }
    void setGroupsIdSet(const QSet<QUuid> &ids) { write(m_groupsId, ids); }
    QSet<QUuid> rolesIdSet() const { return read(m_rolesId); }
    void setRolesIdSet(const QSet<QUuid> &ids) { write(m_rolesId, ids); }
    QSet<QUuid> buildingAdmitSet() const { return read(m_buildingAdmitId); }
    void setBuildingAdmitSet(const QSet<QUuid> &ids) { write(m_buildingAdmitId, ids); }
    QSet<QUuid> buildingAdmitGroupSet() const { return read(m_buildingAdmitGroupId); }
    void setBuildingAdmitGroupSet(const QSet<QUuid> &ids) { write(m_buildingAdmitGroupId, ids); }
    bool isBlocked() const { return read(m_isBlocked); }
    void setIsBlocked(bool value) { write(m_isBlocked, value); }
    QString blockReason() const { return read(m_blockReason); }
    void setBlockReason(const QString &reason) { write(m_blockReason, reason); }
    bool isVipPerson() const { return read(m_isVipPerson); }
    void setIsVipPerson(bool value) { write(m_isVipPerson, value); }
    QUuid usersId() const { return read(m_usersId); }
    void setUsersId(const QUuid &id) { write(m_usersId, id); }
    qint64 numericId() const { return read(m_numericId); }
    void setNumericId(qint64 id) { write(m_numericId, id); }

    // The columns the access rule reads, as they are now.
    TarnClientPermissionData permissionData() const;

    // Surname, name and patronymic joined by blanks, empty parts left out.
    QString fullName() const;
    // Not ended ("date_end" empty or not before the date).
    bool isClientActual(const QDate &date) const;
    // Whether the client may use a workplace service, found by its service UUID in the services
    // cache: (allowed, the reason when not).
    std::pair<bool, QString> canUseArmServiceByUuid(const QUuid &serviceUuid) const;

    // The zone the client was last seen entering, and when (null until the first passage).
    QUuid lastZoneId() const { return read(m_lastZoneId); }
    QDateTime zoneChangedTime() const { return read(m_zoneChangedTime); }
    QUuid lastCheckPointId() const { return read(m_lastCheckPointId); }
    QUuid lastDeviceId() const { return read(m_lastDeviceId); }
    void setLastZoneId(const QUuid &zoneId, const QDateTime &time, const QUuid &checkPointId,
                       const QUuid &deviceId);

    // The permissions as a JSON object for journal records and reports, with "is_actual" for
    // the date.
    QJsonObject clientPermissionJsonInfo(const QDate &date) const;

    // Whether the client may pass the check point at the time by his permissions alone (no
    // identifier): not blocked, actual on the date, and VIP or a rule of one of his active
    // groups with a role for the check point whose schedule covers the time (any time without
    // useSchedule). The same rules as the access rule and the autonomous devices.
    bool isClientActualAndCheckPointAllowed(const QDateTime &time, const QUuid &checkPointId,
                                            bool useSchedule) const;
    // The access rule for this client (TarnClientPermissionsCache::checkClientPermissions).
    TarnPermissionCheckResult checkClientPermissions(Tarn::IdentityType identityType,
                                                     const QUuid &identityId,
                                                     const QUuid &checkPointId,
                                                     const QUuid &deviceId, const QDateTime &time,
                                                     bool useSchedule) const;

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnClientPermissions>;
    static const Columns &columns();

    QString m_surname;
    QString m_name;
    QString m_patromic;
    QDate m_birthdate;
    QDate m_dateEnd;
    bool m_lockCardsIfBiometricsPresented = false;
    QSet<QUuid> m_buildingPermitMoveTangibleId;
    QSet<QUuid> m_armServicesId;
    bool m_isCanUseManager = false;
    QSet<QUuid> m_groupsId;
    QSet<QUuid> m_rolesId;
    QSet<QUuid> m_buildingAdmitId;
    QSet<QUuid> m_buildingAdmitGroupId;
    bool m_isBlocked = false;
    QString m_blockReason;
    bool m_isVipPerson = false;
    QUuid m_usersId;
    qint64 m_numericId = 0;
    // Where the client is: set by passages, not a column of the row.
    QUuid m_lastZoneId;
    QDateTime m_zoneChangedTime;
    QUuid m_lastCheckPointId;
    QUuid m_lastDeviceId;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnclientpermissions.h"

#include "tarnaccessrule.h"
#include "tarnallowedcheckpointinfo.h"
#include "tarnclientpermissionscache.h"
#include "tarnclientskudgroups.h"
#include "tarnclientskudgroupscache.h"
#include "tarnrowcolumns.h"
#include "tarnskudgroups.h"
#include "tarnskudservices.h"
#include "tarnskudservicescache.h"

#include <QCoreApplication>
#include <QJsonArray>

// Holds a client's identity, rights and last known zone, and answers whether the client may use a
// service or pass a check point. The stored columns travel through one column table, while the
// last zone is set at run time and is not part of that table. Simple answers come from the
// record's own fields; the others follow ids into the global caches of services, group links and
// permissions. Fields are guarded by the record's lock, and values that belong together are read
// or set under one lock.
TarnClientPermissions::TarnClientPermissions(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnClientPermissions::~TarnClientPermissions() = default;

QString TarnClientPermissions::entityName() const
{
    return QStringLiteral("client_permissions");
}

// Built once on first use and shared by reading and writing. The names must match the row's keys
// exactly, odd spellings included, or the field is not found.
const TarnClientPermissions::Columns &TarnClientPermissions::columns()
{
    static const Columns table = [] {
        Columns columns;
        columns.add("surname", &TarnClientPermissions::m_surname)
            .add("name", &TarnClientPermissions::m_name)
            .add("patromic", &TarnClientPermissions::m_patromic)
            .add("birthdate", &TarnClientPermissions::m_birthdate)
            .add("date_end", &TarnClientPermissions::m_dateEnd)
            .add("lock_cards_if_biometrics_presented",
                 &TarnClientPermissions::m_lockCardsIfBiometricsPresented)
            .add("building_permit_move_tangible_id",
                 &TarnClientPermissions::m_buildingPermitMoveTangibleId)
            .add("arm_services_id", &TarnClientPermissions::m_armServicesId)
            .add("is_can_use_manager", &TarnClientPermissions::m_isCanUseManager)
            .add("groups_id", &TarnClientPermissions::m_groupsId)
            .add("roles_id", &TarnClientPermissions::m_rolesId)
            .add("building_admit_id", &TarnClientPermissions::m_buildingAdmitId)
            .add("building_admit_group_id", &TarnClientPermissions::m_buildingAdmitGroupId)
            .add("is_blocked", &TarnClientPermissions::m_isBlocked)
            .add("block_reason", &TarnClientPermissions::m_blockReason)
            .add("is_vip_person", &TarnClientPermissions::m_isVipPerson)
            .add("users_id", &TarnClientPermissions::m_usersId)
            .add("numeric_id", &TarnClientPermissions::m_numericId);
        return columns;
    }();
    return table;
}

void TarnClientPermissions::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnClientPermissions::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

// Takes all five values under one read lock, so a check never mixes a new block flag with an old
// reason. The order must match the fields of TarnClientPermissionData.
TarnClientPermissionData TarnClientPermissions::permissionData() const
{
    QReadLocker locker(&lock());
    return {m_isBlocked, m_isVipPerson, m_lockCardsIfBiometricsPresented, m_dateEnd, m_blockReason};
}

// A QSet has no stable order, so the texts are sorted to give equal sets equal JSON.
static QJsonArray idArray(const QSet<QUuid> &ids)
{
    QStringList texts;
    for (const QUuid &id : ids)
        texts.append(id.toString(QUuid::WithoutBraces));
    texts.sort();
    return QJsonArray::fromStringList(texts);
}

// Blank parts are dropped and the rest trimmed, so no double spaces arise: "A", " " and "C " give
// "A C".
QString TarnClientPermissions::fullName() const
{
    const QStringList parts = {surname(), name(), patromic()};
    QStringList present;
    for (const QString &part : parts) {
        if (!part.trimmed().isEmpty())
            present.append(part.trimmed());
    }
    return present.join(QLatin1Char(' '));
}

// The end date itself still counts: an end of 31 May is actual on 31 May and not on 1 June.
// Without a valid end date the client doesn't expire.
bool TarnClientPermissions::isClientActual(const QDate &date) const
{
    const QDate end = dateEnd();
    return !end.isValid() || end >= date;
}

// Returns the answer with a translated reason for a refusal; the text is empty when the use is
// allowed.
std::pair<bool, QString>
TarnClientPermissions::canUseArmServiceByUuid(const QUuid &serviceUuid) const
{
    const auto service = TarnSkudServicesCache::globalInstance()->serviceByUuid(serviceUuid);
    if (!service) {
        return {false, QCoreApplication::translate("TarnClientPermissions", "Не найдена служба %1")
                           .arg(serviceUuid.toString(QUuid::WithoutBraces))};
    }
    // The client's set holds record ids, not service UUIDs, which is why the service had to be
    // resolved through the cache first.
    if (!allowedArmServicesSet().contains(service->id())) {
        return {false, QCoreApplication::translate("TarnClientPermissions",
                                                   "Нет прав на использование службы \"%1\"")
                           .arg(service->name())};
    }
    return {true, QString()};
}

// The four values describe one move and change under one write lock, so a reader holding the lock
// doesn't see the new zone with the old time.
void TarnClientPermissions::setLastZoneId(const QUuid &zoneId, const QDateTime &time,
                                          const QUuid &checkPointId, const QUuid &deviceId)
{
    QWriteLocker locker(&lock());
    m_lastZoneId = zoneId;
    m_zoneChangedTime = time;
    m_lastCheckPointId = checkPointId;
    m_lastDeviceId = deviceId;
}

// Builds a summary for the given day. An end date, block reason or last zone that isn't there
// leaves its key out instead of giving an empty value, so consumers must expect missing keys.
QJsonObject TarnClientPermissions::clientPermissionJsonInfo(const QDate &date) const
{
    QJsonObject info;
    info.insert(QStringLiteral("client_id"), id().toString(QUuid::WithoutBraces));
    info.insert(QStringLiteral("fio"), fullName());
    info.insert(QStringLiteral("is_actual"), isClientActual(date));
    if (dateEnd().isValid())
        info.insert(QStringLiteral("date_end"), dateEnd().toString(Qt::ISODate));
    info.insert(QStringLiteral("is_blocked"), isBlocked());
    if (!blockReason().isEmpty())
        info.insert(QStringLiteral("block_reason"), blockReason());
    info.insert(QStringLiteral("is_vip_person"), isVipPerson());
    info.insert(QStringLiteral("groups_id"), idArray(groupsIdSet()));
    info.insert(QStringLiteral("roles_id"), idArray(rolesIdSet()));
    info.insert(QStringLiteral("building_admit_id"), idArray(buildingAdmitSet()));
    info.insert(QStringLiteral("building_admit_group_id"), idArray(buildingAdmitGroupSet()));
    // The zone and its time appear together or not at all.
    if (!lastZoneId().isNull()) {
        info.insert(QStringLiteral("last_zone_id"), lastZoneId().toString(QUuid::WithoutBraces));
        info.insert(QStringLiteral("zone_changed_time"),
                    zoneChangedTime().toString(Qt::ISODateWithMs));
    }
    return info;
}

// Passes the question on to the permissions cache with this client's id; the decision and its
// result are made there.
TarnPermissionCheckResult TarnClientPermissions::checkClientPermissions(
    Tarn::IdentityType identityType, const QUuid &identityId, const QUuid &checkPointId,
    const QUuid &deviceId, const QDateTime &time, bool useSchedule) const
{
    return TarnClientPermissionsCache::globalInstance()->checkClientPermissions(
        id(), identityType, identityId, checkPointId, deviceId, time, useSchedule);
}

// A yes-or-no check made of ever wider steps: the client's own state, then the VIP flag, then the
// groups. The first group entry that fits ends the search.
bool TarnClientPermissions::isClientActualAndCheckPointAllowed(const QDateTime &time,
                                                               const QUuid &checkPointId,
                                                               bool useSchedule) const
{
    // Comes before the VIP test, so a blocked or expired VIP is refused too.
    if (isBlocked() || !isClientActual(time.date()))
        return false;
    // A VIP needs no group, and neither the check point nor the schedule is looked at.
    if (isVipPerson())
        return true;
    const auto links = TarnClientSkudGroupsCache::globalInstance()->clientSkudGroupList(id());
    for (const auto &link : links) {
        // Missing links, inactive links and links whose group can't be found are all passed over,
        // so one of them doesn't spoil the others.
        const auto group = link && link->isGroupActive() ? link->group() : nullptr;
        if (!group)
            continue;
        // The link's own schedule goes in as well, so the same group can yield different entries
        // for different clients.
        const auto infos = group->allowedCheckPointInfoList(checkPointId, link->groupScheduleId());
        for (const auto &info : infos) {
            // An entry counts only with a role. With useSchedule off that is enough; with it on,
            // the entry's schedule must also cover the time, so an entry outside its hours leaves
            // the search running.
            if (info->role() &&
                (!useSchedule || TarnAccessRule::scheduleCovers(info->scheduleId(), time)))
                return true;
        }
    }
    // Reached also when the client has no groups: without a matching entry the answer is no.
    return false;
}

#include "moc_tarnclientpermissions.cpp"

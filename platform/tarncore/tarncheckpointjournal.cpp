// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncheckpointjournal.h"

#include "tarncheckpointcache.h"
#include "tarncheckpointdevicecache.h"
#include "tarnrowcolumns.h"

// Holds one check-point event and converts it to and from a database row through a single column
// table. Callers set the raw facts (time, reader, check point, event type) and then call
// fillCalculatedField, which derives the dependent columns from them. The version without
// arguments looks up the device and the check point in their caches and hands them to the other
// one. The derived columns don't follow later changes of the raw ones, so the call has to be
// repeated after such a change.
TarnCheckPointJournal::TarnCheckPointJournal(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnCheckPointJournal::~TarnCheckPointJournal() = default;

QString TarnCheckPointJournal::entityName() const
{
    return QStringLiteral("check_point_journal");
}

// Built once, on the first call, and shared by all records; C++ makes the initialisation of a
// local static thread-safe. Reading and writing both use this table, so a column added here takes
// part in both. NullWhenZero is set on the three number ids whose default 0 stands for nothing
// chosen.
const TarnCheckPointJournal::Columns &TarnCheckPointJournal::columns()
{
    static const Columns table = [] {
        Columns columns;
        columns.add("event_date", &TarnCheckPointJournal::m_eventDate)
            .add("event_date_only", &TarnCheckPointJournal::m_eventDateOnly)
            .add("event_time_only", &TarnCheckPointJournal::m_eventTimeOnly)
            .add("device_id", &TarnCheckPointJournal::m_deviceId)
            .add("check_point_id", &TarnCheckPointJournal::m_checkPointId)
            .add("direction_id", &TarnCheckPointJournal::m_directionId, Columns::NullWhenZero)
            .add("zone_id", &TarnCheckPointJournal::m_zoneId)
            .add("building_id", &TarnCheckPointJournal::m_buildingId)
            .add("client_id", &TarnCheckPointJournal::m_clientId)
            .add("check_point_event_type_id", &TarnCheckPointJournal::m_checkPointEventTypeId,
                 Columns::NullWhenZero)
            .add("is_confirmed", &TarnCheckPointJournal::m_isConfirmed)
            .add("enter_zone_id", &TarnCheckPointJournal::m_enterZoneId)
            .add("identity_type_id", &TarnCheckPointJournal::m_identityTypeId,
                 Columns::NullWhenZero)
            .add("identity_id", &TarnCheckPointJournal::m_identityId)
            .add("vellik_id", &TarnCheckPointJournal::m_vellikId)
            .add("enter_building_id", &TarnCheckPointJournal::m_enterBuildingId)
            .add("attempts_count", &TarnCheckPointJournal::m_attemptsCount)
            .add("addition_data", &TarnCheckPointJournal::m_additionData)
            .add("normalize_fio", &TarnCheckPointJournal::m_normalizeFio)
            .add("action_text", &TarnCheckPointJournal::m_actionText)
            .add("fio_dr", &TarnCheckPointJournal::m_fioDr)
            .add("color", &TarnCheckPointJournal::m_color)
            .add("icon_name", &TarnCheckPointJournal::m_iconName)
            .add("tooltip", &TarnCheckPointJournal::m_tooltip)
            .add("error_text", &TarnCheckPointJournal::m_errorText)
            .add("guest_group_id", &TarnCheckPointJournal::m_guestGroupId)
            .add("guest_group_real_count", &TarnCheckPointJournal::m_guestGroupRealCount)
            .add("responsible_id", &TarnCheckPointJournal::m_responsibleId);
        return columns;
    }();
    return table;
}

void TarnCheckPointJournal::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnCheckPointJournal::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

// Types not listed here, including numbers unknown to the enum, count as no passage, so a new
// passage type must be added by hand.
bool TarnCheckPointJournal::isPassageMadeEvent(Tarn::CheckPointEventType type)
{
    switch (type) {
    case Tarn::PassedEvent:
    case Tarn::GuestGroupEnteredEvent:
    case Tarn::GuestGroupLeftEvent:
    case Tarn::ExitByButtonEvent:
    case Tarn::OperatorOpenedPassedEvent:
        return true;
    default:
        return false;
    }
}

void TarnCheckPointJournal::fillCalculatedField(const TarnCheckPointDevice *checkPointDevice,
                                                const TarnCheckPoint *checkPoint)
{
    // The device and the check point are asked before this record's lock is taken, so their
    // getters don't run while it is held.
    const int direction = checkPointDevice ? int(checkPointDevice->deviceDirectionId()) : 0;
    const QUuid buildingId = checkPoint ? checkPoint->buildingId() : QUuid();
    const QUuid zoneId = checkPoint ? checkPoint->zoneId() : QUuid();
    const QUuid enterZoneId = checkPoint ? checkPoint->enterZoneId() : QUuid();

    QWriteLocker locker(&lock());
    // From here the members are used directly, because the write lock is already held; readers
    // that take the lock see the derived columns change together.
    m_eventDateOnly = m_eventDate.date();
    m_eventTimeOnly = m_eventDate.time();
    // Type 4 gives true; the default 0 gives false.
    m_isConfirmed = isPassageMadeEvent(Tarn::CheckPointEventType(m_checkPointEventTypeId));
    // A device without a direction leaves the stored one in place.
    if (direction != 0)
        m_directionId = direction;
    if (checkPoint) {
        m_buildingId = buildingId;
        m_zoneId = zoneId;
        m_enterZoneId = enterZoneId;
        // Uses the direction settled just above, so it must come after it. Entering copies the
        // check point's building; any other direction clears a value left from before.
        m_enterBuildingId = m_directionId == Tarn::EnterDirection ? buildingId : QUuid();
    }
}

void TarnCheckPointJournal::fillCalculatedField()
{
    // Both ids are copied out first, so no lock of this record is held during the cache lookups.
    const QUuid pointId = checkPointId();
    const QUuid readerId = deviceId();
    const auto pointDevice =
        TarnCheckPointDeviceCache::globalInstance()->checkPointDeviceByDeviceId(readerId, pointId);
    // With a null check point the device lookup accepts any check point of the reader, so the
    // direction may still be filled while zones and buildings stay as they are.
    const auto point =
        pointId.isNull() ? nullptr : TarnCheckPointCache::globalInstance()->checkPointById(pointId);
    // The two local shared pointers keep the records alive while the raw pointers are in use.
    fillCalculatedField(pointDevice.get(), point.get());
}

#include "moc_tarncheckpointjournal.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarn.h"
#include "tarnabstractuuiddataobject.h"
#include "tarncheckpoint.h"
#include "tarncheckpointdevice.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QTime>

#include <memory>

template <class Record> class TarnRowColumns;

// One record of the check-point journal (entity "check_point_journal"): an identification, a
// passage or an operator's action at a check point. The passage controller writes a record
// while a passage goes on and reads it from other threads, so every member is guarded.
class TARNCORE_EXPORT TarnCheckPointJournal : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnCheckPointJournal(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnCheckPointJournal() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnCheckPointJournal> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnCheckPointJournal>(row);
    }
    QString entityName() const override;

    QDateTime eventDate() const { return read(m_eventDate); }
    void setEventDate(const QDateTime &time) { write(m_eventDate, time); }
    QDate eventDateOnly() const { return read(m_eventDateOnly); }
    void setEventDateOnly(const QDate &date) { write(m_eventDateOnly, date); }
    QTime eventTimeOnly() const { return read(m_eventTimeOnly); }
    void setEventTimeOnly(const QTime &time) { write(m_eventTimeOnly, time); }
    QUuid deviceId() const { return read(m_deviceId); }
    void setDeviceId(const QUuid &id) { write(m_deviceId, id); }
    QUuid checkPointId() const { return read(m_checkPointId); }
    void setCheckPointId(const QUuid &id) { write(m_checkPointId, id); }
    Tarn::DirectionType directionId() const { return Tarn::DirectionType(read(m_directionId)); }
    void setDirectionId(Tarn::DirectionType direction) { write(m_directionId, int(direction)); }
    QUuid zoneId() const { return read(m_zoneId); }
    void setZoneId(const QUuid &id) { write(m_zoneId, id); }
    QUuid buildingId() const { return read(m_buildingId); }
    void setBuildingId(const QUuid &id) { write(m_buildingId, id); }
    QUuid clientId() const { return read(m_clientId); }
    void setClientId(const QUuid &id) { write(m_clientId, id); }
    Tarn::CheckPointEventType checkPointEventTypeId() const
    {
        return Tarn::CheckPointEventType(read(m_checkPointEventTypeId));
    }
    void setCheckPointEventTypeId(Tarn::CheckPointEventType type)
    {
        write(m_checkPointEventTypeId, int(type));
    }
    bool isConfirmed() const { return read(m_isConfirmed); }
    void setIsConfirmed(bool value) { write(m_isConfirmed, value); }
    QUuid enterZoneId() const { return read(m_enterZoneId); }
    void setEnterZoneId(const QUuid &id) { write(m_enterZoneId, id); }
    Tarn::IdentityType identityTypeId() const { return Tarn::IdentityType(read(m_identityTypeId)); }
    void setIdentityTypeId(Tarn::IdentityType type) { write(m_identityTypeId, int(type)); }
    QUuid identityId() const { return read(m_identityId); }
    void setIdentityId(const QUuid &id) { write(m_identityId, id); }
    QString vellikId() const { return read(m_vellikId); }
    void setVellikId(const QString &id) { write(m_vellikId, id); }
    QUuid enterBuildingId() const { return read(m_enterBuildingId); }
    void setEnterBuildingId(const QUuid &id) { write(m_enterBuildingId, id); }
    int attemptsCount() const { return read(m_attemptsCount); }
    void setAttemptsCount(int count) { write(m_attemptsCount, count); }
    QJsonObject additionData() const { return read(m_additionData); }
    void setAdditionData(const QJsonObject &data) { write(m_additionData, data); }
    QString normalizeFio() const { return read(m_normalizeFio); }
    void setNormalizeFio(const QString &text) { write(m_normalizeFio, text); }
    QString actionText() const { return read(m_actionText); }
    void setActionText(const QString &text) { write(m_actionText, text); }
    QString fioDr() const { return read(m_fioDr); }
    void setFioDr(const QString &text) { write(m_fioDr, text); }
    QString color() const { return read(m_color); }
    void setColor(const QString &color) { write(m_color, color); }
    QString iconName() const { return read(m_iconName); }
    void setIconName(const QString &name) { write(m_iconName, name); }
    QString tooltip() const { return read(m_tooltip); }
    void setTooltip(const QString &text) { write(m_tooltip, text); }
    QString errorText() const { return read(m_errorText); }
    void setErrorText(const QString &text) { write(m_errorText, text); }
    QUuid guestGroupId() const { return read(m_guestGroupId); }
    void setGuestGroupId(const QUuid &id) { write(m_guestGroupId, id); }
    int guestGroupRealCount() const { return read(m_guestGroupRealCount); }
    void setGuestGroupRealCount(int count) { write(m_guestGroupRealCount, count); }
    QUuid responsibleId() const { return read(m_responsibleId); }
    void setResponsibleId(const QUuid &id) { write(m_responsibleId, id); }

    // Derives the calculated columns: the event's date and time parts, and "is_confirmed" (a
    // passage was made: event types 4, 19, 20, 23 and 27). With the record's check-point device
    // and check point also the direction, the zones and the building: "zone_id" is the check
    // point's zone (where an entering client ends up), "enter_zone_id" its enter zone (where an
    // exiting one does). Null arguments leave those columns as they are.
    void fillCalculatedField(const TarnCheckPointDevice *checkPointDevice,
                             const TarnCheckPoint *checkPoint);

    // Whether an event type means that the passage was made.
    static bool isPassageMadeEvent(Tarn::CheckPointEventType type);

    // The same with the record's check point and the check-point device of its reader
    // ("device_id") taken from their caches.
    void fillCalculatedField();

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnCheckPointJournal>;
    static const Columns &columns();

    QDateTime m_eventDate;
    QDate m_eventDateOnly;
    QTime m_eventTimeOnly;
    QUuid m_deviceId;
    QUuid m_checkPointId;
    int m_directionId = 0;
    QUuid m_zoneId;
    QUuid m_buildingId;
    QUuid m_clientId;
    int m_checkPointEventTypeId = 0;
    bool m_isConfirmed = false;
    QUuid m_enterZoneId;
    int m_identityTypeId = 0;
    QUuid m_identityId;
    QString m_vellikId;
    QUuid m_enterBuildingId;
    int m_attemptsCount = 0;
    QJsonObject m_additionData;
    QString m_normalizeFio;
    QString m_actionText;
    QString m_fioDr;
    QString m_color;
    QString m_iconName;
    QString m_tooltip;
    QString m_errorText;
    QUuid m_guestGroupId;
    int m_guestGroupRealCount = 0;
    QUuid m_responsibleId;
};

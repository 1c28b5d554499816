// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "passagejournal.h"

#include "checkpointinfoprivate.h"
#include "checkpointmodel.h"
#include "logtext.h"

#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarnclientpermissions.h>
#include <tarncore/tarnclientpermissionscache.h>

#include <QDebug>
#include <QJsonObject>

// Creates journal records, extends them and hands them out as rows. A record starts in
// makeRecord() as an identification in progress, gathers keys, times and its final event type in
// append(), and leaves through send(). Nothing is kept here between calls: the state lives in the
// shared record, which the check point may hold as its latest, so successive steps work on the
// same object. append() publishes nothing by itself; what it adds goes out with the next send().
static QString isoTime(const QDateTime &time)
{
    return time.toString(Qt::ISODateWithMs);
}

PassageJournal::PassageJournal(const CheckPointModel &model, Publish publish)
    : m_model(model), m_publish(std::move(publish))
{
}

// The failing paths return before anything is created, so the check point keeps the latest record
// it had.
std::shared_ptr<TarnCheckPointJournal>
PassageJournal::makeRecord(const QUuid &checkPointDeviceId,
                           const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                           const QUuid &responsibleId, const QUuid &guestGroupId) const
{
    std::shared_ptr<TarnCheckPointDevice> device;
    if (!checkPointDeviceId.isNull()) {
        device = m_model.device(checkPointDeviceId);
        if (!device) {
            qCCritical(lcPassage).noquote() << QStringLiteral("Не найдено устройство проходной %1")
                                                   .arg(idText(checkPointDeviceId));
            return nullptr;
        }
    } else if (guestGroupId.isNull()) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Должно быть заполнено либо устройство либо группа гостей");
        return nullptr;
    }
    auto record = std::make_shared<TarnCheckPointJournal>(QUuid::createUuid());
    // Read once, so that the event date, the two other dates and start_time agree to the
    // millisecond.
    const QDateTime now = m_model.now();
    record->setEventDate(now);
    record->setDateVnesInf(now);
    record->setDateTimeMod(now);
    record->setCheckPointEventTypeId(Tarn::IdentificationInProgressEvent);
    QJsonObject data{{QStringLiteral("start_time"), isoTime(now)}};
    // A guest group's record without a device gets neither a check point id nor device ids here.
    if (device) {
        record->setCheckPointId(device->checkPointId());
        record->setDeviceId(device->deviceId());
        data.insert(QStringLiteral("device_id"), idText(device->deviceId()));
        data.insert(QStringLiteral("locking_device_id"), idText(device->lockingDeviceId()));
        const QString deviceName = device->deviceName();
        if (!deviceName.isEmpty())
            data.insert(QStringLiteral("device_name"), deviceName);
        const QString lockingName = device->lockingDeviceName();
        if (!lockingName.isEmpty())
            data.insert(QStringLiteral("locking_device_name"), lockingName);
    }
    record->setAdditionData(data);
    record->setResponsibleId(responsibleId);
    record->setGuestGroupId(guestGroupId);
    // Replaces the former latest record. Callers that must not disturb it pass a null check point,
    // as PassageDecision does for its refusals.
    if (checkPoint)
        checkPoint->setLastJournalRecord(record);
    return record;
}

void PassageJournal::append(const std::shared_ptr<TarnCheckPointJournal> &record,
                            const QString &key, const QJsonValue &value,
                            Tarn::CheckPointEventType eventType) const
{
    if (!record)
        return;
    QJsonObject data = record->additionData();
    // A null value adds no key, yet the times and the event type below are still updated.
    if (!value.isNull()) {
        // The first entry keeps the plain key and later ones count up: with client_id and
        // client_id1 present, the next is stored as client_id2. Earlier entries are thus never
        // overwritten.
        QString freeKey = key;
        for (int number = 1; data.contains(freeKey); ++number)
            freeKey = key + QString::number(number);
        data.insert(freeKey, value);
    }
    const QDateTime now = m_model.now();
    // These two are overwritten each time and describe the latest step. A record made at
    // 10:00:00.000 and extended at 10:00:02.500 has an estimate of 2500 ms.
    data.insert(QStringLiteral("end_time"), isoTime(now));
    data.insert(QStringLiteral("estimate"), double(record->eventDate().msecsTo(now)));
    record->setAdditionData(data);
    // In a group's record the entering or leaving type must last until the group is done, because
    // the guest counters choose the end event by it.
    if (record->guestGroupId().isNull() || eventType == Tarn::GuestGroupEnteredEvent ||
        eventType == Tarn::GuestGroupLeftEvent)
        record->setCheckPointEventTypeId(eventType);
}

void PassageJournal::send(const std::shared_ptr<TarnCheckPointJournal> &record) const
{
    if (!record)
        return;
    record->setDateTimeMod(m_model.now());
    // Must come before toVariantHash(), otherwise the row would lack the freshly calculated
    // fields.
    record->fillCalculatedField();
    const QVariantHash row = record->toVariantHash();
    const QUuid clientId = record->clientId();
    // Only a confirmed passage of a known client moves the zone. The cache moves only if its own
    // information is older than the event: an event of 12:00 does not replace a zone change of
    // 12:05, nor one of exactly 12:00.
    if (!clientId.isNull() && record->isConfirmed()) {
        const auto permissions =
            TarnClientPermissionsCache::globalInstance()->clientPermissionsById(clientId);
        const QDateTime eventDate = record->eventDate();
        if (!permissions) {
            qCCritical(lcPassage).noquote()
                << QStringLiteral("Клиент %1 не найден в кэше прав клиентов").arg(idText(clientId));
        } else if (permissions->zoneChangedTime().toLocalTime() < eventDate.toLocalTime()) {
            // In the enter direction the client is now in the record's zone; for any other
            // direction the enter zone is taken.
            const QUuid zone = record->directionId() == Tarn::EnterDirection
                                   ? record->zoneId()
                                   : record->enterZoneId();
            permissions->setLastZoneId(zone, eventDate, record->checkPointId(), record->deviceId());
            qCDebug(lcPassage) << "Обновили кэш прав пользователей";
        } else {
            qCDebug(lcPassage).noquote()
                << QStringLiteral("Посылаем событие о проходе %1 за %2, но в кэше "
                                  "уже более свежая информация %3")
                       .arg(idText(clientId), isoTime(eventDate),
                            isoTime(permissions->zoneChangedTime()));
        }
    }
    // Published whatever became of the cache update. An empty callback drops the row.
    if (m_publish)
        m_publish(QStringLiteral("check_point_journal"), row);
}

// On a guest group's record the timeout is noted, but append() keeps the event type, so the group
// goes on.
void PassageJournal::sendPassageTimeout(const std::shared_ptr<TarnCheckPointJournal> &record,
                                        qint64 waited) const
{
    append(record, QStringLiteral("timeout_client_passage_data"),
           QJsonObject{{QStringLiteral("passage_timeout"), double(waited)}},
           Tarn::PassageNotMadeEvent);
    send(record);
}

bool PassageJournal::clearUnlessGuestGroup(CheckPointInfoPrivate &checkPoint, const QString &text)
{
    // The local pointer keeps the record while the check point drops its own. False stands for no
    // record as well as for a group's.
    const auto record = checkPoint.lastJournalRecord();
    if (!record || !record->guestGroupId().isNull())
        return false;
    checkPoint.clearLastJournalRecord();
    qCInfo(lcPassage).noquote() << text.arg(checkPoint.name());
    return true;
}

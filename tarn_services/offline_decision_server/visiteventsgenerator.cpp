// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "visiteventsgenerator.h"

#include "tarndecisionmanager.h"

#include <tarncore/tarncard.h>
#include <tarncore/tarncardcache.h>
#include <tarncore/tarncheckpoint.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarnclientpermissions.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarndevices.h>
#include <tarncore/tarndevicetype.h>
#include <tarncore/tarndevicetypecache.h>
#include <tarncore/tarnfinger.h>
#include <tarncore/tarnfingercache.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>

namespace {

// Simulates traffic at the doors: run() makes events one by one, and makeEvent() pauses, draws a
// device and a client from the shared caches, has the permissions cache judge the passage and
// hands the record to save(). A client allowed to pass is saved twice under one record id, first
// as waiting and then as passed. The settings are guarded by m_mutex, while this atomic flag is
// common to all generators; pause() and save() read it, and a false from either ends the run. The
// manager has to be set before run(), or the first save ends it.
std::atomic<bool> closing{false};

const QString journalEntity = QStringLiteral("check_point_journal");

// An empty list gives a default value, a null id or null pointer here, which the callers test for.
// The global generator may be used from several pool threads at once.
template <typename T> T randomElement(const QList<T> &list)
{
    if (list.isEmpty())
        return T();
    return list.at(QRandomGenerator::global()->bounded(qsizetype(list.size())));
}

template <typename Record> QList<QUuid> idsOf(const QList<std::shared_ptr<Record>> &records)
{
    QList<QUuid> ids;
    for (const std::shared_ptr<Record> &record : records) {
        if (record)
            ids.append(record->id());
    }
    return ids;
}

// Identity types other than card and fingerprint give an empty list, so at a device of such a type
// the record stays a failed identification.
QList<QUuid> identitiesOf(const QUuid &clientId, Tarn::IdentityType type)
{
    if (type == Tarn::CardIdentity)
        return idsOf(TarnCardCache::globalInstance()->cardList(clientId));
    if (type == Tarn::FingerprintIdentity)
        return idsOf(TarnFingerCache::globalInstance()->fingerList(clientId));
    return {};
}

// Names the translation context by hand, since a QRunnable is no QObject and has no tr().
QString translated(const char *text)
{
    return QCoreApplication::translate("VisitEventsGenerator", text);
}

} // namespace

// The value stays until it is set again, so it must go back to false before new generators can
// make events.
void VisitEventsGenerator::setClosing(bool value)
{
    closing = value;
}

bool VisitEventsGenerator::isClosing()
{
    return closing;
}

// Sleeps in slices of at most 20 ms, so that closing is noticed soon even in a pause of seconds:
// 50 ms becomes 20, 20 and 10. With zero or less it does not sleep but still reports the flag.
bool VisitEventsGenerator::pause(int ms)
{
    constexpr int slice = 20;
    for (int left = ms; left > 0; left -= slice) {
        if (closing)
            return false;
        QThread::msleep(ulong(qMin(left, slice)));
    }
    return !closing;
}

void VisitEventsGenerator::run()
{
    // The count is read anew at each turn, so a change during the run takes effect; zero or less
    // makes no event.
    for (int made = 0; made < eventsCount(); ++made) {
        if (!makeEvent())
            return;
    }
}

bool VisitEventsGenerator::makeEvent()
{
    const int low = minimumTimeout();
    const int high = maximumTimeout();
    // The upper bound is excluded: 100 and 10000 give 100 to 9999 ms. When the maximum is not
    // above the minimum, the minimum is used, as there is no range to draw from.
    if (!pause(high > low ? int(QRandomGenerator::global()->bounded(low, high)) : low))
        return false;

    // A list of its own, so that the zone filter below thins this copy and not the cache.
    QList<std::shared_ptr<TarnCheckPointDevice>> devices =
        TarnCheckPointDeviceCache::globalInstance()->checkPointDeviceList();
    const QUuid zone = zonesId();
    // A null zone means all devices. With a zone set, entries without a check point are dropped
    // too, since their zone is not known.
    if (!zone.isNull()) {
        devices.removeIf([&zone](const std::shared_ptr<TarnCheckPointDevice> &device) {
            const std::shared_ptr<TarnCheckPoint> point = device ? device->checkPoint() : nullptr;
            return !point || point->enterZoneId() != zone;
        });
    }
    if (devices.isEmpty()) {
        qCritical().noquote() << translated("Не устройств для генерации событий")
                              << zone.toString(QUuid::WithoutBraces);
        // Ends the whole run, not just this event.
        return false;
    }
    const std::shared_ptr<TarnCheckPointDevice> pointDevice = randomElement(devices);
    // Without a zone nothing has filtered the list, so a null entry may have been drawn.
    if (!pointDevice) {
        qCritical().noquote() << translated("Не найдено устройство на проходной");
        return false;
    }
    const std::shared_ptr<TarnDevices> device = pointDevice->device();
    const std::shared_ptr<TarnDeviceType> type =
        device ? TarnDeviceTypeCache::globalInstance()->deviceTypeById(int(device->deviceType()))
               : nullptr;
    if (!type) {
        qCritical().noquote() << translated(
                                     "Не найдено устройство или тип устройства, deviceId: %1")
                                     .arg(pointDevice->deviceId().toString(QUuid::WithoutBraces));
        return false;
    }

    // The record starts as a failed identification without a client and is saved like that if no
    // identity is found below. Its id is set once, so that both saves of a passage concern the
    // same record.
    TarnCheckPointJournal journal(QUuid::createUuid());
    journal.setEventDate(QDateTime::currentDateTime());
    journal.setCheckPointId(pointDevice->checkPointId());
    journal.setDeviceId(pointDevice->deviceId());
    journal.setCheckPointEventTypeId(Tarn::IdentificationFailedEvent);

    const Tarn::IdentityType identityType = type->identityTypeId();
    TarnClientPermissionsCache *permissions = TarnClientPermissionsCache::globalInstance();
    const auto clients = permissions->clientPermissionsHash();
    QUuid clientId;
    if (int(QRandomGenerator::global()->bounded(100)) <= percentAllowed()) {
        QList<QUuid> allowed;
        for (auto it = clients.constBegin(); it != clients.constEnd(); ++it) {
            // Clients without an identity of the device's type are left out, as drawing one would
            // end in a failed identification.
            if (it.value() &&
                it.value()->isClientActualAndCheckPointAllowed(journal.eventDate(),
                                                               journal.checkPointId(), true) &&
                !identitiesOf(it.key(), identityType).isEmpty()) {
                allowed.append(it.key());
            }
        }
        clientId = randomElement(allowed);
    } else {
        // Draws from all clients, the permitted ones included; the check below decides.
        clientId = randomElement(clients.keys());
    }
    const QUuid identityId =
        clientId.isNull() ? QUuid() : randomElement(identitiesOf(clientId, identityType));
    if (!identityId.isNull()) {
        // The filter above looked at the client and the check point. This check also takes the
        // drawn identity and the device, so its verdict is the one recorded.
        const TarnPermissionCheckResult result = permissions->checkClientPermissions(
            clientId, identityType, identityId, journal.checkPointId(), journal.deviceId(),
            journal.eventDate());
        // The rule names refusals only; an allowed client awaits the passage, as at a door.
        const Tarn::CheckPointEventType eventType =
            result.allowed && result.eventType == Tarn::NoCheckPointEvent
                ? Tarn::AllowedWaitingPassEvent
                : result.eventType;
        journal.setCheckPointEventTypeId(eventType);
        journal.setClientId(clientId);
        journal.setErrorText(result.text);
        if (result.allowed && eventType == Tarn::AllowedWaitingPassEvent) {
            // Held through the pause, so setters and getters called meanwhile wait that long. The
            // mutex is not recursive: the member is therefore read directly and not by its getter,
            // and this lock has to end with the block before the next one is taken.
            QMutexLocker locker(&m_mutex);
            journal.fillCalculatedField();
            // When the service closes during the pause, the record stays as waiting, without a
            // confirmed passage.
            if (!save(journal.toVariantHash()) || !pause(m_msleepBeforeConfirmed))
                return false;
            journal.setCheckPointEventTypeId(Tarn::PassedEvent);
            journal.setIsConfirmed(true);
        }
    }
    QMutexLocker locker(&m_mutex);
    // Done again before the second save, as the event type and the confirmation have changed since
    // the first.
    journal.fillCalculatedField();
    return save(journal.toVariantHash());
}

// Expects the caller to hold m_mutex, as it reads m_manager. The QPointer turns null when the
// manager is destroyed; true means the row was handed over, not that it is written.
bool VisitEventsGenerator::save(const QVariantHash &row)
{
    if (closing || !m_manager)
        return false;
    m_manager->saveNewEntityData(journalEntity, row);
    return true;
}

TarnDecisionManager *VisitEventsGenerator::manager() const
{
    QMutexLocker locker(&m_mutex);
    return m_manager.data();
}

void VisitEventsGenerator::setManager(TarnDecisionManager *manager)
{
    QMutexLocker locker(&m_mutex);
    m_manager = manager;
}

// This and the other accessors lock for one value at a time, so they must not be called with
// m_mutex held.
int VisitEventsGenerator::eventsCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_eventsCount;
}

void VisitEventsGenerator::setEventsCount(int count)
{
    QMutexLocker locker(&m_mutex);
    m_eventsCount = count;
}

int VisitEventsGenerator::minimumTimeout() const
{
    QMutexLocker locker(&m_mutex);
    return m_minimumTimeout;
}

// Not compared with the maximum here; makeEvent() copes with a minimum that is equal or greater.
void VisitEventsGenerator::setMinimumTimeout(int ms)
{
    QMutexLocker locker(&m_mutex);
    m_minimumTimeout = ms;
}

int VisitEventsGenerator::maximumTimeout() const
{
    QMutexLocker locker(&m_mutex);
    return m_maximumTimeout;
}

void VisitEventsGenerator::setMaximumTimeout(int ms)
{
    QMutexLocker locker(&m_mutex);
    m_maximumTimeout = ms;
}

int VisitEventsGenerator::percentAllowed() const
{
    QMutexLocker locker(&m_mutex);
    return m_percentAllowed;
}

void VisitEventsGenerator::setPercentAllowed(int percent)
{
    QMutexLocker locker(&m_mutex);
    m_percentAllowed = percent;
}

int VisitEventsGenerator::msleepBeforeConfirmed() const
{
    QMutexLocker locker(&m_mutex);
    return m_msleepBeforeConfirmed;
}

// Called while a passage awaits its confirmation, it blocks until that pause is over and counts
// from the next passage on.
void VisitEventsGenerator::setMsleepBeforeConfirmed(int ms)
{
    QMutexLocker locker(&m_mutex);
    m_msleepBeforeConfirmed = ms;
}

QUuid VisitEventsGenerator::zonesId() const
{
    QMutexLocker locker(&m_mutex);
    return m_zonesId;
}

// A null id lifts the limit to one zone; a change applies from the next event that reads it.
void VisitEventsGenerator::setZonesId(const QUuid &zoneId)
{
    QMutexLocker locker(&m_mutex);
    m_zonesId = zoneId;
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkpointinfoprivate.h"
#include "logtext.h"

#include <tarncore/tarncheckpoint.h>
#include <tarncore/tarncheckpointcache.h>
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarncheckpointjournal.h>

#include <QDebug>
#include <QMetaEnum>

// Holds what the passage controller remembers about one check point: the cached record and the
// latest state, device, time and journal record. The record is loaded on construction and replaced
// on each refresh, while the passage fields change only through their setters, so a refresh does
// not disturb a passage in progress. The record may be null, which name() allows for.
CheckPointInfoPrivate::CheckPointInfoPrivate(const QUuid &checkPointId)
    : m_checkPointId(checkPointId), m_lastPassageTime(QDateTime::currentDateTime())
{
    refreshCheckPointInfo();
    m_lastPassageTime = QDateTime::currentDateTime();
}

CheckPointInfoPrivate::~CheckPointInfoPrivate() = default;

void CheckPointInfoPrivate::refreshCheckPointInfo()
{
    // The pointer is replaced even when the cache has nothing, so an outdated record is not kept.
    m_checkPoint = TarnCheckPointCache::globalInstance()->checkPointById(m_checkPointId);
    if (!m_checkPoint) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Очищен список устройств для контроллера %1, т.к. его описание не "
                              "найдено в кэше")
                   .arg(m_checkPointId.toString(QUuid::WithoutBraces));
    }
}

QString CheckPointInfoPrivate::name() const
{
    return m_checkPoint ? m_checkPoint->name() : QStringLiteral("КРИВАЯ ПРОХОДНАЯ!!!");
}

static QString stateKey(Tarn::PassageStateType state)
{
    // valueToKey() returns null for a value without a key, which gives an empty string in the log.
    return QString::fromLatin1(QMetaEnum::fromType<Tarn::PassageStateType>().valueToKey(state));
}

static QString deviceNameOrId(const QUuid &checkPointDeviceId)
{
    const auto device =
        TarnCheckPointDeviceCache::globalInstance()->checkPointDeviceById(checkPointDeviceId);
    return device ? device->deviceName() : checkPointDeviceId.toString(QUuid::WithoutBraces);
}

void CheckPointInfoPrivate::setLastPassageState(const Tarn::PassageStateType &state,
                                                const QUuid &checkPointDeviceId)
{
    setLastPassageState(state, checkPointDeviceId, QDateTime::currentDateTime());
}

void CheckPointInfoPrivate::setLastPassageState(const Tarn::PassageStateType &state,
                                                const QUuid &checkPointDeviceId,
                                                const QDateTime &now)
{
    m_lastPassageTime = now;
    // Only these three states are checked for a change of device; other states may name a
    // different device without a log line.
    const bool isOpening = state == Tarn::AllowedWaitingPassageState ||
                           state == Tarn::WaitingClientSearchPassageState ||
                           state == Tarn::ExitButtonOpenedPassageState;
    // This only logs: the new state and device are still stored below. The first step after
    // construction has no earlier device and passes silently.
    if (isOpening && !m_lastCheckPointDeviceId.isNull() &&
        m_lastCheckPointDeviceId != checkPointDeviceId) {
        qCInfo(lcPassage).noquote()
            << QStringLiteral("Попытка сменить состояние проходной с %1 на %2 "
                              "одновременно меняя устройство с %3 на %4")
                   .arg(stateKey(m_lastPassageState), stateKey(state),
                        deviceNameOrId(m_lastCheckPointDeviceId),
                        deviceNameOrId(checkPointDeviceId));
    }
    // Assigned after the message, which needs the previous state and device.
    m_lastPassageState = state;
    m_lastCheckPointDeviceId = checkPointDeviceId;
}

void CheckPointInfoPrivate::setLastJournalRecord(
    const std::shared_ptr<TarnCheckPointJournal> &record)
{
    m_lastJournalRecord = record;
}

void CheckPointInfoPrivate::clearLastJournalRecord()
{
    m_lastJournalRecord.reset();
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// From an identifier read to a client search, and the journal records of the passages.
#include "tarncheckpointcontroller.h"

#include "checkpointinfoprivate.h"
#include "checkpointmodel.h"
#include "clientqueries.h"
#include "logtext.h"

#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarncard.h>
#include <tarncore/tarncheckpoint.h>
#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarnclientpermissions.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarndevices.h>
#include <tarncore/tarndevicescache.h>

#include <QDebug>
#include <QMetaEnum>

// Turns card and finger reads into client searches and journal records. Both kinds of read meet in
// onNewIdentifierReaded, which finds the device and its check point, marks the check point as
// waiting, picks a journal record, files it under a new query id and starts the search through
// m_findClient. If the search does not start, the passage is forbidden and the query dropped. All
// this runs under the passage mutex, while results of template scans are only passed on as
// signals. The text below prefixes the debug lines of the read path.
static const char trace[] = "onNewIdentifierReaded";

void TarnCheckPointController::onNewCardReaded(const QUuid &deviceId, qint64 uid,
                                               Tarn::TarnCardType cardType,
                                               const QString &kardName)
{
    qCDebug(lcPassage) << "onNewCardReaded" << deviceId << uid << kardName;
    // JSON numbers are doubles, exact only up to 2^53: a uid of 9007199254740993 is stored as
    // 9007199254740992 in "card_uid_long". The hexadecimal text does not have this limit.
    QJsonObject readerData{
        {QStringLiteral("card_uid"), TarnCard::personalIdHEX(uid)},
        {QStringLiteral("card_uid_long"), double(uid)},
        {QStringLiteral("card_uid_literal"), TarnCard::personalIdLiteral(uid, QStringLiteral(","))},
        {QStringLiteral("card_uid_int"), double(TarnCard::personalIdIntFromLong(uid))}};
    // A missing "card_type" therefore stands for DefaultCardType.
    if (cardType != Tarn::DefaultCardType)
        readerData.insert(QStringLiteral("card_type"), int(cardType));
    // The normalised name serves only the comparison; the journal gets the name as it was read. "
    // UnknownCard " becomes "unknowncard" and is left out, while "Card 5" is stored unchanged.
    const QString name = kardName.simplified().toLower();
    if (!name.isEmpty() && name != QLatin1String("unknowncard"))
        readerData.insert(QStringLiteral("card_name"), kardName);
    // Unsigned hexadecimal, the same text as "card_uid": a number with the top bit set is
    // still one card.
    onNewIdentifierReaded(deviceId, Tarn::CardIdentity, TarnCard::personalIdHEX(uid).toLatin1(),
                          cardType, readerData);
}

// The image itself is the identity data of the search; the template arguments that come with the
// signal are not used.
void TarnCheckPointController::onNewFingerImageData(const QUuid &deviceId,
                                                    const QByteArray &imageData,
                                                    const QJsonObject &additionData,
                                                    const QByteArray &, Tarn::TemplateType, int)
{
    onNewIdentifierReaded(deviceId, Tarn::FingerprintIdentity, imageData, Tarn::DefaultCardType,
                          additionData);
}

void TarnCheckPointController::onReadyToScan(const QUuid &readerDeviceId)
{
    Q_EMIT readyToScan(readerDeviceId);
}

// Passes a scan result on and, for a failed scan, finds the text to go with it. A successful scan
// is sent with an empty error text, whatever the error argument holds.
void TarnCheckPointController::onNewScannedTemplate(const QUuid &readerDeviceId, bool isOk,
                                                    QString error, const QByteArray &imageData,
                                                    Tarn::TemplateType templateType,
                                                    const QByteArray &templateData,
                                                    int templateQuality)
{
    QString errorText;
    if (!isOk) {
        const auto device = TarnDevicesCache::globalInstance()->deviceById(readerDeviceId);
        if (!device) {
            errorText = QStringLiteral("Не найдено устройство %1").arg(idText(readerDeviceId));
        } else {
            // The lock ends with this block, so the signal below is emitted without this method
            // holding the mutex.
            QMutexLocker locker(&m_mutex);
            // The controller's own last error is used only when the signal brought no text.
            const auto object = m_model->controllerObject(device->controllerId());
            if (!object)
                errorText = QStringLiteral("Не найден контроллер для устройства \"%1\" (id "
                                           "контроллера: %2)")
                                .arg(device->deviceName(), idText(device->controllerId()));
            else
                errorText = error.isEmpty() ? object->lastError() : error;
        }
    }
    Q_EMIT newScannedTemplate(readerDeviceId, isOk, imageData, templateType, templateData,
                              templateQuality, errorText);
}

// Takes a read from the reader to a started search. Unknown devices and check points without data
// end it with a log line before any state changes.
void TarnCheckPointController::onNewIdentifierReaded(const QUuid &deviceId,
                                                     Tarn::IdentityType identityType,
                                                     const QByteArray &identityData,
                                                     Tarn::TarnCardType cardType,
                                                     const QJsonObject &additionData,
                                                     const QByteArray &, Tarn::TemplateType, int)
{
    // Held to the end, including the call of m_findClient, so the check of the state and its
    // change cannot be split by another thread that takes the mutex.
    QMutexLocker locker(&m_mutex);
    qCDebug(lcPassage) << trace << "start";
    auto device = checkPointDeviceByDeviceId(deviceId);
    if (!device) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не найдено устройство на проходной для "
                                                "считывателя %1")
                                     .arg(idText(deviceId));
        return;
    }
    const auto checkPoint = m_model->checkPoint(device->checkPointId());
    if (!checkPoint) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Проходная %1 не найдена в кэше проходных")
                                     .arg(idText(device->checkPointId()));
        return;
    }
    // The cache entry can exist before its check point data does; the name is read from that data
    // further down.
    if (!checkPoint->checkPoint()) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не корректные данные в кэше для проходной %1, "
                                                "возможно кэш еще не обновился")
                                     .arg(idText(device->checkPointId()));
        return;
    }
    // From here device may be another device of the same check point, while deviceId still names
    // the reader that made the read.
    device = guestGroupDevice(device, checkPoint);
    const Tarn::PassageStateType state = checkPoint->lastPassageState();
    // One read at a time: while a search runs or an allowed person is expected to pass, a further
    // read is logged and dropped, without a journal record.
    if (state == Tarn::WaitingClientSearchPassageState ||
        state == Tarn::AllowedWaitingPassageState) {
        qCInfo(lcPassage).noquote() << QStringLiteral("Получен идентификатор %1 для проходной %2 (%3), но "
                                            "обработан не будет, т.к. проходная в состоянии %4 с %5")
                                 .arg(enumKey(identityType), checkPoint->checkPoint()->name(),
                                      device->deviceName(), enumKey(state),
                                      checkPoint->lastPassageTime().toString(
                                          QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")));
        return;
    }
    qCDebug(lcPassage) << trace << "before setLastPassageState";
    // Must be taken before the state is set, because chooseRecord measures the time since the
    // previous state, not since this read.
    const QDateTime lastStateTime = checkPoint->lastPassageTime();
    checkPoint->setLastPassageState(Tarn::WaitingClientSearchPassageState, device->id(), now());

    const auto record = chooseRecord(device, checkPoint, deviceId, lastStateTime);
    if (!record)
        return;
    record->setIdentityTypeId(identityType);
    qCDebug(lcPassage) << trace << "before appendAdditionData";
    appendAdditionData(record, QStringLiteral("reader_data"), additionData,
                       Tarn::IdentificationInProgressEvent);

    const QUuid queryId = QUuid::createUuid();
    // Filed before the search starts, so that the record can already be found by queryId when an
    // answer comes.
    m_queries->add(queryId, record);
    qCDebug(lcPassage) << trace << "before sendCheckPointJournalEvent";
    sendCheckPointJournalEvent(record);

    qCDebug(lcPassage) << trace << "before wateStatePassage";
    // A missing lock controller is logged but does not stop the search.
    if (!m_model->controllerObject(device->lockingControllerId())) {
        // Card reads skip the waiting indication. For other identifiers the reader shows it, the
        // lock is left alone, and on success the state is set again so that its time follows the
        // device call.
        qCCritical(lcPassage).noquote() << QStringLiteral("Не найден контроллер запирающего устройства %1")
                                     .arg(idText(device->lockingControllerId()));
    } else if (identityType != Tarn::CardIdentity &&
               setControllerState(device, Tarn::WaitingClientSearchPassageState)) {
        checkPoint->setLastPassageState(Tarn::WaitingClientSearchPassageState, device->id(), now());
    }

    qCDebug(lcPassage) << trace << "findClient" << "queryId" << queryId << "identityType" << identityType;
    // True means the search has started: the record stays in m_queries. An empty m_findClient is
    // handled like a search that failed to start.
    if (m_findClient &&
        m_findClient(identityData, identityType, queryId, device->checkPointId(), cardType))
        return;
    qCCritical(lcPassage).noquote() << QStringLiteral("Ошибка при поиске клиента (тип идентификатора %1)")
                                 .arg(enumKey(identityType));
    appendAdditionData(record, QStringLiteral("error"),
                       QStringLiteral("Системная ошибка при поиске клиента"),
                       Tarn::IdentificationFailedEvent);
    // Leaving the waiting state matters here: otherwise the check above would drop the following
    // reads.
    checkPoint->setLastPassageState(Tarn::ForbiddenPassageState, device->id(), now());
    // The result is not checked; the record is sent and the query removed even if the device does
    // not respond.
    setControllerState(device, Tarn::ForbiddenPassageState);
    sendCheckPointJournalEvent(record);
    m_queries->remove(queryId);
}

// During a guest group's passage a read counts at the check point's device of the group's
// direction.
std::shared_ptr<TarnCheckPointDevice>
TarnCheckPointController::guestGroupDevice(const std::shared_ptr<TarnCheckPointDevice> &device,
                                           const std::shared_ptr<CheckPointInfoPrivate> &checkPoint) const
{
    const auto record = checkPoint->lastJournalRecord();
    if (!record || record->guestGroupId().isNull())
        return device;
    // Any event type other than GuestGroupEnteringEvent counts as leaving. If a group is entering
    // and the exit reader makes the read, the device with EnterDirection is looked for.
    const Tarn::DirectionType wanted =
        record->checkPointEventTypeId() == Tarn::GuestGroupEnteringEvent ? Tarn::EnterDirection
                                                                          : Tarn::ExitDirection;
    if (device->deviceDirectionId() == wanted || !device->device())
        return device;
    // The first match in the model's order is taken; without one the read stays with its own
    // device.
    for (const auto &other : m_model->devices()) {
        if (other && other->checkPointId() == device->checkPointId() &&
            other->deviceDirectionId() == wanted && other->device())
            return other;
    }
    return device;
}

// Decides whether a read continues the last journal record or begins a new one. A repeated failure
// at the same reader and reads of a guest group continue it.
std::shared_ptr<TarnCheckPointJournal>
TarnCheckPointController::chooseRecord(const std::shared_ptr<TarnCheckPointDevice> &device,
                                       const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                                       const QUuid &readerId, const QDateTime &lastStateTime)
{
    const auto last = checkPoint->lastJournalRecord();
    if (last) {
        const Tarn::CheckPointEventType type = last->checkPointEventTypeId();
        const qint64 window = m_model->settings()->joinForbiddenPassageInterval();
        // The limit is in milliseconds and inclusive: with an interval of 5000, a read 5000 ms
        // after the last state joins the failed record and raises its attempts from 1 to 2, while
        // one at 5001 ms gets a new record.
        if (type == Tarn::IdentificationFailedEvent && last->deviceId() == readerId &&
            lastStateTime.msecsTo(now()) <= window) {
            last->setAttemptsCount(last->attemptsCount() + 1);
            return last;
        }
        // The whole group shares one record, with no time limit and no count of attempts here.
        if (type == Tarn::GuestGroupEnteringEvent || type == Tarn::GuestGroupLeavingEvent)
            return last;
    }
    qCDebug(lcPassage) << trace << "before makeNewCheckPointJournalRecord";
    return makeNewCheckPointJournalRecord(device->id(), checkPoint, QUuid(), QUuid());
}


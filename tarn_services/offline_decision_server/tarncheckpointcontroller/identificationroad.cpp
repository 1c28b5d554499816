// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "identificationroad.h"

#include "checkpointinfoprivate.h"
#include "checkpointmodel.h"
#include "clientqueries.h"
#include "devicecommands.h"
#include "logtext.h"
#include "passagejournal.h"

#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarncard.h>
#include <tarncore/tarncheckpoint.h>
#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarndevices.h>
#include <tarncore/tarndevicescache.h>

#include <QDebug>

// Takes an identifier from a reader to a running client search. cardRead turns a card number into
// search text and journal data for identifierRead, which finds the device and check point, puts
// the check point into the waiting state, picks a journal record, files it under a new query id
// and only then calls the search function. The check point's last state and last record are shared
// with the buttons and operator requests; they decide whether a read is ignored, joins an open
// record or counts at another device. scanFailureText stands apart and only words an error.
static const char trace[] = "onNewIdentifierReaded";

// There is no search function yet: until setFindClient supplies one, a read that gets as far as
// the search ends as a failed identification.
IdentificationRoad::IdentificationRoad(const CheckPointModel &model, const PassageJournal &journal,
                                       ClientQueries &queries, DeviceCommands &commands)
    : m_model(model), m_journal(journal), m_queries(queries), m_commands(commands)
{
}

void IdentificationRoad::cardRead(const QUuid &deviceId, qint64 uid, Tarn::TarnCardType cardType,
                                  const QString &kardName)
{
    qCDebug(lcPassage) << "onNewCardReaded" << deviceId << uid << kardName;
    QJsonObject readerData{
        {QStringLiteral("card_uid"), TarnCard::personalIdHEX(uid)},
        {QStringLiteral("card_uid_long"), double(uid)},
        {QStringLiteral("card_uid_literal"), TarnCard::personalIdLiteral(uid, QStringLiteral(","))},
        {QStringLiteral("card_uid_int"), double(TarnCard::personalIdIntFromLong(uid))}};
    // The default type is left out, so a record without "card_type" means a card of the default
    // type.
    if (cardType != Tarn::DefaultCardType)
        readerData.insert(QStringLiteral("card_type"), int(cardType));
    // The cleaned name serves only the comparison; the journal keeps the name as the reader gave
    // it. For example " UnknownCard " becomes "unknowncard" and is dropped, while "Unknown Card"
    // keeps its inner space, does not match and is stored.
    const QString name = kardName.simplified().toLower();
    if (!name.isEmpty() && name != QLatin1String("unknowncard"))
        readerData.insert(QStringLiteral("card_name"), kardName);
    // Unsigned hexadecimal, the same text as "card_uid": a number with the top bit set is
    // still one card.
    identifierRead(deviceId, Tarn::CardIdentity, TarnCard::personalIdHEX(uid).toLatin1(), cardType,
                   readerData);
}

// Goes from the most basic cause to the most specific: unknown reader, controller not served, then
// the text passed in, and last the controller's own last error. A missing reader or controller
// therefore hides any text in error.
QString IdentificationRoad::scanFailureText(const QUuid &readerDeviceId, const QString &error) const
{
    const auto device = TarnDevicesCache::globalInstance()->deviceById(readerDeviceId);
    if (!device)
        return QStringLiteral("Не найдено устройство %1").arg(idText(readerDeviceId));
    const auto object = m_model.controllerObject(device->controllerId());
    if (!object)
        return QStringLiteral("Не найден контроллер для устройства \"%1\" (id контроллера: %2)")
            .arg(device->deviceName(), idText(device->controllerId()));
    return error.isEmpty() ? object->lastError() : error;
}

void IdentificationRoad::identifierRead(const QUuid &deviceId, Tarn::IdentityType identityType,
                                        const QByteArray &identityData, Tarn::TarnCardType cardType,
                                        const QJsonObject &additionData)
{
    qCDebug(lcPassage) << trace << "start";
    auto device = m_model.deviceByDeviceId(deviceId);
    if (!device) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не найдено устройство на проходной для "
                                                          "считывателя %1")
                                               .arg(idText(deviceId));
        return;
    }
    const auto checkPoint = m_model.checkPoint(device->checkPointId());
    if (!checkPoint) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Проходная %1 не найдена в кэше проходных")
                   .arg(idText(device->checkPointId()));
        return;
    }
    // The cached entry can exist while the check point inside it is still null. The log line below
    // takes the name from it, so this must be tested first.
    if (!checkPoint->checkPoint()) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не корректные данные в кэше для проходной %1, "
                              "возможно кэш еще не обновился")
                   .arg(idText(device->checkPointId()));
        return;
    }
    // Taken before guestGroupDevice may swap the device: the refusal further down has to reach the
    // controller of the reader that was really used.
    const QUuid readerControllerId = device->controllerId();
    device = guestGroupDevice(device, checkPoint);
    const Tarn::PassageStateType state = checkPoint->lastPassageState();
    // One passage at a time: while a client is being searched for or an allowed passage is
    // awaited, another read must not replace the state and record that belong to it.
    if (state == Tarn::WaitingClientSearchPassageState ||
        state == Tarn::AllowedWaitingPassageState) {
        qCInfo(lcPassage).noquote()
            << QStringLiteral("Получен идентификатор %1 для проходной %2 (%3), но "
                              "обработан не будет, т.к. проходная в состоянии %4 с %5")
                   .arg(enumKey(identityType), checkPoint->checkPoint()->name(),
                        device->deviceName(), enumKey(state),
                        checkPoint->lastPassageTime().toString(
                            QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")));
        // The reader's device may wait for a decision on the read: it gets none.
        if (const auto reader = m_model.controllerObject(readerControllerId))
            reader->ignoreIdentifier(deviceId);
        return;
    }
    qCDebug(lcPassage) << trace << "before setLastPassageState";
    // Saved before the next call overwrites it. chooseRecord measures the time since the previous
    // state; with the new one the gap would be about zero and any earlier refusal would seem
    // recent.
    const QDateTime lastStateTime = checkPoint->lastPassageTime();
    // Set before the search starts, so that a further read at this check point is turned away by
    // the test above.
    checkPoint->setLastPassageState(Tarn::WaitingClientSearchPassageState, device->id(),
                                    m_model.now());

    const auto record = chooseRecord(device, checkPoint, deviceId, lastStateTime);
    if (!record)
        return;
    record->setIdentityTypeId(identityType);
    qCDebug(lcPassage) << trace << "before appendAdditionData";
    m_journal.append(record, QStringLiteral("reader_data"), additionData,
                     Tarn::IdentificationInProgressEvent);

    const QUuid queryId = QUuid::createUuid();
    // Filed before the search function is called, so the record can already be found by its query
    // id however soon the answer comes.
    m_queries.add(queryId, record);
    qCDebug(lcPassage) << trace << "before sendCheckPointJournalEvent";
    m_journal.send(record);

    qCDebug(lcPassage) << trace << "before wateStatePassage";
    // A missing locking controller is logged but does not stop the search. Devices are told to
    // wait only for identifiers other than cards, and when they accept, the state is stored again
    // with the later time.
    if (!m_model.controllerObject(device->lockingControllerId())) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найден контроллер запирающего устройства %1")
                   .arg(idText(device->lockingControllerId()));
    } else if (identityType != Tarn::CardIdentity &&
               m_commands.setState(device, Tarn::WaitingClientSearchPassageState)) {
        checkPoint->setLastPassageState(Tarn::WaitingClientSearchPassageState, device->id(),
                                        m_model.now());
    }

    qCDebug(lcPassage) << trace << "findClient"
                       << "queryId" << queryId << "identityType" << identityType;
    // An empty std::function would throw when called, so it is tested first and treated like a
    // search that did not start. On true the work here is done, and the query stays filed for the
    // answer.
    if (m_findClient &&
        m_findClient(identityData, identityType, queryId, device->checkPointId(), cardType))
        return;
    qCCritical(lcPassage).noquote()
        << QStringLiteral("Ошибка при поиске клиента (тип идентификатора %1)")
               .arg(enumKey(identityType));
    m_journal.append(record, QStringLiteral("error"),
                     QStringLiteral("Системная ошибка при поиске клиента"),
                     Tarn::IdentificationFailedEvent);
    // Leaves the waiting state, which would otherwise make the check point ignore the next read.
    // The query is removed at the end because no search is running that could answer it.
    checkPoint->setLastPassageState(Tarn::ForbiddenPassageState, device->id(), m_model.now());
    m_commands.setState(device, Tarn::ForbiddenPassageState);
    m_journal.send(record);
    m_queries.remove(queryId);
}

// During a guest group's passage a read counts at the check point's device of the group's
// direction.
std::shared_ptr<TarnCheckPointDevice>
IdentificationRoad::guestGroupDevice(const std::shared_ptr<TarnCheckPointDevice> &device,
                                     const std::shared_ptr<CheckPointInfoPrivate> &checkPoint) const
{
    const auto record = checkPoint->lastJournalRecord();
    if (!record || record->guestGroupId().isNull())
        return device;
    // Any event other than entering counts as leaving.
    const Tarn::DirectionType wanted =
        record->checkPointEventTypeId() == Tarn::GuestGroupEnteringEvent ? Tarn::EnterDirection
                                                                         : Tarn::ExitDirection;
    // The device stays as it is when it already faces the right way. Otherwise the first device of
    // the same check point with the wanted direction is taken, for example the entry device for a
    // card held to the exit reader while a group is entering. With no such device the read stays
    // where it was made.
    if (device->deviceDirectionId() == wanted || !device->device())
        return device;
    for (const auto &other : m_model.devices()) {
        if (other && other->checkPointId() == device->checkPointId() &&
            other->deviceDirectionId() == wanted && other->device())
            return other;
    }
    return device;
}

std::shared_ptr<TarnCheckPointJournal>
IdentificationRoad::chooseRecord(const std::shared_ptr<TarnCheckPointDevice> &device,
                                 const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                                 const QUuid &readerId, const QDateTime &lastStateTime) const
{
    const auto last = checkPoint->lastJournalRecord();
    if (last) {
        const Tarn::CheckPointEventType type = last->checkPointEventTypeId();
        const qint64 window = m_model.settings()->joinForbiddenPassageInterval();
        // With a window of 3000 ms and a refusal stored at 12:00:00, a read at the same reader at
        // 12:00:02 gives 2000 ms, so the record is kept and its attempts go from 1 to 2. A gap of
        // 3001 ms, or another reader, gives a new record. The reader's own id is compared, not
        // that of a swapped device.
        if (type == Tarn::IdentificationFailedEvent && last->deviceId() == readerId &&
            lastStateTime.msecsTo(m_model.now()) <= window) {
            last->setAttemptsCount(last->attemptsCount() + 1);
            return last;
        }
        // While a group is passing, reads go into the group's record, with no time limit and
        // without counting attempts.
        if (type == Tarn::GuestGroupEnteringEvent || type == Tarn::GuestGroupLeavingEvent)
            return last;
    }
    qCDebug(lcPassage) << trace << "before makeNewCheckPointJournalRecord";
    return m_journal.makeRecord(device->id(), checkPoint, QUuid(), QUuid());
}

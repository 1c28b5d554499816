// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The periodic check: passage steps that lasted too long end, then the device commands that
// other threads queued run here, in the controller's thread.
#include "tarncheckpointcontroller.h"

#include "checkpointinfoprivate.h"
#include "checkpointmodel.h"
#include "devicecommands.h"
#include "logtext.h"
#include "passagejournal.h"

#include <tarncore/tarncheckpoint.h>
#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointjournal.h>

#include <QDebug>
#include <QMetaEnum>
#include <QTimer>

namespace {

// Each tick walks the model's check points under the controller mutex and lets checkTimeouts end
// an overlong passage wait or client search, then an overlong guest group. Ending a step settles
// the journal record first, then stores the new state in the check point and hands it to
// setControllerState for the device. All times come from the model's clock, which setClock can
// replace; the timer then stops and checkTick runs the same check by hand. The mutex must be
// recursive, because now() locks it again inside a tick.
QString checkPointFullName(const CheckPointInfoPrivate &checkPoint)
{
    const auto record = checkPoint.checkPoint();
    return record ? record->fullName() : QStringLiteral("КРИВАЯ ПРОХОДНАЯ!!!");
}

// "<full name> в состоянии <state> с <time>", the tail of the time-out lines.
QString stateSince(const CheckPointInfoPrivate &checkPoint)
{
    // The several-argument arg() fills all places in one pass, so a full name that contains "%2"
    // stays as it is. A value outside the enum has no key and leaves the state empty.
    return QStringLiteral("%1 в состоянии %2 с %3")
        .arg(checkPointFullName(checkPoint),
             QString::fromLatin1(QMetaEnum::fromType<Tarn::PassageStateType>().valueToKey(
                 checkPoint.lastPassageState())),
             checkPoint.lastPassageTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")));
}

// Expired when start + limit is strictly earlier than now.
bool expired(const QDateTime &start, int limit, const QDateTime &now)
{
    // With a limit of 5000 ms and a start at 12:00:00.000, the step is still alive at 12:00:05.000
    // and expired at 12:00:05.001.
    return start.addMSecs(limit) < now;
}

} // namespace

void TarnCheckPointController::setClock(const Clock &clock)
{
    QMutexLocker locker(&m_mutex);
    m_model->setClock(clock);
    // An empty function brings the timer back, with the interval read again from the settings. A
    // QTimer may be started and stopped only in its own thread, so call this there.
    if (clock)
        m_checkTimer->stop();
    else
        m_checkTimer->start(m_model->settings()->checkTimerInterval());
}

QDateTime TarnCheckPointController::now() const
{
    QMutexLocker locker(&m_mutex);
    return m_model->now();
}

void TarnCheckPointController::checkTick()
{
    onCheckTimerTimeout();
}

// The whole tick holds the mutex, so that an API thread's opening or group never changes a
// check point halfway through its scan.
void TarnCheckPointController::onCheckTimerTimeout()
{
    QMutexLocker locker(&m_mutex);
    for (const auto &checkPoint : m_model->checkPoints()) {
        // The list may hold null entries; they are skipped.
        if (checkPoint)
            checkTimeouts(checkPoint);
    }
    // Runs after the whole scan and still under the mutex, so the commands meet the states that
    // the time-outs have just set.
    m_commands->run();
    // Searches that fail or never answer leave their queries here too.
    removeOldQueryMessage();
}

void TarnCheckPointController::checkTimeouts(
    const std::shared_ptr<CheckPointInfoPrivate> &checkPoint)
{
    // One reading serves all limits of this check point. The local name hides the method, hence
    // this->now().
    const QDateTime now = this->now();
    const Tarn::PassageStateType state = checkPoint->lastPassageState();
    if (state == Tarn::AllowedWaitingPassageState) {
        // A step still within its limit also returns here, so a guest group is not timed out while
        // a passage wait or a search is running.
        if (!expired(checkPoint->lastPassageTime(), m_model->settings()->maxPassageWaitInterval(), now))
            return;
        endPassageWait(checkPoint);
    } else if (state == Tarn::WaitingClientSearchPassageState) {
        if (!expired(checkPoint->lastPassageTime(), m_model->settings()->maxClientFindInterval(), now))
            return;
        endClientSearch(checkPoint);
    }
    // Read only now, because ending a step clears an ordinary record but keeps a guest group's,
    // whose own limit may have passed in the same tick.
    const auto record = checkPoint->lastJournalRecord();
    // The group limit counts from the record's modification time, not from the last passage state.
    if (!record || record->guestGroupId().isNull() ||
        !expired(record->dateTimeMod(), m_model->settings()->maxGuestGroupInterval(), now))
        return;
    checkPoint->clearLastJournalRecord();
    qCInfo(lcPassage).noquote() << QStringLiteral("Запись журнала на проходной %1 очищена по таймауту "
                                        "ожидания прохода группы гостей")
                             .arg(checkPoint->name());
    addCheckPointCommand(checkPoint->checkPointId(), TarnCheckPointCommand::ForbidCommand);
}

void TarnCheckPointController::endPassageWait(
    const std::shared_ptr<CheckPointInfoPrivate> &checkPoint)
{
    const auto record = checkPoint->lastJournalRecord();
    if (record) {
        // Must come before setLastPassageState below, which is given a new time: a wait begun at
        // 12:00:00.000 and ended at 12:00:05.020 is reported as 5020 ms.
        m_journal->sendPassageTimeout(record, checkPoint->lastPassageTime().msecsTo(now()));
        // A group's record stays for its next guests, until maxGuestGroupInterval ends it in
        // checkTimeouts.
        if (record->guestGroupId().isNull()) {
            checkPoint->clearLastJournalRecord();
            qCInfo(lcPassage).noquote() << QStringLiteral("Запись журнала на проходной %1 очищена по "
                                                "таймауту ожидания прохода клиента")
                                     .arg(checkPoint->name());
        }
    } else {
        // A missing record is only logged. The state still changes below, otherwise the same wait
        // would expire again on the next tick.
        qCCritical(lcPassage).noquote() << QStringLiteral("Отмена ожидания прохода по таймауту, проходная "
                                                "%1, НО НЕТ ПОСЛЕДНЕЙ ЗАПИСИ ЖУРНАЛА!")
                                     .arg(stateSince(*checkPoint));
    }
    const QUuid deviceId = checkPoint->lastCheckPointDeviceId();
    checkPoint->setLastPassageState(Tarn::ClosedPassageState, deviceId, now());
    setControllerState(m_model->device(deviceId), Tarn::ClosedPassageState);
}

void TarnCheckPointController::endClientSearch(
    const std::shared_ptr<CheckPointInfoPrivate> &checkPoint)
{
    // Logged first, because stateSince reads the state and time that the end of this method
    // replaces.
    qCInfo(lcPassage).noquote()
        << QStringLiteral("Отмена поиска по таймауту, проходная %1").arg(stateSince(*checkPoint));
    const auto record = checkPoint->lastJournalRecord();
    if (record) {
        const QDateTime now = this->now();
        // An estimate already in the record is kept. It counts from the event, while the search
        // time below counts from the state change: event 12:00:00, search 12:00:01 and now
        // 12:00:11 give 11000 and 10000 ms.
        if (!record->additionData().contains(QStringLiteral("wait_estimate"))) {
            appendAdditionData(record, QStringLiteral("wait_estimate"),
                               double(record->eventDate().msecsTo(now)),
                               record->checkPointEventTypeId());
        }
        const qint64 waited = checkPoint->lastPassageTime().msecsTo(now);
        appendAdditionData(record, QStringLiteral("not_find_client"),
                           QJsonObject{{QStringLiteral("client_find_timeout"), double(waited)}},
                           Tarn::ClientSearchTooLongEvent);
        // Sent after both additions, so that the journal event carries them.
        sendCheckPointJournalEvent(record);
        // The query is found by the record's id, so this comes before the record is cleared. A
        // null id means there is no search to break, and the callback is optional.
        const QUuid queryId = queryIdByJournalId(record->id());
        if (!queryId.isNull() && m_breakClientFind)
            m_breakClientFind(queryId);
        if (record->guestGroupId().isNull()) {
            checkPoint->clearLastJournalRecord();
            qCInfo(lcPassage).noquote() << QStringLiteral("Запись журнала на проходной %1 очищена по "
                                                "таймауту ожидания ответа при поиске")
                                     .arg(checkPoint->name());
        }
    } else {
        qCCritical(lcPassage).noquote() << QStringLiteral("Отмена поиска по таймауту, проходная %1, НО НЕТ "
                                                "ПОСЛЕДНЕЙ ЗАПИСИ ЖУРНАЛА!")
                                     .arg(stateSince(*checkPoint));
    }
    const QUuid deviceId = checkPoint->lastCheckPointDeviceId();
    // An unanswered search ends as forbidden, unlike an unused permission, which ends as closed.
    checkPoint->setLastPassageState(Tarn::ForbiddenPassageState, deviceId, now());
    setControllerState(m_model->device(deviceId), Tarn::ForbiddenPassageState);
}


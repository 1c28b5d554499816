// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checktimer.h"

#include "checkpointinfoprivate.h"
#include "clientqueries.h"
#include "devicecommands.h"
#include "logtext.h"
#include "passagejournal.h"

#include <tarncore/tarncheckpoint.h>
#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointjournal.h>

#include <QDebug>
#include <QJsonObject>
#include <QTimer>

namespace {

// Ends passage steps that outlast their limits and sets the devices to match. One tick goes
// through the check points, then runs the queued device commands, then drops old queries, so a
// forbid command queued by the check goes out in the same tick. A timed-out step is logged, and
// journalled when there is a record; then the check point takes its new state and its device is
// set directly, not through the queue. An ordinary journal record is cleared with its step, while
// a guest group's record stays until a limit of its own.
QString checkPointFullName(const CheckPointInfoPrivate &checkPoint)
{
    const auto record = checkPoint.checkPoint();
    return record ? record->fullName() : QStringLiteral("КРИВАЯ ПРОХОДНАЯ!!!");
}

// "<full name> в состоянии <state> с <time>", the tail of the time-out lines.
QString stateSince(const CheckPointInfoPrivate &checkPoint)
{
    return QStringLiteral("%1 в состоянии %2 с %3")
        .arg(checkPointFullName(checkPoint),
             QString::fromLatin1(QMetaEnum::fromType<Tarn::PassageStateType>().valueToKey(
                 checkPoint.lastPassageState())),
             checkPoint.lastPassageTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")));
}

// Expired when start + limit is strictly earlier than now.
bool expired(const QDateTime &start, int limit, const QDateTime &now)
{
    // Strict: with a start of 10:00:00.000 and a limit of 5000 ms, 10:00:05.000 is still in time
    // and 10:00:05.001 is expired.
    return start.addMSecs(limit) < now;
}

} // namespace

CheckTimer::CheckTimer(CheckPointModel &model, const PassageJournal &journal,
                       ClientQueries &queries, DeviceCommands &commands, QObject *owner,
                       const std::function<void()> &onTimeout)
    : m_model(model), m_journal(journal), m_queries(queries), m_commands(commands),
      m_timer(new QTimer(owner))
{
    // The direct connection runs onTimeout in the thread that emits the signal, the timer's own.
    // With the owner as context, the connection ends when the owner is destroyed.
    QObject::connect(m_timer, &QTimer::timeout, owner, onTimeout, Qt::DirectConnection);
    m_timer->start(m_model.settings()->checkTimerInterval());
}

void CheckTimer::applyInterval()
{
    const int interval = m_model.settings()->checkTimerInterval();
    // Setting the interval of a running QTimer restarts its period, so an unchanged value is left
    // alone; otherwise frequent settings updates would keep pushing the tick back. A stopped timer
    // stays stopped.
    if (m_timer->interval() != interval)
        m_timer->setInterval(interval);
}

void CheckTimer::setClock(const CheckPointModel::Clock &clock)
{
    m_model.setClock(clock);
    // Without a clock the timer starts again with the interval the settings hold now, not the one
    // it was stopped with.
    if (clock)
        m_timer->stop();
    else
        m_timer->start(m_model.settings()->checkTimerInterval());
}

bool CheckTimer::isActive() const
{
    return m_timer->isActive();
}

void CheckTimer::tick()
{
    for (const auto &checkPoint : m_model.checkPoints()) {
        if (checkPoint)
            checkTimeouts(checkPoint);
    }
    // Must follow the loop, which may queue forbid commands.
    m_commands.run();
    // Searches that fail or never answer leave their queries here too.
    m_queries.removeOld();
}

void CheckTimer::checkTimeouts(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint)
{
    const QDateTime now = m_model.now();
    const Tarn::PassageStateType state = checkPoint->lastPassageState();
    if (state == Tarn::AllowedWaitingPassageState) {
        // A wait or search still in time ends the check here, so the guest group limit below is
        // looked at only once neither is running.
        if (!expired(checkPoint->lastPassageTime(), m_model.settings()->maxPassageWaitInterval(),
                     now))
            return;
        endPassageWait(checkPoint);
    } else if (state == Tarn::WaitingClientSearchPassageState) {
        if (!expired(checkPoint->lastPassageTime(), m_model.settings()->maxClientFindInterval(),
                     now))
            return;
        endClientSearch(checkPoint);
    }
    // Read only after the step has ended: an ordinary record was cleared there and is null by now,
    // so only a guest group's record goes on. Its limit counts from the record's last change, not
    // from the passage time.
    const auto record = checkPoint->lastJournalRecord();
    if (!record || record->guestGroupId().isNull() ||
        !expired(record->dateTimeMod(), m_model.settings()->maxGuestGroupInterval(), now))
        return;
    checkPoint->clearLastJournalRecord();
    qCInfo(lcPassage).noquote() << QStringLiteral(
                                       "Запись журнала на проходной %1 очищена по таймауту "
                                       "ожидания прохода группы гостей")
                                       .arg(checkPoint->name());
    m_commands.addForCheckPoint(checkPoint->checkPointId(), TarnCheckPointCommand::ForbidCommand);
}

void CheckTimer::endPassageWait(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint)
{
    const auto record = checkPoint->lastJournalRecord();
    if (record) {
        // The length of the wait is taken before the check point gets its new state and time
        // below.
        m_journal.sendPassageTimeout(record, checkPoint->lastPassageTime().msecsTo(m_model.now()));
        // A guest group's record is kept here; checkTimeouts clears it once the group limit has
        // passed.
        if (record->guestGroupId().isNull()) {
            checkPoint->clearLastJournalRecord();
            qCInfo(lcPassage).noquote()
                << QStringLiteral("Запись журнала на проходной %1 очищена по "
                                  "таймауту ожидания прохода клиента")
                       .arg(checkPoint->name());
        }
    } else {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Отмена ожидания прохода по таймауту, проходная "
                              "%1, НО НЕТ ПОСЛЕДНЕЙ ЗАПИСИ ЖУРНАЛА!")
                   .arg(stateSince(*checkPoint));
    }
    const QUuid deviceId = checkPoint->lastCheckPointDeviceId();
    // The check point counts as closed whatever the device answers: the result of setState is not
    // used, and a failure there is only logged.
    checkPoint->setLastPassageState(Tarn::ClosedPassageState, deviceId, m_model.now());
    m_commands.setState(m_model.device(deviceId), Tarn::ClosedPassageState);
}

void CheckTimer::endClientSearch(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint)
{
    qCInfo(lcPassage).noquote()
        << QStringLiteral("Отмена поиска по таймауту, проходная %1").arg(stateSince(*checkPoint));
    const auto record = checkPoint->lastJournalRecord();
    if (record) {
        const QDateTime now = m_model.now();
        // An estimate already in the record is kept, so only the first one counts.
        if (!record->additionData().contains(QStringLiteral("wait_estimate"))) {
            m_journal.append(record, QStringLiteral("wait_estimate"),
                             double(record->eventDate().msecsTo(now)),
                             record->checkPointEventTypeId());
        }
        // The two spans start at different times. With the event at 10:00:00, the search state set
        // at 10:00:02 and now 10:00:12, wait_estimate is 12000 and client_find_timeout is 10000.
        const qint64 waited = checkPoint->lastPassageTime().msecsTo(now);
        m_journal.append(record, QStringLiteral("not_find_client"),
                         QJsonObject{{QStringLiteral("client_find_timeout"), double(waited)}},
                         Tarn::ClientSearchTooLongEvent);
        m_journal.send(record);
        // Without an open query for this record, or without a callback, nothing is broken off; a
        // query left behind goes with removeOld when its record is old enough.
        const QUuid queryId = m_queries.queryIdByJournalId(record->id());
        if (!queryId.isNull() && m_breakClientFind)
            m_breakClientFind(queryId);
        if (record->guestGroupId().isNull()) {
            checkPoint->clearLastJournalRecord();
            qCInfo(lcPassage).noquote()
                << QStringLiteral("Запись журнала на проходной %1 очищена по "
                                  "таймауту ожидания ответа при поиске")
                       .arg(checkPoint->name());
        }
    } else {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Отмена поиска по таймауту, проходная %1, НО НЕТ "
                              "ПОСЛЕДНЕЙ ЗАПИСИ ЖУРНАЛА!")
                   .arg(stateSince(*checkPoint));
    }
    const QUuid deviceId = checkPoint->lastCheckPointDeviceId();
    checkPoint->setLastPassageState(Tarn::ForbiddenPassageState, deviceId, m_model.now());
    // Unlike a passage wait, which ends closed, a failed search ends forbidden, on the lock and on
    // the reader.
    m_commands.setState(m_model.device(deviceId), Tarn::ForbiddenPassageState);
}

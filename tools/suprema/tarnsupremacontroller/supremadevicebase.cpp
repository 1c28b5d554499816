// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremadevicebase.h"

#include "supremabs2actions.h"
#include "supremadeviceconfiguration.h"
#include "supremadevicefunctions.h"
#include "supremalogger.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

// Dotted decimal read as decimal ("192.168.001.010" is 192.168.1.10), anything else as
// QHostAddress reads it.
QHostAddress parseAddress(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() == 4) {
        quint32 value = 0;
        bool decimal = true;
        for (const QString &part : parts) {
            bool ok = false;
            const uint octet = part.toUInt(&ok, 10);
            // An empty part fails the conversion, 256 is out of range and "0001" is too long. Such
            // a text is left to QHostAddress, which also covers IPv6.
            if (!ok || octet > 255 || part.size() > 3) {
                decimal = false;
                break;
            }
            value = (value << 8) | octet;
        }
        if (decimal)
            return QHostAddress(value);
    }
    return QHostAddress(text.trimmed());
}

qint64 monotonicMs()
{
    // Started by the first call and kept for the process, so times taken in different threads
    // compare with each other. Unlike the wall clock, it does not jump when the system time is
    // set, which keeps request deadlines steady.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    // Never 0, so that a fresh verifier's time does not count as a waiting request.
    return clock.elapsed() + 1;
}

} // namespace

// Work is split over three places. The thread itself, run(), connects, loads and disconnects;
// m_commands carries out door commands; m_answers sends decisions and reads fingerprint images.
// State shared between them, such as the status, the doors, the settings and the open requests, is
// guarded by m_lock. The implementation is owned and deleted by the destructor. Null settings are
// replaced by default ones here and rejected by setSettings, so code that calls settings() may use
// the result without a check.
SupremaDeviceBase::SupremaDeviceBase(ISupremaDeviceImplementation *implementation,
                                     bool errorsAsSignals, bool writeDefaultSettings,
                                     std::shared_ptr<SupremaDeviceSettings> settings,
                                     QObject *parent)
    : QThread(parent), m_implementation(implementation), m_errorsAsSignals(errorsAsSignals),
      m_writeDefaultSettings(writeDefaultSettings),
      m_settings(settings ? std::move(settings) : std::make_shared<SupremaDeviceSettings>())
{
    // Signals carrying these types can cross threads, and a queued delivery works only for
    // registered types.
    qRegisterMetaType<SupremaDeviceConnectionStatus>("SupremaDeviceConnectionStatus");
    qRegisterMetaType<std::shared_ptr<SupremaFingerprintScanResult>>();
    connect(m_implementation, &ISupremaDeviceImplementation::connectFailed, this,
            &SupremaDeviceBase::setConnectionFailed);
    connect(m_implementation, &ISupremaDeviceImplementation::disconnectFailed, this,
            &SupremaDeviceBase::setDisconnected);
    connect(m_implementation, &ISupremaDeviceImplementation::error, this,
            &SupremaDeviceBase::logError);
    connect(m_implementation, &ISupremaDeviceImplementation::currentTimeChanged, this,
            &SupremaDeviceBase::currentTimeChanged);
    connect(m_implementation, &ISupremaDeviceImplementation::fingerScanned, this,
            &SupremaDeviceBase::onFingerScanned);
    // A single thread makes door commands run one after another, in the order given: an unlock and
    // the lock after it cannot change places.
    m_commands.setMaxThreadCount(1);
    // Answers have several places, so one stuck on a silent device does not by itself hold up the
    // next.
    m_answers.setMaxThreadCount(AnswerThreads);
}

SupremaDeviceBase::SupremaDeviceBase(ISupremaDeviceImplementation *implementation,
                                     bool errorsAsSignals, bool writeDefaultSettings,
                                     QObject *parent)
    : SupremaDeviceBase(implementation, errorsAsSignals, writeDefaultSettings, nullptr, parent)
{
}

SupremaDeviceBase::~SupremaDeviceBase()
{
    // Queued work captures this object, so it must be finished or dropped before the members go.
    stopCommands();
    if (!stopThread()) {
        // Destroying a running thread would end the process: its load is cut short, so the
        // rest of its work is short.
        wait();
    }
    // Last, because the thread and both pools call into the implementation until they have ended.
    delete m_implementation;
}

// Asks the thread to end and waits up to about StopWaitMs for it. False means it is still running
// and will end later, so the caller must not treat its resources as free. Call it from another
// thread: a QThread cannot wait for itself.
bool SupremaDeviceBase::stopThread()
{
    if (!isRunning())
        return true;
    requestInterruption();
    {
        // Wakes run() at once if it is sleeping on the condition, rather than after its 50 ms
        // wait.
        QMutexLocker locker(&m_lock);
        m_connectionReported.wakeAll();
    }
    QElapsedTimer waited;
    waited.start();
    do {
        // Again at every step: a load may begin just after the request.
        m_implementation->abortLoad();
        // Waits in short steps so that the load is cut again about every 50 ms until the limit is
        // reached.
        if (wait(50))
            return true;
    } while (waited.elapsed() < StopWaitMs);
    if (SupremaLogger *logger = SupremaLogger::getInstance())
        logger->warning(tr("Поток устройства %1 не завершился за %2 мс, он завершится сам")
                            .arg(id())
                            .arg(StopWaitMs));
    return false;
}

// The result speaks of the connection thread only; the commands and answers are ended in either
// case, since stopCommands returns once both pools are idle.
bool SupremaDeviceBase::stop()
{
    const bool stopped = stopThread();
    stopCommands();
    return stopped;
}

void SupremaDeviceBase::runCommand(std::function<void()> command)
{
    m_commands.start(std::move(command));
}

// Work still queued is dropped without running, including the follow-up of a dropped answer. Work
// already started gets CommandGraceMs per pool to finish, and only then are its device calls
// cancelled.
void SupremaDeviceBase::stopCommands()
{
    m_commands.clear();
    m_answers.clear();
    if (m_commands.waitForDone(CommandGraceMs) && m_answers.waitForDone(CommandGraceMs))
        return;
    // The command waits on a silent device: its call fails once the link is closed.
    m_implementation->cancelCalls();
    // No limit this time: the tasks use this object, so returning while one still runs would leave
    // it with a destroyed device.
    m_commands.waitForDone();
    m_answers.waitForDone();
}

// One time source for request ages, deadlines and the sending time of an acceptance, so that they
// can be subtracted from each other. A clock set for a test replaces all of these at once.
qint64 SupremaDeviceBase::now() const
{
    return m_clock ? m_clock() : monotonicMs();
}

void SupremaDeviceBase::setClockForTesting(std::function<qint64()> clock)
{
    QMutexLocker locker(&m_lock);
    m_clock = std::move(clock);
}

// Connects, then stays in a loop to take connection reports, so that the long load runs in this
// thread and not in the one that reported the connection. An interruption request ends the loop,
// and the steps after it depend on how the connection ended.
void SupremaDeviceBase::run()
{
    if (!settings()->canConnect()) {
        logError(tr("Некорректные настройки подключения"));
        return;
    }
    setConnectionStatus(Connecting);
    m_implementation->connectTo();
    while (!isInterruptionRequested()) {
        PendingConnection connection;
        {
            QMutexLocker locker(&m_lock);
            // Checked before the wait, because a report stored earlier has already sent its
            // wake-up. The 50 ms limit also lets the loop notice an interruption that came without
            // a wake-up.
            if (!m_pendingConnection.pending)
                m_connectionReported.wait(&m_lock, 50);
            // Takes the report and leaves an empty one in its place, so each report is handled
            // once. The work itself happens after the lock is released, since setConnected takes
            // the lock again.
            std::swap(connection, m_pendingConnection);
        }
        if (connection.pending)
            setConnected(connection.deviceId, connection.error);
    }
    // A failed connection keeps that status for its observers instead of passing through
    // Disconnecting.
    if (connectionStatus() == ConnectionFailed)
        return;
    if (m_implementation->loadAborted()) {
        setConnectionStatus(Disconnected); // its link went with its load
        Q_EMIT disconnected();
        return;
    }
    // Set before the link is closed: setDisconnected tells an ordered disconnection from a lost
    // link by this status.
    setConnectionStatus(Disconnecting);
    {
        QMutexLocker locker(&m_lock);
        m_doors.clear();
    }
    // The status stays Disconnecting until setDisconnected learns of the end and emits
    // disconnected().
    m_implementation->disconnectFrom();
}

// Swaps the settings and restarts the thread if it was running; start matters only when it was
// not. The old connection is wound down first, within m_disconnectWaitMs for the event loop's
// part. Null settings leave everything as it was.
void SupremaDeviceBase::setSettings(const std::shared_ptr<SupremaDeviceSettings> &settings,
                                    bool start)
{
    if (!settings) {
        logError(tr("Устройству %1 переданы пустые настройки.").arg(id()));
        return;
    }
    const bool wasRunning = isRunning();
    if (wasRunning) {
        // A local event loop keeps this thread's events flowing during the wait, which a queued
        // disconnected() needs in order to arrive. It ends on that signal or on the timer,
        // whichever is first.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &SupremaDeviceBase::disconnected, &loop, &QEventLoop::quit);
        QElapsedTimer waited;
        waited.start();
        if (!stopThread()) {
            // The old thread ends on its own; the new settings start once it has.
            connect(
                this, &QThread::finished, this,
                [this] { QThread::start(QThread::InheritPriority); }, Qt::SingleShotConnection);
        }
        // One budget for both waits: the disconnection of a silent device is not waited out.
        const qint64 left = m_disconnectWaitMs - waited.elapsed();
        // With a budget of 5000 ms and 1200 ms spent on stopping, the loop gets 3800 ms. If the
        // disconnection is already over, the status is no longer Disconnecting and the loop is
        // skipped; otherwise it would wait for a signal that has gone by.
        if (connectionStatus() == Disconnecting && left > 0) {
            timer.start(int(left));
            loop.exec();
        }
    }
    {
        QMutexLocker locker(&m_lock);
        m_settings = settings;
    }
    // Done before the start below, so the new thread connects with the new values.
    m_implementation->updateSettings(settings.get());
    // Starting a thread that still runs does nothing; in that case the connection to finished()
    // made above does the start.
    if (wasRunning || start)
        QThread::start(QThread::InheritPriority);
}

// Entry point for a connection report from any thread. While the device thread runs, the report is
// left for run() to pick up; from the device thread itself, or with no thread running, it is
// handled on the spot. A second report that comes before the first is taken replaces it.
void SupremaDeviceBase::requestConnected(uint deviceId, const QString &error)
{
    {
        QMutexLocker locker(&m_lock);
        if (isRunning() && QThread::currentThread() != this) {
            m_pendingConnection = {true, deviceId, error};
            m_connectionReported.wakeAll();
            return;
        }
    }
    setConnected(deviceId, error);
}

// Turns a reported connection into a working one: loads the device and then prepares doors and
// monitoring. A non-empty error means the connection did not come about.
void SupremaDeviceBase::setConnected(uint deviceId, const QString &error)
{
    if (!error.isEmpty()) {
        setConnectionFailed(error);
        return;
    }
    // Connected is accepted too, because the library may connect again without a loss being
    // noticed first. In other states, such as Disconnecting, the late connection is unwanted and
    // is closed at once.
    const SupremaDeviceConnectionStatus status = connectionStatus();
    if (status != Connecting && status != Connected) {
        m_implementation->disconnectFrom();
        return;
    }
    {
        // A new connection: whatever waited on the old one is gone.
        QMutexLocker locker(&m_lock);
        m_requests.clear();
    }
    QList<QString> errors;
    // The load may last long, so the interruption is checked right after it, before its result is
    // reported or acted on.
    const bool loaded = m_implementation->load(deviceId, m_writeDefaultSettings, &errors);
    if (isInterruptionRequested())
        return; // stopped meanwhile: whatever the load found is dropped
    // Load errors alone do not end the connection: they are logged and the device goes on with
    // what was loaded. Only a load that timed out counts as a failed connection.
    if (!loaded) {
        for (const QString &text : std::as_const(errors))
            logError(text);
        // It greeted, then answered nothing: no working device for the passage controller.
        if (m_implementation->loadTimedOut()) {
            setConnectionFailed(tr("Устройство %1 не отвечает").arg(deviceId));
            m_implementation->disconnectFrom();
            return;
        }
    }
    if (SupremaLogger *logger = SupremaLogger::getInstance())
        logger->info(tr("Установлено подключение к устройству %1").arg(deviceId));
    connectPreparation();
}

// Brings a connection into use, after a load or after a network change that did not succeed. A
// failure to prepare the doors or to start monitoring is logged, and the device still becomes
// Connected.
void SupremaDeviceBase::connectPreparation()
{
    SupremaDeviceDoors doors;
    if (!m_implementation->prepareDoors(&doors))
        logError(m_implementation->lastError());
    // The signals are connected before the doors are published and monitoring starts, so the first
    // door event already finds its receivers.
    for (const auto &door : doors.doors()) {
        connect(door.get(), &SupremaDeviceDoor::opened, this, &SupremaDeviceBase::onDoorOpened);
        connect(door.get(), &SupremaDeviceDoor::closed, this, &SupremaDeviceBase::onDoorClosed);
        connect(door.get(), &SupremaDeviceDoor::unlocked, this, &SupremaDeviceBase::onDoorUnlocked);
        connect(door.get(), &SupremaDeviceDoor::locked, this, &SupremaDeviceBase::onDoorLocked);
    }
    {
        // The list is built aside and exchanged under the lock, so readers such as mainDoor() do
        // not see it half filled.
        QMutexLocker locker(&m_lock);
        m_doors = doors;
    }
    if (!m_implementation->startMonitoringLog())
        logError(m_implementation->lastError());
    // Last on purpose: commands check for Connected, and by now the doors they need are in place.
    setConnectionStatus(Connected);
}

void SupremaDeviceBase::setConnectionFailed(const QString &error)
{
    logError(error);
    setConnectionStatus(ConnectionFailed);
    // Another thread can wait for the device thread to end. The device thread cannot wait for
    // itself, so it only raises the request, and the loop in run() ends on it.
    if (QThread::currentThread() != this)
        stopThread();
    else
        requestInterruption();
}

// Handles both kinds of end. In Disconnecting the disconnection was ordered, so it is completed
// and announced; in any other state the link was lost from outside, and the thread stays alive for
// the library's next connection.
void SupremaDeviceBase::setDisconnected(const QString &error)
{
    if (!error.isEmpty())
        logError(error);
    const SupremaDeviceConnectionStatus status = connectionStatus();
    if (status == Disconnecting) {
        m_implementation->clearActions();
        {
            QMutexLocker locker(&m_lock);
            m_lastFingerprintImage.reset();
        }
        // The status changes before the signal, so a receiver of disconnected() that asks for the
        // status gets the new one.
        setConnectionStatus(Disconnected);
        Q_EMIT disconnected();
        return;
    }
    if (SupremaLogger *logger = SupremaLogger::getInstance())
        logger->info(tr("Подключение к устройству %1 сброшено извне").arg(id()));
    // The link is gone until the library connects again: commands would fail meanwhile.
    if (status == Connected)
        setConnectionStatus(Connecting);
}

// An empty text is ignored, so callers may pass lastError() without checking it. The error goes
// either out as a signal or into the log, never to both.
void SupremaDeviceBase::logError(const QString &text)
{
    if (text.isEmpty())
        return;
    const std::shared_ptr<SupremaDeviceSettings> current = settings();
    if (m_errorsAsSignals) {
        Q_EMIT deviceError(current->deviceId(), text);
        return;
    }
    if (SupremaLogger *logger = SupremaLogger::getInstance())
        logger->error(QStringLiteral("%1 (%2)").arg(text, current->deviceIdStringWithoutBraces()));
}

bool SupremaDeviceBase::isConnected() const
{
    return connectionStatus() == Connected;
}

SupremaDeviceConnectionStatus SupremaDeviceBase::connectionStatus() const
{
    QMutexLocker locker(&m_lock);
    return m_status;
}

void SupremaDeviceBase::setConnectionStatus(SupremaDeviceConnectionStatus status)
{
    {
        QMutexLocker locker(&m_lock);
        m_status = status;
    }
    // Emitted after the lock is released, because a directly connected receiver may ask for the
    // status and would block on the same lock.
    Q_EMIT connectionStatusChanged(status);
}

uint SupremaDeviceBase::id() const
{
    return m_implementation->id();
}

bool SupremaDeviceBase::isDevice(const QString &ip, ushort port) const
{
    const std::shared_ptr<SupremaDeviceSettings> current = settings();
    if (!current || current->port() != port)
        return false;
    const QHostAddress wanted = parseAddress(current->ip());
    return !wanted.isNull() &&
           wanted.isEqual(parseAddress(ip), QHostAddress::ConvertV4MappedToIPv4);
}

std::shared_ptr<SupremaDeviceSettings> SupremaDeviceBase::settings() const
{
    QMutexLocker locker(&m_lock);
    return m_settings;
}

QUuid SupremaDeviceBase::inputId(Tarn::DeviceType type) const
{
    return getInputTypeUid(settings(), type);
}

std::shared_ptr<SupremaDeviceDoor> SupremaDeviceBase::mainDoor() const
{
    QMutexLocker locker(&m_lock);
    return m_doors.mainDoor();
}

// Refuses a request that never became the waiting one, straight to the device and without touching
// the request that does wait. The unused sequence is 0. A negative requestedAt means the request
// has just come; otherwise its age counts against the deadline.
bool SupremaDeviceBase::refuseRequest(ushort cardSequence, ushort fingerprintSequence,
                                      const QString &request, const QString &warning,
                                      qint64 requestedAt)
{
    if (SupremaLogger *logger = SupremaLogger::getInstance())
        logger->warning(warning);
    answerRequest(false, cardSequence, fingerprintSequence, requestedAt < 0 ? now() : requestedAt,
                  request, {});
    return false;
}

QString SupremaDeviceBase::waitingForDecision() const
{
    return tr("Отклонение запроса на проход: устройство %1 ждёт решения по предыдущему запросу")
        .arg(id());
}

QString SupremaDeviceBase::cardRequest(quint64 number)
{
    return tr("по карте %1").arg(number);
}

QString SupremaDeviceBase::takenRequests(const SupremaOpenRequests::Taken &taken)
{
    // A taken set may hold a card and a fingerprint together, and a sequence of 0 marks the absent
    // one. With both, the text names them separated by a comma.
    QStringList requests;
    if (taken.cardSequence != 0)
        requests.append(cardRequest(taken.cardNumber));
    if (taken.fingerprintSequence != 0)
        requests.append(fingerprintRequest());
    return requests.join(QStringLiteral(", "));
}

// How long the device waits for an answer. A matchingTimeout of 10 gives 10000 ms; without a
// configuration, or with 0 in it, PendingLimitMs is used.
qint64 SupremaDeviceBase::requestLifeMs() const
{
    const std::shared_ptr<SupremaDeviceConfiguration> configuration =
        m_implementation->configuration();
    const qint64 seconds = configuration ? configuration->savedConfiguration.matchingTimeout : 0;
    return seconds > 0 ? seconds * 1000 : auth::SupremaUserVerifier::PendingLimitMs;
}

// Sends a decision from the answers pool, so the caller does not wait for the device. The deadline
// counts from the arrival of the request: one that came at 2000 with a life of 10000 ms expires at
// 12000, however long the answer was queued.
void SupremaDeviceBase::answerRequest(bool accept, ushort cardSequence, ushort fingerprintSequence,
                                      qint64 requestedAt, const QString &request,
                                      std::function<void()> then)
{
    const qint64 expiresAt = requestedAt + requestLifeMs();
    startAnswer(expiresAt, [this, accept, cardSequence, fingerprintSequence, expiresAt, request,
                            then = std::move(then)](bool expired) {
        if (!expired) {
            // Asked again once the device has given the user: its answer may have come late.
            const auto stillAwaited = [=, &expired] {
                expired = now() >= expiresAt;
                if (!expired) { // the device reports its end once it has the answer
                    QMutexLocker locker(&m_lock);
                    m_requests.answerStarted(cardSequence, fingerprintSequence, accept, now());
                }
                return !expired;
            };
            // The check is passed along because time also goes by inside the call. It sets expired
            // by reference, which the code after the call relies on.
            QList<QString> errors;
            const bool delivered = m_implementation->handleVerificationProcess(
                accept, cardSequence, fingerprintSequence, &errors, stillAwaited);
            {
                // Told in every case, delivered or not, so that the answer does not stay recorded
                // as under way.
                QMutexLocker locker(&m_lock);
                m_requests.answerEnded(cardSequence, fingerprintSequence, delivered, now());
            }
            if (!delivered) {
                for (const QString &text : std::as_const(errors))
                    logError(text);
            } else if (accept && !expired) {
                // The time is stored before the count grows, and runLock reads them in the
                // opposite order: a lock that notices the new count also finds this time or a
                // later one. A refusal or an expired answer touches neither.
                m_lastAcceptanceSentMs = now();
                ++m_acceptedAnswers;
            }
        }
        if (expired) {
            if (SupremaLogger *logger = SupremaLogger::getInstance())
                logger->warning(tr("Ответ на запрос %1 устройства %2 не отправлен: устройство уже "
                                   "перестало его ждать")
                                    .arg(request)
                                    .arg(id()));
        }
        // Runs in the same pool thread once the attempt is over, even if the answer failed or
        // expired, so an indication follows the refusal and does not depend on its success.
        if (then)
            then();
    });
}

// Queues work that the device awaits only until expiresAt and tells it at its start whether that
// time has passed. While it runs, it is listed in m_answersUnderWay, where a newer request can
// make it give up its place in the pool.
void SupremaDeviceBase::startAnswer(qint64 expiresAt, std::function<void(bool expired)> work)
{
    int order = 0;
    quint64 requests = 0;
    {
        QMutexLocker locker(&m_lock);
        // The number serves as the pool's priority, and a higher one starts first: of several
        // queued answers the newest goes ahead. At the largest int it starts again from 0 rather
        // than overflow.
        m_answersGiven = m_answersGiven == std::numeric_limits<int>::max() ? 0 : m_answersGiven + 1;
        order = m_answersGiven;
        requests = m_requests.count();
    }
    m_answers.start(
        [this, expiresAt, requests, work = std::move(work)] {
            const auto answer = std::make_shared<AnswerUnderWay>();
            answer->expiresAt = expiresAt;
            bool placeGiven = false;
            {
                // Listing the answer and comparing the count happen under one lock. A newer
                // request therefore either finds the answer in the list or has already changed the
                // count; it cannot slip between the two.
                QMutexLocker locker(&m_lock);
                m_answersUnderWay.append(answer);
                // Queued while the device sent a newer request: overtaken already.
                if (m_requests.count() != requests)
                    placeGiven = overtake(answer.get(), now());
            }
            // Lets the pool start one more task while this one is still blocked in its device
            // call.
            if (placeGiven)
                m_answers.releaseThread();
            // A scope guard, so the list and the counters are put right on every way out of the
            // work.
            const auto ended = qScopeGuard([this, answer] {
                QMutexLocker locker(&m_lock);
                m_answersUnderWay.removeOne(answer);
                switch (answer->place) {
                // It gave no place away, so there is none to take back.
                case AnswerUnderWay::Holding:
                    return;
                case AnswerUnderWay::Overtaken:
                    --m_overtakenAnswers;
                    break;
                case AnswerUnderWay::Abandoned:
                    --m_abandonedAnswers;
                    break;
                }
                locker.unlock();
                m_answers.reserveThread(); // takes back the place it gave
            });
            // Evaluated at the start of the work and not when it was queued, so time spent in the
            // queue counts.
            work(now() >= expiresAt);
        },
        order);
}

// Makes an answer give up its place, if the limit for its kind allows. Returns true only when a
// place is newly given, and the caller must then call releaseThread() once. The caller holds
// m_lock, which guards the places and both counters.
bool SupremaDeviceBase::overtake(AnswerUnderWay *answer, qint64 at)
{
    // With expiresAt at 11000, a call at 10500 counts the answer as overtaken, and one at 11000
    // counts it as abandoned.
    const bool givenUp = at >= answer->expiresAt;
    if (answer->place == AnswerUnderWay::Overtaken) {
        // Its place moves to the abandoned answers: room for an overtaken one still awaited.
        if (givenUp && m_abandonedAnswers < AbandonedAnswersLimit) {
            answer->place = AnswerUnderWay::Abandoned;
            --m_overtakenAnswers;
            ++m_abandonedAnswers;
        }
        return false;
    }
    if (answer->place != AnswerUnderWay::Holding)
        return false;
    // The two kinds have separate limits, so answers nobody awaits any more cannot use up the room
    // of those still awaited. At the limit the answer keeps its place in the pool.
    int &given = givenUp ? m_abandonedAnswers : m_overtakenAnswers;
    if (given >= (givenUp ? AbandonedAnswersLimit : OvertakenAnswersLimit))
        return false;
    ++given;
    answer->place = givenUp ? AnswerUnderWay::Abandoned : AnswerUnderWay::Overtaken;
    return true;
}

// Called first for each card or fingerprint request: it records the arrival and lets answers that
// are still running make way, so that the new request can be answered soon.
void SupremaDeviceBase::overtakeAnswers(ushort cardSequence, ushort fingerprintSequence)
{
    // Read before locking, so the implementation is not asked for its configuration with m_lock
    // held.
    const qint64 lifeMs = requestLifeMs();
    int placesGiven = 0;
    {
        QMutexLocker locker(&m_lock);
        const qint64 at = now();
        m_requests.arrived(cardSequence, fingerprintSequence, at, lifeMs);
        // Those given up first: they make room among the overtaken answers still awaited.
        for (const std::shared_ptr<AnswerUnderWay> &answer : std::as_const(m_answersUnderWay)) {
            if (answer->place == AnswerUnderWay::Overtaken)
                overtake(answer.get(), at);
        }
        for (const std::shared_ptr<AnswerUnderWay> &answer : std::as_const(m_answersUnderWay)) {
            // Only answers that still hold a place are counted here; one moved in the first pass
            // gave its place up earlier and must not release a second one.
            if (answer->place == AnswerUnderWay::Holding && overtake(answer.get(), at))
                ++placesGiven;
        }
    }
    // Each gives its place in the pool to the next answer until it ends.
    for (int i = 0; i < placesGiven; ++i)
        m_answers.releaseThread();
}

// Finds out which request the device's own report belongs to and ends it under one lock. The
// result tells the caller whether it was the waiting request, another one or none.
SupremaOpenRequests::ReportedEnd SupremaDeviceBase::endReported(bool success)
{
    const qint64 lifeMs = requestLifeMs();
    QMutexLocker locker(&m_lock);
    return m_requests.endReported(success, now(), lifeMs, this);
}

// Turns a card request into cardRead() and leaves the decision to a later accept or refusal. The
// request is refused at once right after an accepted passage, or while another request waits.
void SupremaDeviceBase::verifyUserByCard(ushort sequence, const uchar *data, uint size)
{
    overtakeAnswers(sequence, 0);
    const std::shared_ptr<SupremaDeviceSettings> current = settings();
    const auto reader = current->cardReaderSettings();
    // Byte order 0 in the settings reverses the card bytes. Without a reader in the settings the
    // bytes are taken as they come, and the signal below carries a null id.
    const bool reverse = reader && reader->byteOrder() == 0;
    const quint64 number = quint64(readCard(data, size, reverse));
    // The door is still open for the person just let in, so a card read again must not begin a new
    // passage.
    if (isRecentlyAcceptedPassage()) {
        refuseRequest(sequence, 0, cardRequest(number),
                      tr("Отклонение запроса на проход сразу после успешного подтверждения. "
                         "Устройство %1")
                          .arg(id()));
        return;
    }
    {
        QMutexLocker locker(&m_lock);
        // The test for a free place and the taking of it are one step under the lock, so two
        // requests cannot both become the waiting one.
        if (!m_requests.startCard(sequence, number, now())) {
            // Unlocked first, because refuseRequest leads to startAnswer, which takes the lock
            // itself.
            locker.unlock();
            refuseRequest(sequence, 0, cardRequest(number), waitingForDecision());
            return;
        }
    }
    if (SupremaLogger *logger = SupremaLogger::getInstance())
        logger->debug(tr("Верификация карты %1 в устройстве %2...").arg(number).arg(id()));
    Q_EMIT cardRead(reader ? reader->deviceId() : QUuid(), number);
}

// Handles a fingerprint request whose image must still be fetched from the device. The place of
// the waiting request is not taken yet, only checked; readFingerprint takes it once the image is
// there.
void SupremaDeviceBase::identifyLastFingerprint(ushort sequence)
{
    overtakeAnswers(0, sequence);
    if (SupremaLogger *logger = SupremaLogger::getInstance())
        logger->debug(tr("Идентификация посетителя в %1...").arg(id()));
    {
        QMutexLocker locker(&m_lock);
        // An early check that saves reading an image for a request that would be refused anyway.
        // It is repeated after the read, since things may change meanwhile.
        const bool blocking = m_requests.isBlocking(now());
        locker.unlock();
        if (blocking) {
            refuseRequest(0, sequence, fingerprintRequest(), waitingForDecision());
            return;
        }
    }
    // The image is read where the answers go: on a silent device the read waits out the
    // library's time-out, and the requests after it must not wait with it.
    const qint64 requestedAt = now();
    // Counted from the arrival, so both the queue and the image read use up the request's life.
    const qint64 expiresAt = requestedAt + requestLifeMs();
    startAnswer(expiresAt, [this, sequence, requestedAt, expiresAt](bool expired) {
        if (!expired)
            readFingerprint(sequence, requestedAt, expiresAt);
        else
            dropLateFingerprint();
    });
}

// Runs in the answers pool. An image that cannot be read is logged by tryGetLastImage and the
// request is left without an answer; a good one makes the request the waiting one and is announced
// by fingerprintRead().
void SupremaDeviceBase::readFingerprint(ushort sequence, qint64 requestedAt, qint64 expiresAt)
{
    QImage image;
    if (!tryGetLastImage(&image))
        return;
    // Read after the device gave the request up: as a failed read, the request goes nowhere.
    if (now() >= expiresAt) {
        dropLateFingerprint();
        return;
    }
    QMutexLocker locker(&m_lock);
    // Receives the arrival time as well as the present one, because the request is already as old
    // as the read took.
    if (!m_requests.startFingerprint(sequence, requestedAt, now())) {
        // A request that came while the image was read waits: one request at a time.
        locker.unlock();
        refuseRequest(0, sequence, fingerprintRequest(), waitingForDecision(), requestedAt);
        return;
    }
    // Stored under the same lock that made the request the waiting one, so the kept image belongs
    // to it. A new object is made each time, so an image already handed out by
    // getLastFingerprint() does not change.
    m_lastFingerprintImage = std::make_shared<QImage>(image);
    locker.unlock();
    const auto reader = settings()->fingerprintReaderSettings();
    Q_EMIT fingerprintRead(reader ? reader->deviceId() : QUuid(), image);
}

void SupremaDeviceBase::dropLateFingerprint()
{
    if (SupremaLogger *logger = SupremaLogger::getInstance())
        logger->warning(tr("Запрос %1 устройства %2 не обработан: изображение отпечатка не "
                           "получено, пока устройство ждало ответа")
                            .arg(fingerprintRequest())
                            .arg(id()));
}

QString SupremaDeviceBase::fingerprintRequest()
{
    return tr("по отпечатку пальца");
}

// Fills *image only on success; each failure is logged here, so callers need not report it again.
bool SupremaDeviceBase::tryGetLastImage(QImage *image)
{
    if (!isConnected()) {
        logError(tr("Нет подключения к устройству %1").arg(id()));
        return false;
    }
    const std::shared_ptr<SupremaFingerprintImage> fingerprint =
        m_implementation->getLastFingerprint();
    if (!fingerprint) {
        logError(m_implementation->lastError());
        return false;
    }
    // Without a fingerprint reader in the settings the image is rotated.
    const auto reader = settings()->fingerprintReaderSettings();
    *image = fingerprintToImage(fingerprint, reader ? reader->rotationIsNeeded() : true);
    return true;
}

// Answers the waiting request with the given decision. then is run after the answer, but only if
// there was a request to answer: on NothingDone it has not been run, and the caller must see to
// it.
SupremaDeviceBase::PassageOutcome
SupremaDeviceBase::handleVerificationProcess(bool accept, std::function<void()> then)
{
    QMutexLocker locker(&m_lock);
    // Takes the request out under the lock, so two decisions given at the same moment cannot both
    // answer it.
    const SupremaOpenRequests::Taken taken = m_requests.take(now(), this);
    locker.unlock();
    if (taken.isEmpty())
        return NothingDone;
    answerTaken(accept, taken, std::move(then));
    return RequestAnswered;
}

void SupremaDeviceBase::answerTaken(bool accept, const SupremaOpenRequests::Taken &taken,
                                    std::function<void()> then)
{
    answerRequest(accept, taken.cardSequence, taken.fingerprintSequence, taken.requestedAt,
                  takenRequests(taken), std::move(then));
}

// Runs the command in either case: after the refusal when a request waits, or as an ordinary
// command when none does.
void SupremaDeviceBase::forbidPassageThen(std::function<void()> command)
{
    setLastCommand(ForbidCommand);
    // A copy, because the call below consumes what it is given, and the original is still needed
    // when nothing waited.
    std::function<void()> after = command;
    if (handleVerificationProcess(false, std::move(after)) == NothingDone)
        runCommand(std::move(command));
}

// Does nothing at all when no request waits: the last command stays as it was and the given
// function is dropped.
bool SupremaDeviceBase::refuseWaitingThen(std::function<void()> command)
{
    QMutexLocker locker(&m_lock);
    const SupremaOpenRequests::Taken taken = m_requests.take(now(), this);
    if (taken.isEmpty())
        return false;
    // Written here and not through setLastCommand(), which would take the lock already held.
    // Taking the request and recording the refusal thus stay one step.
    m_lastCommand = ForbidCommand;
    m_lastCommandTime = QDateTime::currentDateTime();
    locker.unlock();
    answerTaken(false, taken, std::move(command));
    return true;
}

// The command and its time belong together: isRecentlyAcceptedPassage() reads both, and any later
// command ends the period an acceptance began.
void SupremaDeviceBase::setLastCommand(Commands command)
{
    QMutexLocker locker(&m_lock);
    m_lastCommand = command;
    m_lastCommandTime = QDateTime::currentDateTime();
}

// The acceptance is recorded even when no request waits, and then nothing is sent to the device.
SupremaDeviceBase::PassageOutcome SupremaDeviceBase::acceptPassage()
{
    setLastCommand(AcceptCommand);
    return handleVerificationProcess(true);
}

SupremaDeviceBase::PassageOutcome SupremaDeviceBase::forbidPassage()
{
    setLastCommand(ForbidCommand);
    return handleVerificationProcess(false);
}

// Lets a person through in the way that suits the moment: by accepting the waiting request, or by
// unlocking the door when there is none to answer. A user refused on the device itself is not let
// in by opening the door.
SupremaDeviceBase::PassageOutcome SupremaDeviceBase::acceptPassageOrOpenDoor()
{
    // Decided and ended in one step: a request that comes while this answer or this opening is
    // under way keeps its place and waits for its own decision.
    QMutexLocker locker(&m_lock);
    SupremaOpenRequests::Taken taken;
    const SupremaOpenRequests::Opening opening = m_requests.takeForOpening(now(), this, &taken);
    // Recorded under the lock that took the request. For OpenDoor, unlockDoor() records its own
    // command instead.
    if (opening == SupremaOpenRequests::AnswerWaiting || opening == SupremaOpenRequests::Expired) {
        m_lastCommand = AcceptCommand;
        m_lastCommandTime = QDateTime::currentDateTime();
    }
    locker.unlock();
    switch (opening) {
    case SupremaOpenRequests::AnswerWaiting:
        answerTaken(true, taken, {});
        return RequestAnswered;
    case SupremaOpenRequests::RefusedOnDevice:
        logError(tr("Пользователь не прошёл проверку непосредственно на устройстве %1").arg(id()));
        return NothingDone;
    case SupremaOpenRequests::Expired:
        return NothingDone;
    case SupremaOpenRequests::OpenDoor:
        break;
    }
    // Locks again after the door's open time. Without a connection or a main door nothing is
    // queued and the result is NothingDone.
    return unlockDoor(true) ? DoorUnlocked : NothingDone;
}

// Unlike forbidPassage(), leaves the last command as it was, so a recent acceptance goes on
// counting.
SupremaDeviceBase::PassageOutcome SupremaDeviceBase::refuseWaitingRequest()
{
    return handleVerificationProcess(false);
}

// True while the door of an accepted passage is still open. With an open time of 5000 ms, an
// acceptance 3 seconds ago counts if the door is unlocked, and one 6 seconds ago does not.
bool SupremaDeviceBase::isRecentlyAcceptedPassage() const
{
    // Fetched before the lock is taken, since mainDoor() takes the same lock.
    const std::shared_ptr<SupremaDeviceDoor> door = mainDoor();
    if (!door)
        return false;
    QMutexLocker locker(&m_lock);
    if (m_lastCommand != AcceptCommand || !m_lastCommandTime.isValid())
        return false;
    return m_lastCommandTime.msecsTo(QDateTime::currentDateTime()) < qint64(door->openTimeout()) &&
           door->isUnlocked();
}

// True means the command was queued, not that the door has opened; a failure on the device is
// logged later.
bool SupremaDeviceBase::unlockDoor(bool autoLock)
{
    const std::shared_ptr<SupremaDeviceDoor> door = mainDoor();
    if (!isConnected() || !door)
        return false;
    setLastCommand(UnlockCommand);
    const uint doorId = door->id();
    // -1 stands for no automatic lock.
    const int lockAfterMs = autoLock ? int(door->openTimeout()) : -1;
    runCommand([this, doorId, lockAfterMs] {
        if (!m_implementation->unlockDoor(doorId)) {
            logError(m_implementation->lastError());
            return;
        }
        if (lockAfterMs < 0)
            return;
        // A pool thread runs no event loop for a timer, so the timer is started in this object's
        // thread. The open time counts from the device's successful unlock, not from the request
        // for it.
        QMetaObject::invokeMethod(
            this,
            [this, lockAfterMs] {
                QTimer::singleShot(lockAfterMs, this, [this] { lockDoor(true, false); });
            },
            Qt::QueuedConnection);
    });
    return true;
}

// Like unlockDoor(), returns true once the lock is queued. With release set, the door is also
// released after it has been locked.
bool SupremaDeviceBase::lockDoor(bool release, bool checkRecentlyAccepted)
{
    const std::shared_ptr<SupremaDeviceDoor> door = mainDoor();
    if (!isConnected() || !door)
        return false;
    // The lock is skipped but reported as done: sent now, it would close the door on the person
    // just accepted.
    if (checkRecentlyAccepted && isRecentlyAcceptedPassage())
        return true;
    setLastCommand(LockCommand);
    // The count of acceptances is taken now, so runLock() can tell later whether one came while
    // the lock was queued.
    runLock(door->id(), release, m_acceptedAnswers.load());
    return true;
}

void SupremaDeviceBase::runLock(uint doorId, bool release, quint64 accepted)
{
    runCommand([this, doorId, release, accepted] {
        // A passage accepted since the lock was given, the lock still queued behind a call to a
        // silent device: sent now it would close that passage's door. It waits out the
        // passage's open time instead, and is sent then.
        const quint64 acceptedNow = m_acceptedAnswers.load();
        const std::shared_ptr<SupremaDeviceDoor> door = mainDoor();
        const qint64 openMs = door ? qint64(door->openTimeout()) : 0;
        // With an open time of 5000 ms, an acceptance sent at 10000 and the time now 12000, 3000
        // ms are left. The result is at most the open time and not positive once it has run out;
        // without a door it is not positive either, and the lock goes straight on.
        const qint64 waitMs = std::min(openMs, m_lastAcceptanceSentMs.load() + openMs - now());
        if (acceptedNow != accepted && waitMs > 0) {
            if (SupremaLogger *logger = SupremaLogger::getInstance())
                logger->debug(tr("Закрытие двери %1 устройства %2 отложено на %3 мс: после него "
                                 "разрешён проход")
                                  .arg(doorId)
                                  .arg(id())
                                  .arg(waitMs));
            // Started in this object's thread, as pool threads have no event loop for the timer.
            // The retry carries the new count, so only a still later acceptance can put the lock
            // off again.
            QMetaObject::invokeMethod(
                this,
                [this, doorId, release, acceptedNow, waitMs] {
                    QTimer::singleShot(int(waitMs), this, [this, doorId, release, acceptedNow] {
                        // The link may have gone during the wait, and then the lock is dropped.
                        if (isConnected())
                            runLock(doorId, release, acceptedNow);
                    });
                },
                Qt::QueuedConnection);
            return;
        }
        if (!m_implementation->lockDoor(doorId)) {
            logError(m_implementation->lastError());
            return;
        }
        // Reached only when the lock succeeded, so a door that could not be locked is not
        // released.
        if (release)
            releaseDoor(doorId);
    });
}

void SupremaDeviceBase::releaseDoor(uint doorId)
{
    const SupremaDeviceConnectionStatus status = connectionStatus();
    // Disconnecting is allowed as well, so a lock under way when the disconnection begins can
    // still be followed by its release.
    if (status != Connected && status != Disconnecting)
        return;
    if (!m_implementation->releaseDoor(doorId))
        logError(m_implementation->lastError());
}

// A configured pass sensor takes precedence: the opening is then reported as a confirmed passage
// and not as doorOpened(). With neither sensor configured nothing is emitted.
void SupremaDeviceBase::onDoorOpened()
{
    const QUuid confirm = inputId(Tarn::PassSensorDevice);
    if (!confirm.isNull()) {
        Q_EMIT passageConfirmed(confirm);
        return;
    }
    const QUuid sensor = inputId(Tarn::DoorSensorDevice);
    if (!sensor.isNull())
        Q_EMIT doorOpened(sensor);
}

void SupremaDeviceBase::onDoorClosed()
{
    const QUuid sensor = inputId(Tarn::DoorSensorDevice);
    if (!sensor.isNull())
        Q_EMIT doorClosed(sensor);
}

// Works out why the door was unlocked. A waiting or just verified request explains it as a
// passage; otherwise it is put down to the exit button, provided one is configured.
void SupremaDeviceBase::onDoorUnlocked()
{
    {
        QMutexLocker locker(&m_lock);
        if (m_requests.isWaiting())
            return;
        if (m_requests.verifier()->justVerified()) {
            locker.unlock();
            if (SupremaLogger *logger = SupremaLogger::getInstance())
                logger->debug(tr("Открытие двери после успешного прохода"));
            return;
        }
    }
    const QUuid button = inputId(Tarn::ExitButtonDevice);
    if (button.isNull())
        return;
    const uint deviceId = id();
    QPointer<SupremaDeviceBase> self(this);
    // The sound is a device call and may take long, so it runs in the global pool and the signals
    // below go out without waiting for it.
    QThreadPool::globalInstance()->start([self, deviceId] {
        QString error;
        if (!makeNoiseByDevice(deviceId, &error) && self)
            self->logError(tr("Не удалось проиграть звуковой сигнал на устройстве %1. %2")
                               .arg(deviceId)
                               .arg(error));
    });
    emitEventSignal(Tarn::CheckPointEventType(24));
    Q_EMIT doorOpenedByButton(button);
}

// Only an autonomous device reports such events as records; for others this does nothing.
void SupremaDeviceBase::emitEventSignal(Tarn::CheckPointEventType type)
{
    const std::shared_ptr<SupremaDeviceSettings> current = settings();
    if (!current->isAutonomous())
        return;
    Q_EMIT eventReceipt(TarnAutonomousControllerEvent(current->deviceId(), int(type),
                                                      QDateTime::currentDateTime(), 0, QString()));
}

// Changing the network settings breaks the link, so the device is first brought out of use. On
// success the thread is stopped; on failure the old link is put back into use.
bool SupremaDeviceBase::updateNetworkConfiguration(
    const std::shared_ptr<SupremaDeviceConfiguration> &configuration)
{
    // Commands check for Connected, so from here on new ones are turned away.
    setConnectionStatus(Disconnecting);
    m_implementation->preparingForDisconnect();
    {
        QMutexLocker locker(&m_lock);
        m_doors.clear();
    }
    if (m_implementation->updateNetworkConfiguration(configuration)) {
        if (SupremaLogger *logger = SupremaLogger::getInstance())
            logger->info(tr("Успешно обновлены сетевые настройки устройства %1").arg(id()));
        stopThread();
        return true;
    }
    logError(m_implementation->lastError());
    // Fetches the doors again, as they were cleared above, restarts the monitoring and returns the
    // status to Connected.
    connectPreparation();
    return false;
}

bool SupremaDeviceBase::updateTimeConfiguration(
    const std::shared_ptr<SupremaDeviceConfiguration> &configuration)
{
    if (!m_implementation->updateTimeConfiguration(configuration)) {
        logError(m_implementation->lastError());
        return false;
    }
    if (SupremaLogger *logger = SupremaLogger::getInstance())
        logger->info(tr("Успешно обновлены временные настройки устройства %1").arg(id()));
    return true;
}

void SupremaDeviceBase::loadCurrentTime()
{
    m_implementation->loadCurrentTime();
}

// The text comes untranslated, marked by QT_TR_NOOP at the call, and is translated here; its %1
// takes the device id.
bool SupremaDeviceBase::requireConnection(const char *notConnected)
{
    if (isConnected())
        return true;
    logError(tr(notConnected).arg(id()));
    return false;
}

// Common ending of the user, group and schedule calls. The failure text is built by the caller
// even on success, but logged only on failure.
bool SupremaDeviceBase::autonomousResult(bool ok, const QString &failure)
{
    if (!ok)
        logError(failure);
    return ok;
}

bool SupremaDeviceBase::writeUsers(const QList<std::shared_ptr<TarnAutonomousUser>> &users,
                                   bool withGroups)
{
    if (!requireConnection(QT_TR_NOOP("Нет подключения к устройству %1")))
        return false;
    QString error;
    // The call is made in the caller's thread, unlike door commands, and returns once the
    // implementation is done.
    const bool ok = m_implementation->writeUsers(users, deviceConfiguration(), withGroups, &error);
    return autonomousResult(ok, error);
}

bool SupremaDeviceBase::changeUser(const std::shared_ptr<TarnAutonomousUser> &user, bool withGroups)
{
    if (!requireConnection(
            QT_TR_NOOP("Вызов функции `changeUser` при неподключённом устройстве %1")))
        return false;
    QString error;
    const bool ok = m_implementation->changeUser(user, deviceConfiguration(), withGroups, &error);
    // A null user is reported as id 0, so building the text does not fail on it.
    return autonomousResult(ok, tr("Не удалось обновить пользователя %1 с устройства %2. %3")
                                    .arg(user ? user->id : 0)
                                    .arg(id())
                                    .arg(error));
}

bool SupremaDeviceBase::removeUser(uint userId)
{
    if (!requireConnection(
            QT_TR_NOOP("Вызов функции `removeUser` при неподключённом устройстве %1")))
        return false;
    QString error;
    const bool ok = m_implementation->removeUser(userId, &error);
    return autonomousResult(ok, tr("Не удалось удалить пользователя %1 с устройства %2. %3")
                                    .arg(userId)
                                    .arg(id())
                                    .arg(error));
}

bool SupremaDeviceBase::writeUserGroups(
    const QList<std::shared_ptr<TarnAutonomousUserGroup>> &groups, bool withSchedules)
{
    if (!requireConnection(QT_TR_NOOP("Нет подключения к устройству %1")))
        return false;
    QString error;
    const bool ok =
        m_implementation->writeUserGroups(groups, deviceConfiguration(), withSchedules, &error);
    return autonomousResult(ok, error);
}

bool SupremaDeviceBase::changeUserGroup(const std::shared_ptr<TarnAutonomousUserGroup> &group,
                                        bool withSchedule)
{
    if (!requireConnection(
            QT_TR_NOOP("Вызов функции `changeUserGroup` при неподключённом устройстве %1")))
        return false;
    QString error;
    const bool ok = m_implementation->changeUserGroup(group, withSchedule, &error);
    return autonomousResult(ok,
                            tr("Не удалось изменить пользовательскую группу из устройства %1. %2")
                                .arg(id())
                                .arg(error));
}

bool SupremaDeviceBase::removeUserGroup(uint groupId)
{
    if (!requireConnection(
            QT_TR_NOOP("Вызов функции `removeUserGroup` при неподключённом устройстве %1")))
        return false;
    QString error;
    const bool ok = m_implementation->removeUserGroup(groupId, &error);
    return autonomousResult(
        ok,
        tr("Не удалось удалить группу %1 с устройства %2. %3").arg(groupId).arg(id()).arg(error));
}

bool SupremaDeviceBase::writeSchedules(
    const QList<std::shared_ptr<TarnAutonomousSchedule>> &schedules, bool flag)
{
    if (!requireConnection(QT_TR_NOOP("Нет подключения к устройству %1")))
        return false;
    QString error;
    const bool ok =
        m_implementation->writeSchedules(schedules, deviceConfiguration(), flag, &error);
    return autonomousResult(ok, error);
}

bool SupremaDeviceBase::changeSchedule(const std::shared_ptr<TarnAutonomousSchedule> &schedule,
                                       bool flag)
{
    if (!requireConnection(
            QT_TR_NOOP("Вызов функции `changeSchedule` при неподключённом устройстве %1")))
        return false;
    QString error;
    const bool ok = m_implementation->changeSchedule(schedule, flag, &error);
    return autonomousResult(
        ok, tr("Не удалось изменить расписание устройства %1. %2").arg(id()).arg(error));
}

bool SupremaDeviceBase::removeSchedule(uint scheduleId)
{
    if (!requireConnection(
            QT_TR_NOOP("Вызов функции `removeSchedule` при неподключённом устройстве %1")))
        return false;
    QString error;
    const bool ok = m_implementation->removeSchedule(scheduleId, &error);
    return autonomousResult(ok, tr("Не удалось удалить расписание %1 с устройства %2. %3")
                                    .arg(scheduleId)
                                    .arg(id())
                                    .arg(error));
}

// An empty list may mean no events, no connection or an error; the last two are told apart only in
// the log.
QList<TarnAutonomousControllerEvent> SupremaDeviceBase::getLogs(const QDateTime &from,
                                                                const QDateTime &to)
{
    SupremaLogger *logger = SupremaLogger::getInstance();
    if (!isConnected()) {
        if (logger)
            logger->debug(tr("Невозможно получить логи: устройство %1 отключено").arg(id()));
        return {};
    }
    QString error;
    const QList<TarnAutonomousControllerEvent> events =
        m_implementation->getLogs(settings()->deviceId(), from, to, &error);
    // An error does not discard the events read before it: the part received is still returned.
    if (!error.isEmpty() && logger)
        logger->warning(tr("Во время запроса логов устройства %1 произошла ошибка. Выгружена "
                           "только часть. %2")
                            .arg(id())
                            .arg(error));
    return events;
}

// Returns once the scan is requested. readyForFingerScan() follows when the device is ready, and
// the result arrives separately in onFingerScanned().
bool SupremaDeviceBase::startFingerScan()
{
    if (!isConnected()) {
        logError(tr("Невозможно начать сканирование, устройство %1 не подключено.").arg(id()));
        return false;
    }
    const uint deviceId = id();
    if (SupremaLogger *logger = SupremaLogger::getInstance())
        logger->debug(tr("Запуск сканирования пальца на устройстве %1").arg(deviceId));
    QPointer<SupremaDeviceBase> self(this);
    // The callback may come after this object is gone, so it holds a guarded pointer and its own
    // copy of the id.
    m_implementation->startFingerScan([self, deviceId] {
        if (SupremaLogger *logger = SupremaLogger::getInstance())
            logger->debug(tr("Устройство %1 готово к сканированию пальца").arg(deviceId));
        if (self)
            Q_EMIT self->readyForFingerScan();
    });
    return true;
}

// Passes on the result of each scan, including a failed one, so whoever waits for it is not left
// waiting. The bytes hold the image as BMP and stay empty when the scan failed or the image could
// not be read.
void SupremaDeviceBase::onFingerScanned(const std::shared_ptr<SupremaFingerprintScanResult> &result)
{
    QByteArray bytes;
    if (result && result->success) {
        QImage image;
        if (tryGetLastImage(&image)) {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "BMP");
        }
    } else {
        logError(m_implementation->lastError());
    }
    if (SupremaLogger *logger = SupremaLogger::getInstance())
        logger->debug(tr("Сканирование пальца на устройстве %1 завершено").arg(id()));
    Q_EMIT fingerScanned(result, bytes);
}

// True for a connected device that supports fingerprints but stores a template type other than
// SupremaTemplate. Without a connection the answer is false and the configuration is not
// consulted.
bool SupremaDeviceBase::needFix() const
{
    if (!isConnected())
        return false;
    const SupremaSavedDeviceConfiguration saved = deviceConfiguration()->savedConfiguration;
    return saved.fingerprintSupported && saved.fingerprintTemplateType != Tarn::SupremaTemplate;
}

std::shared_ptr<SupremaDeviceConfiguration> SupremaDeviceBase::deviceConfiguration() const
{
    return m_implementation->configuration();
}

// Empty until a fingerprint request has been accepted for a decision, and again after an ordered
// disconnection.
std::shared_ptr<QImage> SupremaDeviceBase::getLastFingerprint() const
{
    QMutexLocker locker(&m_lock);
    return m_lastFingerprintImage;
}

#include "moc_supremadevicebase.cpp"

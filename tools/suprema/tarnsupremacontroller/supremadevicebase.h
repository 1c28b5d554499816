// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "isupremadeviceimplementation.h"
#include "supremadevicedoors.h"
#include "supremadevicesettings.h"
#include "supremaopenrequests.h"
#include "supremauserverifier.h"
#include "tarnsupremacontroller_export.h"

#include <tarnautonomouscontrollerevent.h>

#include <QDateTime>
#include <QImage>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

enum SupremaDeviceConnectionStatus : qint32 {
    Disconnected = 0,
    Connecting = 1,
    Connected = 2,
    ConnectionFailed = 3,
    Disconnecting = 4,
};
Q_DECLARE_METATYPE(SupremaDeviceConnectionStatus)

// One Suprema device: its thread holds the connection; around it the object keeps the door
// list, the waiting server-matching requests and the last command, turns what the device
// reports into signals and carries out the controllers' commands through its implementation.
// The commands' bookkeeping is done in the caller's thread, their device calls elsewhere: a
// silent device holds no caller. Door calls and indications go to a command thread of the
// device's own, one at a time in the order given; the answers to the device's requests go to
// answer threads of their own, each at once, so that no call sent to the device while it was
// silent, under way or queued, holds the answer to a live request. Their failures come back
// as queued signals. Shared state is guarded by one lock, never held across a call into the
// implementation or an emitted signal.
class TARNSUPREMACONTROLLER_EXPORT SupremaDeviceBase : public QThread
{
    Q_OBJECT
public:
    enum Commands : qint32 {
        NoCommand = 0,
        AcceptCommand = 1,
        ForbidCommand = 2,
        LockCommand = 3,
        UnlockCommand = 4,
    };
    // What a passage decision did on the device.
    enum PassageOutcome : qint32 { NothingDone = 0, RequestAnswered = 1, DoorUnlocked = 2 };
    // How long stop, destruction and a settings change wait for the device's thread, so
    // that each returns within a second.
    static constexpr int StopWaitMs = 800;
    // How long a stop lets a command under way finish before it cuts the command short.
    static constexpr int CommandGraceMs = 100;
    // Answers under way at once: one waiting on a silent device takes a thread for up to the
    // library's reply time-out, and the next answer starts on another.
    static constexpr int AnswerThreads = 8;
    // An answer still under way when the device sends its next request is overtaken: the
    // device has moved on, and the answer, waiting on a silent device, gives its thread's
    // place to the answers after it. Their number is bounded by the requests a device can
    // send while an answer's two calls (the user read, the answer) wait out the library's
    // reply time-out (15 s), a card read each quarter second.
    static constexpr int OvertakenAnswersLimit = 2 * 15000 / 250;
    // An overtaken answer whose request the device has given up (its matching time-out has
    // passed) is abandoned: it answers nothing any more, and gives its place beyond the limit
    // above, so that a flood of requests at a silent device holds no live answer. Their number
    // is bounded by the requests a device can send while such an answer's call waits out the
    // library's reply time-out, a card read each 30 ms.
    static constexpr int AbandonedAnswersLimit = 15000 / 30;
    // How far from the end of a request's matching time-out the device's report of a failed
    // authentication is still taken for that request's give-up.
    static constexpr qint64 GiveUpMarginMs = SupremaOpenRequests::GiveUpMarginMs;

    SupremaDeviceBase(ISupremaDeviceImplementation *implementation, bool errorsAsSignals,
                      bool writeDefaultSettings, std::shared_ptr<SupremaDeviceSettings> settings,
                      QObject *parent = nullptr);
    SupremaDeviceBase(ISupremaDeviceImplementation *implementation, bool errorsAsSignals,
                      bool writeDefaultSettings, QObject *parent = nullptr);
    ~SupremaDeviceBase() override;

    // Returns within StopWaitMs whatever the device does: a load waiting on a silent device is
    // cut short and dropped, and so is a command; commands not yet started are dropped. False
    // (and a warning) when the thread still runs then; it ends on its own.
    bool stop();
    void setSettings(const std::shared_ptr<SupremaDeviceSettings> &settings, bool start);
    void setConnected(uint deviceId, const QString &error);
    // From the library's callback: setConnected runs in the device's own thread (at once when
    // that thread does not run), so the callback returns without waiting for the device.
    void requestConnected(uint deviceId, const QString &error);
    void setDisconnected(const QString &error);
    void setConnectionFailed(const QString &error);
    void logError(const QString &text);

    bool isConnected() const;
    SupremaDeviceConnectionStatus connectionStatus() const;
    void setConnectionStatus(SupremaDeviceConnectionStatus status);
    uint id() const;
    bool isDevice(const QString &ip, ushort port) const;

    void verifyUserByCard(ushort sequence, const uchar *data, uint size);
    void identifyLastFingerprint(ushort sequence);
    PassageOutcome acceptPassage();
    PassageOutcome forbidPassage();
    PassageOutcome acceptPassageOrOpenDoor();
    // Refuses the waiting request, as a refused card is, without a command of its own: the
    // passage controller does not handle it.
    PassageOutcome refuseWaitingRequest();
    bool isRecentlyAcceptedPassage() const;

    // True once the door call is given (connected, with a door); a failed call comes back
    // as an error.
    bool unlockDoor(bool autoLock);
    bool lockDoor(bool release, bool checkRecentlyAccepted);
    void releaseDoor(uint doorId);
    void setLastCommand(Commands command);

    bool
    updateNetworkConfiguration(const std::shared_ptr<SupremaDeviceConfiguration> &configuration);
    bool updateTimeConfiguration(const std::shared_ptr<SupremaDeviceConfiguration> &configuration);
    void loadCurrentTime();

    bool writeUsers(const QList<std::shared_ptr<TarnAutonomousUser>> &users, bool withGroups);
    bool changeUser(const std::shared_ptr<TarnAutonomousUser> &user, bool withGroups);
    bool removeUser(uint userId);
    bool writeUserGroups(const QList<std::shared_ptr<TarnAutonomousUserGroup>> &groups,
                         bool withSchedules);
    bool changeUserGroup(const std::shared_ptr<TarnAutonomousUserGroup> &group, bool withSchedule);
    bool removeUserGroup(uint groupId);
    bool writeSchedules(const QList<std::shared_ptr<TarnAutonomousSchedule>> &schedules, bool flag);
    bool changeSchedule(const std::shared_ptr<TarnAutonomousSchedule> &schedule, bool flag);
    bool removeSchedule(uint scheduleId);
    QList<TarnAutonomousControllerEvent> getLogs(const QDateTime &from, const QDateTime &to);

    bool startFingerScan();
    bool tryGetLastImage(QImage *image);
    bool needFix() const;

    std::shared_ptr<SupremaDeviceConfiguration> deviceConfiguration() const;
    std::shared_ptr<QImage> getLastFingerprint() const;
    std::shared_ptr<SupremaDeviceSettings> settings() const;
    ISupremaDeviceImplementation *implementation() const { return m_implementation; }

    // Tests only: the monotonic clock (ms) of the waiting requests and of the passages' open
    // times, and the wait for a disconnection in setSettings.
    void setClockForTesting(std::function<qint64()> clock);
    void setDisconnectWaitForTesting(int milliseconds) { m_disconnectWaitMs = milliseconds; }
    // Tests only: true once the answers (and the commands) given so far have made their device
    // calls.
    bool waitForAnswersForTesting(int milliseconds) { return m_answers.waitForDone(milliseconds); }
    bool waitForCommandsForTesting(int milliseconds)
    {
        return waitForAnswersForTesting(milliseconds) && m_commands.waitForDone(milliseconds);
    }

Q_SIGNALS:
    void deviceError(const QUuid &deviceId, const QString &errorText);
    void connectionStatusChanged(SupremaDeviceConnectionStatus status);
    void cardRead(const QUuid &readerId, quint64 cardNumber);
    void fingerprintRead(const QUuid &readerId, const QImage &image);
    void doorOpened(const QUuid &doorSensorDeviceId);
    void doorClosed(const QUuid &doorSensorDeviceId);
    void passageConfirmed(const QUuid &confirmPassageDeviceId);
    void doorOpenedByButton(const QUuid &buttonDeviceId);
    void currentTimeChanged(uint32_t gmtTime);
    void disconnected();
    void eventReceipt(const TarnAutonomousControllerEvent &event);
    void readyForFingerScan();
    void fingerScanned(std::shared_ptr<SupremaFingerprintScanResult> result,
                       const QByteArray &image);

public Q_SLOTS:
    void onDoorOpened();
    void onDoorClosed();
    void onDoorUnlocked();
    void onDoorLocked() {}
    void onFingerScanned(const std::shared_ptr<SupremaFingerprintScanResult> &result);

protected:
    void run() override;
    void emitEventSignal(Tarn::CheckPointEventType type);
    // The end of an authentication the device reports now (success or failure), in one step:
    // the request it belongs to (see SupremaOpenRequests::endReported), which it ends.
    SupremaOpenRequests::ReportedEnd endReported(bool success);
    auth::SupremaUserVerifier *userVerifier() { return m_requests.verifier(); }
    const auth::SupremaUserVerifier *userVerifier() const { return m_requests.verifier(); }
    // Locks the fields the verifier, the doors and the last command share.
    QMutex *stateLock() const { return &m_lock; }
    SupremaDeviceDoors doors() const
    {
        QMutexLocker locker(&m_lock);
        return m_doors;
    }
    Commands lastCommand() const
    {
        QMutexLocker locker(&m_lock);
        return m_lastCommand;
    }
    // Runs a command's device calls on the command thread, after those given before.
    void runCommand(std::function<void()> command);
    // forbidPassage, then command: after the refusal it sent, on the refusal's thread, or on
    // the command thread when nothing waited.
    void forbidPassageThen(std::function<void()> command);
    // The waiting request refused, then command after the refusal; nothing (false) when none
    // waits. Checked and taken in one step, so that it refuses no request that came after.
    bool refuseWaitingThen(std::function<void()> command);

private:
    void connectPreparation();
    bool stopThread();
    // Drops the commands not started; one under way on a silent device is cut short.
    void stopCommands();
    // Answers the waiting requests; then, when given, runs after the answer (see
    // forbidPassageThen).
    PassageOutcome handleVerificationProcess(bool accept, std::function<void()> then = {});
    // Answers the requests a decision took.
    void answerTaken(bool accept, const SupremaOpenRequests::Taken &taken,
                     std::function<void()> then);
    // Refuses the request at once (on an answer thread), with the warning; requestedAt when it
    // came (now when not given).
    bool refuseRequest(ushort cardSequence, ushort fingerprintSequence, const QString &request,
                       const QString &warning, qint64 requestedAt = -1);
    // The warning of a request refused while another waits for its decision.
    QString waitingForDecision() const;
    // The device's answer to its request, given to an answer thread: the library's callback
    // thread, which refuses a request at once, waits on no device either. An answer whose
    // request has expired on the device (its matching time-out has passed) before the answer
    // went out is dropped, with a warning naming the request: sent late, it answers nothing.
    // request names the card or the fingerprint for the log.
    void answerRequest(bool accept, ushort cardSequence, ushort fingerprintSequence,
                       qint64 requestedAt, const QString &request, std::function<void()> then);
    // Runs work on an answer thread, before the answers given earlier and still queued; work
    // is told whether its request had expired (at expiresAt) before it started.
    void startAnswer(qint64 expiresAt, std::function<void(bool expired)> work);
    // The fingerprint request's image, read on an answer thread: the request goes to the
    // controller when it is read while the device still awaits the request.
    void readFingerprint(ushort sequence, qint64 requestedAt, qint64 expiresAt);
    // A fingerprint whose image came too late: its request is left as a failed read leaves it.
    void dropLateFingerprint();
    // A new request from the device (its sequence number by its kind): the answers under way
    // are overtaken (see OvertakenAnswersLimit and AbandonedAnswersLimit).
    void overtakeAnswers(ushort cardSequence, ushort fingerprintSequence);
    struct AnswerUnderWay;
    // With m_lock held: the answer, overtaken at at, gives its place in the pool when the limits
    // allow (true), or moves to the abandoned answers once its request is given up.
    bool overtake(AnswerUnderWay *answer, qint64 at);
    // How the log names a card request, and the requests a decision took.
    static QString cardRequest(quint64 number);
    static QString fingerprintRequest();
    static QString takenRequests(const SupremaOpenRequests::Taken &taken);
    // How long the device waits for the answer to a request: its matching time-out, or the
    // verifier's limit while it is not known.
    qint64 requestLifeMs() const;
    std::shared_ptr<SupremaDeviceDoor> mainDoor() const;
    // Queues the lock (and release) of the door given when accepted answers had been sent: one
    // sent since delays it by its passage's open time, never cancels it.
    void runLock(uint doorId, bool release, quint64 accepted);
    QUuid inputId(Tarn::DeviceType type) const;
    qint64 now() const;
    bool requireConnection(const char *notConnected);
    bool autonomousResult(bool ok, const QString &failure);

    ISupremaDeviceImplementation *m_implementation;
    const bool m_errorsAsSignals;
    const bool m_writeDefaultSettings;
    mutable QMutex m_lock;
    SupremaDeviceConnectionStatus m_status = Disconnected;
    std::shared_ptr<SupremaDeviceSettings> m_settings;
    SupremaDeviceDoors m_doors;
    SupremaOpenRequests m_requests;
    Commands m_lastCommand = NoCommand;
    // Accepted answers the device has been sent, and when the last went out (now()): a
    // door lock given before one went out, and sent after it, would close the door that
    // passage opens, so it waits for the passage's open time. An acceptance dropped unsent
    // does not hold the lock.
    std::atomic<quint64> m_acceptedAnswers{0};
    std::atomic<qint64> m_lastAcceptanceSentMs{0};
    QDateTime m_lastCommandTime;
    std::shared_ptr<QImage> m_lastFingerprintImage;
    std::function<qint64()> m_clock;
    int m_disconnectWaitMs = StopWaitMs;
    // A connection reported by the library, waiting for the device's thread; m_lock guards it.
    struct PendingConnection
    {
        bool pending = false;
        uint deviceId = 0;
        QString error;
    } m_pendingConnection;
    QWaitCondition m_connectionReported;
    QThreadPool m_commands; // one thread
    QThreadPool m_answers;  // AnswerThreads threads, and one for each overtaken answer
    // An answer under way, and whether it has given its place in the pool.
    struct AnswerUnderWay
    {
        enum Place { Holding, Overtaken, Abandoned };
        qint64 expiresAt = 0;
        Place place = Holding;
    };
    // The answers under way (m_lock guards them and what follows).
    QList<std::shared_ptr<AnswerUnderWay>> m_answersUnderWay;
    int m_overtakenAnswers = 0;
    int m_abandonedAnswers = 0;
    int m_answersGiven = 0; // the queued answers' order: the last given runs first
};

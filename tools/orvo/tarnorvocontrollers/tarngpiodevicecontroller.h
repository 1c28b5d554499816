// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarngpioindicationsettings.h"
#include "tarnorvo5controllersettings.h"

#include <tarncore/tarn.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QUuid>
#include <QWaitCondition>

#include <memory>

// One queued pin write of the gpio tool. A null time means: at the next pass.
struct TarnGpioCommand
{
    QString command;
    QDateTime time;
    int pin = -1;
};

// One polled input and the last level read from it.
struct TarnGpioSensor
{
    QDateTime lastCheckTime;
    std::shared_ptr<TarnGpioSensorSettings> settings;
    int state = 0;
    bool isLock = false; // read from the device's lock pin, else from its sensor pin
};

using TarnGpioSensorTable = QHash<QUuid, std::shared_ptr<TarnGpioSensor>>;

// The board's GPIO thread: sets the pins up when it starts, then every 10 ms runs the due pin
// writes and reads the inputs whose interval has passed, one run of the gpio tool per pin
// operation. The passage and indication operations are called from the controller's thread and
// only queue writes; a write for now ends the pause and runs before the next input read.
//
// The tool is run by the absolute path of config.ini's [gpio] tool, else the first of
// /usr/local/bin/gpio and /usr/bin/gpio that exists, never through PATH. Tool runs are made
// without the mutex, so a caller never waits for a slow tool. A tool that is missing or whose
// last run failed is the thread's tool error, until a run succeeds again; while the tool cannot
// even start, passage operations answer false. Failed runs are logged once per command line and
// log interval at most; a missing tool once, until it is found again.
class TarnGpioDeviceController : public QThread
{
    Q_OBJECT
public:
    // Defaults of config.ini's [gpio] start_timeout_ms, finish_timeout_ms and
    // failure_log_interval_ms.
    static constexpr int startTimeoutMs = 100;
    static constexpr int finishTimeoutMs = 100;
    static constexpr int failureLogIntervalMs = 60000;
    static constexpr int passSleepMs = 10;

    explicit TarnGpioDeviceController(QObject *parent = nullptr);
    ~TarnGpioDeviceController() override;

    void setControllerSettings(const std::shared_ptr<TarnOrvo5ControllerSettings> &settings);
    // Requests interruption and waits: a run is bounded, so this returns within one run.
    void stop();

    bool closePassage(const QUuid &relayId);
    bool openPassage(const QUuid &relayId);
    bool triggerOpenPassage(const QUuid &relayId);
    bool evacuationOpenPassage(const QUuid &relayId);
    bool forbiddenPassage(const QUuid &relayId);
    bool wateStatePassage(const QUuid &relayId);
    bool collectCard(const QUuid &relayId);
    Tarn::PassageStateType passageState(const QUuid &relayId) const;
    bool showBackgroundIndication(const QUuid &readerId);
    bool showConfirmedIndication(const QUuid &readerId);
    bool showCloseIndication(const QUuid &readerId);
    bool showAllowedIndication(const QUuid &readerId);
    bool showTriggerOpenIndication(const QUuid &readerId);
    bool showEvacuationOpenIndication(const QUuid &readerId);
    bool showForbiddenIndication(const QUuid &readerId);
    bool showWateIndication(const QUuid &readerId);

    // Why the tool cannot be used, naming it; empty while its last run succeeded.
    QString toolError() const;

    static QString makeInitSensorCommand(int pin);
    static QString makeInitRelayCommand(int pin);
    static QString makeInitIndicationCommand(int pin);
    static QString makeReadStateCommand(int pin);
    static QString makeWriteStateCommand(int pin, int value);

Q_SIGNALS:
    void sensorStateChanged(const QUuid &sensorId, int newState, Tarn::DeviceType sensorType);

protected:
    void run() override;

private:
    TarnGpioSensorTable initDevices();
    void processCommands();
    void checkSensorsStates(const TarnGpioSensorTable &inputs);
    void updateSensorState(const std::shared_ptr<TarnGpioSensor> &input, const QDateTime &now);
    bool executeCommand(const QString &command, QString *output);
    bool processRelay(const QUuid &relayId, bool open, bool permanent);
    bool showIndication(const QUuid &readerId,
                        TarnGpioIndicationSettings::IndicationEventType type);
    // These run under the mutex.
    bool appendNewRelayStateCommand(int pin, int value, int timeout);
    bool appendNewIndicationCommand(const std::shared_ptr<TarnGpioIndicationSettings> &indication,
                                    const std::shared_ptr<TarnGpioIndicationEventSettings> &event);
    bool appendBackgroundCommand(const std::shared_ptr<TarnGpioIndicationSettings> &indication,
                                 const QDateTime &time);
    void appendWrite(int pin, int value, const QDateTime &time);
    void processLastAddingCommandDebug();

    void resolveTool();
    void setToolError(const QString &text, bool cannotStart = false);
    // False when a failure under this key was logged less than the log interval ago.
    bool mayLogFailure(const QString &key);
    std::shared_ptr<TarnOrvo5ControllerSettings> settings() const;

    void waitBetweenPasses();

    mutable QMutex m_mutex; // guards the settings pointer and the queue, never held over a run
    QWaitCondition m_commandAdded; // ends the pause between passes early
    std::shared_ptr<TarnOrvo5ControllerSettings> m_settings;
    QList<std::shared_ptr<TarnGpioCommand>> m_commands;
    QString m_program;  // used by the GPIO thread only; empty: runs fail to start
    QString m_toolPath; // as configured, for the error text (GPIO thread only)
    int m_startTimeoutMs = startTimeoutMs;   // GPIO thread only
    int m_finishTimeoutMs = finishTimeoutMs; // GPIO thread only
    // The tool was missing at the last look, and that was said (GPIO thread only; kept across
    // starts, so a board says it once).
    bool m_toolMissing = false;
    // m_mutex guards the four below.
    QString m_toolError;
    bool m_toolCannotStart = false; // missing, or its last run did not start
    int m_failureLogIntervalMs = failureLogIntervalMs;
    QHash<QString, qint64> m_failureLogged; // key -> m_clock time of its last logged failure
    QElapsedTimer m_clock;
};

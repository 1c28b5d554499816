// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnosdpcontroller_export.h"

#include <osdp/osdp.h>
#include <tarncore/tarn.h>

#include <QBitArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QRecursiveMutex>
#include <QSerialPort>
#include <QSet>
#include <QThread>
#include <QUuid>

#include <memory>

class OsdpCommand;
class OsdpControllerSettings;
class OsdpDeviceSettings;
class QEventLoop;
class QTimer;
class SerialPortAtomicData;

// The thread that owns one OSDP bus: opens the serial port, drives the control-panel library
// for up to 16 peripherals, carries out the queued passage and indication commands, polls the
// peripherals' status and turns their events into signals. The object itself lives in the
// thread that made it; the port, the library context and everything they call live in the
// bus thread.
class TARNOSDPCONTROLLER_EXPORT TarnOsdpDevice : public QThread
{
    Q_OBJECT
    Q_PROPERTY(bool hasError READ hasError WRITE setHasError NOTIFY hasErrorChanged)
public:
    static const int MAXIMUM_COMPORT_ERROR_COUNT = 10;
    static const int MAXIMUM_COMPORT_TIMEOUT_ERROR_COUNT = 1000;
    static const int MAXIMUM_DEVICES = 16;
    static const int WAIT_UNCONNECTED_MS = 1000;
    // A port that keeps failing to open is tried again after twice the last wait, up to this.
    static const int MAXIMUM_WAIT_UNCONNECTED_MS = 16000;
    static const int WAIT_AFTER_RECONNECT = 1000;
    static constexpr int WAIT_REFRESH_MS = 40;
    static constexpr int MIN_WAIT_REFRESH_MS = 1;
    static const int WAIT_FOR_READ_MS = 100;
    static const int WAIT_FOR_WRITE_MS = 1000;
    static const int RECHECK_STATE_INTERVAL_MS = 2000;
    static const int MIN_BUTTON_DOWNED_MS = 2000;
    // Indication parts waiting for one peripheral; older ones give way to newer ones, with a
    // warning that names them.
    static const int MAXIMUM_HOUSEKEEPING_PARTS = 8;
    // The longest the bus thread, when stopped, waits for the replies it has asked for.
    static const int MAXIMUM_FINISH_MS = 500;

    // How long the bus thread may wait before its next refresh of the control panel, given
    // when the panel's next exchange falls due (negative: nothing planned).
    static int refreshWaitMs(int dueMs);

    explicit TarnOsdpDevice(QObject *parent = nullptr);
    ~TarnOsdpDevice() override;

    std::shared_ptr<OsdpControllerSettings> controllerSettings() const;
    void setControllerSettings(const std::shared_ptr<OsdpControllerSettings> &settings);

    bool isInited() const;
    void setLastDeviceError(const QUuid &deviceId, const QString &errorText);
    void setHasError(bool value);
    bool hasError() const;
    QHash<QUuid, QString> deviceErrorHash() const;
    QHash<QUuid, bool> deviceIsConnectedHash() const;
    bool deviceIsConnected(const QUuid &deviceId) const;
    int comportErrorCount() const;
    int comportTimeoutErrorCount() const;

    // Passage operations: the id of a peripheral's lock or of the peripheral itself.
    bool closePassage(const QUuid &id);
    bool openPassage(const QUuid &id);
    bool triggerOpenPassage(const QUuid &id);
    bool evacuationOpenPassage(const QUuid &id);
    bool forbiddenPassage(const QUuid &id);
    bool wateStatePassage(const QUuid &id);
    bool collectCard(const QUuid &id);
    // Indications: the id of a reader, a peripheral or one of its buttons; through a button
    // every indication is the background one.
    bool showBackgroundIndication(const QUuid &id);
    bool showConfirmedIndication(const QUuid &id);
    bool showCloseIndication(const QUuid &id);
    bool showAllowedIndication(const QUuid &id);
    bool showTriggerOpenIndication(const QUuid &id);
    bool showEvacuationOpenIndication(const QUuid &id);
    bool showForbiddenIndication(const QUuid &id);
    bool showWateIndication(const QUuid &id);
    // The card just read at the reader gets no passage command or indication: the bus stops
    // holding its other exchanges for it before its next refresh.
    bool ignoreCard(const QUuid &readerId);

    void addCommand(const std::shared_ptr<OsdpCommand> &command);
    void setPassageState(const QUuid &id, Tarn::PassageStateType state);
    Tarn::PassageStateType passageState(const QUuid &id) const;
    // The queued commands, oldest first.
    QList<std::shared_ptr<OsdpCommand>> commandQueue() const;

    static QMap<int, QString> statusReportTypeMap();
    static QRecursiveMutex *globalMutex();

    // Bodies of the library's channel and event callbacks (bus thread).
    int processCpSendFunc(uint8_t *buf, int len);
    int processCpRecvFunc(uint8_t *buf, int maxlen);
    int processEventHandler(int pd, osdp_event *event);
    void flushSerialPort();
    // Decoders of the library's events (bus thread).
    int processCardReadEvent(const std::shared_ptr<OsdpDeviceSettings> &settings,
                             osdp_event *event);
    int processStatusEvent(const std::shared_ptr<OsdpDeviceSettings> &settings, osdp_event *event);
    int processNotificationEvent(const std::shared_ptr<OsdpDeviceSettings> &settings,
                                 osdp_event *event);
    void setPinState(const std::shared_ptr<OsdpDeviceSettings> &deviceSettings, int inputType,
                     const QBitArray &newStatus);

    QByteArray lastSerialPortData() const;
    // The failed attempts to open the port since it was last open, and the wait before the next.
    int failedOpenCount() const;
    int unconnectedWaitMs() const;
    QSerialPort *serialPort() const;

public Q_SLOTS:
    // Interrupts the thread and waits at most 5 s; false when it is still running then.
    bool stop();
    void addCheckStateCommand();

Q_SIGNALS:
    void deviceError(const QUuid &deviceId, const QString &errorText);
    void newCardReaded(const QUuid &deviceId, const QUuid &readerDeviceId, quint64 uid);
    void hasErrorChanged();
    void deviceConnectedStateChanged(const QUuid &deviceId, bool isConnected);
    void pinStateChanged(const QUuid &deviceId, int inputType, const QBitArray &newStatus);
    void passageStateChanged(const QUuid &lockingDeviceId, Tarn::PassageStateType stateType);
    void passageConfirmed(const QUuid &deviceId, const QUuid &confirmPassageDeviceId);
    void autopsyEvent(const QUuid &deviceId, const QUuid &tamperSensorId);
    void doorOpened(const QUuid &deviceId, const QUuid &doorSensorId);
    void doorClosed(const QUuid &deviceId, const QUuid &doorSensorId);
    void buttonDown(const QUuid &deviceId, const QUuid &buttonDeviceId);
    void buttonUp(const QUuid &deviceId, const QUuid &buttonDeviceId);
    void evacuationButtonDown(const QUuid &deviceId, const QUuid &evacuationButtonDeviceId);
    void evacuationButtonUp(const QUuid &deviceId, const QUuid &evacuationButtonDeviceId);
    void doorLocked(const QUuid &deviceId, const QUuid &lockingDeviceId);
    void doorUnLocked(const QUuid &deviceId, const QUuid &lockingDeviceId);

protected:
    void run() override;

private Q_SLOTS:
    void onTransportReadyRead();
    void onSerialPortError(QSerialPort::SerialPortError error);

private:
    struct SensorRole;

    bool checkBaseSettings();
    void clearStates();
    bool initDevices();
    void closeDevices();
    void clear();
    void finishExchanges();
    void waitCheckTimeout();
    void processCommands();
    void processCommand(const OsdpCommand &command);
    void refreshPanel(osdp_t *context);
    void checkDeviceState();
    bool checkDeviceState(int reportType, const std::shared_ptr<OsdpDeviceSettings> &peripheral);

    bool queuePassageCommand(const QUuid &id, int type);
    bool queueIndicationCommand(const QUuid &id, int type);
    bool queueFor(const std::shared_ptr<OsdpDeviceSettings> &peripheral, const QUuid &id, int type);
    std::shared_ptr<OsdpDeviceSettings> passagePeripheral(const QUuid &id) const;
    std::shared_ptr<OsdpCommand> takeDueCommand();
    osdp_t *connectedContext() const;
    void queueHousekeeping(const std::shared_ptr<OsdpDeviceSettings> &peripheral,
                           const QList<osdp_cmd> &records);
    void sendHousekeeping();
    bool isHousekeepingFree(const std::shared_ptr<OsdpDeviceSettings> &peripheral) const;
    void markHousekeepingSent(const std::shared_ptr<OsdpDeviceSettings> &peripheral);
    // Called with each frame the library sends (bus thread).
    void notePollSent(const uint8_t *frame, int length);
    bool submitPart(osdp_t *context, const std::shared_ptr<OsdpDeviceSettings> &peripheral,
                    const osdp_cmd &command);
    void processCommandNotification(const std::shared_ptr<OsdpDeviceSettings> &settings,
                                    const osdp_event_notification &notification);
    void evaluateSensor(const SensorRole &role,
                        const std::shared_ptr<OsdpDeviceSettings> &deviceSettings, int inputType,
                        const QBitArray &newStatus);
    void wakeWaitLoop();
    // The peripheral error of a refused or failed output, LED or buzzer command.
    static QString sendErrorText(int commandId);
    static QString partName(int commandId);
    bool pauseUnlessInterrupted(int ms);

    mutable QRecursiveMutex m_mutex;
    std::shared_ptr<SerialPortAtomicData> m_buffer;
    std::shared_ptr<OsdpControllerSettings> m_settings;
    QHash<QUuid, QString> m_errors;
    QHash<QUuid, bool> m_connected;
    QHash<QUuid, QMap<int, QBitArray>> m_inputBits;
    QHash<QUuid, bool> m_doorStates;
    QHash<QUuid, bool> m_buttonStates;
    QHash<QUuid, bool> m_evacuationButtonStates;
    QHash<QUuid, bool> m_passSensorStates;
    QHash<QUuid, bool> m_tamperStates;
    QHash<QUuid, bool> m_lockSensorStates;
    QDateTime m_buttonTime;
    QDateTime m_evacuationButtonTime;
    QHash<QUuid, Tarn::PassageStateType> m_passageStates;
    QList<std::shared_ptr<OsdpCommand>> m_commands;
    bool m_hasError = false;
    QSerialPort *m_serialPort = nullptr;
    std::unique_ptr<osdp_t *> m_context;
    QEventLoop *m_waitLoop = nullptr;
    bool m_checkState = true;
    std::unique_ptr<QTimer> m_checkTimer;
    int m_portErrors = 0;
    int m_failedOpens = 0;
    int m_unconnectedWaitMs = WAIT_UNCONNECTED_MS;
    // The last general error logged: an unchanged one is not logged again.
    QString m_loggedGeneralError;
    int m_portTimeouts = 0;
    // Housekeeping (status requests and indication parts) goes to a peripheral one exchange at
    // a time, and the next only after the library has sent that peripheral a POLL, so that
    // housekeeping never takes all of a reader's turns. Addresses still waiting for that POLL:
    QSet<int> m_housekeepingBusy;
    QHash<QUuid, QList<osdp_cmd>> m_housekeeping; // indication parts not yet handed over
    QSet<int> m_cardsIgnored;         // positions of peripherals whose card read is not handled
    QHash<QUuid, int> m_pollProgress; // bus thread only: next report type index per peripheral
};

// The channel and event callbacks handed to the library; data is the bus's TarnOsdpDevice.
TARNOSDPCONTROLLER_EXPORT int sample_cp_send_func(void *data, uint8_t *buf, int len);
TARNOSDPCONTROLLER_EXPORT int sample_cp_recv_func(void *data, uint8_t *buf, int maxlen);
TARNOSDPCONTROLLER_EXPORT void sample_cp_flash_func(void *data);
TARNOSDPCONTROLLER_EXPORT int event_handler(void *data, int pd, osdp_event *event);

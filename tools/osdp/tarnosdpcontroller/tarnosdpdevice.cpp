// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The bus thread's life: settings check, connection, the cycle of refreshes, commands and
// status polls, and the error table.
#include "tarnosdpdevice.h"

#include "osdpcommand.h"
#include "osdpcontrollersettings.h"
#include "osdpdevicesettings.h"
#include "serialportatomicdata.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <vector>

// Runs one serial OSDP bus in its own thread. run() connects, then repeats refresh, short wait,
// queued commands, housekeeping and status polls until interrupted, and rebuilds the connection
// after too many port errors. Port, panel context and wait loop are created and used in the bus
// thread, while m_mutex guards their pointers and the tables that other threads read through the
// getters. Other threads end the wait through wakeWaitLoop(). Settings must be in place before
// start(), and a new start needs a stop() that returned true.
TarnOsdpDevice::TarnOsdpDevice(QObject *parent)
    : QThread(parent), m_buffer(std::make_shared<SerialPortAtomicData>()),
      m_checkTimer(std::make_unique<QTimer>())
{
    Tarn::registerMetaTypes();
    // Timer and QThread object both belong to the creating thread, so the slot runs there and
    // merely raises a flag for run() to read.
    connect(m_checkTimer.get(), &QTimer::timeout, this, &TarnOsdpDevice::addCheckStateCommand);
    m_checkTimer->start(RECHECK_STATE_INTERVAL_MS);
}

TarnOsdpDevice::~TarnOsdpDevice()
{
    m_checkTimer->stop();
    if (!stop()) {
        // Destroying a running thread would crash the process: wait for it however long.
        qCritical().noquote()
            << tr("Поток шины OSDP не завершился за %1 мс, ожидание продолжается").arg(5000);
        wait();
    }
    clear();
}

std::shared_ptr<OsdpControllerSettings> TarnOsdpDevice::controllerSettings() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings;
}

void TarnOsdpDevice::setControllerSettings(const std::shared_ptr<OsdpControllerSettings> &settings)
{
    QMutexLocker locker(&m_mutex);
    m_settings = settings;
}

bool TarnOsdpDevice::isInited() const
{
    return connectedContext() != nullptr;
}

// Null unless the port is open and the panel was set up. The lock ends with the call, so the
// pointer is only for the bus thread, which is also the one that tears the context down during a
// run.
osdp_t *TarnOsdpDevice::connectedContext() const
{
    QMutexLocker locker(&m_mutex);
    if (!m_serialPort || !m_context || !m_serialPort->isOpen())
        return nullptr;
    return *m_context;
}

void TarnOsdpDevice::addCheckStateCommand()
{
    QMutexLocker locker(&m_mutex);
    m_checkState = true;
}

// Records the first fault found under the null id. run() asks before it creates anything,
// initDevices() before each connection. The device limit also protects initDevices(), whose record
// array has exactly MAXIMUM_DEVICES entries.
bool TarnOsdpDevice::checkBaseSettings()
{
    QString error;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_settings)
            error = tr("Не заданы настройки устройств");
        else if (m_settings->deviceCount() == 0)
            error = tr("Пустой список устройств");
        else if (m_settings->deviceCount() > MAXIMUM_DEVICES)
            error = tr("Слишком много устройств на шине: %1 (не более %2)")
                        .arg(m_settings->deviceCount())
                        .arg(MAXIMUM_DEVICES);
        else if (m_settings->serialPortName().isEmpty())
            error = tr("Не указано имя com-порта");
        else if (m_settings->baudRate() <= 0)
            error = tr("Не корректная скорость com-порта: %1").arg(m_settings->baudRate());
    }
    if (error.isEmpty())
        return true;
    setLastDeviceError(QUuid(), error);
    return false;
}

void TarnOsdpDevice::run()
{
    if (!checkBaseSettings())
        return;
    // Has to precede the closePassage() calls below, as it empties the command queue and the
    // passage states.
    clearStates();
    const QList<std::shared_ptr<OsdpDeviceSettings>> devices =
        controllerSettings()->deviceSettingsList();
    for (const auto &device : devices) {
        if (!device)
            continue;
        closePassage(device->lockingDeviceId());
        showBackgroundIndication(device->readerDeviceId());
    }
    {
        QMutexLocker locker(&m_mutex);
        // Created here because an event loop works with the events of the thread that creates it.
        // Until now wakeWaitLoop() finds null and does nothing.
        m_waitLoop = new QEventLoop;
    }
    while (!isInterruptionRequested()) {
        int errors = 0;
        int timeouts = 0;
        {
            QMutexLocker locker(&m_mutex);
            errors = m_portErrors;
            timeouts = m_portTimeouts;
        }
        // closeDevices() also zeroes both counters and leaves no context, so the same pass goes on
        // to initDevices() and counting starts afresh.
        if (errors >= MAXIMUM_COMPORT_ERROR_COUNT) {
            qCritical().noquote() << tr("Накопилось %1 ошибок последовательного порта. Все "
                                        "соединения будут закрыты и открыты заново.")
                                         .arg(errors);
            closeDevices();
        } else if (timeouts >= MAXIMUM_COMPORT_TIMEOUT_ERROR_COUNT) {
            qCritical().noquote() << tr("Накопилось %1 ошибок ожидания ответа последовательного "
                                        "порта. Все соединения будут закрыты и открыты заново.")
                                         .arg(timeouts);
            closeDevices();
        }
        if (!connectedContext() && !initDevices()) {
            // Drops a port or context left by the failed attempt, so that none is held during the
            // wait.
            closeDevices();
            int waitMs = 0;
            {
                QMutexLocker locker(&m_mutex);
                ++m_failedOpens;
                waitMs = m_unconnectedWaitMs;
                // Each failure doubles the next wait up to the maximum: 1000 ms would be followed
                // by 2000 and 4000. A successful open sets it back to WAIT_UNCONNECTED_MS.
                m_unconnectedWaitMs = std::min(waitMs * 2, int(MAXIMUM_WAIT_UNCONNECTED_MS));
            }
            pauseUnlessInterrupted(waitMs);
            continue;
        }
        osdp_t *context = connectedContext();
        // The port can close again during the refreshes at the end of initDevices(); the next pass
        // then reconnects.
        if (!context)
            continue;
        refreshPanel(context);
        // Besides pausing, this runs the event loop that QSerialPort needs to signal arriving
        // bytes.
        waitCheckTimeout();
        processCommands();
        sendHousekeeping();
        bool checkState = false;
        {
            QMutexLocker locker(&m_mutex);
            checkState = m_checkState;
        }
        if (checkState)
            checkDeviceState();
    }
    // Needs the open connection, so it comes before clear().
    finishExchanges();
    clear();
}

// A reply already asked for may carry a card read the peripheral no longer keeps: it is read
// and handed on before the port closes, and nothing new goes out. The panel gives up on a
// reply after its time-out; the bound here only guards against a clock that stands still.
void TarnOsdpDevice::finishExchanges()
{
    osdp_t *context = connectedContext();
    if (!context)
        return;
    QElapsedTimer timer;
    timer.start();
    // The wait between the calls runs the event loop; without it the awaited reply bytes would not
    // be signalled.
    while (osdp_cp_finish_exchanges(context) > 0 && timer.elapsed() < MAXIMUM_FINISH_MS)
        waitCheckTimeout();
}

// Sleeps in short steps so that a stop request is not held up by a failed connection.
bool TarnOsdpDevice::pauseUnlessInterrupted(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (isInterruptionRequested())
            return false;
        QThread::msleep(std::min<qint64>(50, ms - timer.elapsed()));
    }
    return true;
}

// Builds the connection in a fixed order: port, panel context, event callback, then a settling
// time. On failure it returns false and leaves what it made to closeDevices(), which run() calls
// next.
bool TarnOsdpDevice::initDevices()
{
    closeDevices();
    if (!checkBaseSettings())
        return false;
    // Bytes left from the former connection would otherwise be taken for replies on the new one.
    m_buffer->clear();
    const std::shared_ptr<OsdpControllerSettings> settings = controllerSettings();
    // The port belongs to the bus thread but this object to its creator, so automatic connections
    // would queue the slots to the wrong thread.
    auto *port = new QSerialPort;
    // Both run in this (the bus) thread, so the port is never touched from another one.
    connect(port, &QSerialPort::readyRead, this, &TarnOsdpDevice::onTransportReadyRead,
            Qt::DirectConnection);
    connect(port, &QSerialPort::errorOccurred, this, &TarnOsdpDevice::onSerialPortError,
            Qt::DirectConnection);
    port->setPortName(settings->serialPortName());
    port->setBaudRate(settings->baudRate());
    const auto logPort = [&](const char *label) {
        qInfo() << label;
        qInfo() << "controllerSettings_->serialPortName" << settings->serialPortName();
        qInfo() << "serialPort_->portName" << port->portName();
        qInfo() << "controllerSettings_->baudRate" << settings->baudRate();
        qInfo() << "serialPort_->baudRate" << port->baudRate();
    };
    bool retrying = false;
    {
        QMutexLocker locker(&m_mutex);
        // Stored before open(), because an error during open() calls onSerialPortError() directly,
        // and that reads m_serialPort for its text.
        m_serialPort = port;
        retrying = m_failedOpens > 0;
    }
    if (!retrying)
        logPort("serial post before open");
    if (!port->open(QIODevice::ReadWrite)) {
        setLastDeviceError(QUuid(), tr("Ошибка при открытии com-порта (%1): %2")
                                        .arg(settings->serialPortName(), port->errorString()));
        return false;
    }
    {
        QMutexLocker locker(&m_mutex);
        // The open alone resets the retry state; if the panel set-up then fails, run() counts from
        // one again.
        m_failedOpens = 0;
        m_unconnectedWaitMs = WAIT_UNCONNECTED_MS;
    }
    // Null id with empty text clears the whole table, so errors of single peripherals go too.
    setLastDeviceError(QUuid(), QString());
    logPort("serial post after open");

    const QList<std::shared_ptr<OsdpDeviceSettings>> devices = settings->deviceSettingsList();
    // Filled in the order of the settings list, so the offset by which the library knows a
    // peripheral equals its index there.
    std::vector<osdp_pd_info_t> records(MAXIMUM_DEVICES);
    for (int i = 0; i < devices.size(); ++i) {
        osdp_pd_info_t &record = records[std::size_t(i)];
        record = osdp_pd_info_t{};
        record.name = "pd";
        record.baud_rate = settings->baudRate();
        record.address = devices.at(i)->deviceNumber();
        record.flags = OSDP_FLAG_ENABLE_NOTIFICATION;
        // The library passes this pointer to recv and send, which is how they reach this object.
        record.channel.data = this;
        record.channel.id = 1;
        record.channel.recv = sample_cp_recv_func;
        record.channel.send = sample_cp_send_func;
        record.channel.flush = nullptr;
    }
    {
        QMutexLocker locker(&m_mutex);
        // The cell exists with null inside until osdp_cp_setup() returns, and connectedContext()
        // gives null for that time.
        m_context = std::make_unique<osdp_t *>(nullptr);
    }
    osdp_t *context = osdp_cp_setup(int(devices.size()), records.data());
    {
        QMutexLocker locker(&m_mutex);
        *m_context = context;
    }
    if (!context) {
        setLastDeviceError(QUuid(), tr("Ошибка при инициализации OSDP::ControlPanel"));
        return false;
    }
    osdp_cp_set_event_callback(context, event_handler, this);
    QElapsedTimer settle;
    settle.start();
    // Keeps refreshing so that peripherals can come online before commands are processed. A stop
    // request cuts this short but still returns true; run() then finishes its pass and leaves the
    // loop.
    while (settle.elapsed() <= WAIT_AFTER_RECONNECT - 1 && !isInterruptionRequested()) {
        osdp_cp_refresh(context);
        waitCheckTimeout();
    }
    QMutexLocker locker(&m_mutex);
    m_checkState = true;
    m_pollProgress.clear();
    return true;
}

// Undoes the set-up in reverse, context before port, and does nothing harmful when neither exists.
// m_errors is kept, so the cause of a reconnect stays visible until the port opens again.
void TarnOsdpDevice::closeDevices()
{
    QMutexLocker locker(&m_mutex);
    if (m_context) {
        if (*m_context)
            osdp_cp_teardown(*m_context);
        m_context.reset();
    }
    if (m_serialPort) {
        // Disconnected first, so that no signal given during destruction reaches the directly
        // connected slots.
        m_serialPort->disconnect(this);
        delete m_serialPort;
        m_serialPort = nullptr;
    }
    m_connected.clear();
    m_housekeepingBusy.clear();
    m_portErrors = 0;
    m_portTimeouts = 0;
}

void TarnOsdpDevice::clear()
{
    closeDevices();
    QMutexLocker locker(&m_mutex);
    if (m_waitLoop) {
        if (m_waitLoop->isRunning())
            m_waitLoop->quit();
        delete m_waitLoop;
        m_waitLoop = nullptr;
    }
}

// Drops what an earlier run left, including its unsent commands, which would otherwise act late.
// The error table is not touched.
void TarnOsdpDevice::clearStates()
{
    QMutexLocker locker(&m_mutex);
    m_doorStates.clear();
    m_buttonStates.clear();
    m_evacuationButtonStates.clear();
    m_passSensorStates.clear();
    m_tamperStates.clear();
    m_lockSensorStates.clear();
    m_passageStates.clear();
    m_commands.clear();
    m_checkState = true;
    m_pollProgress.clear();
    m_housekeeping.clear();
    m_portErrors = 0;
    m_portTimeouts = 0;
    m_failedOpens = 0;
    m_unconnectedWaitMs = WAIT_UNCONNECTED_MS;
}

// Up to 40 ms; arriving bytes and queued commands end it early, and so does the control
// panel's next due exchange (a POLL every 50 ms would otherwise wait for the next 40 ms turn).
void TarnOsdpDevice::waitCheckTimeout()
{
    QEventLoop *loop = nullptr;
    {
        QMutexLocker locker(&m_mutex);
        // Only the pointer is copied under the lock: holding the mutex through exec() would block
        // the getters and wakeWaitLoop() for the whole wait.
        loop = m_waitLoop;
    }
    if (!loop)
        return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, loop, &QEventLoop::quit);
    const osdp_t *context = connectedContext();
    timer.start(refreshWaitMs(context ? osdp_cp_next_refresh_ms(context) : -1));
    loop->exec();
}

// With limits of 1 and 40 ms, -1 (no due time) gives 40, 0 gives 1, 15 stays 15 and 50 gives 40.
int TarnOsdpDevice::refreshWaitMs(int dueMs)
{
    // At least 1 ms, so that a due exchange the panel holds back cannot turn this into a spin.
    return dueMs < 0 ? WAIT_REFRESH_MS : qBound(MIN_WAIT_REFRESH_MS, dueMs, WAIT_REFRESH_MS);
}

// From any thread: the loop lives in the bus thread, so it is told there.
void TarnOsdpDevice::wakeWaitLoop()
{
    QMutexLocker locker(&m_mutex);
    if (!m_waitLoop)
        return;
    QEventLoop *loop = m_waitLoop;
    // Queued, so a wake posted just before exec() still ends that wait, where a direct quit()
    // would be lost. As loop is the context object, calls still pending vanish when clear()
    // deletes it.
    QMetaObject::invokeMethod(
        loop,
        [loop] {
            if (loop->isRunning())
                loop->quit();
        },
        Qt::QueuedConnection);
}

// False means that the thread still runs after 5 seconds. The interruption request stands, so it
// may end later, but until then it must be neither restarted nor destroyed. Not for the bus
// thread, which cannot wait for itself.
bool TarnOsdpDevice::stop()
{
    if (!isRunning())
        return true;
    requestInterruption();
    return wait(5000);
}

// Null id with empty text clears all errors, another id with empty text removes its own, and a new
// text is stored and signalled. Repeating the stored text signals nothing.
void TarnOsdpDevice::setLastDeviceError(const QUuid &deviceId, const QString &errorText)
{
    QMutexLocker locker(&m_mutex);
    // A port that stays missing is tried again and again: its error is said once.
    if (deviceId.isNull() && !errorText.isEmpty() && errorText != m_loggedGeneralError)
        qCritical().noquote() << tr("Общая ошибка контроллера: %1").arg(errorText);
    // An empty text is remembered too, so the same error is logged again after a recovery.
    if (deviceId.isNull())
        m_loggedGeneralError = errorText;
    if (deviceId.isNull() && errorText.isEmpty()) {
        m_errors.clear();
    } else if (errorText.isEmpty()) {
        m_errors.remove(deviceId);
    } else if (m_errors.value(deviceId) != errorText) {
        qCritical().noquote() << QStringLiteral("%1 (%2)").arg(
            errorText, deviceId.toString(QUuid::WithoutBraces));
        m_errors.insert(deviceId, errorText);
        // Emitted with m_mutex held, so a directly connected slot would run under the lock.
        Q_EMIT deviceError(deviceId, errorText);
    }
    setHasError(!m_errors.isEmpty());
}

void TarnOsdpDevice::setHasError(bool value)
{
    // setLastDeviceError() already holds this mutex when it calls here, so it has to be recursive.
    QMutexLocker locker(&m_mutex);
    if (m_hasError == value)
        return;
    m_hasError = value;
    qInfo() << "TarnOsdpDevice::setHasError" << (value ? "true" : "false");
    Q_EMIT hasErrorChanged();
}

bool TarnOsdpDevice::hasError() const
{
    QMutexLocker locker(&m_mutex);
    return m_hasError;
}

QHash<QUuid, QString> TarnOsdpDevice::deviceErrorHash() const
{
    QMutexLocker locker(&m_mutex);
    return m_errors;
}

QHash<QUuid, bool> TarnOsdpDevice::deviceIsConnectedHash() const
{
    QMutexLocker locker(&m_mutex);
    return m_connected;
}

bool TarnOsdpDevice::deviceIsConnected(const QUuid &deviceId) const
{
    QMutexLocker locker(&m_mutex);
    return m_connected.value(deviceId, false);
}

int TarnOsdpDevice::comportErrorCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_portErrors;
}

int TarnOsdpDevice::comportTimeoutErrorCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_portTimeouts;
}

void TarnOsdpDevice::onSerialPortError(QSerialPort::SerialPortError error)
{
    // QSerialPort also signals NoError when it resets its error state, and that must not count.
    if (error == QSerialPort::NoError)
        return;
    QMutexLocker locker(&m_mutex);
    QString text = tr("Ошибка com-порта %1")
                       .arg(QString::fromLatin1(
                           QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error)));
    if (m_serialPort)
        text += QLatin1Char(' ') + m_serialPort->errorString();
    // Time-outs return early and never raise m_portErrors, so the two limits in run() work
    // independently.
    if (error == QSerialPort::TimeoutError) {
        ++m_portTimeouts;
        if (m_portTimeouts >= MAXIMUM_COMPORT_TIMEOUT_ERROR_COUNT)
            qCritical().noquote() << text;
        else
            qDebug().noquote() << text;
        return;
    }
    // A hung-up line reports errors in a burst until the loop closes the port: say the first
    // few of a round, the rest only at debug level. A port that fails to open again says so
    // with the general error, once.
    ++m_portErrors;
    const bool reopening = m_failedOpens > 0 && m_serialPort && !m_serialPort->isOpen();
    if (m_portErrors <= MAXIMUM_COMPORT_ERROR_COUNT && !reopening)
        qCritical().noquote() << text;
    else
        qDebug().noquote() << text;
}

QByteArray TarnOsdpDevice::lastSerialPortData() const
{
    // The buffer has its own mutex, so m_mutex is not taken. The result is what has not yet been
    // cut from the buffer.
    return m_buffer ? m_buffer->data() : QByteArray();
}

// Also includes attempts that failed after the port had opened, since run() raises the count for
// each failed initDevices().
int TarnOsdpDevice::failedOpenCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_failedOpens;
}

int TarnOsdpDevice::unconnectedWaitMs() const
{
    QMutexLocker locker(&m_mutex);
    return m_unconnectedWaitMs;
}

// closeDevices() deletes the port at each reconnect, so the pointer must not be kept.
QSerialPort *TarnOsdpDevice::serialPort() const
{
    QMutexLocker locker(&m_mutex);
    return m_serialPort;
}

#include "moc_tarnosdpdevice.cpp"

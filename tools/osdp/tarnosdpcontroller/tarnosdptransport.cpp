// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The glue between the serial port and the control-panel library: the channel callbacks, the
// event callback and the process-wide lock around them. Nothing here waits while holding that
// lock, so a slow or dead bus never delays another bus.
#include "tarnosdpdevice.h"

#include "osdpcontrollersettings.h"
#include "serialportatomicdata.h"

#include <QDebug>
#include <QEventLoop>
#include <QMutexLocker>

namespace {

// Gives up the process-wide lock for the life of the object.
class GlobalUnlocker
{
public:
    // The calling thread must hold the lock when this object is made. The mutex is recursive, so
    // one unlock frees it for other threads just when the caller holds it exactly once; taken
    // twice, it would stay locked through the wait. The destructor takes it back, so the outer
    // QMutexLocker still has a lock to release.
    GlobalUnlocker() { TarnOsdpDevice::globalMutex()->unlock(); }
    ~GlobalUnlocker() { TarnOsdpDevice::globalMutex()->lock(); }
    GlobalUnlocker(const GlobalUnlocker &) = delete;
    GlobalUnlocker &operator=(const GlobalUnlocker &) = delete;
};

// The cast is unchecked: data must be the TarnOsdpDevice pointer itself. A null is logged under
// the callback's name and handed back, so each caller tests the result.
TarnOsdpDevice *deviceOf(void *data, const char *callback)
{
    if (!data) {
        qCritical().noquote() << QStringLiteral("В метод %1 (OSDP) не передана переменная data")
                                     .arg(QLatin1String(callback));
    }
    return static_cast<TarnOsdpDevice *>(data);
}

} // namespace

QRecursiveMutex *TarnOsdpDevice::globalMutex()
{
    // Built on first use and shared by all devices of the process. Being recursive, it lets a
    // thread that already holds it enter a callback without blocking itself.
    static QRecursiveMutex mutex;
    return &mutex;
}

// The count returned tells the library how many bytes went out; 0 stands for a missing device.
int sample_cp_send_func(void *data, uint8_t *buf, int len)
{
    QMutexLocker locker(TarnOsdpDevice::globalMutex());
    TarnOsdpDevice *device = deviceOf(data, "sample_cp_send_func");
    return device ? device->processCpSendFunc(buf, len) : 0;
}

int sample_cp_recv_func(void *data, uint8_t *buf, int maxlen)
{
    QMutexLocker locker(TarnOsdpDevice::globalMutex());
    TarnOsdpDevice *device = deviceOf(data, "sample_cp_recv_func");
    return device ? device->processCpRecvFunc(buf, maxlen) : 0;
}

void sample_cp_flash_func(void *data)
{
    QMutexLocker locker(TarnOsdpDevice::globalMutex());
    if (TarnOsdpDevice *device = deviceOf(data, "sample_cp_flash_func"))
        device->flushSerialPort();
}

int event_handler(void *data, int pd, osdp_event *event)
{
    QMutexLocker locker(TarnOsdpDevice::globalMutex());
    TarnOsdpDevice *device = deviceOf(data, "event_handler");
    return device ? device->processEventHandler(pd, event) : 0;
}

int TarnOsdpDevice::processCpSendFunc(uint8_t *buf, int len)
{
    // Runs under the process-wide lock, taken by the callback above, and gives it up just for the
    // wait on the port.
    QSerialPort *port = serialPort();
    if (!port) {
        qCritical().noquote()
            << tr("Вызвана %1, а serialPort не создан").arg(QStringLiteral("processCpSendFunc"));
        return 0;
    }
    if (!connectedContext()) {
        qCritical().noquote() << tr("Вызвана %1, но еще не инициализировано")
                                     .arg(QStringLiteral("processCpSendFunc"));
        return 0;
    }
    if (len <= 0 || !buf)
        return 0;
    const qint64 written = port->write(reinterpret_cast<const char *>(buf), len);
    // Noted while the lock is still held. For a frame starting FF 53 05 08 00 04 60, the mark is
    // skipped, the code 60 is a POLL, and address 5 becomes free for its next housekeeping
    // command.
    notePollSent(buf, len);
    bool sent = false;
    {
        // The inner block ends this object right after the wait, so the error handling below runs
        // with the lock held again.
        GlobalUnlocker unlocked;
        sent = port->waitForBytesWritten(WAIT_FOR_WRITE_MS);
    }
    if (!sent) {
        // The null id files the error under no single peripheral, since the port serves them all.
        // The counter has its own guard, m_mutex, apart from the process-wide lock.
        setLastDeviceError(QUuid(), tr("Ошибка при записи в %1").arg(port->portName()));
        QMutexLocker locker(&m_mutex);
        ++m_portErrors;
    }
    // This is what write() took, also after a timed-out wait; the timeout shows in the error text
    // and m_portErrors.
    return int(written);
}

// Never waits: the bus thread's own wait, ended by arriving bytes, is the wait.
int TarnOsdpDevice::processCpRecvFunc(uint8_t *buf, int maxlen)
{
    if (!serialPort()) {
        qCritical().noquote()
            << tr("Вызвана %1, а serialPort не создан").arg(QStringLiteral("processCpRecvFunc"));
        return 0;
    }
    if (!buf)
        return 0;
    // The copy has no bound of its own: it relies on cutData returning at most maxlen bytes, the
    // room in buf. With nothing buffered the result is 0.
    const QByteArray bytes = m_buffer->cutData(maxlen);
    std::copy(bytes.cbegin(), bytes.cend(), reinterpret_cast<char *>(buf));
    return int(bytes.size());
}

void TarnOsdpDevice::flushSerialPort()
{
    // QSerialPort::flush pushes out written bytes without blocking. It discards no input, so what
    // m_buffer holds stays there.
    if (QSerialPort *port = serialPort())
        port->flush();
}

void TarnOsdpDevice::onTransportReadyRead()
{
    if (QSerialPort *port = serialPort()) {
        // The bytes are stored before the wait loop is ended below, so the woken bus thread finds
        // them in m_buffer.
        const int dropped = m_buffer->appendData(port->readAll());
        if (dropped > 0)
            qWarning().noquote() << tr("Шина %1 присылает больше, чем успевает разобрать: "
                                       "отброшено %2 байт")
                                        .arg(port->portName())
                                        .arg(dropped);
    }
    // m_waitLoop is looked at and ended under m_mutex. Without a running wait the bytes just stay
    // buffered for the next receive call.
    QMutexLocker locker(&m_mutex);
    if (m_waitLoop && m_waitLoop->isRunning())
        m_waitLoop->quit();
}

int TarnOsdpDevice::processEventHandler(int pd, osdp_event *event)
{
    if (!event)
        return 0;
    const auto logEvent = [&] {
        qInfo() << "processEventHandler. DEVICE NUMBER:" << pd << event->type;
    };
    if (!checkBaseSettings()) {
        logEvent();
        return 0;
    }
    const std::shared_ptr<OsdpControllerSettings> settings = controllerSettings();
    // pd is a position in the settings list, not a bus address: with two peripherals 0 and 1 pass
    // and 2 is refused.
    if (pd < 0 || pd >= settings->deviceCount()) {
        logEvent();
        qCritical().noquote()
            << tr("Не корректный номер устройства %1 в событии (доступно %2 устройств)")
                   .arg(pd)
                   .arg(settings->deviceCount());
        return 0;
    }
    const auto device = settings->deviceSettingsAt(pd);
    switch (event->type) {
    case OSDP_EVENT_CARDREAD:
        processCardReadEvent(device, event);
        break;
    // Key presses are dropped here on purpose of their own case, which keeps them out of the log
    // line under default.
    case OSDP_EVENT_KEYPRESS:
        break;
    case OSDP_EVENT_STATUS:
        processStatusEvent(device, event);
        break;
    case OSDP_EVENT_NOTIFICATION:
        processNotificationEvent(device, event);
        break;
    default:
        qInfo() << "PD" << pd << " EVENT: " << int(event->type);
        break;
    }
    return 0;
}

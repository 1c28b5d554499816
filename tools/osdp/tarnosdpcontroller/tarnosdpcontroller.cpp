// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnosdpcontroller.h"

#include "osdpcontrollersettings.h"
#include "osdpdevicesettings.h"
#include "tarnosdpdevice.h"

#include <tarncore/controllerstateresult.h>

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>

// Adapts the bus thread to the passage controller's interface. Requests go down through forward(),
// which holds the mutex and refuses them while the thread is not running. Events come back as
// signals of m_device, whose slots drop the first id and emit the base signal with the second. New
// settings are applied by a full restart: stop, store, hand over, start. The last error text is
// rebuilt from the device's own table, and setLastError() is called only after the mutex is
// released.
TarnOsdpController::TarnOsdpController(QObject *parent)
    : TarnAbstractCheckPointController(parent), m_device(new TarnOsdpDevice(this))
{
    // This object lives in the thread that created it, so with the default connection type a
    // signal emitted in the bus thread arrives as a queued call in this object's event loop.
    connect(m_device, &TarnOsdpDevice::deviceError, this, &TarnOsdpController::onDeviceError);
    connect(m_device, &TarnOsdpDevice::newCardReaded, this, &TarnOsdpController::onNewCardReaded);
    connect(m_device, &TarnOsdpDevice::hasErrorChanged, this,
            &TarnOsdpController::onHasErrorChanged);
    connect(m_device, &TarnOsdpDevice::passageConfirmed, this,
            &TarnOsdpController::onPassageConfirmed);
    connect(m_device, &TarnOsdpDevice::autopsyEvent, this, &TarnOsdpController::onAutopsyEvent);
    connect(m_device, &TarnOsdpDevice::doorOpened, this, &TarnOsdpController::onDoorOpened);
    connect(m_device, &TarnOsdpDevice::doorClosed, this, &TarnOsdpController::onDoorClosed);
    connect(m_device, &TarnOsdpDevice::buttonDown, this, &TarnOsdpController::onButtonDown);
    connect(m_device, &TarnOsdpDevice::buttonUp, this, &TarnOsdpController::onButtonUp);
    connect(m_device, &TarnOsdpDevice::evacuationButtonDown, this,
            &TarnOsdpController::onEvacuationButtonDown);
    connect(m_device, &TarnOsdpDevice::evacuationButtonUp, this,
            &TarnOsdpController::onEvacuationButtonUp);
}

// The bus stops before this object goes, and the reads it handed on until then are still
// relayed: the peripherals have given those cards up.
TarnOsdpController::~TarnOsdpController()
{
    m_device->stop();
    // The last signals of the stopped thread still wait as MetaCall events, and QObject's
    // destructor would discard them. They are delivered here, while the slots of this class can
    // still run; this has to happen in the object's own thread.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

ControllerStateResult TarnOsdpController::checkCheckPointControllerState()
{
    QMutexLocker locker(&m_mutex);
    if (!m_settings)
        return ControllerStateResult::notReady(tr("Не заданы настройки контроллера"));
    // Asked before the last error, so a run that ended by itself, for instance on bad settings, is
    // reported as not running and not as failed.
    if (!m_device->isRunning())
        return ControllerStateResult::notReady(tr("Контроллер не запущен"));
    const QString error = lastError();
    if (!error.isEmpty())
        return ControllerStateResult::failed(error);
    return ControllerStateResult::working();
}

// Calls one TarnOsdpDevice request, given as a member pointer, and returns its result; with the
// thread not running it returns false without the call. The mutex is held throughout, so
// processCheckPointControllerSettings() cannot stop or restart the bus between the check and the
// call.
bool TarnOsdpController::forward(bool (TarnOsdpDevice::*operation)(const QUuid &),
                                 const QUuid &deviceId)
{
    QMutexLocker locker(&m_mutex);
    return m_device->isRunning() && (m_device->*operation)(deviceId);
}

bool TarnOsdpController::closePassage(const QUuid &deviceId)
{
    return forward(&TarnOsdpDevice::closePassage, deviceId);
}

bool TarnOsdpController::openPassage(const QUuid &deviceId)
{
    return forward(&TarnOsdpDevice::openPassage, deviceId);
}

bool TarnOsdpController::triggerOpenPassage(const QUuid &deviceId)
{
    return forward(&TarnOsdpDevice::triggerOpenPassage, deviceId);
}

bool TarnOsdpController::evacuationOpenPassage(const QUuid &deviceId)
{
    return forward(&TarnOsdpDevice::evacuationOpenPassage, deviceId);
}

bool TarnOsdpController::forbiddenPassage(const QUuid &deviceId)
{
    return forward(&TarnOsdpDevice::forbiddenPassage, deviceId);
}

bool TarnOsdpController::wateStatePassage(const QUuid &deviceId)
{
    return forward(&TarnOsdpDevice::wateStatePassage, deviceId);
}

// The passage controller would otherwise end the client's card as if the collector had
// kept it. The bus itself is fine, so the controller's state stays as it is.
bool TarnOsdpController::collectCard(const QUuid &deviceId)
{
    qWarning().noquote() << tr("Картоприемник не поддерживается контроллером OSDP")
                         << deviceId.toString(QUuid::WithoutBraces);
    return false;
}

Tarn::PassageStateType TarnOsdpController::passageState(const QUuid &deviceId) const
{
    QMutexLocker locker(&m_mutex);
    return m_device->isRunning() ? m_device->passageState(deviceId) : Tarn::NoPassageState;
}

bool TarnOsdpController::showBackgroundIndication(const QUuid &deviceId)
{
    return forward(&TarnOsdpDevice::showBackgroundIndication, deviceId);
}

bool TarnOsdpController::showConfirmedIndication(const QUuid &deviceId)
{
    return forward(&TarnOsdpDevice::showConfirmedIndication, deviceId);
}

bool TarnOsdpController::showCloseIndication(const QUuid &deviceId)
{
    return forward(&TarnOsdpDevice::showCloseIndication, deviceId);
}

bool TarnOsdpController::showAllowedIndication(const QUuid &deviceId)
{
    return forward(&TarnOsdpDevice::showAllowedIndication, deviceId);
}

bool TarnOsdpController::showTriggerOpenIndication(const QUuid &deviceId)
{
    return forward(&TarnOsdpDevice::showTriggerOpenIndication, deviceId);
}

bool TarnOsdpController::showEvacuationOpenIndication(const QUuid &deviceId)
{
    return forward(&TarnOsdpDevice::showEvacuationOpenIndication, deviceId);
}

bool TarnOsdpController::showForbiddenIndication(const QUuid &deviceId)
{
    return forward(&TarnOsdpDevice::showForbiddenIndication, deviceId);
}

bool TarnOsdpController::showWateIndication(const QUuid &deviceId)
{
    return forward(&TarnOsdpDevice::showWateIndication, deviceId);
}

bool TarnOsdpController::ignoreIdentifier(const QUuid &readerId)
{
    return forward(&TarnOsdpDevice::ignoreCard, readerId);
}

// Holds the mutex for the whole restart, so forwarded requests wait meanwhile, including the up to
// 5 seconds that stop() may take. The bus thread must therefore never wait for this mutex; its
// signals reach the slots queued, which keeps to that.
void TarnOsdpController::processCheckPointControllerSettings(const QJsonObject &config)
{
    QMutexLocker locker(&m_mutex);
    auto settings = std::make_shared<OsdpControllerSettings>(config);
    if (!m_device->stop()) {
        // Starting a second run on a thread that still runs is impossible; keep what runs.
        qCritical().noquote() << tr("Поток шины OSDP не остановился за %1 мс: новые настройки "
                                    "не применены, контроллер не перезапущен")
                                     .arg(5000);
        return;
    }
    // Changed only after run() has ended: the bus thread reads the settings at its start and again
    // at each connection, and a swap in between would mix two records in one run.
    m_settings = settings;
    m_device->setControllerSettings(m_settings);
    // Returns before run() has checked the settings, so a bad record shows up later, through
    // deviceError.
    m_device->start(QThread::InheritPriority);
}

// The arguments are only logged. The text comes from the device's current table, because the table
// may have changed again before this queued call runs.
void TarnOsdpController::onDeviceError(const QUuid &deviceId, const QString &errorText)
{
    qCritical() << "onDeviceError, deviceId:" << deviceId << " errorText:" << errorText
                << " threadId" << QThread::currentThreadId();
    QString text;
    {
        // The text is built under the lock; setLastError signals the passage controller,
        // whose API threads take its lock before this one, so it is called after releasing.
        QMutexLocker locker(&m_mutex);
        if (!m_settings) {
            text = tr("Не заданы настройки контроллера");
        } else {
            const QHash<QUuid, QString> errors = m_device->deviceErrorHash();
            // The null id holds the error of the whole bus and hides those of single peripherals:
            // a failed port is shown alone, even if two readers have entries too.
            text = errors.value(QUuid());
            if (text.isEmpty()) {
                QStringList items;
                for (auto it = errors.cbegin(); it != errors.cend(); ++it) {
                    // Entries without a device in the current settings are left out. Two known
                    // ones give "A: x; \nB: y", in hash order, which is not fixed.
                    const auto device = m_settings->deviceSettings(it.key());
                    if (!it.value().isEmpty() && device)
                        items.append(
                            QStringLiteral("%1: %2").arg(device->deviceName(), it.value()));
                }
                text = items.join(QStringLiteral("; \n"));
            }
        }
    }
    setLastError(text);
}

// Acts only when the table has become empty. For the opposite change the text is set by
// onDeviceError(), as the device emits deviceError before hasErrorChanged. The flag is read anew
// because the signal carries no value, and setLastError() again runs outside the lock.
void TarnOsdpController::onHasErrorChanged()
{
    bool clear = false;
    {
        QMutexLocker locker(&m_mutex);
        clear = !m_device->hasError();
    }
    if (clear)
        setLastError(QString());
}

// A uid of 0xFFFFFFFFFFFFFFFF leaves as -1; converting it back to quint64 restores the same bits.
void TarnOsdpController::onNewCardReaded(const QUuid &, const QUuid &readerDeviceId, quint64 uid)
{
    // The base signal carries the number's 64 bits; the passage controller reads them
    // unsigned.
    Q_EMIT newCardReaded(readerDeviceId, qint64(uid), Tarn::DefaultCardType, QString());
}

void TarnOsdpController::onPassageConfirmed(const QUuid &, const QUuid &confirmPassageDeviceId)
{
    Q_EMIT passageConfirmed(confirmPassageDeviceId);
}

void TarnOsdpController::onAutopsyEvent(const QUuid &, const QUuid &tamperSensorId)
{
    Q_EMIT autopsyEvent(tamperSensorId);
}

void TarnOsdpController::onDoorOpened(const QUuid &, const QUuid &doorSensorId)
{
    Q_EMIT doorOpened(doorSensorId);
}

void TarnOsdpController::onDoorClosed(const QUuid &, const QUuid &doorSensorId)
{
    Q_EMIT doorClosed(doorSensorId);
}

void TarnOsdpController::onButtonDown(const QUuid &, const QUuid &buttonDeviceId)
{
    Q_EMIT buttonDown(buttonDeviceId);
}

void TarnOsdpController::onButtonUp(const QUuid &, const QUuid &buttonDeviceId)
{
    Q_EMIT buttonUp(buttonDeviceId);
}

void TarnOsdpController::onEvacuationButtonDown(const QUuid &,
                                                const QUuid &evacuationButtonDeviceId)
{
    // Sent as an ordinary button press, so a receiver can tell the evacuation button only by its
    // id.
    Q_EMIT buttonDown(evacuationButtonDeviceId);
}

void TarnOsdpController::onEvacuationButtonUp(const QUuid &, const QUuid &evacuationButtonDeviceId)
{
    Q_EMIT buttonUp(evacuationButtonDeviceId);
}

#include "moc_tarnosdpcontroller.cpp"

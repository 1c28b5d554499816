// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnorvo5controller.h"

#include "tarngpiodevicecontroller.h"
#include "tarnorvo5controllersettings.h"
#include "tarnserialportreader.h"

#include <QDebug>
#include <QMetaEnum>

// Ties a serial card reader and a GPIO device controller to the check-point interface. New
// settings stop both helpers, are built and indexed aside, swapped in under a mutex, and then
// handed to the helpers before they start again. Card reads are forwarded signal to signal, while
// sensor changes arrive queued and are turned into button, door, passage and tamper signals by
// sensor type and the pin's on level. Passage and indication calls go straight to the GPIO
// controller.
static QString deviceTypeKey(Tarn::DeviceType type)
{
    return QString::fromLatin1(QMetaEnum::fromType<Tarn::DeviceType>().valueToKey(type));
}

TarnOrvo5Controller::TarnOrvo5Controller(QObject *parent)
    : TarnAbstractCheckPointController(parent),
      m_settings(std::make_shared<TarnOrvo5ControllerSettings>()),
      m_reader(new TarnSerialPortReader(this)), m_gpio(new TarnGpioDeviceController(this))
{
    Tarn::registerMetaTypes();
    connect(m_reader, &TarnSerialPortReader::newCardReaded, this,
            &TarnAbstractCheckPointController::newCardReaded);
    // Queued, so the slot runs from the event loop of the controller's own thread and not inside
    // the emitter. A change can therefore be delivered after new settings were applied, and the
    // slot must cope with an id it no longer finds.
    connect(m_gpio, &TarnGpioDeviceController::sensorStateChanged, this,
            &TarnOrvo5Controller::onSensorStateChanged, Qt::QueuedConnection);
}

// The reader is stopped even when it does not listen: a port that failed is being reopened.
TarnOrvo5Controller::~TarnOrvo5Controller()
{
    m_reader->stopListening();
    // Both helpers are children, deleted by the QObject base destructor after this class's members
    // are gone, so they are stopped while the controller is still whole.
    m_gpio->stop();
}

std::shared_ptr<TarnOrvo5ControllerSettings> TarnOrvo5Controller::settings() const
{
    // The caller gets its own shared pointer, which keeps the old settings alive until it is done
    // even if they are replaced meanwhile.
    QMutexLocker locker(&m_settingsMutex);
    return m_settings;
}

ControllerStateResult TarnOrvo5Controller::checkCheckPointControllerState()
{
    // One snapshot answers both questions, so a settings change in between can't mix two
    // configurations.
    const auto current = settings();
    const bool hasReaders = current->hasReaders();
    // Having nothing to drive is reported as not ready, ahead of the fault checks. If the port and
    // the tool both fail, the port's error is the one shown.
    if (!current->hasGpioDevices() && !hasReaders)
        return ControllerStateResult::notReady(tr("Нет устройств"));
    if (hasReaders && !m_reader->isListening())
        return ControllerStateResult::failed(m_reader->errorString());
    // Without its tool the board neither opens nor reads its sensors.
    const QString toolError = m_gpio->toolError();
    if (!toolError.isEmpty())
        return ControllerStateResult::failed(toolError);
    return ControllerStateResult::working();
}

void TarnOrvo5Controller::processCheckPointControllerSettings(const QJsonObject &config)
{
    // The comparison is with the settings written back as JSON, not with the last text received. A
    // config with "debug_mode": false differs, since that flag is written when true, and so it
    // restarts both helpers.
    if (settings()->controllerSettings() == config)
        return;
    // startListening() returns at once while the port is open, so without this stop the old port
    // name and baud rate would stay in use.
    m_reader->stopListening();
    m_gpio->stop();
    auto next = std::make_shared<TarnOrvo5ControllerSettings>(config);
    // The lookup hashes are empty until this call; published without it, the settings would make
    // onSensorStateChanged() reject every sensor id.
    next->updateHashes();
    {
        QMutexLocker locker(&m_settingsMutex);
        m_settings = next;
    }
    m_reader->setIsDebugMode(next->isDebugMode());
    // Must come before startListening(), which takes the port name, the speed and the reader list
    // from these settings.
    m_reader->setSerialPortReadersSettings(next->serialPortReadersSettings());
    if (!next->serialPortReadersSettings()->cardReadersSettingsList().isEmpty())
        m_reader->startListening();
    m_gpio->setControllerSettings(next);
    // Used card readers are enough to start the GPIO side, even with no relay, sensor or lock
    // configured.
    if (next->hasReaders() || next->hasGpioDevices())
        m_gpio->start();
}

void TarnOrvo5Controller::onSensorStateChanged(const QUuid &sensorId, int newState,
                                               Tarn::DeviceType sensorType)
{
    const auto current = settings();
    const auto sensor = current->allSensorsSettingsHash().value(sensorId);
    if (!sensor) {
        qCritical().noquote() << tr("Не найдены настройки для сенсора: %1")
                                     .arg(sensorId.toString(QUuid::WithoutBraces));
        return;
    }
    if (current->isDebugMode())
        qInfo().noquote() << tr("Сенсор %1 (%2): новое состояние %3")
                                 .arg(sensorId.toString(QUuid::WithoutBraces),
                                      deviceTypeKey(sensorType))
                                 .arg(newState);
    // Sensor and pin are looked up in the same snapshot under the same id, so the level compared
    // below belongs to this sensor.
    const auto pin = current->allPinSettingsHash().value(sensorId);
    if (!pin)
        return;
    // Anything but the on value counts as off. With an on value of 0, state 0 is on and state 1 is
    // off.
    const bool on = newState == pin->onValue();
    switch (sensorType) {
    case Tarn::ExitButtonDevice:
        if (on)
            Q_EMIT buttonDown(sensorId);
        else
            Q_EMIT buttonUp(sensorId);
        break;
    case Tarn::EvacuationButtonDevice:
        if (on)
            Q_EMIT evacuationStartedByButton(sensorId);
        else
            Q_EMIT evacuationFinishedByButton(sensorId);
        break;
    case Tarn::DoorSensorDevice:
        if (on)
            Q_EMIT doorOpened(sensorId);
        else
            Q_EMIT doorClosed(sensorId);
        break;
    // Passage and tamper sensors signal the on state alone; their return to off is dropped
    // silently, unlike buttons and doors, which signal both edges.
    case Tarn::PassSensorDevice:
        if (on)
            Q_EMIT passageConfirmed(sensorId);
        break;
    case Tarn::TamperSensorDevice:
        if (on)
            Q_EMIT autopsyEvent(sensorId);
        break;
    default:
        qCritical().noquote() << tr("Не корректный тип устройства: %1 (%2)")
                                     .arg(deviceTypeKey(sensorType),
                                          sensorId.toString(QUuid::WithoutBraces));
        break;
    }
}

// This and the calls below take no settings lock here: the GPIO controller was given its settings
// by processCheckPointControllerSettings().
bool TarnOrvo5Controller::closePassage(const QUuid &deviceId)
{
    return m_gpio->closePassage(deviceId);
}

bool TarnOrvo5Controller::openPassage(const QUuid &deviceId)
{
    return m_gpio->openPassage(deviceId);
}

bool TarnOrvo5Controller::triggerOpenPassage(const QUuid &deviceId)
{
    return m_gpio->triggerOpenPassage(deviceId);
}

bool TarnOrvo5Controller::evacuationOpenPassage(const QUuid &deviceId)
{
    return m_gpio->evacuationOpenPassage(deviceId);
}

bool TarnOrvo5Controller::forbiddenPassage(const QUuid &deviceId)
{
    return m_gpio->forbiddenPassage(deviceId);
}

bool TarnOrvo5Controller::wateStatePassage(const QUuid &deviceId)
{
    return m_gpio->wateStatePassage(deviceId);
}

bool TarnOrvo5Controller::collectCard(const QUuid &deviceId)
{
    return m_gpio->collectCard(deviceId);
}

Tarn::PassageStateType TarnOrvo5Controller::passageState(const QUuid &deviceId) const
{
    return m_gpio->passageState(deviceId);
}

bool TarnOrvo5Controller::showBackgroundIndication(const QUuid &deviceId)
{
    return m_gpio->showBackgroundIndication(deviceId);
}

bool TarnOrvo5Controller::showConfirmedIndication(const QUuid &deviceId)
{
    return m_gpio->showConfirmedIndication(deviceId);
}

bool TarnOrvo5Controller::showCloseIndication(const QUuid &deviceId)
{
    return m_gpio->showCloseIndication(deviceId);
}

bool TarnOrvo5Controller::showAllowedIndication(const QUuid &deviceId)
{
    return m_gpio->showAllowedIndication(deviceId);
}

bool TarnOrvo5Controller::showTriggerOpenIndication(const QUuid &deviceId)
{
    return m_gpio->showTriggerOpenIndication(deviceId);
}

bool TarnOrvo5Controller::showEvacuationOpenIndication(const QUuid &deviceId)
{
    return m_gpio->showEvacuationOpenIndication(deviceId);
}

bool TarnOrvo5Controller::showForbiddenIndication(const QUuid &deviceId)
{
    return m_gpio->showForbiddenIndication(deviceId);
}

bool TarnOrvo5Controller::showWateIndication(const QUuid &deviceId)
{
    return m_gpio->showWateIndication(deviceId);
}

#include "moc_tarnorvo5controller.cpp"

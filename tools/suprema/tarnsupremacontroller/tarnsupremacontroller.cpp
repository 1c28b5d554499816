// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnsupremacontroller.h"

#include "supremacontrollersettings.h"
#include "supremadevice.h"
#include "supremafingerprintimage.h"
#include "tarnsupremaautonomouscontroller.h"

#include <QBuffer>
#include <QJsonObject>

// Connects one device to the check point: commands come in with a relay or reader id, are checked
// against the current settings and then go to the device, and the device's signals leave as the
// check point's own. Door commands are matched with the relay's id, indications and scans with a
// reader's id. Until processCheckPointControllerSettings has run there are no settings, so those
// id checks fail. A failed connection starts a one-shot timer that starts the device again.
TarnSupremaController::TarnSupremaController(QObject *parent)
    : TarnAbstractCheckPointController(parent), m_device(new SupremaDevice(0, true, true, this)),
      m_autonomic(new TarnSupremaAutonomousController(m_device, this))
{
    // One failure leads to one new start; a further try needs another ConnectionFailed status,
    // which sets the timer again.
    m_reconnectTimer.setSingleShot(true);
    m_reconnectTimer.setInterval(ReconnectMs);
    // The device may have been started in some other way while the timer was running, so its state
    // is checked again here.
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this] {
        if (!m_device->isRunning())
            m_device->start();
    });
    connect(m_device, &SupremaDeviceBase::connectionStatusChanged, this,
            &TarnSupremaController::onDeviceConnectionStatusChanged);
    // The device's id is dropped because this controller has only one device.
    connect(m_device, &SupremaDeviceBase::deviceError, this,
            [this](const QUuid &, const QString &text) { Q_EMIT checkPointControllerError(text); });
    connect(m_device, &SupremaDeviceBase::cardRead, this, &TarnSupremaController::onCardRead);
    connect(m_device, &SupremaDeviceBase::fingerprintRead, this,
            &TarnSupremaController::onFingerprintRead);
    connect(m_device, &SupremaDeviceBase::doorOpened, this, &TarnSupremaController::doorOpened);
    connect(m_device, &SupremaDeviceBase::doorClosed, this, &TarnSupremaController::doorClosed);
    connect(m_device, &SupremaDeviceBase::passageConfirmed, this,
            &TarnSupremaController::passageConfirmed);
    connect(m_device, &SupremaDeviceBase::doorOpenedByButton, this,
            &TarnSupremaController::doorOpenedByButton);
    connect(m_device, &SupremaDeviceBase::readyForFingerScan, this,
            &TarnSupremaController::onReadyToScan);
    connect(m_device, &SupremaDeviceBase::fingerScanned, this,
            &TarnSupremaController::onFingerScanned);
    connect(m_device, &SupremaDevice::evacuationStartedByButton, this,
            &TarnSupremaController::evacuationStartedByButton);
    connect(m_device, &SupremaDevice::evacuationFinishedByButton, this,
            &TarnSupremaController::evacuationFinishedByButton);
}

TarnSupremaController::~TarnSupremaController()
{
    // The device is a child object, deleted by the base class after m_settings and
    // m_reconnectTimer are already destroyed. It is therefore stopped here, while the members used
    // by its signal handlers still exist.
    m_reconnectTimer.stop();
    m_device->stop();
}

std::shared_ptr<SupremaDeviceSettings> TarnSupremaController::deviceSettings() const
{
    // m_settings stays null until the first configuration arrives, so callers must be ready for a
    // null result.
    return m_settings ? m_settings->deviceSettings() : nullptr;
}

ControllerStateResult TarnSupremaController::checkCheckPointControllerState()
{
    // The checks go from the most basic condition to the last, so the caller is told the first
    // thing that is missing.
    if (!m_settings)
        return ControllerStateResult::notReady(tr("Не заданы настройки контроллера"));
    if (!m_device->isRunning())
        return ControllerStateResult::notReady(tr("Контроллер не запущен"));
    // Also while the library reconnects a dropped link.
    if (!m_device->isConnected())
        return ControllerStateResult::notReady(tr("Не удалось подключиться к устройству"));
    return ControllerStateResult::working();
}

bool TarnSupremaController::checkRelay(const QUuid &id)
{
    const std::shared_ptr<SupremaDeviceSettings> settings = deviceSettings();
    // Missing settings and a missing relay both end as a null relay, which refuses every id, a
    // null one included.
    const auto relay = settings ? settings->relaySettings() : nullptr;
    if (relay && relay->deviceId() == id)
        return true;
    Q_EMIT checkPointControllerError(
        tr("Не задано реле, или его идентификатор не совпадает с переданным %1")
            .arg(id.toString(QUuid::WithoutBraces)));
    return false;
}

// A command meant for another device never moves this door.
bool TarnSupremaController::closePassage(const QUuid &deviceId)
{
    return checkRelay(deviceId) && m_device->lockDoor(true, true);
}

bool TarnSupremaController::openPassage(const QUuid &deviceId)
{
    // The device chooses between accepting a waiting passage and opening the door; either counts
    // as success here, and only NothingDone is a failure.
    return checkRelay(deviceId) &&
           m_device->acceptPassageOrOpenDoor() != SupremaDeviceBase::NothingDone;
}

bool TarnSupremaController::triggerOpenPassage(const QUuid &deviceId)
{
    return checkRelay(deviceId) && m_device->unlockDoor(false);
}

bool TarnSupremaController::evacuationOpenPassage(const QUuid &deviceId)
{
    // Does the same as triggerOpenPassage: the device gets no sign that this opening is for an
    // evacuation.
    return checkRelay(deviceId) && m_device->unlockDoor(false);
}

bool TarnSupremaController::forbiddenPassage(const QUuid &deviceId)
{
    if (!checkRelay(deviceId))
        return false;
    // The result true says only that the relay's id matched; it carries no answer from the device.
    m_device->forbidPassage();
    return true;
}

bool TarnSupremaController::wateStatePassage(const QUuid &)
{
    // Accepted for any id with no call to the device, so that the caller does not see a failure
    // for a state the device is not asked to show.
    return true;
}

bool TarnSupremaController::collectCard(const QUuid &)
{
    // The device has no card collector.
    return false;
}

Tarn::PassageStateType TarnSupremaController::passageState(const QUuid &) const
{
    // No passage state is kept here, so the answer is the same zero value for every id.
    return Tarn::PassageStateType(0);
}

bool TarnSupremaController::showBackgroundIndication(const QUuid &)
{
    return true;
}

bool TarnSupremaController::showConfirmedIndication(const QUuid &)
{
    return true;
}

bool TarnSupremaController::showCloseIndication(const QUuid &)
{
    return true;
}

bool TarnSupremaController::canUseAsIndicator(const QUuid &id) const
{
    const std::shared_ptr<SupremaDeviceSettings> settings = deviceSettings();
    if (!settings)
        return false;
    const auto card = settings->cardReaderSettings();
    const auto finger = settings->fingerprintReaderSettings();
    // A match with either reader is enough, and a reader without settings simply does not match.
    // The relay's id is not accepted here.
    if (!(card && card->deviceId() == id) && !(finger && finger->deviceId() == id))
        return false;
    return settings->isUseAsIndicator();
}

// Returns true even when the id is not a reader's or the indication is switched off, so the result
// does not tell whether anything was shown.
bool TarnSupremaController::showAllowedIndication(const QUuid &deviceId)
{
    // Shown only while a request waits, which the device checks and refuses in one step.
    if (canUseAsIndicator(deviceId))
        m_device->indicateToWaitingRequest(true);
    return true;
}

bool TarnSupremaController::showTriggerOpenIndication(const QUuid &)
{
    return true;
}

bool TarnSupremaController::showEvacuationOpenIndication(const QUuid &)
{
    return true;
}

bool TarnSupremaController::showForbiddenIndication(const QUuid &deviceId)
{
    // Takes a reader's id, unlike forbiddenPassage, which takes the relay's.
    if (canUseAsIndicator(deviceId))
        m_device->indicateToWaitingRequest(false);
    return true;
}

bool TarnSupremaController::showWateIndication(const QUuid &)
{
    return true;
}

bool TarnSupremaController::ignoreIdentifier(const QUuid &readerId)
{
    const std::shared_ptr<SupremaDeviceSettings> settings = deviceSettings();
    const auto card = settings ? settings->cardReaderSettings() : nullptr;
    const auto finger = settings ? settings->fingerprintReaderSettings() : nullptr;
    // The isUseAsIndicator setting is not asked here, unlike in showForbiddenIndication: a waiting
    // request that nobody handles is refused even if the device does not show results.
    if ((card && card->deviceId() == readerId) || (finger && finger->deviceId() == readerId))
        m_device->refuseWaitingRequest();
    return true;
}

TarnAbstractAutonomousController *TarnSupremaController::getAutonomic()
{
    return m_autonomic;
}

QUuid TarnSupremaController::fingerprintReaderId() const
{
    const std::shared_ptr<SupremaDeviceSettings> settings = deviceSettings();
    const auto finger = settings ? settings->fingerprintReaderSettings() : nullptr;
    return finger ? finger->deviceId() : QUuid();
}

bool TarnSupremaController::scanTemplate(const QUuid &readerId, Tarn::NumFingerType, int)
{
    const QUuid reader = fingerprintReaderId();
    // The null check is needed because without a configured reader both ids could be null and
    // would compare as equal.
    if (reader.isNull() || reader != readerId) {
        Q_EMIT checkPointControllerError(
            tr("Не задан считыватель пальцев, или его идентификатор не совпадает с переданным %1")
                .arg(readerId.toString(QUuid::WithoutBraces)));
        return false;
    }
    return m_device->startFingerScan();
}

void TarnSupremaController::processCheckPointControllerSettings(const QJsonObject &config)
{
    // A new object is made for each configuration, so no value is carried over from the previous
    // one. It also replaces the settings that the id checks read, before the device gets them.
    m_settings = std::make_shared<SupremaControllerSettings>();
    if (!m_settings->setControllerSettings(config))
        Q_EMIT checkPointControllerError(
            tr("Некорректное содержимое файла настроек. Некоторые поля не обновлены."));
    // Reached after a parsing error too: the error is reported, and the device still gets the
    // settings as far as they were read.
    m_device->setSettings(m_settings->deviceSettings(), true);
}

void TarnSupremaController::onDeviceConnectionStatusChanged(SupremaDeviceConnectionStatus status)
{
    // Starting a timer that already runs begins the full interval again. Other statuses, a
    // successful connection included, do not stop it.
    if (status == ConnectionFailed)
        m_reconnectTimer.start();
}

void TarnSupremaController::onCardRead(const QUuid &readerId, quint64 number)
{
    // The signal carries a signed number, so card numbers from 9223372036854775808 upwards arrive
    // negative; 18446744073709551615 becomes -1.
    Q_EMIT newCardReaded(readerId, qint64(number), Tarn::DefaultCardType, QString());
}

void TarnSupremaController::onFingerprintRead(const QUuid &readerId, const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The image is written into memory as a BMP, and the buffer must be open for writing before
    // save. A null image leaves bytes empty, and the signal is still sent.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "bmp");
    Q_EMIT newFingerImageData(readerId, bytes, QJsonObject(), QByteArray(), Tarn::TemplateType(0),
                              -1);
}

void TarnSupremaController::onReadyToScan()
{
    const QUuid reader = fingerprintReaderId();
    // The signal must name a reader, so without one the event is only logged.
    if (reader.isNull()) {
        const std::shared_ptr<SupremaDeviceSettings> settings = deviceSettings();
        qCritical().noquote()
            << tr("Пришло сообщение о готовности к сканированию отпечатка, но не заданы настройки "
                  "считывателя отпечаков. Контроллер: %1")
                   .arg(settings ? settings->name() : QString());
        return;
    }
    Q_EMIT readyToScan(reader);
}

void TarnSupremaController::onFingerScanned(
    const std::shared_ptr<SupremaFingerprintScanResult> &result, const QByteArray &image)
{
    const QUuid reader = fingerprintReaderId();
    // A null result also ends here, before its fields are read below, and is logged with the same
    // text as a missing reader.
    if (reader.isNull() || !result) {
        const std::shared_ptr<SupremaDeviceSettings> settings = deviceSettings();
        qCritical().noquote()
            << tr("Пришло сообщение о новом осканированном отпечатке, но не заданы настройки "
                  "считывателя отпечаков. Контроллер: %1")
                   .arg(settings ? settings->name() : QString());
        return;
    }
    // A failed scan is passed on as well, with success false and its error text, so that the
    // requester learns how the scan ended.
    Q_EMIT newScannedTemplate(reader, result->success, result->error, image, result->templateType,
                              result->templateData, int(result->quality));
}

#include "moc_tarnsupremacontroller.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremabs2device.h"

#include "../supremaactionscontainer.h"
#include "../supremabs2context.h"
#include "../supremabs2functions.h"
#include "../supremadevicedoors.h"
#include "../supremadeviceshandler.h"
#include "supremarecordtext.h"
#include "supremaw2factory.h"

#include <QCoreApplication>
#include <QMap>

#include <atomic>
#include <cstring>

namespace bs2 {
namespace {

// Drives one device through the BS2 SDK: the link, its settings and doors, verification answers,
// finger scans and the writing of users, groups and schedules. connectTo opens the link, then load
// records the device id that later calls take from id(). A failing step usually leaves its text
// through fail, to be read with lastError or sent in a signal. m_lock guards the configuration,
// door list and error text, and is released before SDK calls, so a slow device does not block
// readers. The log receiver and the scan callbacks are shared by all devices in the process.
constexpr uint8_t DoorFlagOperator = 4;
constexpr uint32_t ScanQuality = 20;

// Atomic because the receiver can be swapped while events are arriving on another thread.
std::atomic<OnLogReceived> g_logReceiver{nullptr};

// The ready-to-scan callbacks of the scans in progress, by device id.
struct ScanHandler
{
    QMutex lock;
    QMap<unsigned int, std::function<void()>> callbacks;
};

// The ready callback gets a device id but no pointer to the device object, so the waiting
// functions are kept in one process-wide map and looked up by that id.
ScanHandler &scanHandler()
{
    static ScanHandler handler;
    return handler;
}

// Serves each registration once: the entry is removed before the call, so a second ready notice
// for the same scan finds nothing and returns.
void onReadyToFingerScan(uint32_t deviceId, uint32_t)
{
    ScanHandler &handler = scanHandler();
    QMutexLocker locker(&handler.lock);
    const auto it = handler.callbacks.find(deviceId);
    if (it == handler.callbacks.end())
        return;
    // Copied out first, because erase destroys the function that the iterator refers to.
    const std::function<void()> callback = it.value();
    handler.callbacks.erase(it);
    if (callback)
        callback();
}

// Gives the format argument of BS2_ScanFingerprintEx. A type without a case of its own falls to
// 255.
uint8_t scanTemplateFormat(Tarn::TemplateType type)
{
    switch (type) {
    case Tarn::SupremaTemplate:
        return 0;
    case Tarn::IsoTemplate:
        return 1;
    default:
        return 255;
    }
}

} // namespace

void setLogReceiver(OnLogReceived receiver)
{
    g_logReceiver.store(receiver);
}

// A plain function, since BS2_StartMonitoringLog takes a function pointer. Events of every
// monitored device come through here, and the receiver tells them apart by deviceId. With no
// receiver set, an event is dropped.
void onLogReceived(uint32_t deviceId, const BS2Event *event)
{
    // Loaded once into a local, so a receiver reset to null between the test and the call cannot
    // lead to a null call.
    if (const OnLogReceived receiver = g_logReceiver.load())
        receiver(deviceId, event);
}

// m_configuration is created here, and the code below changes only its contents, so it is used
// without null checks.
SupremaBS2Device::SupremaBS2Device(quint16 serverPort, QObject *parent)
    : ISupremaDeviceImplementation(parent), m_serverPort(serverPort),
      m_configuration(std::make_shared<SupremaDeviceConfiguration>())
{
}

SupremaBS2Device::~SupremaBS2Device() = default;

// Returns false in every case so that a failing method can end with "return fail(...)". It takes
// m_lock, so callers must have let go of it. Only the latest text is kept.
bool SupremaBS2Device::fail(const QString &text)
{
    QMutexLocker locker(&m_lock);
    m_lastError = text;
    return false;
}

// For texts with two placeholders: %1 becomes the device id and %2 the description of the SDK
// result. Callers wrap the text in QT_TRANSLATE_NOOP, which only marks it for translation; the
// lookup happens here in tr, so the context named in the macro must match this class.
bool SupremaBS2Device::fail(const char *text, int result)
{
    return fail(tr(text).arg(id()).arg(getErrorDescription(result)));
}

void SupremaBS2Device::updateSettings(const SupremaDeviceSettings *settings)
{
    QMutexLocker locker(&m_lock);
    // update would overwrite the id with whatever the settings carry, so it is saved before and
    // put back after, all under one lock so that no reader sees the wrong id.
    const quint32 deviceId = m_configuration->deviceId; // known from the connection only
    m_configuration->update(settings);
    m_configuration->deviceId = deviceId;
}

// Id of a link that connectTo has opened and load has not yet taken over. It goes back to 0 when
// load starts, after the id has been stored in the configuration.
unsigned int SupremaBS2Device::pendingId() const
{
    return m_pendingId.load();
}

unsigned int SupremaBS2Device::id() const
{
    QMutexLocker locker(&m_lock);
    return m_configuration->deviceId;
}

QString SupremaBS2Device::lastError() const
{
    QMutexLocker locker(&m_lock);
    return m_lastError;
}

// Hands out a copy, so callers can read it without the lock and are not affected by later changes.
// Changing the copy does not change the device's configuration.
std::shared_ptr<SupremaDeviceConfiguration> SupremaBS2Device::configuration() const
{
    QMutexLocker locker(&m_lock);
    return std::make_shared<SupremaDeviceConfiguration>(*m_configuration);
}

SupremaUsersBase *SupremaBS2Device::users()
{
    return &m_users;
}

// id() takes m_lock itself, so the container is cleared before the lock is taken here.
void SupremaBS2Device::clearActions()
{
    SupremaActionsContainer::getInstance()->remove(id());
    QMutexLocker locker(&m_lock);
    m_users.clear();
}

// Reports failures by connectFailed and emits nothing on success. The order matters: the context
// must be initialised before the SDK is called, and the handler is told before and after the
// connection attempt so that it can return a failure noticed in between.
void SupremaBS2Device::connectTo()
{
    m_loadAborted = false;
    if (!SupremaBS2Context::init(m_serverPort)) {
        fail(processContextError(SupremaBS2Context::lastError()));
        Q_EMIT connectFailed(lastError());
        return;
    }
    const std::shared_ptr<SupremaDeviceConfiguration> config = configuration();
    SupremaDevicesHandler *handler = SupremaDevicesHandler::getHandler();
    if (handler)
        handler->beginConnecting();
    uint32_t connected = 0;
    const int result = BS2_ConnectDeviceViaIP(getContext(), config->ip.toUtf8().constData(),
                                              config->port, &connected);
    if (result != BS_SDK_SUCCESS)
        connected = 0;
    else
        m_pendingId = connected; // before asking: a failure reported from now on finds it
    // endConnecting gets 0 when the SDK call failed. A text returned here counts as a failed
    // connection even if the SDK reported success, and it takes precedence over the SDK's own
    // result, so connectFailed is emitted once.
    const QString early = handler ? handler->endConnecting(connected) : QString();
    if (!early.isEmpty()) {
        fail(early);
        Q_EMIT connectFailed(lastError());
        return;
    }
    if (result != BS_SDK_SUCCESS) {
        fail(tr("Ошибка при подключении к устройству %1:%2. %3")
                 .arg(config->ip)
                 .arg(config->port)
                 .arg(getErrorDescription(result)));
        Q_EMIT connectFailed(lastError());
    }
}

// Doors are released first because releaseAllDoors takes their ids from m_doors; once the list is
// cleared it would have nothing to release. Neither result stops the sequence: both calls report
// their failures through the error signal.
void SupremaBS2Device::preparingForDisconnect()
{
    releaseAllDoors();
    {
        QMutexLocker locker(&m_lock);
        m_doors.clear();
    }
    stopMonitoringLog();
}

void SupremaBS2Device::disconnectFrom()
{
    if (m_loadAborted)
        return; // the link was closed when its load was cut short
    const int result = BS2_DisconnectDevice(getContext(), id());
    if (result != BS_SDK_SUCCESS) {
        fail(QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                               "Не удалось корректно отключиться от устройства %1. %2"),
             result);
        Q_EMIT disconnectFailed(lastError());
    }
}

// Makes deviceId the id of this object and then reads the device's state. The steps work on a copy
// of the saved configuration, so m_lock is not held during the SDK calls.
bool SupremaBS2Device::load(unsigned int deviceId, bool writeDefaults, QList<QString> *errors)
{
    SupremaSavedDeviceConfiguration saved;
    {
        QMutexLocker locker(&m_lock);
        m_configuration->deviceId = deviceId;
        m_configuration->savedConfiguration.deviceId = deviceId;
        m_users.setDeviceId(deviceId);
        saved = m_configuration->savedConfiguration;
    }
    m_pendingId = 0;
    // Cleared before m_loadingId is set. abortLoad does nothing while that id is 0, so an abort of
    // this load cannot have its flag wiped here.
    m_loadAborted = false;
    m_loadingId = deviceId;
    const bool result = loadSteps(&saved, writeDefaults, errors);
    m_loadingId = 0;
    return result;
}

// Cuts a running load short from another thread by closing its link, so that pending SDK calls
// fail. Returns false when no load is running.
bool SupremaBS2Device::abortLoad()
{
    // The exchange reads and clears the id in one step, so of two simultaneous aborts only one
    // closes the link.
    const unsigned int deviceId = m_loadingId.exchange(0);
    if (deviceId == 0)
        return false;
    // Set before the link is closed, so that a disconnectFrom following the failed load already
    // sees it and does not disconnect a second time.
    m_loadAborted = true;
    BS2_DisconnectDevice(getContext(), deviceId);
    return true;
}

// Closes the link whether or not a load is running. Unlike abortLoad it leaves m_loadAborted
// alone, so a later disconnectFrom still calls the SDK.
void SupremaBS2Device::cancelCalls()
{
    const unsigned int deviceId = id();
    if (deviceId != 0)
        BS2_DisconnectDevice(getContext(), deviceId);
}

bool SupremaBS2Device::loadSteps(SupremaSavedDeviceConfiguration *savedConfiguration,
                                 bool writeDefaults, QList<QString> *errors)
{
    SupremaSavedDeviceConfiguration &saved = *savedConfiguration;
    bool result = loadSavedInfo(&saved, errors);
    {
        // Stored before the defaults are written, because setDefaultDeviceSettings works from a
        // fresh copy of m_configuration and would otherwise see the old saved part.
        QMutexLocker locker(&m_lock);
        m_configuration->savedConfiguration = saved;
    }
    if (writeDefaults)
        result = setDefaultDeviceSettings(errors);
    // Every step's error names the library's result; a time-out there means a silent link.
    const QString timedOut = getErrorDescription(BS_SDK_ERROR_TIMEOUT);
    bool anyTimedOut = false;
    // A failed step does not stop the next ones, so one load gathers the errors of all three. The
    // error is read straight after its step, since the next failure would replace it.
    for (bool (SupremaBS2Device::*step)() :
         {&SupremaBS2Device::loadNetworkConfiguration, &SupremaBS2Device::loadTimeConfiguration,
          &SupremaBS2Device::loadDoors}) {
        if (!(this->*step)()) {
            const QString error = lastError();
            anyTimedOut = anyTimedOut || error.contains(timedOut);
            if (errors)
                errors->append(error);
            result = false;
        }
    }
    // Reflects these three steps only; a time-out while reading the saved information or writing
    // defaults does not set it.
    m_loadTimedOut = anyTimedOut;
    return result;
}

// Failures come back as a list of setting names, joined into one message: "a" and "b" give "a; b".
// The text goes to errors and not to lastError; with a null errors the false result is all the
// caller gets.
bool SupremaBS2Device::setDefaultDeviceSettings(QList<QString> *errors)
{
    const QList<QString> failed = setDefaultConfigurationForW2(configuration());
    if (failed.isEmpty())
        return true;
    if (errors)
        errors->append(tr("Не удалось обновить следующие настройки устройства %1: %2")
                           .arg(id())
                           .arg(QStringList(failed).join(QStringLiteral("; "))));
    return false;
}

// Reads both parts before touching m_configuration, so a failure in either leaves the earlier
// values whole. The address and port read from the device are not taken over; the configuration
// keeps those it was given.
bool SupremaBS2Device::loadNetworkConfiguration()
{
    BS2IpConfig ip;
    std::memset(&ip, 0, sizeof ip);
    int result = BS2_GetIPConfig(getContext(), id(), &ip);
    // Both messages share one translatable text. Here %1 is empty; for the extended settings it is
    // a word with a leading space, which is why the text has no space before %1.
    if (result != BS_SDK_SUCCESS)
        return fail(tr("Не удалось получить%1 сетевые настройки устройства %2. %3")
                        .arg(QString(), QString::number(id()), getErrorDescription(result)));
    BS2IpConfigExt ext;
    std::memset(&ext, 0, sizeof ext);
    result = BS2_GetIPConfigExt(getContext(), id(), &ext);
    if (result != BS_SDK_SUCCESS)
        return fail(
            tr("Не удалось получить%1 сетевые настройки устройства %2. %3")
                .arg(tr(" расширенные"), QString::number(id()), getErrorDescription(result)));
    // strnlen stops at the field size, so a value that fills its field without a closing zero is
    // not read past the end.
    auto text = [](const char *field) {
        return QString::fromUtf8(field, int(strnlen(field, BS2_IP_TEXT_SIZE)));
    };
    QMutexLocker locker(&m_lock);
    m_configuration->useDhcp = ip.useDHCP != 0;
    m_configuration->gateway = text(ip.gateway);
    m_configuration->subnetMask = text(ip.subnetMask);
    m_configuration->dnsAddress = text(ext.dnsAddr);
    return true;
}

bool SupremaBS2Device::loadTimeConfiguration()
{
    BS2SystemConfig system;
    std::memset(&system, 0, sizeof system);
    const int result = BS2_GetSystemConfig(getContext(), id(), &system);
    if (result != BS_SDK_SUCCESS)
        return fail(QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                                      "Не удалось получить настройки времени устройства %1. %2"),
                    result);
    unsigned int now = 0;
    // getCurrentTime has already stored its error text. Nothing has been written to
    // m_configuration yet, so the old time settings stay together.
    if (!getCurrentTime(&now))
        return false;
    QMutexLocker locker(&m_lock);
    m_configuration->timezone = system.timezone;
    m_configuration->syncTime = system.syncTime != 0;
    m_configuration->currentTime = now;
    return true;
}

// On failure *gmtTime is left as it was and the error text is set. The caller decides whether to
// emit it, as loadCurrentTime does.
bool SupremaBS2Device::getCurrentTime(unsigned int *gmtTime)
{
    uint32_t time = 0;
    const int result = BS2_GetDeviceTime(getContext(), id(), &time);
    if (result != BS_SDK_SUCCESS)
        return fail(QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                                      "Не удалось получить настройки времени устройства %1. %2"),
                    result);
    *gmtTime = time;
    return true;
}

void SupremaBS2Device::loadCurrentTime()
{
    unsigned int time = 0;
    if (getCurrentTime(&time))
        Q_EMIT currentTimeChanged(time);
    else
        Q_EMIT error(lastError());
}

bool SupremaBS2Device::loadDoors()
{
    std::vector<std::shared_ptr<SupremaBS2Door>> doors;
    QString text;
    const bool loaded = getDoors(id(), &doors, &text);
    {
        QMutexLocker locker(&m_lock);
        // A failed read empties the list, so that doors from an earlier load are not released or
        // shown as if they were current.
        m_doors = loaded ? doors : std::vector<std::shared_ptr<SupremaBS2Door>>();
    }
    if (!loaded)
        return fail(tr("Не удалось загрузить двери устройства %1. %2").arg(id()).arg(text));
    return true;
}

// Copies the ids under the lock and calls the SDK without it. A device with no doors counts as
// success, and no call is made. Failures are emitted here as well as stored, because
// preparingForDisconnect ignores the result.
bool SupremaBS2Device::releaseAllDoors()
{
    std::vector<uint32_t> ids;
    {
        QMutexLocker locker(&m_lock);
        for (const auto &door : m_doors)
            ids.push_back(door->id);
    }
    if (ids.empty())
        return true;
    const int result =
        BS2_ReleaseDoor(getContext(), id(), DoorFlagOperator, ids.data(), uint32_t(ids.size()));
    if (result == BS_SDK_SUCCESS)
        return true;
    fail(
        QT_TRANSLATE_NOOP("bs2::SupremaBS2Device", "Не удалось освободить двери устройства %1. %2"),
        result);
    Q_EMIT error(lastError());
    return false;
}

// Shared body of the three single-door commands, which differ only in the SDK function and the
// text. Here %1 is the door, %2 the device and %3 the result: door 3 on device 7 fills in 3, then
// 7. This order differs from fail(text, result), where %1 is the device.
bool SupremaBS2Device::doorCall(int (*call)(void *, uint32_t, uint8_t, const uint32_t *, uint32_t),
                                unsigned int doorId, const char *failure)
{
    const uint32_t door = doorId;
    const int result = call(getContext(), id(), DoorFlagOperator, &door, 1);
    if (result == BS_SDK_SUCCESS)
        return true;
    return fail(tr(failure).arg(doorId).arg(id()).arg(getErrorDescription(result)));
}

bool SupremaBS2Device::unlockDoor(unsigned int doorId)
{
    return doorCall(BS2_UnlockDoor, doorId,
                    QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                                      "Не удалось разблокировать дверь %1 устройства %2. %3"));
}

bool SupremaBS2Device::lockDoor(unsigned int doorId)
{
    return doorCall(BS2_LockDoor, doorId,
                    QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                                      "Не удалось заблокировать дверь %1 устройства %2. %3"));
}

bool SupremaBS2Device::releaseDoor(unsigned int doorId)
{
    return doorCall(BS2_ReleaseDoor, doorId,
                    QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                                      "Не удалось освободить дверь %1 устройства %2. %3"));
}

// Releases the doors, then fills the caller's object from the known list, then asks the device for
// their states. The object must not be null. If the release fails it is left untouched, and the
// error has already been stored and emitted.
bool SupremaBS2Device::prepareDoors(SupremaDeviceDoors *doors)
{
    if (!releaseAllDoors())
        return false;
    std::vector<std::shared_ptr<SupremaBS2Door>> known;
    {
        QMutexLocker locker(&m_lock);
        known = m_doors;
    }
    doors->update(known);
    QString text;
    if (!updateDoorsStatuses(id(), doors, &text))
        return fail(tr("Не удалось обновить статусы дверей устройства %1. %2").arg(id()).arg(text));
    return true;
}

// Passes the shared onLogReceived, so events reach the function given to setLogReceiver. Set that
// first, or early events are dropped.
bool SupremaBS2Device::startMonitoringLog()
{
    const int result = BS2_StartMonitoringLog(getContext(), id(), onLogReceived);
    if (result == BS_SDK_SUCCESS)
        return true;
    return fail(QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                                  "Не удалось подписаться на просмотр логов устройства %1. %2"),
                result);
}

bool SupremaBS2Device::stopMonitoringLog()
{
    const int result = BS2_StopMonitoringLog(getContext(), id());
    if (result == BS_SDK_SUCCESS)
        return true;
    fail(QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                           "Не удалось отписаться от просмотра логов устройства %1. %2"),
         result);
    Q_EMIT error(lastError());
    return false;
}

// Answers a verification request that the device has passed on. The reply carries a user record,
// so the record of DEFAULT_USER_ID is first read from the device and used for both accepting and
// refusing. A sequence number of 0 means there is no request of that kind to answer; if both are
// set, both are answered, even when the first answer fails.
bool SupremaBS2Device::handleVerificationProcess(bool accept, unsigned short cardSequence,
                                                 unsigned short fingerSequence,
                                                 QList<QString> *errors,
                                                 const std::function<bool()> &stillAwaited)
{
    QList<QString> local;
    // The result is judged by whether this list is empty, hence the local list when the caller
    // gives none. A caller's list must come in empty, or an older entry turns success into false.
    QList<QString> *out = errors ? errors : &local;
    char userId[BS2_USER_ID_SIZE];
    copyRecordText(userId, QString::fromLatin1(DEFAULT_USER_ID));
    BS2UserSmallBlob user;
    std::memset(&user, 0, sizeof user);
    int result = BS2_GetUserSmallInfos(getContext(), id(), userId, 1, &user);
    if (result != BS_SDK_SUCCESS) {
        fail(tr("Не удалось получить данные пользователя с идентификатором %1 устройства %2. %3")
                 .arg(QLatin1String(DEFAULT_USER_ID))
                 .arg(id())
                 .arg(getErrorDescription(result)));
        out->append(lastError());
        return false;
    }
    const int answer = accept ? BS_SDK_SUCCESS : BS_SDK_ERROR_CANNOT_FIND_USER;
    // Asked after the read, which can take time: the request may have been settled or have expired
    // meanwhile. In that case nothing is sent, and the call still counts as a success if there
    // were no errors.
    if (stillAwaited && !stillAwaited()) {
        releaseUserArrays(user);
        return out->isEmpty();
    }
    if (cardSequence != 0) {
        result = BS2_VerifyUserSmall(getContext(), id(), cardSequence, answer, &user);
        if (result != BS_SDK_SUCCESS)
            out->append(tr("Не удалось запретить проход пользователю %1 по карте на устройстве "
                           "%2. %3")
                            .arg(QLatin1String(DEFAULT_USER_ID))
                            .arg(id())
                            .arg(getErrorDescription(result)));
    }
    if (fingerSequence != 0) {
        result = BS2_IdentifyUserSmall(getContext(), id(), fingerSequence, answer, &user);
        if (result != BS_SDK_SUCCESS)
            out->append(tr("Не удалось запретить проход пользователю %1 по отпечатку пальца на "
                           "устройстве %2. %3")
                            .arg(QLatin1String(DEFAULT_USER_ID))
                            .arg(id())
                            .arg(getErrorDescription(result)));
    }
    // The record holds pointers to arrays that come with it, and both answers above use them, so
    // they are released only after the last one. The early exit above has to release them too.
    releaseUserArrays(user);
    return out->isEmpty();
}

std::shared_ptr<SupremaFingerprintImage> SupremaBS2Device::getLastFingerprint()
{
    // Starts as null so that the failure path passes a defined value to BS2_ReleaseObject even
    // when the SDK has set nothing.
    uint8_t *image = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    const int result = BS2_GetLastFingerprintImage(getContext(), id(), &image, &width, &height);
    if (result != BS_SDK_SUCCESS) {
        BS2_ReleaseObject(image);
        fail(QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                               "Не удалось получить последний отсканированный отпечаток для "
                               "устройства %1. %2"),
             result);
        return nullptr;
    }
    auto record = std::make_shared<SupremaFingerprintImage>(image, width, height);
    // The SDK can succeed and still give no picture. That is turned into an error with its own
    // text, so a non-null result has an image in it.
    if (record->empty) {
        fail(tr("Последний отсканированный отпечаток для устройства %1 - пустой.").arg(id()));
        return nullptr;
    }
    return record;
}

// Blocks until the scan ends, then emits fingerScanned with the outcome. On failure the error
// signal comes first, and the result carries the same text.
void SupremaBS2Device::startFingerScan(std::function<void()> onReadyToScan)
{
    auto result = std::make_shared<SupremaFingerprintScanResult>();
    const unsigned int deviceId = id();
    {
        ScanHandler &handler = scanHandler();
        QMutexLocker locker(&handler.lock);
        // Registered before the scan call, because the SDK reports readiness while that call is
        // still running. insert replaces a callback left for the same device.
        handler.callbacks.insert(deviceId, std::move(onReadyToScan));
    }
    // Read once, so the result is labelled with the format that was asked for even if the settings
    // change during the scan.
    const Tarn::TemplateType type = configuration()->savedConfiguration.fingerprintTemplateType;
    BS2Fingerprint finger;
    std::memset(&finger, 0, sizeof finger);
    const int code = BS2_ScanFingerprintEx(getContext(), deviceId, &finger, 0, ScanQuality,
                                           scanTemplateFormat(type), onReadyToFingerScan);
    if (code == BS_SDK_SUCCESS) {
        result->success = true;
        result->quality = ScanQuality;
        // QByteArray copies the bytes, which is needed because finger is a local. The template is
        // at index 0, the index given to the scan call.
        result->templateData =
            QByteArray(reinterpret_cast<const char *>(finger.data[0]), BS2_FINGER_TEMPLATE_SIZE);
        result->templateType = type;
    } else {
        fail(QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                               "Не удалось отсканировать палец устройством %1. %2"),
             code);
        result->error = lastError();
        Q_EMIT error(lastError());
    }
    Q_EMIT fingerScanned(result);
}

// Reads both settings blocks, changes only the fields known here and writes them back, so the
// device's other values survive. m_configuration is updated only after both writes succeed. A null
// wanted returns false without setting an error text.
bool SupremaBS2Device::updateNetworkConfiguration(
    const std::shared_ptr<SupremaDeviceConfiguration> &wanted)
{
    if (!wanted)
        return false;
    const uint32_t deviceId = wanted->deviceId;
    // Names the id from wanted, the one these calls use, whereas fail(text, result) would name the
    // id of this object.
    auto failed = [&](const char *text, int code) {
        return fail(tr(text).arg(deviceId).arg(getErrorDescription(code)));
    };
    BS2IpConfig ip;
    std::memset(&ip, 0, sizeof ip);
    int result = BS2_GetIPConfig(getContext(), deviceId, &ip);
    if (result != BS_SDK_SUCCESS)
        return failed(
            QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                              "Не удалось получить настройки ip-адреса с устройства %1. %2"),
            result);
    BS2IpConfigExt readExt;
    std::memset(&readExt, 0, sizeof readExt);
    result = BS2_GetIPConfigExt(getContext(), deviceId, &readExt);
    if (result != BS_SDK_SUCCESS)
        return failed(QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                                        "Не удалось получить расширенные настройки ip-адреса с "
                                        "устройства %1. %2"),
                      result);
    copyRecordText(ip.ipAddress, wanted->ip);
    copyRecordText(ip.gateway, wanted->gateway);
    copyRecordText(ip.subnetMask, wanted->subnetMask);
    ip.port = wanted->port;
    ip.useDHCP = wanted->useDhcp ? 1 : 0;
    // readExt stays as the device gave it, because it is needed to undo the change below.
    BS2IpConfigExt ext = readExt;
    copyRecordText(ext.dnsAddr, wanted->dnsAddress);
    result = BS2_SetIPConfigExt(getContext(), deviceId, &ext);
    if (result != BS_SDK_SUCCESS)
        return failed(QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                                        "Не удалось изменить расширенные настройки ip-адреса с "
                                        "устройства %1. %2"),
                      result);
    result = BS2_SetIPConfig(getContext(), deviceId, &ip);
    if (result != BS_SDK_SUCCESS) {
        // The extended block was already written, so its old values are sent back to avoid leaving
        // the device half changed. The result is not checked, and the error reported is that of
        // the failed write.
        BS2_SetIPConfigExt(getContext(), deviceId, &readExt);
        return failed(
            QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                              "Не удалось изменить настройки ip-адреса с устройства %1. %2"),
            result);
    }
    QMutexLocker locker(&m_lock);
    m_configuration->updateNetworkConfiguration(wanted.get());
    return true;
}

// Follows the same read, change and write pattern as the network settings, with the clock as an
// optional second write. The local configuration changes only when everything has succeeded.
bool SupremaBS2Device::updateTimeConfiguration(
    const std::shared_ptr<SupremaDeviceConfiguration> &wanted)
{
    if (!wanted)
        return false;
    const uint32_t deviceId = wanted->deviceId;
    auto failed = [&](const char *text, int code) {
        return fail(tr(text).arg(deviceId).arg(getErrorDescription(code)));
    };
    BS2SystemConfig read;
    std::memset(&read, 0, sizeof read);
    int result = BS2_GetSystemConfig(getContext(), deviceId, &read);
    if (result != BS_SDK_SUCCESS)
        return failed(
            QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                              "Не удалось получить системные настройки устройства %1. %2"),
            result);
    BS2SystemConfig changed = read;
    changed.timezone = wanted->timezone;
    changed.syncTime = wanted->syncTime ? 1 : 0;
    result = BS2_SetSystemConfig(getContext(), deviceId, &changed);
    if (result != BS_SDK_SUCCESS)
        return failed(
            QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                              "Не удалось изменить системные настройки устройства %1. %2"),
            result);
    // The clock is set by hand only when synchronisation is off. With it on, wanted->currentTime
    // is not sent to the device.
    if (!wanted->syncTime) {
        result = BS2_SetDeviceTime(getContext(), deviceId, wanted->currentTime);
        if (result != BS_SDK_SUCCESS) {
            failed(QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                                     "Не удалось изменить время устройства %1. %2"),
                   result);
            // Puts back the time zone and synchronisation flag written above, so a failed clock
            // change leaves the old settings in force. If this fails too, its text replaces the
            // first one in lastError.
            const int restored = BS2_SetSystemConfig(getContext(), deviceId, &read);
            if (restored != BS_SDK_SUCCESS)
                failed(QT_TRANSLATE_NOOP("bs2::SupremaBS2Device",
                                         "Не удалось восстановить системные настройки устройства "
                                         "%1. %2"),
                       restored);
            return false;
        }
    }
    QMutexLocker locker(&m_lock);
    m_configuration->updateTimeConfiguration(wanted.get());
    return true;
}

// The bs2:: prefix is required here and in the methods below: inside the class the bare name would
// find the member itself, not the free function. These methods add the device id and pass the
// caller's error pointer on; they do not set lastError themselves.
bool SupremaBS2Device::writeUsers(const QList<std::shared_ptr<TarnAutonomousUser>> &users,
                                  const std::shared_ptr<SupremaDeviceConfiguration> &configuration,
                                  bool withGroups, QString *error)
{
    return bs2::writeUsers(id(), users, configuration, withGroups, error);
}

bool SupremaBS2Device::changeUser(const std::shared_ptr<TarnAutonomousUser> &user,
                                  const std::shared_ptr<SupremaDeviceConfiguration> &configuration,
                                  bool withGroups, QString *error)
{
    return bs2::changeUser(id(), user, configuration, withGroups, error);
}

bool SupremaBS2Device::removeUser(unsigned int userId, QString *error)
{
    return bs2::removeUser(id(), userId, error);
}

// The configuration argument is required by the signature but not used, here and in
// writeSchedules.
bool SupremaBS2Device::writeUserGroups(
    const QList<std::shared_ptr<TarnAutonomousUserGroup>> &groups,
    const std::shared_ptr<SupremaDeviceConfiguration> &, bool withSchedules, QString *error)
{
    return bs2::writeUserGroups(id(), groups, withSchedules, error);
}

bool SupremaBS2Device::changeUserGroup(const std::shared_ptr<TarnAutonomousUserGroup> &group,
                                       bool withSchedule, QString *error)
{
    return bs2::changeUserGroup(id(), group, withSchedule, error);
}

bool SupremaBS2Device::removeUserGroup(unsigned int groupId, QString *error)
{
    return bs2::removeUserGroup(id(), groupId, error);
}

bool SupremaBS2Device::writeSchedules(
    const QList<std::shared_ptr<TarnAutonomousSchedule>> &schedules,
    const std::shared_ptr<SupremaDeviceConfiguration> &, bool flag, QString *error)
{
    return bs2::writeSchedules(id(), schedules, flag, error);
}

bool SupremaBS2Device::changeSchedule(const std::shared_ptr<TarnAutonomousSchedule> &schedule,
                                      bool flag, QString *error)
{
    return bs2::changeSchedule(id(), schedule, flag, error);
}

bool SupremaBS2Device::removeSchedule(unsigned int scheduleId, QString *error)
{
    return bs2::removeSchedule(id(), scheduleId, error);
}

// Passes both identities on: the SDK id selects the device to read from, and deviceUuid goes along
// with it to the function that builds the events.
QList<TarnAutonomousControllerEvent> SupremaBS2Device::getLogs(const QUuid &deviceUuid,
                                                               const QDateTime &from,
                                                               const QDateTime &to, QString *error)
{
    return bs2::getLogs(deviceUuid, id(), from, to, error);
}

} // namespace bs2

#include "moc_supremabs2device.cpp"

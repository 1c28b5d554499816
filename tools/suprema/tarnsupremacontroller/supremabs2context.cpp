// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremabs2context.h"

#include "supremabs2functions.h"
#include "supremadeviceshandler.h"
#include "supremalogger.h"

#include <bs2sdk.h>

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Keeps the one SDK context of the process: it allocates, configures, replaces and releases it,
// and gives its handle to the code that calls the SDK. SupremaBS2Context::init and release change
// the state under m_lock, while getInstance reads the atomic fields without that lock. getContext
// goes through getInstance, so it yields a handle only after a successful init and before the
// application closes. The reason for a refusal is kept in one process-wide value, which lastError
// returns and processContextError turns into text.
std::atomic<qint32> g_lastError{bs2::SupremaBS2Context::NoError};
// Read at the start of the wait in releaseHandle, so a change applies from the next release on.
std::atomic<int> g_releaseWaitMs{3000};

void setLastError(bs2::SupremaBS2Context::Error error)
{
    g_lastError = error;
}

// The text must be marked with QT_TRANSLATE_NOOP in the same context and hold one %1, which takes
// the description of the code.
QString contextText(const char *text, int code)
{
    return QCoreApplication::translate("SupremaDeviceContext", text)
        .arg(bs2::getErrorDescription(code));
}

void logError(const char *text, int code)
{
    if (SupremaLogger *logger = SupremaLogger::getInstance())
        logger->error(contextText(text, code));
}

// Releases an SDK context on a thread of its own so that a hanging release costs the
// caller a bounded wait; a release still running afterwards keeps its (detached) thread.
void releaseHandle(void *handle)
{
    // A second release, or destruction after a release, arrives here with null and starts no
    // thread.
    if (!handle)
        return;
    struct State
    {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
    };
    // Shared with the worker by value, because a detached worker still uses the mutex and the flag
    // after this function has returned.
    auto state = std::make_shared<State>();
    std::thread worker([state, handle] {
        BS2_ReleaseContext(handle);
        // The flag changes under the mutex, so the waiting caller cannot miss the change between
        // its check and its sleep.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
        state->finished.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate covers a worker that finished before the wait began, as well as spurious
    // wake-ups.
    const bool done = state->finished.wait_for(
        lock, std::chrono::milliseconds(g_releaseWaitMs.load()), [&] { return state->done; });
    // A worker that is still running needs this mutex to set its flag, so the lock is not kept
    // while the thread is joined or detached.
    lock.unlock();
    if (done)
        worker.join();
    else
        worker.detach();
}

} // namespace

namespace bs2 {

// The object is built on first use and destroyed at process exit, where its destructor releases a
// handle that is still held.
SupremaBS2Context &SupremaBS2Context::instance()
{
    static SupremaBS2Context context;
    return context;
}

SupremaBS2Context *SupremaBS2Context::getInstance()
{
    // Separate from m_lock, so a caller does not wait here for a running init or for a slow
    // release. That is why the fields read without m_lock are atomic.
    static QMutex lock;
    QMutexLocker locker(&lock);
    SupremaBS2Context &context = instance();
    // Checked before closingDown, so a context that was never set up reports NotInitialized even
    // during shutdown. A successful call leaves the last error as it was.
    if (!context.m_initialized) {
        setLastError(NotInitialized);
        return nullptr;
    }
    if (QCoreApplication::closingDown()) {
        setLastError(ApplicationClosing);
        return nullptr;
    }
    return &context;
}

bool SupremaBS2Context::init(quint16 port)
{
    SupremaBS2Context &context = instance();
    // Held for the whole setup, so two threads calling init cannot both allocate a context.
    QMutexLocker locker(&context.m_lock);
    return context.initLocked(port);
}

// The caller must hold m_lock. Port, allocation and BS2_Initialize failures end the setup;
// failures of the later steps are logged and the context is still used.
bool SupremaBS2Context::initLocked(quint16 port)
{
    if (m_initialized && port == m_serverPort)
        return true;
    // The release also resets m_serverPort to 0, which makes the comparison below set the new port
    // on the new handle.
    if (m_initialized)
        releaseLocked();

    void *handle = BS2_AllocateContext();
    if (!handle) {
        setLastError(AllocationFailed);
        return false;
    }
    // Stored before changePort, which takes the handle from m_context; from here on releaseLocked
    // can free it on a failure.
    m_context = handle;
    // After a release m_serverPort is 0, so init(0) skips this step and keeps the SDK's own ports.
    // Other ports are set before BS2_Initialize runs.
    if (port != m_serverPort && !changePort(port)) {
        releaseLocked();
        setLastError(PortNotSet);
        return false;
    }
    int result = BS2_Initialize(handle);
    if (result != BS_SDK_SUCCESS) {
        logError(QT_TRANSLATE_NOOP("SupremaDeviceContext", "Не удалось инициализировать SDK. %1"),
                 result);
        releaseLocked();
        setLastError(InitializationFailed);
        return false;
    }
    // Kept in a variable so that the pointer from constData() stays valid during the call below.
    const QByteArray folder =
        makeObjectNameInStandardFolder("suprema_debug_files", "SupremaDeviceContext").toUtf8();
    result = BS2_SetDebugFileLog(handle, 1, 0xFFFFFFFF, folder.constData());
    if (result != BS_SDK_SUCCESS) {
        if (SupremaLogger *logger = SupremaLogger::getInstance())
            logger->warning(contextText(
                QT_TRANSLATE_NOOP("SupremaDeviceContext", "Не удалось задать файл логов. %1"),
                result));
    }
    result = BS2_SetAutoConnection(handle, 1);
    if (result != BS_SDK_SUCCESS)
        logError(
            QT_TRANSLATE_NOOP("SupremaDeviceContext", "Не удалось задать авто-подключение. %1"),
            result);
    const DeviceCallbacks callbacks = deviceCallbacks();
    result = BS2_SetDeviceEventListener(handle, callbacks.found, callbacks.accepted,
                                        callbacks.connected, callbacks.disconnected);
    if (result != BS_SDK_SUCCESS)
        logError(QT_TRANSLATE_NOOP("SupremaDeviceContext",
                                   "Не удалось подключиться к событиям устройств. %1"),
                 result);
    result = BS2_SetServerMatchingHandler(handle, callbacks.verify, callbacks.identify);
    if (result != BS_SDK_SUCCESS)
        logError(QT_TRANSLATE_NOOP("SupremaDeviceContext",
                                   "Не удалось задать обработчики верификации/идентификации "
                                   "пользователей. %1"),
                 result);
    // Set last: until then getContext() returns null, also to code that runs during the setup.
    m_initialized = true;
    setLastError(NoError);
    return true;
}

// Sets both ports or reports failure: for port 5000 the server gets 5000 and SSL gets 5001. The
// old server port is read first so that it can be put back when the SSL port is refused.
bool SupremaBS2Context::changePort(quint16 port)
{
    void *handle = m_context;
    quint16 previous = 0;
    int result = BS2_GetServerPort(handle, &previous);
    if (result != BS_SDK_SUCCESS) {
        logError(QT_TRANSLATE_NOOP("SupremaDeviceContext", "Не удалось получить порт сервера. %1"),
                 result);
        return false;
    }
    result = BS2_SetServerPort(handle, port);
    if (result != BS_SDK_SUCCESS) {
        logError(QT_TRANSLATE_NOOP("SupremaDeviceContext", "Не удалось изменить порт сервера. %1"),
                 result);
        return false;
    }
    result = BS2_SetSSLServerPort(handle, static_cast<quint16>(port + 1));
    if (result != BS_SDK_SUCCESS) {
        logError(
            QT_TRANSLATE_NOOP("SupremaDeviceContext", "Не удалось изменить SSL-порт сервера. %1"),
            result);
        BS2_SetServerPort(handle, previous);
        return false;
    }
    // Recorded only when both ports are set, since initLocked compares against it to decide
    // whether anything has to be done.
    m_serverPort = port;
    return true;
}

void SupremaBS2Context::release()
{
    QMutexLocker locker(&m_lock);
    releaseLocked();
}

// The caller must hold m_lock, and keeps holding it while releaseHandle waits, so another init or
// release can be delayed by that time.
void SupremaBS2Context::releaseLocked()
{
    // The exchange empties m_context before the SDK release starts, so later callers of context()
    // get null and the handle is released once.
    releaseHandle(m_context.exchange(nullptr));
    m_initialized = false;
    // The next SDK context starts with the SDK's own ports: a later init with the same
    // port must set it again.
    m_serverPort = 0;
}

SupremaBS2Context::~SupremaBS2Context()
{
    QMutexLocker locker(&m_lock);
    releaseLocked();
}

// One value for all threads: it is the latest reason stored by any of them, or NoError after an
// init that did the full setup.
SupremaBS2Context::Error SupremaBS2Context::lastError()
{
    return static_cast<Error>(g_lastError.load());
}

void SupremaBS2Context::setReleaseWaitForTesting(int milliseconds)
{
    g_releaseWaitMs = milliseconds;
}

// Callers pass the result straight to SDK functions, so before init those functions receive a null
// context. The reason is then in lastError().
void *getContext()
{
    SupremaBS2Context *context = SupremaBS2Context::getInstance();
    return context ? context->context() : nullptr;
}

QString processContextError(SupremaBS2Context::Error error)
{
    switch (error) {
    case SupremaBS2Context::NoError:
        return QString();
    case SupremaBS2Context::AllocationFailed:
        return QCoreApplication::translate("SupremaBS2Functions", "Недостаточно памяти");
    case SupremaBS2Context::InitializationFailed:
        return QCoreApplication::translate("SupremaBS2Functions",
                                           "Не удалось инициализировать BS2");
    case SupremaBS2Context::NotInitialized:
        return QCoreApplication::translate("SupremaBS2Functions", "Не инициализирован сервер BS2");
    case SupremaBS2Context::PortNotSet:
        return QCoreApplication::translate("SupremaBS2Functions",
                                           "Не удалось назначить порт сервера BS2");
    case SupremaBS2Context::ApplicationClosing:
        return QCoreApplication::translate("SupremaBS2Functions", "Приложение завершается");
    }
    // Reached only by a value outside the enumeration, since the switch has a case for each
    // enumerator.
    return QString();
}

} // namespace bs2

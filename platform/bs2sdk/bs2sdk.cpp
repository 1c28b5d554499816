// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The SDK stand-in: holds no devices itself, every device call travels to a simulated
// device over TCP (bs2wire.h). Callbacks run on the context's dispatcher thread.
#include "bs2sdk.h"
#include "bs2wire.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using bs2wire::Function;
using Bytes = std::vector<uint8_t>;

namespace {

// Bounds the TCP connect and, through readFrame(), each wait for more bytes of a greeting or of a
// frame that has begun.
constexpr int ConnectTimeoutMs = 3000;
constexpr int CallTimeoutMs = 15000;
constexpr uint32_t LongestCallTimeoutMs = 3600000;

// Zero selects the default, and large values are capped before the cast so that they fit an int: 0
// gives 15000, 200 stays 200, 7200000 becomes 3600000.
int callTimeoutMs(uint32_t milliseconds)
{
    return milliseconds == 0 ? CallTimeoutMs : int(std::min(milliseconds, LongestCallTimeoutMs));
}

// A test that runs the service as a child process sets the time-out there through the
// environment, as BS2SIM_SetCallTimeout() does in its own process.
int startingCallTimeoutMs()
{
    // Text that is no number makes strtoul() return 0, which ends in the default just like an
    // unset variable.
    const char *text = std::getenv("TARN_BS2SIM_CALL_TIMEOUT_MS");
    return callTimeoutMs(text ? uint32_t(std::strtoul(text, nullptr, 10)) : 0);
}

std::atomic<int> g_callTimeout{startingCallTimeoutMs()};
// The tests' hook at the start of a call (BS2SIM_SetCallHook).
std::mutex g_hookMutex;
// Hook and data are read and replaced as a pair under g_hookMutex, so a call cannot get one hook
// with the data of another.
BS2SIM_CallHook g_callHook = nullptr;
void *g_callHookData = nullptr;
constexpr int ScanTimeoutMs = 60000;

// Changed under g_releaseMutex although atomic: BS2_ReleaseContext() tests it in a condition wait,
// and a change between the test and the sleep would otherwise go unnoticed.
std::atomic<uint32_t> g_releaseDelay{0};
std::mutex g_releaseMutex;
std::condition_variable g_releaseDelayChanged;
std::atomic<int> g_releasesRunning{0};
std::atomic<uint32_t> g_reconnectDelay{2000};
std::atomic<bool> g_connectedReportedFirst{false};
std::atomic<int> g_contextAllocations{0};

// Guards the addresses handed out by allocateObject() and not yet given back; BS2_ReleaseObject()
// frees just what it finds in the set.
std::mutex g_objectsMutex;
std::set<void *> g_objects; // guarded by g_objectsMutex

// One armed failure: the next count calls of function return code.
struct Failure
{
    std::string function;
    int code;
    int count;
};
std::mutex g_failuresMutex;
std::vector<Failure> g_failures; // guarded by g_failuresMutex

// An injected failure for a call that never reaches a device; 0 when none.
int injectedFailure(const char *function)
{
    std::lock_guard<std::mutex> lock(g_failuresMutex);
    // The first entry with the name wins. With a count of 2 the first two calls get the code, the
    // second one removes the entry, and the third finds nothing and goes on normally.
    for (auto it = g_failures.begin(); it != g_failures.end(); ++it) {
        if (it->function == function) {
            const int code = it->code;
            if (--it->count <= 0)
                g_failures.erase(it);
            return code;
        }
    }
    return 0;
}

// Zeroed memory for results that the caller gives back with BS2_ReleaseObject(). A size of 0 gives
// null and registers nothing, so an empty result leaves nothing to release.
void *allocateObject(size_t size)
{
    if (size == 0)
        return nullptr;
    void *object = calloc(1, size);
    std::lock_guard<std::mutex> lock(g_objectsMutex);
    g_objects.insert(object);
    return object;
}

// Copies a reply into a caller-owned array of whole elements and drops a remainder. Ten bytes read
// as uint32_t give a count of 2 with 8 bytes copied; three bytes give 0 and null.
template <typename T> T *allocateArray(const Bytes &bytes, uint32_t *count)
{
    *count = static_cast<uint32_t>(bytes.size() / sizeof(T));
    auto *array = static_cast<T *>(allocateObject(*count * sizeof(T)));
    if (array)
        std::memcpy(array, bytes.data(), *count * sizeof(T));
    return array;
}

// Runs callbacks one after another on a thread of the library.
class Dispatcher
{
public:
    Dispatcher() : m_thread([this] { run(); }) {}
    // When called from another thread, this waits for the running task to return; tasks still
    // queued are dropped.
    ~Dispatcher()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    void post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            // A released context calls nobody back any more.
            if (m_stop)
                return;
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            // The mutex is free while the task runs, so a callback can post further work and link
            // threads can queue events without waiting for it.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks; // guarded by m_mutex
    bool m_stop = false;
    // Declared last, because run() starts as soon as this member is constructed and needs the
    // mutex, condition, queue and stop flag to exist.
    std::thread m_thread;
};

// Also true when the peer has closed or the socket has failed; the recv() that follows tells these
// apart.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

// Loops because TCP may deliver a frame in pieces. The time-out applies to each wait, not to the
// whole read, so a slow but steady sender is read to the end. On false the buffer may be partly
// filled.
bool readExact(int fd, uint8_t *buffer, size_t size, int timeoutMs)
{
    size_t done = 0;
    while (done < size) {
        if (timeoutMs >= 0 && !waitReadable(fd, timeoutMs))
            return false;
        const ssize_t n = ::recv(fd, buffer + done, size - done, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads the fixed-size header, then as many payload bytes as it announces, possibly none. After a
// failure the position in the stream is unknown, so the callers give up the socket.
bool readFrame(int fd, bs2wire::Header *header, Bytes *payload, int timeoutMs)
{
    uint8_t head[bs2wire::HeaderSize];
    if (!readExact(fd, head, sizeof head, timeoutMs) || !bs2wire::decodeHeader(head, header))
        return false;
    payload->assign(header->length, 0);
    return header->length == 0 || readExact(fd, payload->data(), header->length, timeoutMs);
}

// Takes a numeric IPv4 address; a host name fails inet_pton() and gives -1. The socket starts
// non-blocking so that poll() can bound the connect.
int connectSocket(const std::string &address, uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // A refused connect makes the socket writable too, so SO_ERROR decides whether the
        // connection stands.
        if (poll(&p, 1, ConnectTimeoutMs) > 0 &&
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            rc = 0;
    }
    if (rc < 0) {
        ::close(fd);
        return -1;
    }
    // Back to blocking: the send loop in call() takes EAGAIN for a broken link, and a non-blocking
    // socket would return it whenever the send buffer is briefly full.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A device that stops reading must not hold a caller (and the link) for ever.
    const timeval sendTimeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    return fd;
}

struct Context;

// One device link: its socket, the calls waiting for answers and the reader thread that
// receives answers and device messages, and reconnects when asked to.
struct Link
{
    Context *context = nullptr;
    std::string address;
    uint16_t port = 0;
    uint32_t deviceId = 0;

    std::mutex mutex;
    std::condition_variable answered;
    int fd = -1;                                       // guarded by mutex
    bool connected = false;                            // guarded by mutex
    // Set by stopLink() and not cleared again; connecting anew makes a new Link.
    bool stopping = false;                             // guarded by mutex
    uint32_t nextRequest = 0;                          // guarded by mutex
    std::map<uint32_t, std::pair<int, Bytes>> replies; // guarded by mutex
    OnLogReceived logCallback = nullptr;               // guarded by mutex
    OnReadyToScan readyCallback = nullptr;             // guarded by mutex
    // Held for a whole frame, so that frames of concurrent calls do not mix, and while run()
    // closes fd. Where both are needed it is taken before mutex; the reverse order could deadlock.
    std::mutex writeMutex;
    std::thread reader;

    void run(int firstFd);
    bool serve(int socket);
    int reconnect();
    void handle(const bs2wire::Header &header, Bytes &payload);
};

// What the caller's opaque handle points to. A link's reader thread turns incoming frames into
// answers for waiting calls or into tasks for post(), and the dispatcher runs those tasks as
// callbacks. The mutex protects the map, not the links in it. It is not held while a link or the
// dispatcher is being stopped, since a reader inside post() or a callback that calls the library
// may need it to finish.
struct Context
{
    std::mutex mutex;
    uint16_t serverPort = 0;    // guarded by mutex
    uint16_t sslServerPort = 0; // guarded by mutex
    bool initialized = false;   // guarded by mutex
    // Set by the caller, read by the link threads.
    std::atomic<bool> autoConnection{false};
    // The callbacks are atomic because they are stored without the mutex while link threads load
    // them. Users copy the pointer once and test the copy, so a change to null in between does no
    // harm.
    std::atomic<OnDeviceConnected> onConnected{nullptr};
    std::atomic<OnDeviceDisconnected> onDisconnected{nullptr};
    std::atomic<OnVerifyUser> onVerify{nullptr};
    std::atomic<OnIdentifyUser> onIdentify{nullptr};
    std::map<uint32_t, std::shared_ptr<Link>> links; // guarded by mutex
    std::unique_ptr<Dispatcher> dispatcher;

    void post(std::function<void()> task)
    {
        // Keeps the dispatcher from being taken away between the test and the post. Before
        // BS2_Initialize() there is none and the task is dropped.
        std::lock_guard<std::mutex> lock(mutex);
        if (dispatcher)
            dispatcher->post(std::move(task));
    }
    // The shared pointer keeps the link alive for a call in progress even when a disconnect takes
    // it out of the map meanwhile.
    std::shared_ptr<Link> link(uint32_t deviceId)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = links.find(deviceId);
        return it == links.end() ? nullptr : it->second;
    }
};

// Connects and reads the device's greeting; the socket or -1.
int openDevice(const std::string &address, uint16_t port, BS2SimpleDeviceInfo *info)
{
    const int fd = connectSocket(address, port);
    if (fd < 0)
        return -1;
    bs2wire::Header header;
    Bytes payload;
    // The device speaks first: anything but a greeting of exactly the expected size closes the
    // socket and leaves *info untouched.
    if (!readFrame(fd, &header, &payload, ConnectTimeoutMs) ||
        header.kind != bs2wire::Kind::Hello || payload.size() != sizeof(BS2SimpleDeviceInfo)) {
        ::close(fd);
        return -1;
    }
    std::memcpy(info, payload.data(), sizeof *info);
    return fd;
}

// Body of the reader thread: serve a socket until it ends, close it, report the loss and, with
// auto-connection on, go on with a new socket. A stop ends the thread before the report, so a
// disconnect the caller asked for brings no disconnected callback.
void Link::run(int firstFd)
{
    int socket = firstFd;
    for (;;) {
        const bool stopped = serve(socket);
        {
            // No caller may be writing to the descriptor while it is closed and reused.
            std::lock_guard<std::mutex> writeLock(writeMutex);
            std::lock_guard<std::mutex> lock(mutex);
            connected = false;
            ::close(fd);
            fd = -1;
        }
        // Wakes the calls waiting on this link, which then fail at once instead of sitting out
        // their time-out.
        answered.notify_all();
        if (stopped)
            return;
        // Copied because the task runs later on the dispatcher thread, when this link may be gone.
        const uint32_t id = deviceId;
        Context *ctx = context;
        if (const OnDeviceDisconnected callback = ctx->onDisconnected)
            ctx->post([callback, id] { callback(id); });
        // Tested once per lost link, so turning auto-connection off does not end a reconnect in
        // progress.
        if (!ctx->autoConnection || (socket = reconnect()) < 0)
            return;
        if (const OnDeviceConnected callback = ctx->onConnected)
            ctx->post([callback, id] { callback(id); });
    }
}

// Reads frames until the link ends; true when it ended because the library stops it.
bool Link::serve(int socket)
{
    bs2wire::Header header;
    Bytes payload;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return true;
        }
        // Short waits, so that an idle link looks at stopping about ten times a second; idleness
        // by itself does not end the link.
        if (!waitReadable(socket, 100))
            continue;
        // A frame once begun must follow promptly; a stalled or malformed one ends the link.
        if (!readFrame(socket, &header, &payload, ConnectTimeoutMs)) {
            std::lock_guard<std::mutex> lock(mutex);
            // stopLink() sets the flag before it shuts the socket down, so a read ended by that
            // shutdown gives true here and a real loss gives false.
            return stopping;
        }
        handle(header, payload);
    }
}

// Tries without a limit on attempts until the device is back, and returns the new socket, or -1
// for a stop. The delay comes before each attempt, the first one included.
int Link::reconnect()
{
    for (;;) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(g_reconnectDelay.load());
        // Slept in steps of 20 ms so that a stop is noticed during a long delay; the default of
        // 2000 ms gives about a hundred looks at the flag.
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        BS2SimpleDeviceInfo info{};
        const int socket = openDevice(address, port, &info);
        if (socket < 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex);
        // The address may now belong to another device, whose id would not match this link's key
        // in the context's map; that socket is closed and the delay starts again. stopping is read
        // again because it may have been set during the connect.
        if (stopping || info.id != deviceId) {
            ::close(socket);
            if (stopping)
                return -1;
            continue;
        }
        fd = socket;
        connected = true;
        return socket;
    }
}

// Runs on the reader thread and does not wait for callbacks: they are posted with copies of the
// data, so the pointers they receive are valid just until they return. Messages without a callback
// or with an unexpected size are dropped, and the link goes on.
void Link::handle(const bs2wire::Header &header, Bytes &payload)
{
    const uint32_t id = deviceId;
    switch (header.kind) {
    case bs2wire::Kind::Reply: {
        std::lock_guard<std::mutex> lock(mutex);
        // Stored by id, as answers may arrive in another order than the calls; notify_all() lets
        // each waiting call look for its own.
        replies[header.requestId] = {header.result, std::move(payload)};
        answered.notify_all();
        break;
    }
    case bs2wire::Kind::Event: {
        OnLogReceived callback;
        {
            std::lock_guard<std::mutex> lock(mutex);
            callback = logCallback;
        }
        if (!callback || payload.size() != sizeof(BS2Event))
            break;
        BS2Event event;
        std::memcpy(&event, payload.data(), sizeof event);
        context->post([callback, id, event] { callback(id, &event); });
        break;
    }
    case bs2wire::Kind::Verify: {
        const OnVerifyUser callback = context->onVerify;
        if (!callback || payload.size() < 2)
            break;
        const uint8_t isCard = payload[0];
        const uint8_t cardType = payload[1];
        Bytes data(payload.begin() + 2, payload.end());
        // The callback takes 16 bits, so the upper half of the request id is cut off: 65537
        // arrives as 1.
        const auto seq = static_cast<uint16_t>(header.requestId);
        context->post([callback, id, seq, isCard, cardType, data] {
            callback(id, seq, isCard, cardType, data.data(), static_cast<uint32_t>(data.size()));
        });
        break;
    }
    case bs2wire::Kind::Identify: {
        const OnIdentifyUser callback = context->onIdentify;
        if (!callback || payload.empty())
            break;
        const uint8_t format = payload[0];
        Bytes data(payload.begin() + 1, payload.end());
        const auto seq = static_cast<uint16_t>(header.requestId);
        context->post([callback, id, seq, format, data] {
            callback(id, seq, format, data.data(), static_cast<uint32_t>(data.size()));
        });
        break;
    }
    case bs2wire::Kind::ScanReady: {
        OnReadyToScan callback;
        {
            std::lock_guard<std::mutex> lock(mutex);
            callback = readyCallback;
        }
        const uint32_t sequence = header.requestId;
        if (callback)
            context->post([callback, id, sequence] { callback(id, sequence); });
        break;
    }
    // The greeting is read in openDevice() and requests travel the other way, so both are ignored
    // here.
    case bs2wire::Kind::Hello:
    case bs2wire::Kind::Request:
        break;
    }
}

// Ends a link and, from another thread, waits for its reader. Must be called without the context's
// mutex, which the reader may need in post() before it can return.
void stopLink(const std::shared_ptr<Link> &link)
{
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        link->stopping = true;
        // Wakes a reader in poll() or recv() at once. Closing is left to run(), because a
        // descriptor closed here could be reused while another thread still works with it.
        if (link->fd >= 0)
            ::shutdown(link->fd, SHUT_RDWR);
    }
    link->answered.notify_all();
    if (link->reader.get_id() == std::this_thread::get_id())
        link->reader.detach();
    else if (link->reader.joinable())
        link->reader.join();
}

Context *toContext(void *context)
{
    return static_cast<Context *>(context);
}

// One call to a device: the device's result code, its answer in *reply.
int call(void *context, uint32_t deviceId, Function function, const Bytes &request,
         Bytes *reply = nullptr, int timeoutMs = -1)
{
    // A negative argument follows the adjustable setting; others are fixed limits, as
    // ScanTimeoutMs is for a scan.
    const bool followsSetting = timeoutMs < 0;
    if (!context)
        return BS_SDK_ERROR_NULL_POINTER;
    BS2SIM_CallHook hook = nullptr;
    void *hookData = nullptr;
    {
        std::lock_guard<std::mutex> hookLock(g_hookMutex);
        hook = g_callHook;
        hookData = g_callHookData;
    }
    // Called without a lock held, so the hook may itself make calls or replace the hook.
    if (hook)
        hook(bs2wire::functionName(function), deviceId, hookData);
    const std::shared_ptr<Link> link = toContext(context)->link(deviceId);
    if (!link)
        return BS_SDK_ERROR_CANNOT_FIND_DEVICE;
    std::unique_lock<std::mutex> lock(link->mutex);
    if (!link->connected)
        return BS_SDK_ERROR_SOCKET_IS_NOT_CONNECTED;
    const uint32_t requestId = ++link->nextRequest;
    // Released before writeMutex is taken, to keep the lock order of run() and to let the reader
    // store answers while a long request is written.
    lock.unlock();

    bs2wire::Header header;
    header.function = function;
    header.kind = bs2wire::Kind::Request;
    header.requestId = requestId;
    const Bytes frame = bs2wire::encode(header, request.data(), request.size());
    {
        std::lock_guard<std::mutex> writeLock(link->writeMutex);
        lock.lock();
        // Read again, since the link may have been lost or given a new socket during the wait for
        // writeMutex. From here until writeMutex is released run() cannot close the descriptor.
        const int fd = link->connected ? link->fd : -1;
        lock.unlock();
        if (fd < 0)
            return BS_SDK_ERROR_SOCKET_IS_NOT_CONNECTED;
        size_t sent = 0;
        while (sent < frame.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE
            // would end the process. A partial send continues at the offset, and one that times
            // out counts as a closed socket.
            const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return BS_SDK_ERROR_SOCKET_CLOSED;
            }
            sent += static_cast<size_t>(n);
        }
    }

    // A call on the set time-out follows a change of it made while it waits.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = [&] {
        return start + std::chrono::milliseconds(followsSetting ? g_callTimeout.load() : timeoutMs);
    };
    const auto ended = [&] {
        return link->replies.count(requestId) || !link->connected || link->stopping;
    };
    lock.lock();
    bool done = ended();
    while (!done && std::chrono::steady_clock::now() < deadline()) {
        // At most 50 ms at a time, so that a changed setting takes effect soon: lowered from 15000
        // to 200 after one second of waiting, it ends the call at the next slice.
        const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        done = link->answered.wait_until(lock, std::min(slice, deadline()), ended);
    }
    // A stored answer wins over a link lost just after it. Without one, done separates a lost link
    // from an expired time-out.
    const auto it = link->replies.find(requestId);
    if (it == link->replies.end())
        return done ? BS_SDK_ERROR_SOCKET_CLOSED : BS_SDK_ERROR_TIMEOUT;
    const int result = it->second.first;
    if (reply)
        *reply = std::move(it->second.second);
    link->replies.erase(it);
    return result;
}

// Reads a record of exactly its size from the device.
template <typename T> int getRecord(void *context, uint32_t deviceId, Function function, T *record)
{
    if (!record)
        return BS_SDK_ERROR_NULL_POINTER;
    Bytes reply;
    const int result = call(context, deviceId, function, {}, &reply);
    // A longer reply is cut to the record, and a shorter one leaves the rest of *record as the
    // caller set it. On an error nothing is written.
    if (result == BS_SDK_SUCCESS)
        std::memcpy(record, reply.data(), std::min(reply.size(), sizeof(T)));
    return result;
}

template <typename T>
int setRecord(void *context, uint32_t deviceId, Function function, const T *record)
{
    if (!record)
        return BS_SDK_ERROR_NULL_POINTER;
    Bytes request(sizeof(T));
    std::memcpy(request.data(), record, sizeof(T));
    return call(context, deviceId, function, request);
}

template <typename T>
int setList(void *context, uint32_t deviceId, Function function, const T *items, uint32_t count)
{
    // A null pointer is accepted with a count of 0, which sends an empty list.
    if (!items && count)
        return BS_SDK_ERROR_NULL_POINTER;
    return call(context, deviceId, function, bs2wire::packList(items, count));
}

// A call answered with an array that the caller releases with BS2_ReleaseObject.
template <typename T>
int getArray(void *context, uint32_t deviceId, Function function, const Bytes &request, T **out,
             uint32_t *count)
{
    // Both outputs are cleared before the call, so a failure leaves null and 0 just like an empty
    // answer; the result code tells the two apart.
    if (!out || !count)
        return BS_SDK_ERROR_NULL_POINTER;
    *out = nullptr;
    *count = 0;
    Bytes reply;
    const int result = call(context, deviceId, function, request, &reply);
    if (result == BS_SDK_SUCCESS)
        *out = allocateArray<T>(reply, count);
    return result;
}

int doorCommand(void *context, uint32_t deviceId, Function function, uint8_t flag,
                const uint32_t *ids, uint32_t count)
{
    if (!ids && count)
        return BS_SDK_ERROR_NULL_POINTER;
    Bytes request;
    // The 8-bit flag travels as 32 bits, followed by the packed door ids.
    bs2wire::append32(request, flag);
    const Bytes list = bs2wire::packList(ids, count);
    request.insert(request.end(), list.begin(), list.end());
    return call(context, deviceId, function, request);
}

// Answers a Verify or Identify message; seq is the number its callback was given and ties the
// answer to it. Without a user the request ends after the two numbers.
int matchingAnswer(void *context, uint32_t deviceId, Function function, uint16_t seq, int answer,
                   const BS2UserSmallBlob *user)
{
    Bytes request;
    bs2wire::append32(request, seq);
    bs2wire::append32(request, static_cast<uint32_t>(answer));
    if (user)
        bs2wire::appendUser(request, *user);
    return call(context, deviceId, function, request);
}

} // namespace

extern "C" {

void *BS2_AllocateContext(void)
{
    if (injectedFailure("BS2_AllocateContext"))
        return nullptr;
    ++g_contextAllocations;
    return new Context;
}

int BS2_Initialize(void *context)
{
    if (!context)
        return BS_SDK_ERROR_NULL_POINTER;
    if (const int code = injectedFailure("BS2_Initialize"))
        return code;
    Context *ctx = toContext(context);
    std::lock_guard<std::mutex> lock(ctx->mutex);
    // A repeated call keeps the running dispatcher and its queued tasks.
    if (!ctx->dispatcher)
        ctx->dispatcher = std::make_unique<Dispatcher>();
    ctx->initialized = true;
    return BS_SDK_SUCCESS;
}

// Tears down in a fixed order: the links first, since their readers post to the dispatcher, then
// the dispatcher, and the context last, as both use it. The caller must not use the context in
// other threads meanwhile.
void BS2_ReleaseContext(void *context)
{
    if (!context)
        return;
    ++g_releasesRunning;
    {
        // A test ends a hanging release by setting the delay to 0.
        std::unique_lock<std::mutex> lock(g_releaseMutex);
        g_releaseDelayChanged.wait_for(lock, std::chrono::milliseconds(g_releaseDelay.load()),
                                       [] { return g_releaseDelay.load() == 0; });
    }
    Context *ctx = toContext(context);
    std::map<uint32_t, std::shared_ptr<Link>> links;
    {
        // Emptied under the mutex but stopped outside it: a reader blocked in post() would
        // otherwise wait for this thread while this thread waits to join it.
        std::lock_guard<std::mutex> lock(ctx->mutex);
        links.swap(ctx->links);
    }
    for (const auto &entry : links)
        stopLink(entry.second);
    std::unique_ptr<Dispatcher> dispatcher;
    {
        // Taken out under the mutex but destroyed without it, because a running callback may call
        // a function that locks it.
        std::lock_guard<std::mutex> lock(ctx->mutex);
        dispatcher.swap(ctx->dispatcher);
    }
    dispatcher.reset();
    delete ctx;
    --g_releasesRunning;
}

int BS2_GetServerPort(void *context, uint16_t *port)
{
    if (!context || !port)
        return BS_SDK_ERROR_NULL_POINTER;
    if (const int code = injectedFailure("BS2_GetServerPort"))
        return code;
    std::lock_guard<std::mutex> lock(toContext(context)->mutex);
    *port = toContext(context)->serverPort;
    return BS_SDK_SUCCESS;
}

int BS2_SetServerPort(void *context, uint16_t port)
{
    if (!context)
        return BS_SDK_ERROR_NULL_POINTER;
    if (const int code = injectedFailure("BS2_SetServerPort"))
        return code;
    std::lock_guard<std::mutex> lock(toContext(context)->mutex);
    // Stored for BS2_GetServerPort() to return; nothing here listens on it.
    toContext(context)->serverPort = port;
    return BS_SDK_SUCCESS;
}

int BS2_SetSSLServerPort(void *context, uint16_t port)
{
    if (!context)
        return BS_SDK_ERROR_NULL_POINTER;
    if (const int code = injectedFailure("BS2_SetSSLServerPort"))
        return code;
    std::lock_guard<std::mutex> lock(toContext(context)->mutex);
    toContext(context)->sslServerPort = port;
    return BS_SDK_SUCCESS;
}

// Checks its arguments and reports success without opening a log.
int BS2_SetDebugFileLog(void *context, uint32_t, uint32_t, const char *folder)
{
    if (!context || !folder)
        return BS_SDK_ERROR_NULL_POINTER;
    const int code = injectedFailure("BS2_SetDebugFileLog");
    return code ? code : BS_SDK_SUCCESS;
}

int BS2_SetAutoConnection(void *context, int enable)
{
    if (!context)
        return BS_SDK_ERROR_NULL_POINTER;
    if (const int code = injectedFailure("BS2_SetAutoConnection"))
        return code;
    toContext(context)->autoConnection = enable != 0;
    return BS_SDK_SUCCESS;
}

// Replaces both callbacks, and a null one switches its report off. The found and accepted
// listeners are not stored.
int BS2_SetDeviceEventListener(void *context, OnDeviceFound, OnDeviceAccepted,
                               OnDeviceConnected connected, OnDeviceDisconnected disconnected)
{
    if (!context)
        return BS_SDK_ERROR_NULL_POINTER;
    if (const int code = injectedFailure("BS2_SetDeviceEventListener"))
        return code;
    toContext(context)->onConnected = connected;
    toContext(context)->onDisconnected = disconnected;
    return BS_SDK_SUCCESS;
}

int BS2_SetServerMatchingHandler(void *context, OnVerifyUser verify, OnIdentifyUser identify)
{
    if (!context)
        return BS_SDK_ERROR_NULL_POINTER;
    if (const int code = injectedFailure("BS2_SetServerMatchingHandler"))
        return code;
    toContext(context)->onVerify = verify;
    toContext(context)->onIdentify = identify;
    return BS_SDK_SUCCESS;
}

void BS2_ReleaseObject(void *object)
{
    if (!object)
        return;
    {
        // The address leaves the set before the memory is freed, so a second release of the same
        // pointer finds no entry and does nothing.
        std::lock_guard<std::mutex> lock(g_objectsMutex);
        if (!g_objects.erase(object))
            return; // not ours: leave it alone rather than corrupt the heap
    }
    free(object);
}

// The key in the map is the id from the device's greeting, not the address, so a second connect to
// the same device replaces and stops the first link. The new link is in the map before the
// connected callback is posted, so that callback can already make calls.
int BS2_ConnectDeviceViaIP(void *context, const char *address, uint16_t port, uint32_t *deviceId)
{
    if (!context || !address || !deviceId)
        return BS_SDK_ERROR_NULL_POINTER;
    Context *ctx = toContext(context);
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        if (!ctx->initialized)
            return BS_SDK_ERROR_NOT_INITIALIZED;
    }
    BS2SimpleDeviceInfo info{};
    // Done without the context's mutex, which would hold up calls to other devices for seconds.
    const int fd = openDevice(address, port, &info);
    if (fd < 0)
        return BS_SDK_ERROR_CANNOT_CONNECT_SOCKET;
    auto link = std::make_shared<Link>();
    link->context = ctx;
    link->address = address;
    link->port = port;
    link->deviceId = info.id;
    link->fd = fd;
    link->connected = true;
    std::shared_ptr<Link> previous;
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        previous = ctx->links[info.id];
        ctx->links[info.id] = link;
    }
    if (previous)
        stopLink(previous);
    // The captured shared pointer keeps the link alive until run() returns, even after it has left
    // the map.
    link->reader = std::thread([link, fd] { link->run(fd); });
    *deviceId = info.id;
    if (const OnDeviceConnected callback = ctx->onConnected) {
        const uint32_t id = info.id;
        // Shared, because the task may still be queued when the wait below has timed out and this
        // function has returned.
        auto reported = std::make_shared<std::promise<void>>();
        std::future<void> done = reported->get_future();
        ctx->post([callback, id, reported] {
            callback(id);
            reported->set_value();
        });
        if (g_connectedReportedFirst)
            done.wait_for(std::chrono::milliseconds(g_callTimeout.load()));
    }
    return BS_SDK_SUCCESS;
}

int BS2_DisconnectDevice(void *context, uint32_t deviceId)
{
    if (!context)
        return BS_SDK_ERROR_NULL_POINTER;
    Context *ctx = toContext(context);
    std::shared_ptr<Link> link;
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        const auto it = ctx->links.find(deviceId);
        if (it == ctx->links.end())
            return BS_SDK_ERROR_CANNOT_FIND_DEVICE;
        link = it->second;
        // From here new calls get BS_SDK_ERROR_CANNOT_FIND_DEVICE; those already waiting hold the
        // link themselves and are woken by stopLink().
        ctx->links.erase(it);
    }
    stopLink(link);
    return BS_SDK_SUCCESS;
}

int BS2_GetDeviceInfo(void *context, uint32_t deviceId, BS2SimpleDeviceInfo *info)
{
    return getRecord(context, deviceId, Function::GetDeviceInfo, info);
}

// Defines the Get and Set pair for one configuration record. The name is pasted into the function
// names and the Function values alike, so a new record needs both values there: IPConfig uses
// GetIPConfig and SetIPConfig.
#define BS2SDK_CONFIG(Name, Type)                                                                  \
    int BS2_Get##Name(void *context, uint32_t deviceId, Type *config)                              \
    {                                                                                              \
        return getRecord(context, deviceId, Function::Get##Name, config);                          \
    }                                                                                              \
    int BS2_Set##Name(void *context, uint32_t deviceId, const Type *config)                        \
    {                                                                                              \
        return setRecord(context, deviceId, Function::Set##Name, config);                          \
    }
BS2SDK_CONFIG(IPConfig, BS2IpConfig)
BS2SDK_CONFIG(IPConfigExt, BS2IpConfigExt)
BS2SDK_CONFIG(SystemConfig, BS2SystemConfig)
BS2SDK_CONFIG(AuthConfig, BS2AuthConfig)
BS2SDK_CONFIG(CardConfig, BS2CardConfig)
BS2SDK_CONFIG(FingerprintConfig, BS2FingerprintConfig)
BS2SDK_CONFIG(WiegandConfig, BS2WiegandConfig)
BS2SDK_CONFIG(WiegandMultiConfig, BS2WiegandMultiConfig)
BS2SDK_CONFIG(StatusConfig, BS2StatusConfig)
BS2SDK_CONFIG(TriggerActionConfig, BS2TriggerActionConfig)
#undef BS2SDK_CONFIG

int BS2_GetDeviceTime(void *context, uint32_t deviceId, uint32_t *time)
{
    return getRecord(context, deviceId, Function::GetDeviceTime, time);
}

int BS2_SetDeviceTime(void *context, uint32_t deviceId, uint32_t time)
{
    // The parameter itself serves as the record, so four bytes go out.
    return setRecord(context, deviceId, Function::SetDeviceTime, &time);
}

int BS2_GetAllDoor(void *context, uint32_t deviceId, BS2Door **doors, uint32_t *count)
{
    return getArray(context, deviceId, Function::GetAllDoor, {}, doors, count);
}

int BS2_GetAllDoorStatus(void *context, uint32_t deviceId, BS2DoorStatus **statuses,
                         uint32_t *count)
{
    return getArray(context, deviceId, Function::GetAllDoorStatus, {}, statuses, count);
}

int BS2_SetDoor(void *context, uint32_t deviceId, const BS2Door *doors, uint32_t count)
{
    return setList(context, deviceId, Function::SetDoor, doors, count);
}

int BS2_UnlockDoor(void *context, uint32_t deviceId, uint8_t flag, const uint32_t *doorIds,
                   uint32_t count)
{
    return doorCommand(context, deviceId, Function::UnlockDoor, flag, doorIds, count);
}

int BS2_LockDoor(void *context, uint32_t deviceId, uint8_t flag, const uint32_t *doorIds,
                 uint32_t count)
{
    return doorCommand(context, deviceId, Function::LockDoor, flag, doorIds, count);
}

int BS2_ReleaseDoor(void *context, uint32_t deviceId, uint8_t flag, const uint32_t *doorIds,
                    uint32_t count)
{
    return doorCommand(context, deviceId, Function::ReleaseDoor, flag, doorIds, count);
}

int BS2_GetUserList(void *context, uint32_t deviceId, char **userIds, uint32_t *count,
                    IsAcceptableUserID filter)
{
    if (!userIds || !count)
        return BS_SDK_ERROR_NULL_POINTER;
    *userIds = nullptr;
    *count = 0;
    Bytes reply;
    const int result = call(context, deviceId, Function::GetUserList, {}, &reply);
    if (result != BS_SDK_SUCCESS)
        return result;
    Bytes accepted;
    for (size_t pos = 0; pos + BS2_USER_ID_SIZE <= reply.size(); pos += BS2_USER_ID_SIZE) {
        // One byte more than a slot of the reply, so an id that fills its slot still ends in a
        // zero for the filter.
        char id[BS2_USER_ID_SIZE + 1] = {};
        std::memcpy(id, reply.data() + pos, BS2_USER_ID_SIZE);
        if (!filter || filter(id))
            bs2wire::append(accepted, reply.data() + pos, BS2_USER_ID_SIZE);
    }
    *count = static_cast<uint32_t>(accepted.size() / BS2_USER_ID_SIZE);
    *userIds = static_cast<char *>(allocateObject(accepted.size()));
    // Null when no id was accepted, together with a count of 0 and success.
    if (*userIds)
        std::memcpy(*userIds, accepted.data(), accepted.size());
    return BS_SDK_SUCCESS;
}

// Fills an array the caller provides: users[i] takes the i-th user of the reply. The card and
// finger arrays are allocated per user, null where there are none, and the caller releases them
// with BS2_ReleaseObject().
int BS2_GetUserSmallInfos(void *context, uint32_t deviceId, const char *userIds, uint32_t count,
                          BS2UserSmallBlob *users)
{
    if ((!userIds || !users) && count)
        return BS_SDK_ERROR_NULL_POINTER;
    Bytes reply;
    const Bytes request = bs2wire::packList(userIds, count, BS2_USER_ID_SIZE);
    const int result = call(context, deviceId, Function::GetUserSmallInfos, request, &reply);
    if (result != BS_SDK_SUCCESS)
        return result;
    size_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        bs2wire::User user;
        const uint8_t *cards = nullptr;
        const uint8_t *fingers = nullptr;
        // A reply with fewer users than asked for ends here.
        if (!bs2wire::readUser(reply, &pos, &user, &cards, &fingers))
            return BS_SDK_ERROR_INTERNAL;
        BS2UserSmallBlob &blob = users[i];
        blob.user = user.user;
        blob.setting = user.setting;
        std::memcpy(blob.name, user.name, sizeof blob.name);
        std::memcpy(blob.accessGroupId, user.accessGroupId, sizeof blob.accessGroupId);
        blob.cardObjs =
            static_cast<BS2CSNCard *>(allocateObject(user.user.numCards * sizeof(BS2CSNCard)));
        if (blob.cardObjs)
            std::memcpy(blob.cardObjs, cards, user.user.numCards * sizeof(BS2CSNCard));
        blob.fingerObjs = static_cast<BS2Fingerprint *>(
            allocateObject(user.user.numFingers * sizeof(BS2Fingerprint)));
        if (blob.fingerObjs)
            std::memcpy(blob.fingerObjs, fingers, user.user.numFingers * sizeof(BS2Fingerprint));
        blob.faceObjs = nullptr;
        // Clears the count sent by the device so that it agrees with the null face pointer.
        blob.user.numFaces = 0;
    }
    return BS_SDK_SUCCESS;
}

int BS2_EnrollUserSmall(void *context, uint32_t deviceId, const BS2UserSmallBlob *users,
                        uint32_t count, uint8_t overwrite)
{
    if (!users && count)
        return BS_SDK_ERROR_NULL_POINTER;
    Bytes request;
    bs2wire::append32(request, count);
    bs2wire::append32(request, overwrite);
    for (uint32_t i = 0; i < count; ++i)
        bs2wire::appendUser(request, users[i]);
    return call(context, deviceId, Function::EnrollUserSmall, request);
}

int BS2_RemoveUser(void *context, uint32_t deviceId, const char *userIds, uint32_t count)
{
    if (!userIds && count)
        return BS_SDK_ERROR_NULL_POINTER;
    return call(context, deviceId, Function::RemoveUser,
                bs2wire::packList(userIds, count, BS2_USER_ID_SIZE));
}

int BS2_RemoveAllUser(void *context, uint32_t deviceId)
{
    return call(context, deviceId, Function::RemoveAllUser, {});
}

int BS2_VerifyFingerprint(void *context, uint32_t deviceId, BS2Fingerprint *fingerprint)
{
    // Nothing is written back to *fingerprint; the outcome is the result code.
    return setRecord(context, deviceId, Function::VerifyFingerprint, fingerprint);
}

int BS2_GetAccessGroup(void *context, uint32_t deviceId, const uint32_t *ids, uint32_t count,
                       BS2AccessGroup **groups, uint32_t *found)
{
    return getArray(context, deviceId, Function::GetAccessGroup, bs2wire::packList(ids, count),
                    groups, found);
}

int BS2_SetAccessGroup(void *context, uint32_t deviceId, const BS2AccessGroup *groups,
                       uint32_t count)
{
    return setList(context, deviceId, Function::SetAccessGroup, groups, count);
}

int BS2_RemoveAccessGroup(void *context, uint32_t deviceId, const uint32_t *ids, uint32_t count)
{
    return setList(context, deviceId, Function::RemoveAccessGroup, ids, count);
}

int BS2_GetAccessLevel(void *context, uint32_t deviceId, const uint32_t *ids, uint32_t count,
                       BS2AccessLevel **levels, uint32_t *found)
{
    return getArray(context, deviceId, Function::GetAccessLevel, bs2wire::packList(ids, count),
                    levels, found);
}

int BS2_GetAllAccessLevel(void *context, uint32_t deviceId, BS2AccessLevel **levels,
                          uint32_t *found)
{
    return getArray(context, deviceId, Function::GetAllAccessLevel, {}, levels, found);
}

int BS2_SetAccessLevel(void *context, uint32_t deviceId, const BS2AccessLevel *levels,
                       uint32_t count)
{
    return setList(context, deviceId, Function::SetAccessLevel, levels, count);
}

int BS2_RemoveAccessLevel(void *context, uint32_t deviceId, const uint32_t *ids, uint32_t count)
{
    return setList(context, deviceId, Function::RemoveAccessLevel, ids, count);
}

int BS2_SetAccessSchedule(void *context, uint32_t deviceId, const BS2Schedule *schedules,
                          uint32_t count)
{
    return setList(context, deviceId, Function::SetAccessSchedule, schedules, count);
}

int BS2_GetAccessSchedule(void *context, uint32_t deviceId, const uint32_t *ids, uint32_t count,
                          BS2Schedule **schedules, uint32_t *found)
{
    // *found comes from the size of the reply and may differ from count.
    return getArray(context, deviceId, Function::GetAccessSchedule, bs2wire::packList(ids, count),
                    schedules, found);
}

int BS2_RemoveAccessSchedule(void *context, uint32_t deviceId, const uint32_t *ids, uint32_t count)
{
    return setList(context, deviceId, Function::RemoveAccessSchedule, ids, count);
}

int BS2_VerifyUserSmall(void *context, uint32_t deviceId, uint16_t seq, int answer,
                        const BS2UserSmallBlob *user)
{
    return matchingAnswer(context, deviceId, Function::VerifyUserSmall, seq, answer, user);
}

int BS2_IdentifyUserSmall(void *context, uint32_t deviceId, uint16_t seq, int answer,
                          const BS2UserSmallBlob *user)
{
    return matchingAnswer(context, deviceId, Function::IdentifyUserSmall, seq, answer, user);
}

int BS2_ScanFingerprintEx(void *context, uint32_t deviceId, BS2Fingerprint *fingerprint,
                          uint32_t templateIndex, uint32_t quality, uint8_t templateFormat,
                          OnReadyToScan ready)
{
    if (!context || !fingerprint)
        return BS_SDK_ERROR_NULL_POINTER;
    const std::shared_ptr<Link> link = toContext(context)->link(deviceId);
    if (link) {
        std::lock_guard<std::mutex> lock(link->mutex);
        // Set before the request goes out, since the device may report ready while call() is still
        // waiting for the scan. That wait has a fixed limit, which BS2SIM_SetCallTimeout() does
        // not change.
        link->readyCallback = ready;
    }
    Bytes request;
    bs2wire::append32(request, templateIndex);
    bs2wire::append32(request, quality);
    bs2wire::append32(request, templateFormat);
    Bytes reply;
    const int result =
        call(context, deviceId, Function::ScanFingerprintEx, request, &reply, ScanTimeoutMs);
    if (result == BS_SDK_SUCCESS)
        std::memcpy(fingerprint, reply.data(), std::min(reply.size(), sizeof *fingerprint));
    return result;
}

int BS2_GetLastFingerprintImage(void *context, uint32_t deviceId, uint8_t **image, uint32_t *width,
                                uint32_t *height)
{
    if (!image || !width || !height)
        return BS_SDK_ERROR_NULL_POINTER;
    *image = nullptr;
    *width = *height = 0;
    Bytes reply;
    const int result = call(context, deviceId, Function::GetLastFingerprintImage, {}, &reply);
    if (result != BS_SDK_SUCCESS)
        return result;
    if (reply.size() < 8)
        return BS_SDK_ERROR_INTERNAL;
    const uint32_t w = bs2wire::get32(reply.data());
    const uint32_t h = bs2wire::get32(reply.data() + 4);
    // Multiplied in 64 bits, since 65536 by 65536 would wrap to 0 in 32. An image of 300 by 400
    // needs a reply of 120008 bytes, 8 of them for the two sizes.
    if (uint64_t(w) * h != reply.size() - 8)
        return BS_SDK_ERROR_INTERNAL;
    *width = w;
    *height = h;
    *image = static_cast<uint8_t *>(allocateObject(reply.size() - 8));
    if (*image)
        std::memcpy(*image, reply.data() + 8, reply.size() - 8);
    return BS_SDK_SUCCESS;
}

int BS2_StartMonitoringLog(void *context, uint32_t deviceId, OnLogReceived callback)
{
    const std::shared_ptr<Link> link = context ? toContext(context)->link(deviceId) : nullptr;
    if (link) {
        std::lock_guard<std::mutex> lock(link->mutex);
        // Stored before the request, so that events sent right after the device's answer are not
        // dropped. It belongs to the link and stays in force after an automatic reconnect, but not
        // after a new connect.
        link->logCallback = callback;
    }
    return call(context, deviceId, Function::StartMonitoringLog, {});
}

int BS2_StopMonitoringLog(void *context, uint32_t deviceId)
{
    const std::shared_ptr<Link> link = context ? toContext(context)->link(deviceId) : nullptr;
    if (link) {
        std::lock_guard<std::mutex> lock(link->mutex);
        // Cleared before the request, so later events are dropped at once; those already handed to
        // the dispatcher still reach the callback.
        link->logCallback = nullptr;
    }
    return call(context, deviceId, Function::StopMonitoringLog, {});
}

int BS2_GetLog(void *context, uint32_t deviceId, uint32_t afterEventId, uint32_t amount,
               BS2Event **events, uint32_t *count)
{
    Bytes request;
    bs2wire::append32(request, afterEventId);
    bs2wire::append32(request, amount);
    return getArray(context, deviceId, Function::GetLog, request, events, count);
}

int BS2_RunAction(void *context, uint32_t deviceId, const BS2Action *action)
{
    return setRecord(context, deviceId, Function::RunAction, action);
}

int BS2SIM_UnreleasedObjects(void)
{
    std::lock_guard<std::mutex> lock(g_objectsMutex);
    return static_cast<int>(g_objects.size());
}

int BS2SIM_ContextAllocations(void)
{
    return g_contextAllocations.load();
}

// Works for the functions that ask injectedFailure() under their own name; calls sent to a device
// do not look there.
void BS2SIM_FailNext(const char *function, int code, int count)
{
    if (!function || count <= 0)
        return;
    std::lock_guard<std::mutex> lock(g_failuresMutex);
    g_failures.push_back({function, code, count});
}

void BS2SIM_SetReleaseDelay(uint32_t milliseconds)
{
    {
        std::lock_guard<std::mutex> lock(g_releaseMutex);
        g_releaseDelay = milliseconds;
    }
    // Wakes releases in progress: a new delay of 0 ends their wait, while another value leaves
    // them on the time they started with.
    g_releaseDelayChanged.notify_all();
}

int BS2SIM_ReleasesRunning(void)
{
    return g_releasesRunning.load();
}

void BS2SIM_SetReconnectDelay(uint32_t milliseconds)
{
    g_reconnectDelay = milliseconds;
}

void BS2SIM_SetConnectedReportedFirst(int on)
{
    g_connectedReportedFirst = on != 0;
}

void BS2SIM_SetCallTimeout(uint32_t milliseconds)
{
    // Also reaches calls already waiting on the setting, within about 50 ms.
    g_callTimeout = callTimeoutMs(milliseconds);
}

void BS2SIM_SetCallHook(BS2SIM_CallHook hook, void *data)
{
    // A call that has already copied the old pair may still use it after this returns, so the old
    // data must outlive such calls.
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_callHook = hook;
    g_callHookData = data;
}

uint16_t BS2SIM_SSLServerPort(void *context)
{
    if (!context)
        return 0;
    std::lock_guard<std::mutex> lock(toContext(context)->mutex);
    return toContext(context)->sslServerPort;
}

} // extern "C"

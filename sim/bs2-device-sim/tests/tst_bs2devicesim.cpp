// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The SDK stand-in against simulated devices in a child process.
#include "bs2simprocess.h"

#include <bs2sdk.h>

#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <thread>
#include <vector>

namespace {

// Calls the SDK functions in the test process against a child process that simulates devices 7 and
// 8, and checks both return codes and callbacks. The callbacks append Call records to one shared
// list under a mutex, and the tests poll it with waitForCalls. Text lines sent to the child
// provoke what a device does by itself, and its output lines confirm it. init gives a test an
// empty list, a new child and a new context; cleanup releases the context before it ends the
// child. Where malformed bytes or an exact moment of closing matter, a plain socket takes the
// place of the device or of the library.
struct Call
{
    QString what;
    uint32_t deviceId = 0;
    // The thread the callback ran on, for comparison with the test's own.
    std::thread::id thread;
    // The credential bytes for "verify", one byte with the main code for "event", empty for the
    // other kinds.
    QByteArray data;
    // Set for "verify" and "identify" and 0 otherwise; the tests pass it back with their answer to
    // name the waiting request.
    uint16_t seq = 0;
};

// Not recursive: a scope that holds it to read g_calls directly, as giveUpFollowsTheNextRequest
// does, would deadlock if it called calls() or waitForCalls().
QMutex g_callsMutex;
std::vector<Call> g_calls; // guarded by g_callsMutex

// Must be called directly from the callback, because get_id() takes the thread that runs this
// function.
void record(const QString &what, uint32_t deviceId, const QByteArray &data = {}, uint16_t seq = 0)
{
    QMutexLocker lock(&g_callsMutex);
    g_calls.push_back({what, deviceId, std::this_thread::get_id(), data, seq});
}

// Returns a copy in order of arrival, so a test can walk through it while callbacks go on
// appending. It may be empty: wait with waitForCalls before using front().
std::vector<Call> calls(const QString &what)
{
    QMutexLocker lock(&g_callsMutex);
    std::vector<Call> found;
    for (const Call &call : g_calls) {
        if (call.what == what)
            found.push_back(call);
    }
    return found;
}

void onConnected(uint32_t id)
{
    record(QStringLiteral("connected"), id);
}
void onDisconnected(uint32_t id)
{
    record(QStringLiteral("disconnected"), id);
}
// The bytes are copied here, so the record does not depend on how long the library keeps its
// buffer.
void onVerify(uint32_t id, uint16_t seq, uint8_t, uint8_t, const uint8_t *data, uint32_t size)
{
    record(QStringLiteral("verify"), id,
           QByteArray(reinterpret_cast<const char *>(data), int(size)), seq);
}
// Drops the template, so the finger rows of serverMatchingOutcomes check that a request came but
// not what it carried.
void onIdentify(uint32_t id, uint16_t seq, uint8_t, const uint8_t *, uint32_t)
{
    record(QStringLiteral("identify"), id, {}, seq);
}
// Keeps the main code as a one-byte array, which compares directly with expected values such as
// "\x10".
void onLog(uint32_t id, const BS2Event *event)
{
    record(QStringLiteral("event"), id, QByteArray(1, char(event->mainCode)));
}
void onReady(uint32_t id, uint32_t)
{
    record(QStringLiteral("ready"), id);
}

} // namespace

class tst_Bs2DeviceSim : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void connectsAndReportsOffTheCallerThread();
    void droppedLinkReconnectsOnlyWithAutoConnection_data();
    void droppedLinkReconnectsOnlyWithAutoConnection();
    void refusedConnectionFails();
    void injectedCodesAreReturned();
    void serverMatchingOutcomes_data();
    void serverMatchingOutcomes();
    void heldDoorStaysUntilReleased_data();
    void heldDoorStaysUntilReleased();
    void giveUpFollowsTheNextRequest();
    void scanBlocksWhileTheReadyCallbackFires();
    void malformedFrameDropsTheLink();
    void simulatorDropsAMalformedRequest();
    void closedLinkFreesTheDeviceForTheNextConnection();

private:
    bool waitForCalls(const QString &what, size_t count, int timeoutMs = 10000);
    uint32_t connectDevice(quint16 port);

    // Created in init and deleted in cleanup, after the context that has links to its devices.
    Bs2SimProcess *m_sim = nullptr;
    void *m_context = nullptr;
};

void tst_Bs2DeviceSim::init()
{
    {
        QMutexLocker lock(&g_callsMutex);
        g_calls.clear();
    }
    m_sim = new Bs2SimProcess;
    // Device 8 is started with cards but without fingers; connectsAndReportsOffTheCallerThread
    // relies on that difference.
    QVERIFY2(m_sim->start({QStringLiteral("7"), QStringLiteral("8:0:c")}),
             qPrintable(m_sim->errorString()));
    m_context = BS2_AllocateContext();
    QVERIFY(m_context);
    QCOMPARE(BS2_Initialize(m_context), BS_SDK_SUCCESS);
    QCOMPARE(BS2_SetDeviceEventListener(m_context, nullptr, nullptr, onConnected, onDisconnected),
             BS_SDK_SUCCESS);
    QCOMPARE(BS2_SetServerMatchingHandler(m_context, onVerify, onIdentify), BS_SDK_SUCCESS);
    // Short enough for the test with auto-connection to see a new link soon, and for the 500 ms
    // wait of the opposite case to span five delays.
    BS2SIM_SetReconnectDelay(100);
}

void tst_Bs2DeviceSim::cleanup()
{
    BS2_ReleaseContext(m_context);
    m_context = nullptr;
    delete m_sim;
    m_sim = nullptr;
    // An object the library handed out and a test did not give to BS2_ReleaseObject makes that
    // test fail here.
    QCOMPARE(BS2SIM_UnreleasedObjects(), 0);
}

// True once at least count calls are recorded. More than count passes too, so a test that needs an
// exact number compares the size itself.
bool tst_Bs2DeviceSim::waitForCalls(const QString &what, size_t count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (calls(what).size() < count) {
        if (deadline.hasExpired())
            return false;
        // Runs the event loop between two looks at the list, so sockets and timers of the test
        // thread go on working.
        QTest::qWait(20);
    }
    return true;
}

// Gives 0 on failure, so one comparison with the expected id checks both the connection and the
// identity. The error code is lost; a test that needs it calls the SDK function directly.
uint32_t tst_Bs2DeviceSim::connectDevice(quint16 port)
{
    uint32_t id = 0;
    const int result = BS2_ConnectDeviceViaIP(m_context, "127.0.0.1", port, &id);
    return result == BS_SDK_SUCCESS ? id : 0;
}

void tst_Bs2DeviceSim::connectsAndReportsOffTheCallerThread()
{
    QCOMPARE(connectDevice(m_sim->port(7)), 7u);
    QCOMPARE(connectDevice(m_sim->port(8)), 8u);
    QVERIFY(waitForCalls(QStringLiteral("connected"), 2));
    for (const Call &call : calls(QStringLiteral("connected")))
        QVERIFY(call.thread != std::this_thread::get_id());

    BS2SimpleDeviceInfo info{};
    QCOMPARE(BS2_GetDeviceInfo(m_context, 8, &info), BS_SDK_SUCCESS);
    QCOMPARE(info.id, 8u);
    QCOMPARE(info.port, m_sim->port(8));
    QCOMPARE(info.cardSupported, uint8_t(1));
    QCOMPARE(info.fingerSupported, uint8_t(0));
    // The simulator's own line shows that the request reached the device, so the values above did
    // not come from the library's memory.
    QVERIFY(m_sim->waitFor(QRegularExpression(QStringLiteral("^call GetDeviceInfo 8 result=1")))
                .hasMatch());

    BS2Door *doors = nullptr;
    uint32_t count = 0;
    QCOMPARE(BS2_GetAllDoor(m_context, 7, &doors, &count), BS_SDK_SUCCESS);
    QCOMPARE(count, 1u);
    QCOMPARE(doors[0].doorID, 1u);
    QCOMPARE(doors[0].relay.deviceID, 7u);
    // The door array is the one object still owed at this point; after its release cleanup expects
    // 0 again.
    QCOMPARE(BS2SIM_UnreleasedObjects(), 1);
    BS2_ReleaseObject(doors);
}

void tst_Bs2DeviceSim::droppedLinkReconnectsOnlyWithAutoConnection_data()
{
    QTest::addColumn<bool>("autoConnection");
    QTest::newRow("auto-connection off") << false;
    QTest::newRow("auto-connection on") << true;
}

void tst_Bs2DeviceSim::droppedLinkReconnectsOnlyWithAutoConnection()
{
    QFETCH(bool, autoConnection);
    QCOMPARE(BS2_SetAutoConnection(m_context, autoConnection ? 1 : 0), BS_SDK_SUCCESS);
    QCOMPARE(connectDevice(m_sim->port(7)), 7u);
    QVERIFY(waitForCalls(QStringLiteral("connected"), 1));

    m_sim->send(QStringLiteral("drop 7"));
    QVERIFY(waitForCalls(QStringLiteral("disconnected"), 1));
    QCOMPARE(calls(QStringLiteral("disconnected")).front().deviceId, 7u);
    QVERIFY(calls(QStringLiteral("disconnected")).front().thread != std::this_thread::get_id());

    if (autoConnection) {
        // The second "connected" comes without another connect call from the test. Setting and
        // reading the clock then shows that the new link carries requests.
        QVERIFY(waitForCalls(QStringLiteral("connected"), 2));
        QCOMPARE(BS2_SetDeviceTime(m_context, 7, 1000000000), BS_SDK_SUCCESS);
        uint32_t time = 0;
        QCOMPARE(BS2_GetDeviceTime(m_context, 7, &time), BS_SDK_SUCCESS);
        // The device clock runs on from the time set. The 600 seconds allow for a slow machine,
        // yet are far too few to let the host's real time pass.
        QVERIFY(time >= 1000000000 && time < 1000000000 + 600);
    } else {
        QTest::qWait(500); // several reconnection delays
        QCOMPARE(calls(QStringLiteral("connected")).size(), size_t(1));
        uint32_t time = 0;
        // The library still knows the id after the drop, hence this code and not the
        // CANNOT_FIND_DEVICE that refusedConnectionFails gets for a device that never connected.
        QCOMPARE(BS2_GetDeviceTime(m_context, 7, &time), int(BS_SDK_ERROR_SOCKET_IS_NOT_CONNECTED));
    }
}

void tst_Bs2DeviceSim::refusedConnectionFails()
{
    m_sim->send(QStringLiteral("refuse 7 on"));
    // The child reads its input in its own time. Without waiting for the echo, the connection
    // below could arrive while the device still accepts.
    QVERIFY(m_sim->waitFor(QRegularExpression(QStringLiteral("^ok refuse 7 on$"))).hasMatch());
    uint32_t id = 0;
    QCOMPARE(BS2_ConnectDeviceViaIP(m_context, "127.0.0.1", m_sim->port(7), &id),
             int(BS_SDK_ERROR_CANNOT_CONNECT_SOCKET));
    QCOMPARE(BS2_GetDeviceTime(m_context, 7, &id), int(BS_SDK_ERROR_CANNOT_FIND_DEVICE));
    m_sim->send(QStringLiteral("refuse 7 off"));
    QVERIFY(m_sim->waitFor(QRegularExpression(QStringLiteral("^ok refuse 7 off$"))).hasMatch());
    QCOMPARE(connectDevice(m_sim->port(7)), 7u);
}

void tst_Bs2DeviceSim::injectedCodesAreReturned()
{
    QCOMPARE(connectDevice(m_sim->port(7)), 7u);
    // The code and the number of calls it applies to: the first two BS2_GetAllDoor calls take the
    // count from 2 to 1 to 0, and the third is answered normally.
    m_sim->send(QStringLiteral("fail GetAllDoor -1000 2"));
    QVERIFY(m_sim->waitFor(QRegularExpression(QStringLiteral("^ok fail"))).hasMatch());
    BS2Door *doors = nullptr;
    uint32_t count = 0;
    QCOMPARE(BS2_GetAllDoor(m_context, 7, &doors, &count), int(BS_SDK_ERROR_CANNOT_FIND_DOOR));
    QCOMPARE(BS2_GetAllDoor(m_context, 7, &doors, &count), int(BS_SDK_ERROR_CANNOT_FIND_DOOR));
    QVERIFY(!doors);
    QCOMPARE(BS2_GetAllDoor(m_context, 7, &doors, &count), BS_SDK_SUCCESS);
    BS2_ReleaseObject(doors);
    // This line is printed after both failures, so once it has been read the two failure lines
    // counted below have been read as well.
    QVERIFY(m_sim->waitFor(QRegularExpression(QStringLiteral("^call GetAllDoor 7 result=1 ")))
                .hasMatch());
    QCOMPARE(m_sim->count(QRegularExpression(QStringLiteral("^call GetAllDoor 7 result=-1000"))),
             2);

    // BS2_SetSSLServerPort names no device, so its failure is injected in the library and not
    // through the simulator's input.
    BS2SIM_FailNext("BS2_SetSSLServerPort", -200, 1);
    QCOMPARE(BS2_SetSSLServerPort(m_context, 5000), -200);
    QCOMPARE(BS2_SetSSLServerPort(m_context, 5000), BS_SDK_SUCCESS);
    QCOMPARE(BS2SIM_SSLServerPort(m_context), uint16_t(5000));
}

// The answer is the code sent back to the device: 1 accepts, a negative code refuses, and 0 means
// that the test sends nothing and lets the request time out. The events are the main codes
// expected, in order.
void tst_Bs2DeviceSim::serverMatchingOutcomes_data()
{
    QTest::addColumn<bool>("card");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArrayList>("events");
    QTest::newRow("card accepted") << true << 1 << QByteArrayList{"\x10", "\x50", "\x51"};
    QTest::newRow("card refused") << true << -714 << QByteArrayList{"\x19"};
    QTest::newRow("card not answered") << true << 0 << QByteArrayList{"\x11"};
    QTest::newRow("finger accepted") << false << 1 << QByteArrayList{"\x13", "\x50", "\x51"};
    QTest::newRow("finger not answered") << false << 0 << QByteArrayList{"\x14"};
}

void tst_Bs2DeviceSim::serverMatchingOutcomes()
{
    QFETCH(bool, card);
    QFETCH(int, answer);
    QFETCH(QByteArrayList, events);
    QCOMPARE(connectDevice(m_sim->port(7)), 7u);
    // Started before the card or finger is presented, so that its first event is not missed.
    QCOMPARE(BS2_StartMonitoringLog(m_context, 7, onLog), BS_SDK_SUCCESS);
    BS2AuthConfig auth{};
    // Read, changed and written back whole, so that the other settings of the device stay as they
    // were.
    QCOMPARE(BS2_GetAuthConfig(m_context, 7, &auth), BS_SDK_SUCCESS);
    // The rows without an answer get their event when this time-out ends, which must be well
    // within the 10 seconds waitForCalls allows.
    auth.matchTimeout = 1;
    QCOMPARE(BS2_SetAuthConfig(m_context, 7, &auth), BS_SDK_SUCCESS);
    BS2Door door{};
    door.doorID = 1;
    door.relay.deviceID = 7;
    door.autoLockTimeout = 1;
    QCOMPARE(BS2_SetDoor(m_context, 7, &door, 1), BS_SDK_SUCCESS);

    const QString request = card ? QStringLiteral("verify") : QStringLiteral("identify");
    m_sim->send(card ? QStringLiteral("card 7 0a0b0c0d") : QStringLiteral("finger 7 0a0b0c0d"));
    QVERIFY(waitForCalls(request, 1));
    const Call verify = calls(request).front();
    if (card)
        QCOMPARE(verify.data, QByteArray::fromHex("0a0b0c0d"));
    QVERIFY(verify.thread != std::this_thread::get_id());
    if (answer != 0) {
        BS2UserSmallBlob user{};
        std::strcpy(user.user.userID, "42");
        // Both functions have the same signature, so one call serves cards and fingers. Only an
        // accepting answer carries a user; a refusal passes null.
        const auto respond = card ? BS2_VerifyUserSmall : BS2_IdentifyUserSmall;
        QCOMPARE(respond(m_context, 7, verify.seq, answer, answer == 1 ? &user : nullptr),
                 BS_SDK_SUCCESS);
    }
    QVERIFY(waitForCalls(QStringLiteral("event"), size_t(events.size())));
    QByteArrayList seen;
    for (const Call &call : calls(QStringLiteral("event")))
        seen << call.data;
    // Compares the whole list, so a wrong order fails, and so does an extra event that arrived
    // before the list was copied.
    QCOMPARE(seen, events);
}

// A door the library unlocked, or the device opened itself, while the device keeps its door
// states: an access granted meanwhile leaves it unlocked, and only its release locks it again.
void tst_Bs2DeviceSim::heldDoorStaysUntilReleased_data()
{
    QTest::addColumn<bool>("openedByDevice");
    QTest::newRow("unlocked by the library") << false;
    QTest::newRow("opened by the device") << true;
}

void tst_Bs2DeviceSim::heldDoorStaysUntilReleased()
{
    QFETCH(bool, openedByDevice);
    QCOMPARE(connectDevice(m_sim->port(7)), 7u);
    // Sends a line and waits for its echo. The number of output lines is taken before sending, so
    // that a repeated command such as "door 7" is not satisfied by an earlier answer.
    const auto command = [this](const QString &line) {
        const int from = int(m_sim->lines().size());
        m_sim->send(line);
        return m_sim
            ->waitFor(QRegularExpression(QStringLiteral("^ok ") + QRegularExpression::escape(line)),
                      10000, from)
            .hasMatch();
    };
    // Counts the lines before the command is sent, so the state line is found whether it comes
    // before or after the "ok". An empty result, when the command fails, matches no expected
    // state.
    const auto door = [this, &command] {
        const int from = int(m_sim->lines().size());
        if (!command(QStringLiteral("door 7")))
            return QString();
        return m_sim->waitFor(QRegularExpression(QStringLiteral("^door 7 1 .*$")), 10000, from)
            .captured(0);
    };
    QVERIFY(command(QStringLiteral("keep 7 on")));
    const uint32_t doorId = 1;
    if (openedByDevice)
        QVERIFY(command(QStringLiteral("open 7")));
    else
        QCOMPARE(BS2_UnlockDoor(m_context, 7, 4, &doorId, 1), BS_SDK_SUCCESS);
    QCOMPARE(door(), QStringLiteral("door 7 1 unlocked held"));

    m_sim->send(QStringLiteral("card 7 0a0b0c0d"));
    QVERIFY(waitForCalls(QStringLiteral("verify"), 1));
    BS2UserSmallBlob user{};
    std::strcpy(user.user.userID, "42");
    QCOMPARE(
        BS2_VerifyUserSmall(m_context, 7, calls(QStringLiteral("verify")).front().seq, 1, &user),
        BS_SDK_SUCCESS);
    QCOMPARE(door(), QStringLiteral("door 7 1 unlocked held"));

    // A lock moves the door but keeps the hold, so the state becomes "locked held";
    // BS2_ReleaseDoor then ends the hold and leaves the door locked.
    QCOMPARE(BS2_LockDoor(m_context, 7, 4, &doorId, 1), BS_SDK_SUCCESS);
    QCOMPARE(door(), QStringLiteral("door 7 1 locked held"));
    QCOMPARE(BS2_ReleaseDoor(m_context, 7, 4, &doorId, 1), BS_SDK_SUCCESS);
    QCOMPARE(door(), QStringLiteral("door 7 1 locked released"));
    QVERIFY(command(QStringLiteral("keep 7 off")));
}

// A waiting request given up at a set moment after the device's next request, as its matching
// time-out would: its failure event comes after that request, never at its own time.
void tst_Bs2DeviceSim::giveUpFollowsTheNextRequest()
{
    QCOMPARE(connectDevice(m_sim->port(7)), 7u);
    QCOMPARE(BS2_StartMonitoringLog(m_context, 7, onLog), BS_SDK_SUCCESS);
    // Returns the word before the echoed line, "ok" or "error", so a refusal can be expected too;
    // it is empty when no answer comes in time.
    const auto command = [this](const QString &line) {
        const int from = int(m_sim->lines().size());
        m_sim->send(line);
        return m_sim
            ->waitFor(QRegularExpression(QStringLiteral("^(ok|error) ") +
                                         QRegularExpression::escape(line) + QLatin1Char('$')),
                      10000, from)
            .captured(1);
    };
    m_sim->send(QStringLiteral("card 7 0a0b0c0d"));
    QVERIFY(waitForCalls(QStringLiteral("verify"), 1));
    const uint16_t older = calls(QStringLiteral("verify")).front().seq;
    // No request with this number is waiting yet, since the second card comes later, so the
    // simulator must refuse.
    QCOMPARE(command(QStringLiteral("giveup 7 %1 10").arg(older + 1)), QStringLiteral("error"));
    QCOMPARE(command(QStringLiteral("giveup 7 %1 10").arg(older)), QStringLiteral("ok"));
    // This card causes the device's next request, which starts the 10 ms delay for the older one.
    m_sim->send(QStringLiteral("card 7 0a0b0c0e"));
    QVERIFY(waitForCalls(QStringLiteral("event"), 1));
    // Reads the list directly because calls() picks out one kind and would lose the order between
    // requests and events.
    QMutexLocker lock(&g_callsMutex);
    QStringList order;
    for (const Call &call : g_calls) {
        if (call.what == QLatin1String("verify"))
            order << QStringLiteral("verify %1").arg(call.seq);
        else if (call.what == QLatin1String("event"))
            order << QStringLiteral("event 0x%1").arg(uchar(call.data.at(0)), 2, 16);
    }
    // If the older request were number 1, the list would be "verify 1", "verify 2", "event 0x11";
    // the last is the code of an unanswered card.
    QCOMPARE(order, QStringList({QStringLiteral("verify %1").arg(older),
                                 QStringLiteral("verify %1").arg(older + 1),
                                 QStringLiteral("event 0x11")}));
}

void tst_Bs2DeviceSim::scanBlocksWhileTheReadyCallbackFires()
{
    QCOMPARE(connectDevice(m_sim->port(7)), 7u);
    BS2Fingerprint finger{};
    QCOMPARE(BS2_ScanFingerprintEx(m_context, 7, &finger, 1, 80, 0, onReady), BS_SDK_SUCCESS);
    QCOMPARE(finger.index, uint8_t(1));
    QVERIFY(waitForCalls(QStringLiteral("ready"), 1));
    QVERIFY(calls(QStringLiteral("ready")).front().thread != std::this_thread::get_id());
    QCOMPARE(BS2_VerifyFingerprint(m_context, 7, &finger), BS_SDK_SUCCESS);
    // One changed byte must be enough for a mismatch. The success just before shows that the scan
    // matches when left alone.
    finger.data[1][0] ^= 0xFF;
    QCOMPARE(BS2_VerifyFingerprint(m_context, 7, &finger), int(BS_SDK_ERROR_FINGERPRINT_MISMATCH));

    uint8_t *image = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    QCOMPARE(BS2_GetLastFingerprintImage(m_context, 7, &image, &width, &height), BS_SDK_SUCCESS);
    QVERIFY(image && width * height > 0);
    BS2_ReleaseObject(image);

    m_sim->send(QStringLiteral("scan 7 -305"));
    QVERIFY(m_sim->waitFor(QRegularExpression(QStringLiteral("^ok scan"))).hasMatch());
    QCOMPARE(BS2_ScanFingerprintEx(m_context, 7, &finger, 0, 80, 0, onReady), -305);
}

// A peer that greets like a device and then sends garbage: the link ends as a lost device.
void tst_Bs2DeviceSim::malformedFrameDropsTheLink()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // A frame header of 16 bytes followed by the device information as its payload.
    QByteArray hello(16 + int(sizeof(BS2SimpleDeviceInfo)), '\0');
    // The lowest byte of the payload length; setting it alone is enough while the structure is
    // smaller than 256 bytes.
    hello[0] = char(sizeof(BS2SimpleDeviceInfo));
    hello[6] = 3;
    hello[16] = 9; // device id 9
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        socket->write(hello);
        socket->write(QByteArray(16, char(0xFF)));
    });
    uint32_t id = 0;
    // The connect call blocks until the greeting comes, and the greeting is written by the event
    // loop of this thread. Calling it here directly would keep the server from answering.
    std::thread connector([&] {
        id = 0;
        BS2_ConnectDeviceViaIP(m_context, "127.0.0.1", server.serverPort(), &id);
    });
    QTRY_VERIFY_WITH_TIMEOUT(calls(QStringLiteral("disconnected")).size() == 1, 10000);
    // Joined before id is read, because the other thread writes it.
    connector.join();
    QCOMPARE(id, 9u);
}

// The simulator, sent garbage, ends that link and still takes the next one.
void tst_Bs2DeviceSim::simulatorDropsAMalformedRequest()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_sim->port(7));
    QVERIFY(socket.waitForConnected(5000));
    QVERIFY(m_sim->waitFor(QRegularExpression(QStringLiteral("^connected 7$"))).hasMatch());
    QByteArray huge(16, '\0');
    // The top byte of a little-endian length: 0x7F000000, about 2.1 billion bytes.
    huge[3] = char(0x7F); // a payload length far beyond any record
    huge[6] = 1;
    socket.write(huge);
    QVERIFY(socket.waitForBytesWritten(5000));
    QVERIFY(m_sim->waitFor(QRegularExpression(QStringLiteral("^malformed 7$"))).hasMatch());
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
    // The device serves one link at a time, so this success also shows that it has let go of the
    // malformed one.
    QCOMPARE(connectDevice(m_sim->port(7)), 7u);
}

// A peer closes its link and connects at once: the simulator, held still meanwhile, sees
// both together and still takes the new link.
void tst_Bs2DeviceSim::closedLinkFreesTheDeviceForTheNextConnection()
{
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, m_sim->port(7));
    QVERIFY(first.waitForConnected(30000));
    // The greeting may already be buffered, in which case waitForReadyRead would wait for further
    // bytes that do not come.
    QVERIFY(first.bytesAvailable() > 0 || first.waitForReadyRead(30000));
    first.readAll(); // the greeting: nothing unread, so the close is a plain one
    QVERIFY(m_sim->waitFor(QRegularExpression(QStringLiteral("^connected 7$"))).hasMatch());
    // The first link has already printed "connected 7"; starting from here leaves that line out of
    // the search below.
    const int from = int(m_sim->lines().size());
    const auto pid = pid_t(m_sim->processId());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    first.abort();
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, m_sim->port(7));
    // The system completes the handshake for a listening socket even while its process is stopped.
    // The result is checked after SIGCONT, so that a failure does not leave the child stopped.
    const bool connected = second.waitForConnected(30000);
    QCOMPARE(::kill(pid, SIGCONT), 0);
    QVERIFY(connected);
    // Matching either word lets a refusal fail at once by name instead of as a time-out.
    const QRegularExpressionMatch taken =
        m_sim->waitFor(QRegularExpression(QStringLiteral("^(connected|refused) 7$")), 10000, from);
    QCOMPARE(taken.captured(1), QStringLiteral("connected"));
    QVERIFY(second.bytesAvailable() > 0 || second.waitForReadyRead(30000));
}

QTEST_GUILESS_MAIN(tst_Bs2DeviceSim)
#include "tst_bs2devicesim.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "simdevice.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <QDateTime>
#include <QTimer>
#include <QtEndian>

using bs2wire::Function;
using bs2wire::Kind;

namespace {

// The codes that events made in this code carry or are tested for. realtimeEvent and storeEvents
// take their code from the caller, so the log can hold others as well.
constexpr uint8_t EventVerifySuccess = 0x10;
constexpr uint8_t EventVerifyFail = 0x11;
constexpr uint8_t EventIdentifySuccess = 0x13;
constexpr uint8_t EventIdentifyFail = 0x14;
constexpr uint8_t EventAccessDenied = 0x19;
constexpr uint8_t EventInput = 0x3F;
constexpr uint8_t EventDoorUnlocked = 0x50;
constexpr uint8_t EventDoorLocked = 0x51;

// Events and the device clock count seconds in 32 bits, so the 64-bit host time is narrowed here
// once.
uint32_t now()
{
    return static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch());
}

// Copies the record as it lies in memory, so T has to be trivially copyable, as the plain SDK
// structs are.
template <typename T> std::vector<uint8_t> bytesOf(const T &record)
{
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &record, sizeof(T));
    return out;
}

// Items of a count-prefixed list; empty when the payload does not hold them all.
template <typename T>
std::vector<T> unpackList(const std::vector<uint8_t> &payload, size_t offset = 0)
{
    // Tests the length before reading the count, as a payload may end before the offset or inside
    // the count itself.
    if (payload.size() < offset + 4)
        return {};
    const uint32_t count = bs2wire::get32(payload.data() + offset);
    // Dividing the bytes left, rather than multiplying the count, cannot overflow on a huge count.
    // With 32-bit items and a 12-byte payload at offset 0, (12 - 0 - 4) / 4 = 2, so a count of 2
    // passes and a count of 3 gives an empty list.
    if ((payload.size() - offset - 4) / sizeof(T) < count)
        return {};
    std::vector<T> items(count);
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (count)
        std::memcpy(items.data(), payload.data() + offset + 4, count * sizeof(T));
    return items;
}

// An id that fills its whole field has no terminating zero, so the length is bounded by the field
// size. The result is also the key of m_users, so enrolment, lookup and removal must all go
// through here to agree.
QByteArray userIdText(const char *id)
{
    return QByteArray(id, static_cast<int>(strnlen(id, BS2_USER_ID_SIZE)));
}

} // namespace

SimDevice::SimDevice(uint32_t id, const Features &features, SimFailures *failures,
                     std::function<void(const QString &)> output, QObject *parent)
    : QObject(parent), m_id(id), m_features(features), m_output(std::move(output)),
      m_failures(failures)
{
    // Stored under the key that configCall derives for SetAuthConfig, so a client's own record
    // replaces these defaults. The matchTimeout in force sets how long presentCard and
    // presentFinger wait for an answer.
    BS2AuthConfig auth{};
    auth.useServerMatching = 1;
    auth.matchTimeout = 5;
    auth.authTimeout = 10;
    auth.authSchedule[2] = 1; // card only
    m_configs.insert(QStringLiteral("AuthConfig"), bytesOf(auth));

    // One door exists from the start, with this device as its entry reader and relay. Its status
    // is entered under the same id, because door commands look for the status and fail for a door
    // that has none.
    BS2Door door{};
    door.doorID = 1;
    std::snprintf(door.name, sizeof door.name, "door %u", id);
    door.entryDeviceID = id;
    door.relay.deviceID = id;
    door.autoLockTimeout = 3;
    door.heldOpenTimeout = 10;
    m_doors.push_back(door);
    m_doorStatus.insert(1, BS2DoorStatus{1, 0, 0, 0, 0, 0});

    connect(&m_server, &QTcpServer::newConnection, this, &SimDevice::accept);
}

// Listens on loopback alone. With port 0 the system picks a free port.
bool SimDevice::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

// Gives the device one link at a time: the first pending connection becomes the link, and others
// are refused while it lasts.
void SimDevice::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // A peer that closes its link and connects again has sent the close first; it is
        // read before the new link is judged, or the device would refuse its own peer.
        if (m_link)
            m_link->waitForReadyRead(0);
        // m_link is tested again because the wait above can run the disconnected handler, which
        // clears it. Then the new connection is taken instead of refused.
        if (m_refusing || m_link) {
            m_output(QStringLiteral("refused %1").arg(m_id));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_link = socket;
        // A device answers each call at once; without this, an answer followed by an event
        // waits for the library's delayed acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Part of a frame from the previous link may still be buffered and would corrupt the
        // framing of this one. Monitoring is also per link: a new client gets no events until it
        // calls StartMonitoringLog.
        m_input.clear();
        m_monitoring = false;
        connect(socket, &QTcpSocket::readyRead, this, &SimDevice::readLink);
        // The handler may run for a socket that is no longer the link, as after dropLink, so it
        // clears m_link only if that still points to its own socket.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Free at once, not when the socket is finally deleted.
            if (m_link == socket)
                m_link = nullptr;
            socket->deleteLater();
        });
        // The device speaks first: Hello goes out unasked, with request id 0 and the same record
        // that GetDeviceInfo returns.
        const BS2SimpleDeviceInfo info = deviceInfo();
        send(Kind::Hello, Function::None, 0, BS_SDK_SUCCESS, &info, sizeof info);
        m_output(QStringLiteral("connected %1").arg(m_id));
    }
}

BS2SimpleDeviceInfo SimDevice::deviceInfo() const
{
    BS2SimpleDeviceInfo info{};
    info.id = m_id;
    // The address is stored in network byte order, so its bytes in memory are 7F 00 00 01 on any
    // host.
    info.ipv4Address = qToBigEndian<quint32>(0x7F000001);
    info.port = port();
    info.fingerSupported = m_features.finger;
    info.cardSupported = m_features.card;
    info.wiegandSupported = m_features.wiegand;
    info.wiegandMultiSupported = m_features.wiegand;
    // Ten bytes are the nine characters of the address and its terminating zero.
    std::memcpy(info.connectedIP, "127.0.0.1", 10);
    return info;
}

// m_link is cleared before abort(), which can emit disconnected at once; the handler then finds
// that the socket is not the link. Calling deleteLater() there and again here is harmless.
void SimDevice::dropLink()
{
    if (QTcpSocket *link = m_link) {
        m_link = nullptr;
        m_output(QStringLiteral("dropped %1").arg(m_id));
        link->abort();
        link->deleteLater();
    }
}

// Collects bytes until a whole frame is there, then handles frames one by one. TCP keeps no
// message borders, so one read may bring half a request or several.
void SimDevice::readLink()
{
    if (!m_link)
        return;
    m_input.append(m_link->readAll());
    while (m_input.size() >= int(bs2wire::HeaderSize)) {
        bs2wire::Header header;
        const auto *head = reinterpret_cast<const uint8_t *>(m_input.constData());
        // Clients may send nothing but requests. After a bad header there is no telling where the
        // next frame starts, so the link is dropped rather than searched for one.
        if (!bs2wire::decodeHeader(head, &header) || header.kind != Kind::Request) {
            m_output(QStringLiteral("malformed %1").arg(m_id));
            dropLink();
            return;
        }
        // The rest of the frame is still on its way. The header stays in the buffer and is decoded
        // again on the next read.
        if (m_input.size() < int(bs2wire::HeaderSize + header.length))
            return;
        // The payload must be copied before the remove() below, because head points into m_input.
        const Bytes payload(head + bs2wire::HeaderSize, head + bs2wire::HeaderSize + header.length);
        m_input.remove(0, int(bs2wire::HeaderSize + header.length));
        handle(header, payload);
        // The link can go away while a request is handled; what is left in the buffer then belongs
        // to nobody, and accept clears it for the next link.
        if (!m_link)
            return;
    }
}

// Without a link the frame is discarded. Timers and console commands can therefore send at any
// moment without first asking whether a client is connected.
void SimDevice::send(Kind kind, Function function, uint32_t requestId, int result,
                     const void *payload, size_t size)
{
    if (!m_link)
        return;
    bs2wire::Header header;
    header.kind = kind;
    header.function = function;
    header.requestId = requestId;
    header.result = result;
    const Bytes frame = bs2wire::encode(header, payload, size);
    m_link->write(reinterpret_cast<const char *>(frame.data()), qint64(frame.size()));
}

// Takes a request through the simulated troubles in a fixed order: silence, holding, injected
// failure, then the real answer. GetDeviceInfo passes the first two, so it is still answered on a
// device that is silent or holding.
void SimDevice::handle(const bs2wire::Header &header, const Bytes &payload)
{
    if (m_silent && header.function != Function::GetDeviceInfo) {
        m_output(QStringLiteral("unanswered %1 %2")
                     .arg(QLatin1String(bs2wire::functionName(header.function)))
                     .arg(m_id));
        return;
    }
    if (m_holding && header.function != Function::GetDeviceInfo) {
        m_output(QStringLiteral("held %1 %2")
                     .arg(QLatin1String(bs2wire::functionName(header.function)))
                     .arg(m_id));
        // The header is kept with the payload because the later reply needs its function and
        // request id. Nothing has been carried out yet, nor has an injected failure been used up.
        m_held.emplace_back(header, payload);
        return;
    }
    QString fields;
    Bytes reply;
    // A nonzero value is a failure set for this function. It becomes the result and answer() is
    // skipped, so the device's state stays unchanged and the reply has no payload.
    int result = m_failures->take(header.function);
    // A scan replies later, from the timer in startScan, so it must leave before the common reply
    // below. With an injected failure it does take the common path, and no ScanReady is sent.
    if (result == 0 && header.function == Function::ScanFingerprintEx) {
        m_output(QStringLiteral("call ScanFingerprintEx %1").arg(m_id));
        startScan(header.requestId, payload);
        return;
    }
    if (result == 0)
        result = answer(header.function, payload, &reply, &fields);
    m_output(QStringLiteral("call %1 %2 result=%3%4")
                 .arg(QLatin1String(bs2wire::functionName(header.function)))
                 .arg(m_id)
                 .arg(result)
                 .arg(fields));
    send(Kind::Reply, header.function, header.requestId, result, reply.data(), reply.size());
}

// Carries out a call and returns its result code. Data for the client goes into reply, and text
// for the simulator's output line into fields. Functions without a case of their own are taken as
// configuration calls.
int SimDevice::answer(Function function, const Bytes &payload, Bytes *reply, QString *fields)
{
    switch (function) {
    case Function::GetDeviceInfo:
        *reply = bytesOf(deviceInfo());
        return BS_SDK_SUCCESS;
    case Function::GetDeviceTime:
        *reply = bytesOf(uint32_t(qint64(now()) + m_clockOffset));
        return BS_SDK_SUCCESS;
    case Function::SetDeviceTime:
        if (payload.size() != 4)
            return BS_SDK_ERROR_INVALID_PARAM;
        // The clock is kept as a signed distance from the host clock, so it goes on running. If
        // the host is at 900 and the client sets 1000, the offset is 100, and five seconds later
        // GetDeviceTime returns 905 + 100 = 1005.
        m_clockOffset = qint64(bs2wire::get32(payload.data())) - qint64(now());
        *fields = QStringLiteral(" time=%1").arg(bs2wire::get32(payload.data()));
        return BS_SDK_SUCCESS;
    case Function::GetAllDoor:
    case Function::GetAllDoorStatus:
    case Function::SetDoor:
    case Function::UnlockDoor:
    case Function::LockDoor:
    case Function::ReleaseDoor:
        return doorCall(function, payload, reply, fields);
    case Function::GetUserList:
    case Function::GetUserSmallInfos:
    case Function::EnrollUserSmall:
    case Function::RemoveUser:
    case Function::RemoveAllUser:
        return userCall(function, payload, reply, fields);
    case Function::GetAccessGroup:
    case Function::SetAccessGroup:
    case Function::RemoveAccessGroup:
    case Function::GetAccessLevel:
    case Function::GetAllAccessLevel:
    case Function::SetAccessLevel:
    case Function::RemoveAccessLevel:
    case Function::SetAccessSchedule:
    case Function::GetAccessSchedule:
    case Function::RemoveAccessSchedule:
        return recordCall(function, payload, reply, fields);
    case Function::VerifyFingerprint: {
        if (payload.size() != sizeof(BS2Fingerprint))
            return BS_SDK_ERROR_INVALID_PARAM;
        BS2Fingerprint finger;
        std::memcpy(&finger, payload.data(), sizeof finger);
        // Two templates match when their first bytes are equal. Those of a successful scan do,
        // since startScan fills both with 0x5A.
        return finger.data[0][0] == finger.data[1][0] ? BS_SDK_SUCCESS
                                                      : BS_SDK_ERROR_FINGERPRINT_MISMATCH;
    }
    case Function::VerifyUserSmall:
    case Function::IdentifyUserSmall:
        // The call itself succeeds whatever the server decided; the decision is inside the payload
        // and ends the pending request.
        matchingAnswer(payload, fields);
        return BS_SDK_SUCCESS;
    case Function::GetLastFingerprintImage: {
        if (m_lastImage.isEmpty())
            return -300;
        // Two 32-bit words precede the image: 16, and the byte count divided by 16. The 256 bytes
        // left by a scan give 16 and 16.
        bs2wire::append32(*reply, 16);
        bs2wire::append32(*reply, uint32_t(m_lastImage.size() / 16));
        bs2wire::append(*reply, m_lastImage.constData(), size_t(m_lastImage.size()));
        return BS_SDK_SUCCESS;
    }
    case Function::StartMonitoringLog:
    case Function::StopMonitoringLog:
        m_monitoring = function == Function::StartMonitoringLog;
        return BS_SDK_SUCCESS;
    case Function::GetLog: {
        if (payload.size() != 8)
            return BS_SDK_ERROR_INVALID_PARAM;
        const uint32_t after = bs2wire::get32(payload.data());
        const uint32_t amount =
            std::min<uint32_t>(bs2wire::get32(payload.data() + 4), BS2_MAX_LOG_PAGE);
        uint32_t count = 0;
        // The id is compared strictly, so a client continues by passing the last id it received.
        // With ids 1 to 6 stored, after=3 and amount=2 return 4 and 5.
        for (const BS2Event &event : m_log) {
            if (event.id > after && count < amount) {
                bs2wire::append(*reply, &event, sizeof event);
                ++count;
            }
        }
        *fields = QStringLiteral(" after=%1 amount=%2 count=%3").arg(after).arg(amount).arg(count);
        return BS_SDK_SUCCESS;
    }
    case Function::RunAction: {
        if (payload.size() != sizeof(BS2Action))
            return BS_SDK_ERROR_INVALID_PARAM;
        BS2Action action;
        std::memcpy(&action, payload.data(), sizeof action);
        // The action is recorded and printed, not performed. The LED count and the buzzer signals
        // below are read whatever the action's type is.
        m_actions.push_back(action);
        *fields = QStringLiteral(" target=%1 type=%2 stop=%3 delay=%4 count=%5")
                      .arg(action.deviceID)
                      .arg(action.type)
                      .arg(action.stopFlag)
                      .arg(action.delay)
                      .arg(action.detail.led.count);
        for (const BS2BuzzerSignal &signal : action.detail.buzzer.signal) {
            // Signals with neither tone nor duration are left out of the output line.
            if (signal.tone || signal.duration)
                *fields += QStringLiteral(" signal=%1/%2/%3/%4")
                               .arg(signal.tone)
                               .arg(signal.fadeout)
                               .arg(signal.duration)
                               .arg(signal.delay);
        }
        return BS_SDK_SUCCESS;
    }
    default:
        return configCall(function, payload, reply);
    }
}

// Get and set of configuration records: stored by name, zero until first set.
int SimDevice::configCall(Function function, const Bytes &payload, Bytes *reply)
{
    const QString name = QLatin1String(bs2wire::functionName(function));
    // Cutting off the three-letter verb gives both directions one key: SetAuthConfig and
    // GetAuthConfig both use "AuthConfig". The payload is stored as it came, whatever its length,
    // so readers such as authConfig must check the size.
    const QString key = name.mid(3);
    if (name.startsWith(QLatin1String("Set"))) {
        m_configs.insert(key, payload);
        return BS_SDK_SUCCESS;
    }
    if (name.startsWith(QLatin1String("Get"))) {
        *reply = m_configs.value(key);
        if (reply->empty())
            reply->assign(1, 0); // the library zero-fills the rest
        return BS_SDK_SUCCESS;
    }
    return BS_SDK_ERROR_NOT_SUPPORTED;
}

int SimDevice::doorCall(Function function, const Bytes &payload, Bytes *reply, QString *fields)
{
    switch (function) {
    case Function::GetAllDoor:
        for (const BS2Door &door : m_doors)
            bs2wire::append(*reply, &door, sizeof door);
        *fields = QStringLiteral(" count=%1").arg(m_doors.size());
        return BS_SDK_SUCCESS;
    case Function::GetAllDoorStatus:
        // as_const keeps the loop from detaching the Qt container, which would copy it if it were
        // shared.
        for (const BS2DoorStatus &status : std::as_const(m_doorStatus))
            bs2wire::append(*reply, &status, sizeof status);
        return BS_SDK_SUCCESS;
    case Function::SetDoor:
        for (const BS2Door &door : unpackList<BS2Door>(payload)) {
            // A door with a known id is replaced in place, so m_doors keeps its order. That
            // matters because the first door is the one that granted requests, openDoor and
            // reportDoor use. Its lock state survives the replacement.
            auto it = std::find_if(m_doors.begin(), m_doors.end(),
                                   [&](const BS2Door &d) { return d.doorID == door.doorID; });
            if (it == m_doors.end())
                m_doors.push_back(door);
            else
                *it = door;
            if (!m_doorStatus.contains(door.doorID))
                m_doorStatus.insert(door.doorID, BS2DoorStatus{door.doorID, 0, 0, 0, 0, 0});
            *fields += QStringLiteral(" door=%1").arg(door.doorID);
        }
        return BS_SDK_SUCCESS;
    default:
        break;
    }
    if (payload.size() < 4)
        return BS_SDK_ERROR_INVALID_PARAM;
    // Unlock, lock and release share one layout: a flag, a count, then the door ids. The flag is
    // only printed.
    const uint32_t flag = bs2wire::get32(payload.data());
    *fields = QStringLiteral(" flag=%1").arg(flag);
    for (const uint32_t id : unpackList<uint32_t>(payload, 4)) {
        // An unknown id ends the call with an error, but doors earlier in the list have already
        // been commanded. With door 1 alone configured, the list 1, 9 acts on door 1 and then
        // fails.
        if (!m_doorStatus.contains(id))
            return BS_SDK_ERROR_CANNOT_FIND_DOOR;
        *fields += QStringLiteral(" door=%1").arg(id);
        doorCommand(function, id);
    }
    return BS_SDK_SUCCESS;
}

int SimDevice::userCall(Function function, const Bytes &payload, Bytes *reply, QString *fields)
{
    switch (function) {
    case Function::GetUserList:
        for (const auto &entry : m_users)
            bs2wire::append(*reply, entry.second.fixed.user.userID, BS2_USER_ID_SIZE);
        *fields = QStringLiteral(" count=%1").arg(m_users.size());
        return BS_SDK_SUCCESS;
    case Function::GetUserSmallInfos: {
        // A struct the size of one id field lets unpackList step through the list by sizeof.
        struct Id
        {
            char text[BS2_USER_ID_SIZE];
        };
        for (const Id &id : unpackList<Id>(payload)) {
            const auto it = m_users.find(userIdText(id.text));
            if (it == m_users.end())
                return BS_SDK_ERROR_CANNOT_FIND_USER;
            // Each user is written as the fixed part, then its cards, then its fingers. The fixed
            // part holds the numbers of both, which tell the reader where the next user begins.
            bs2wire::append(*reply, &it->second.fixed, sizeof(bs2wire::User));
            bs2wire::append(*reply, it->second.cards.constData(), size_t(it->second.cards.size()));
            bs2wire::append(*reply, it->second.fingers.constData(),
                            size_t(it->second.fingers.size()));
        }
        return BS_SDK_SUCCESS;
    }
    case Function::EnrollUserSmall: {
        if (payload.size() < 8)
            return BS_SDK_ERROR_INVALID_PARAM;
        const uint32_t count = bs2wire::get32(payload.data());
        // The users start after two 32-bit words, of which the first is their count. readUser
        // moves pos on from one user to the next.
        size_t pos = 8;
        for (uint32_t i = 0; i < count; ++i) {
            User user;
            const uint8_t *cards = nullptr;
            const uint8_t *fingers = nullptr;
            if (!bs2wire::readUser(payload, &pos, &user.fixed, &cards, &fingers))
                return BS_SDK_ERROR_INVALID_PARAM;
            // The bytes are copied because the pointers lead into the payload, which does not
            // outlive the call. The lengths come from the counts in the user's own fixed part.
            user.cards = QByteArray(reinterpret_cast<const char *>(cards),
                                    int(user.fixed.user.numCards * sizeof(BS2CSNCard)));
            user.fingers = QByteArray(reinterpret_cast<const char *>(fingers),
                                      int(user.fixed.user.numFingers * sizeof(BS2Fingerprint)));
            const QByteArray id = userIdText(user.fixed.user.userID);
            *fields += QStringLiteral(" user=%1").arg(QString::fromUtf8(id));
            // Enrolling an existing id replaces that user together with its cards and fingers.
            // Users stored before a malformed one stay enrolled.
            m_users[id] = user;
        }
        return BS_SDK_SUCCESS;
    }
    case Function::RemoveUser: {
        struct Id
        {
            char text[BS2_USER_ID_SIZE];
        };
        for (const Id &id : unpackList<Id>(payload)) {
            // Removing an id that is not enrolled is no error, and it is still printed.
            m_users.erase(userIdText(id.text));
            *fields += QStringLiteral(" user=%1").arg(QString::fromUtf8(userIdText(id.text)));
        }
        return BS_SDK_SUCCESS;
    }
    default:
        m_users.clear();
        return BS_SDK_SUCCESS;
    }
}

// Access groups, levels and schedules: records whose first 32 bits are their id.
int SimDevice::recordCall(Function function, const Bytes &payload, Bytes *reply, QString *fields)
{
    const QString name = QLatin1String(bs2wire::functionName(function));
    // The function's name selects record size and store: "Level" or "Schedule" in it, otherwise
    // group. A new record type would need its own branch, or it would be cut to the size of a
    // group.
    size_t size = sizeof(BS2AccessGroup);
    QString kind = QStringLiteral("group");
    if (name.contains(QLatin1String("Level"))) {
        size = sizeof(BS2AccessLevel);
        kind = QStringLiteral("level");
    } else if (name.contains(QLatin1String("Schedule"))) {
        size = sizeof(BS2Schedule);
        kind = QStringLiteral("schedule");
    }
    std::map<uint32_t, Bytes> &records = m_records[kind];
    // Comes before the length check because this call needs no list of ids.
    if (function == Function::GetAllAccessLevel) {
        for (const auto &entry : records)
            reply->insert(reply->end(), entry.second.begin(), entry.second.end());
        return BS_SDK_SUCCESS;
    }
    if (payload.size() < 4)
        return BS_SDK_ERROR_INVALID_PARAM;
    const uint32_t count = bs2wire::get32(payload.data());
    if (name.startsWith(QLatin1String("Set"))) {
        // As in unpackList, dividing avoids an overflow. Here a list that is too short is an
        // error, and it is found before any record is stored.
        if ((payload.size() - 4) / size < count)
            return BS_SDK_ERROR_INVALID_PARAM;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t *record = payload.data() + 4 + i * size;
            const uint32_t id = bs2wire::get32(record);
            records[id] = Bytes(record, record + size);
            *fields += QStringLiteral(" %1=%2").arg(kind).arg(id);
        }
        return BS_SDK_SUCCESS;
    }
    for (const uint32_t id : unpackList<uint32_t>(payload)) {
        *fields += QStringLiteral(" %1=%2").arg(kind).arg(id);
        // Ids without a record are skipped for both get and remove, so a get can return fewer
        // records than were asked for and still succeed.
        const auto it = records.find(id);
        if (name.startsWith(QLatin1String("Remove"))) {
            if (it != records.end())
                records.erase(it);
        } else if (it != records.end()) {
            reply->insert(reply->end(), it->second.begin(), it->second.end());
        }
    }
    return BS_SDK_SUCCESS;
}

// Reads the server's decision: sequence number, answer, and a user if one follows. When no user
// can be read the id stays empty, and the request is ended all the same.
void SimDevice::matchingAnswer(const Bytes &payload, QString *fields)
{
    if (payload.size() < 8)
        return;
    const auto seq = static_cast<uint16_t>(bs2wire::get32(payload.data()));
    // The answer is signed on the wire: 0xFFFFFD36 becomes -714.
    const auto answer = static_cast<int>(bs2wire::get32(payload.data() + 4));
    QByteArray userId;
    size_t pos = 8;
    bs2wire::User user;
    const uint8_t *cards = nullptr;
    const uint8_t *fingers = nullptr;
    if (bs2wire::readUser(payload, &pos, &user, &cards, &fingers))
        userId = userIdText(user.user.userID);
    *fields = QStringLiteral(" seq=%1 answer=%2 user=%3")
                  .arg(seq)
                  .arg(answer)
                  .arg(QString::fromUtf8(userId));
    verificationEnded(seq, answer, userId);
}

void SimDevice::setHolding(bool holding)
{
    m_holding = holding;
    if (holding)
        return;
    // m_held is emptied and m_holding already cleared before the replay, so handle() answers these
    // calls instead of putting them back into the list being walked. They run in order of arrival.
    const auto held = std::exchange(m_held, {});
    for (const auto &[header, payload] : held)
        handle(header, payload);
}

// Sends the card to the server for matching and opens a pending request under a new sequence
// number, which travels as the request id. The request ends in verificationEnded, through the
// server's answer or the guard timer. Without a link nothing is sent and the guard ends it.
void SimDevice::presentCard(const QByteArray &data)
{
    const uint16_t seq = ++m_nextSequence;
    QByteArray payload;
    payload.append(char(1)).append(char(0)).append(data);
    send(Kind::Verify, Function::None, seq, 0, payload.constData(), size_t(payload.size()));
    m_output(QStringLiteral("verify %1 seq=%2 card=%3")
                 .arg(m_id)
                 .arg(seq)
                 .arg(QString::fromLatin1(data.toHex())));
    auto *guard = new QTimer(this);
    guard->setSingleShot(true);
    connect(guard, &QTimer::timeout, this, [this, seq] { verificationEnded(seq, 0, {}); });
    // The timeout is in seconds and the timer takes milliseconds: the default 5 becomes 5000.
    guard->start(authConfig().matchTimeout * 1000);
    m_pendingVerifications.insert(seq, guard);
    // The kind is needed when the request ends, to choose between the verify and identify event
    // codes.
    m_pendingKinds.insert(seq, Function::VerifyUserSmall);
    requestSent();
}

void SimDevice::presentFinger(const QByteArray &templateData)
{
    const uint16_t seq = ++m_nextSequence;
    // The image is made from the template, repeated 16 times and cut to 256 bytes. A 20-byte
    // template gives 320 bytes, cut to 256; a 10-byte one gives just 160.
    m_lastImage = templateData.repeated(16).left(256);
    QByteArray payload;
    payload.append(char(0)).append(templateData);
    send(Kind::Identify, Function::None, seq, 0, payload.constData(), size_t(payload.size()));
    m_output(QStringLiteral("identify %1 seq=%2").arg(m_id).arg(seq));
    auto *guard = new QTimer(this);
    guard->setSingleShot(true);
    connect(guard, &QTimer::timeout, this, [this, seq] { verificationEnded(seq, 0, {}); });
    guard->start(authConfig().matchTimeout * 1000);
    m_pendingVerifications.insert(seq, guard);
    m_pendingKinds.insert(seq, Function::IdentifyUserSmall);
    requestSent();
}

// Replaces a pending request's normal time-out: it now ends delayMs after the next card or finger
// is presented. Returns false if the request is unknown or has already ended.
bool SimDevice::giveUpAfterNextRequest(uint16_t seq, int delayMs)
{
    auto *guard = qobject_cast<QTimer *>(m_pendingVerifications.value(seq));
    if (!guard)
        return false;
    // The stopped guard stays in m_pendingVerifications, where its presence marks the request as
    // open. A server answer can still end it, and if no further request is sent, nothing else
    // will.
    guard->stop();
    m_giveUps.emplace_back(seq, delayMs);
    return true;
}

void SimDevice::requestSent()
{
    // Taking the list out makes each entry count for one following request only.
    for (const auto &[seq, delayMs] : std::exchange(m_giveUps, {})) {
        // The capture seq = seq is needed because C++17 does not let a lambda capture a structured
        // binding by name.
        QTimer::singleShot(delayMs, Qt::PreciseTimer, this,
                           [this, seq = seq] { verificationEnded(seq, 0, {}); });
    }
}

// A server-matching request ends: answer 1 grants, -714 denies, 0 is the time-out.
void SimDevice::verificationEnded(uint16_t seq, int answer, const QByteArray &userId)
{
    // Whoever comes first ends the request, since take() removes its entry. A late answer, a
    // second answer or a later timer finds no guard and returns before makeEvent, so it uses up no
    // event id.
    QObject *guard = m_pendingVerifications.take(seq);
    const Function kind = m_pendingKinds.take(seq);
    if (!guard)
        return;
    guard->deleteLater();
    const bool card = kind == Function::VerifyUserSmall;
    BS2Event event = makeEvent(0, now());
    // One byte less than the field is copied at most, so the zeroed record keeps a terminating
    // zero.
    std::memcpy(event.detail.userID, userId.constData(),
                size_t(std::min<int>(userId.size(), BS2_USER_ID_SIZE - 1)));
    if (answer == BS_SDK_SUCCESS) {
        event.mainCode = card ? EventVerifySuccess : EventIdentifySuccess;
        emitEvent(event);
        // A door an unlock or a lock holds stays as it is held.
        if (!m_doors.empty() && !m_heldDoors.contains(m_doors.front().doorID)) {
            const uint32_t doorId = m_doors.front().doorID;
            setDoorUnlocked(doorId, true);
            // The door locks again after its own timeout, 3 * 1000 ms by default. Holding is
            // tested once more when the timer fires, because a command may have taken hold of the
            // door in between.
            QTimer::singleShot(int(m_doors.front().autoLockTimeout * 1000), this, [this, doorId] {
                if (!m_heldDoors.contains(doorId))
                    setDoorUnlocked(doorId, false);
            });
        }
    } else if (answer == BS_SDK_ERROR_CANNOT_FIND_USER) {
        event.mainCode = EventAccessDenied;
        emitEvent(event);
    } else {
        event.mainCode = card ? EventVerifyFail : EventIdentifyFail;
        emitEvent(event);
    }
}

void SimDevice::doorCommand(Function function, uint32_t doorId)
{
    if (function == Function::ReleaseDoor) {
        // Back to normal operation: a door held unlocked locks again.
        if (m_heldDoors.remove(doorId) && m_doorStatus.value(doorId).unlocked)
            setDoorUnlocked(doorId, false);
        return;
    }
    // Only while m_keeping is set does a command hold the door against later grants and relocking.
    // Otherwise it just changes the state.
    if (m_keeping)
        m_heldDoors.insert(doorId);
    setDoorUnlocked(doorId, function == Function::UnlockDoor);
}

// Holds the first door unlocked whether or not m_keeping is set; ReleaseDoor ends that.
void SimDevice::openDoor()
{
    if (m_doors.empty())
        return;
    const uint32_t doorId = m_doors.front().doorID;
    m_heldDoors.insert(doorId);
    setDoorUnlocked(doorId, true);
}

void SimDevice::reportDoor()
{
    if (m_doors.empty())
        return;
    const uint32_t doorId = m_doors.front().doorID;
    m_output(QStringLiteral("door %1 %2 %3 %4")
                 .arg(m_id)
                 .arg(doorId)
                 .arg(QLatin1String(m_doorStatus.value(doorId).unlocked ? "unlocked" : "locked"))
                 .arg(QLatin1String(m_heldDoors.contains(doorId) ? "held" : "released")));
}

// All changes of a door's state come through here, so each one is logged. An event is produced
// even if the door was already in that state; an unknown door is ignored.
void SimDevice::setDoorUnlocked(uint32_t doorId, bool unlocked)
{
    auto it = m_doorStatus.find(doorId);
    if (it == m_doorStatus.end())
        return;
    it->unlocked = unlocked;
    BS2Event event = makeEvent(unlocked ? EventDoorUnlocked : EventDoorLocked, now());
    event.detail.doorID = doorId;
    emitEvent(event);
}

// Answers in two steps under one request id: ScanReady at once, and the reply with the template 50
// ms later.
void SimDevice::startScan(uint32_t requestId, const Bytes &payload)
{
    send(Kind::ScanReady, Function::ScanFingerprintEx, requestId, 0, nullptr, 0);
    const uint32_t index = payload.size() >= 4 ? bs2wire::get32(payload.data()) : 0;
    // The outcome is fixed when the scan starts, so changing m_scanOutcome during the 50 ms
    // affects the next scan.
    const int outcome = m_scanOutcome;
    QTimer::singleShot(50, this, [this, requestId, index, outcome] {
        BS2Fingerprint finger{};
        if (outcome == BS_SDK_SUCCESS) {
            finger.index = static_cast<uint8_t>(index);
            std::memset(finger.data[0], 0x5A, sizeof finger.data[0]);
            std::memset(finger.data[1], 0x5A, sizeof finger.data[1]);
            m_lastImage = QByteArray(256, char(0x5A));
        }
        m_output(QStringLiteral("scanned %1 result=%2").arg(m_id).arg(outcome));
        // A failed scan sends its result without a template, and m_lastImage keeps the earlier
        // image.
        send(Kind::Reply, Function::ScanFingerprintEx, requestId, outcome, &finger,
             outcome == BS_SDK_SUCCESS ? sizeof finger : 0);
    });
}

BS2Event SimDevice::makeEvent(uint8_t mainCode, uint32_t time)
{
    BS2Event event{};
    // The id is used up even if the event is never emitted. m_nextEventId holds the last id given
    // out, which storeEvents prints as "last".
    event.id = ++m_nextEventId;
    event.dateTime = time;
    event.deviceID = m_id;
    event.mainCode = mainCode;
    return event;
}

// An event the device produces: kept in its log, and sent when the library monitors it.
void SimDevice::emitEvent(const BS2Event &event)
{
    m_log.push_back(event);
    m_output(QStringLiteral("event %1 id=%2 code=0x%3")
                 .arg(m_id)
                 .arg(event.id)
                 .arg(event.mainCode, 2, 16, QLatin1Char('0')));
    if (m_monitoring)
        send(Kind::Event, Function::None, 0, 0, &event, sizeof event);
}

void SimDevice::realtimeEvent(uint8_t mainCode, uint32_t door, uint32_t user, uint16_t port,
                              int8_t value)
{
    BS2Event event = makeEvent(mainCode, now());
    // The code decides which part of the detail is filled. For an input event the door argument
    // serves as the device id, and 0 means this device. Codes 0x50 to 0x5E carry a door, and
    // others a user id unless user is 0.
    if (mainCode == EventInput) {
        event.detail.ioDevice.deviceID = door ? door : m_id;
        event.detail.ioDevice.port = port;
        event.detail.ioDevice.value = value;
    } else if (mainCode >= 0x50 && mainCode <= 0x5E) {
        event.detail.doorID = door;
    } else if (user) {
        std::snprintf(event.detail.userID, sizeof event.detail.userID, "%u", user);
    }
    emitEvent(event);
}

// Fills the log without sending or printing single events, even while monitoring is on, so a
// client finds them through GetLog. With count 3 and firstTime 100, the times are 100, 101, 102
// and the users "3", "4", "5".
void SimDevice::storeEvents(int count, uint32_t firstTime, uint8_t mainCode)
{
    for (int i = 0; i < count; ++i) {
        BS2Event event = makeEvent(mainCode, firstTime + uint32_t(i));
        std::snprintf(event.detail.userID, sizeof event.detail.userID, "%d", i + 3);
        m_log.push_back(event);
    }
    m_output(QStringLiteral("stored %1 count=%2 last=%3").arg(m_id).arg(count).arg(m_nextEventId));
}

BS2AuthConfig SimDevice::authConfig() const
{
    BS2AuthConfig auth{};
    const Bytes bytes = m_configs.value(QStringLiteral("AuthConfig"));
    // The stored record may have any length, since configCall keeps what the client sent. A short
    // one leaves the remaining fields zero, and a long one is cut.
    std::memcpy(&auth, bytes.data(), std::min(bytes.size(), sizeof auth));
    return auth;
}

#include "moc_simdevice.cpp"

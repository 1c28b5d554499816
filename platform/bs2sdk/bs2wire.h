// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

// The framing between the SDK stand-in and the device simulator: a 16-byte little-endian
// header, then the payload of raw record bytes. Shared by both sides, plain C++.

#include "bs2sdk.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bs2wire {

enum class Kind : uint8_t {
    Request = 1,  // library -> device: a call
    Reply = 2,    // device -> library: the answer to a request, same request id
    Hello = 3,    // device -> library on accept: BS2SimpleDeviceInfo
    Event = 4,    // device -> library: a realtime BS2Event
    Verify = 5,   // device -> library: card verification request (sequence in requestId)
    Identify = 6, // device -> library: fingerprint identification request
    ScanReady = 7 // device -> library: the sensor waits for a finger
};

// clang-format off
#define BS2WIRE_FUNCTIONS(X) \
    X(GetDeviceInfo) X(GetIPConfig) X(SetIPConfig) X(GetIPConfigExt) X(SetIPConfigExt) \
    X(GetSystemConfig) X(SetSystemConfig) X(GetDeviceTime) X(SetDeviceTime) X(GetAuthConfig) \
    X(SetAuthConfig) X(GetCardConfig) X(SetCardConfig) X(GetFingerprintConfig) \
    X(SetFingerprintConfig) X(GetWiegandConfig) X(SetWiegandConfig) X(GetWiegandMultiConfig) \
    X(SetWiegandMultiConfig) X(GetStatusConfig) X(SetStatusConfig) X(GetTriggerActionConfig) \
    X(SetTriggerActionConfig) X(GetAllDoor) X(GetAllDoorStatus) X(SetDoor) X(UnlockDoor) \
    X(LockDoor) X(ReleaseDoor) X(GetUserList) X(GetUserSmallInfos) X(EnrollUserSmall) \
    X(RemoveUser) X(RemoveAllUser) X(VerifyFingerprint) X(GetAccessGroup) X(SetAccessGroup) \
    X(RemoveAccessGroup) X(GetAccessLevel) X(GetAllAccessLevel) X(SetAccessLevel) \
    X(RemoveAccessLevel) X(SetAccessSchedule) X(RemoveAccessSchedule) X(VerifyUserSmall) \
    X(IdentifyUserSmall) X(ScanFingerprintEx) X(GetLastFingerprintImage) \
    X(StartMonitoringLog) X(StopMonitoringLog) X(GetLog) X(RunAction) X(GetAccessSchedule)
// clang-format on

enum class Function : uint16_t {
    None = 0,
#define BS2WIRE_ENUM(name) name,
    BS2WIRE_FUNCTIONS(BS2WIRE_ENUM)
#undef BS2WIRE_ENUM
        Count
};

inline const char *functionName(Function function)
{
    static const char *const names[] = {"None",
#define BS2WIRE_NAME(name) #name,
                                        BS2WIRE_FUNCTIONS(BS2WIRE_NAME)
#undef BS2WIRE_NAME
    };
    const auto index = static_cast<size_t>(function);
    return index < static_cast<size_t>(Function::Count) ? names[index] : "?";
}

inline Function functionByName(const std::string &name)
{
    for (uint16_t i = 1; i < static_cast<uint16_t>(Function::Count); ++i) {
        if (name == functionName(static_cast<Function>(i)))
            return static_cast<Function>(i);
    }
    return Function::None;
}

struct Header
{
    uint32_t length = 0; // payload bytes
    Function function = Function::None;
    Kind kind = Kind::Request;
    uint32_t requestId = 0;
    int32_t result = 0;
};

constexpr size_t HeaderSize = 16;
// Large enough for a page of events or a user list; a longer frame is a broken peer.
constexpr uint32_t MaxPayload = 8u * 1024u * 1024u;

inline void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline std::vector<uint8_t> encode(const Header &header, const void *payload, size_t size)
{
    std::vector<uint8_t> frame(HeaderSize + size);
    put32(frame.data(), static_cast<uint32_t>(size));
    frame[4] = static_cast<uint8_t>(static_cast<uint16_t>(header.function) & 0xFF);
    frame[5] = static_cast<uint8_t>(static_cast<uint16_t>(header.function) >> 8);
    frame[6] = static_cast<uint8_t>(header.kind);
    frame[7] = 0;
    put32(frame.data() + 8, header.requestId);
    put32(frame.data() + 12, static_cast<uint32_t>(header.result));
    if (size)
        std::memcpy(frame.data() + HeaderSize, payload, size);
    return frame;
}

// False for a header no peer of ours sends: the link is then dropped.
inline bool decodeHeader(const uint8_t *bytes, Header *header)
{
    header->length = get32(bytes);
    const uint16_t function = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
    header->function = static_cast<Function>(function);
    header->kind = static_cast<Kind>(bytes[6]);
    header->requestId = get32(bytes + 8);
    header->result = static_cast<int32_t>(get32(bytes + 12));
    return header->length <= MaxPayload && bytes[7] == 0 &&
           function < static_cast<uint16_t>(Function::Count) && bytes[6] >= 1 && bytes[6] <= 7;
}

// Payload of a request that carries a list: a 32-bit count, then the items.
template <typename T>
std::vector<uint8_t> packList(const T *items, uint32_t count, size_t itemSize = sizeof(T))
{
    std::vector<uint8_t> out(4 + count * itemSize);
    put32(out.data(), count);
    if (count)
        std::memcpy(out.data() + 4, items, count * itemSize);
    return out;
}

// A user as it travels: the fixed part, then numCards cards and numFingers fingerprints.
#pragma pack(push, 1)
struct User
{
    BS2User user;
    BS2UserSetting setting;
    char name[BS2_USER_NAME_SIZE];
    uint32_t accessGroupId[BS2_MAX_ACCESS_GROUPS_PER_USER];
};
#pragma pack(pop)

inline void append(std::vector<uint8_t> &out, const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    out.insert(out.end(), bytes, bytes + size);
}

inline void append32(std::vector<uint8_t> &out, uint32_t value)
{
    uint8_t bytes[4];
    put32(bytes, value);
    append(out, bytes, 4);
}

inline void appendUser(std::vector<uint8_t> &out, const BS2UserSmallBlob &blob)
{
    User user{};
    user.user = blob.user;
    user.setting = blob.setting;
    std::memcpy(user.name, blob.name, sizeof user.name);
    std::memcpy(user.accessGroupId, blob.accessGroupId, sizeof user.accessGroupId);
    if (!blob.cardObjs)
        user.user.numCards = 0;
    if (!blob.fingerObjs)
        user.user.numFingers = 0;
    user.user.numFaces = 0;
    append(out, &user, sizeof user);
    if (user.user.numCards)
        append(out, blob.cardObjs, user.user.numCards * sizeof(BS2CSNCard));
    if (user.user.numFingers)
        append(out, blob.fingerObjs, user.user.numFingers * sizeof(BS2Fingerprint));
}

// Reads one user at *pos; false when the bytes end early.
inline bool readUser(const std::vector<uint8_t> &in, size_t *pos, User *user, const uint8_t **cards,
                     const uint8_t **fingers)
{
    if (in.size() - *pos < sizeof(User))
        return false;
    std::memcpy(user, in.data() + *pos, sizeof(User));
    const size_t cardBytes = size_t(user->user.numCards) * sizeof(BS2CSNCard);
    const size_t fingerBytes = size_t(user->user.numFingers) * sizeof(BS2Fingerprint);
    if (in.size() - *pos - sizeof(User) < cardBytes + fingerBytes)
        return false;
    *cards = in.data() + *pos + sizeof(User);
    *fingers = *cards + cardBytes;
    *pos += sizeof(User) + cardBytes + fingerBytes;
    return true;
}

} // namespace bs2wire

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace OsdpConstants {

inline constexpr uint8_t mark = 0xFF;
inline constexpr uint8_t startOfMessage = 0x53;
inline constexpr uint8_t broadcastAddress = 0x7F;
inline constexpr uint8_t replyAddressBit = 0x80;

inline constexpr uint8_t controlSequenceMask = 0x03;
inline constexpr uint8_t controlCrc = 0x04;
inline constexpr uint8_t controlSecurityBlock = 0x08;

// SOM, address, two length bytes, control, code.
inline constexpr std::size_t headerBytes = 6;
// Largest frame accepted from the line; longer length fields are treated as noise.
inline constexpr std::size_t maxFrameBytes = 1024;

namespace Command {
inline constexpr uint8_t poll = 0x60;
inline constexpr uint8_t id = 0x61;
inline constexpr uint8_t cap = 0x62;
inline constexpr uint8_t localStatus = 0x64;
inline constexpr uint8_t inputStatus = 0x65;
inline constexpr uint8_t outputStatus = 0x66;
inline constexpr uint8_t readerStatus = 0x67;
inline constexpr uint8_t output = 0x68;
inline constexpr uint8_t led = 0x69;
inline constexpr uint8_t buzzer = 0x6A;
inline constexpr uint8_t text = 0x6B;
inline constexpr uint8_t comset = 0x6E;
inline constexpr uint8_t keyset = 0x75;
inline constexpr uint8_t manufacturer = 0x80;
} // namespace Command

namespace Reply {
inline constexpr uint8_t ack = 0x40;
inline constexpr uint8_t nak = 0x41;
inline constexpr uint8_t pdId = 0x45;
inline constexpr uint8_t pdCap = 0x46;
inline constexpr uint8_t localStatus = 0x48;
inline constexpr uint8_t inputStatus = 0x49;
inline constexpr uint8_t outputStatus = 0x4A;
inline constexpr uint8_t readerStatus = 0x4B;
inline constexpr uint8_t raw = 0x50;
inline constexpr uint8_t formatted = 0x51;
inline constexpr uint8_t keypad = 0x53;
inline constexpr uint8_t com = 0x54;
inline constexpr uint8_t manufacturer = 0x90;
inline constexpr uint8_t busy = 0x79;
} // namespace Reply

namespace Nak {
inline constexpr uint8_t checkCharacter = 1;
inline constexpr uint8_t length = 2;
inline constexpr uint8_t unknownCommand = 3;
inline constexpr uint8_t sequence = 4;
inline constexpr uint8_t securityUnsupported = 5;
inline constexpr uint8_t recordUnsupported = 9;
} // namespace Nak

inline constexpr std::size_t outputRecordBytes = 4;
inline constexpr std::size_t ledRecordBytes = 14;
inline constexpr std::size_t buzzerRecordBytes = 5;
inline constexpr std::size_t pdIdBytes = 12;

inline constexpr std::chrono::milliseconds pollInterval{50};
inline constexpr std::chrono::milliseconds replyTimeout{200};
inline constexpr std::chrono::milliseconds offlineTimeout{8000};
inline constexpr std::chrono::milliseconds busyRetryDelay{50};
// BUSY replies to one attempt before the attempt counts as unanswered.
inline constexpr int maxBusyReplies = 3;
inline constexpr std::chrono::milliseconds defaultFirstProbeDelay{1000};
// Each probe of an absent peripheral may hold a card up to a reply time-out: the longer it
// stays absent, the rarer they get.
inline constexpr std::chrono::milliseconds defaultMaxProbeDelay{30000};
// Attempts of ID and CAP while bringing a peripheral up before it counts as absent. One that
// has gone offline gets one ID attempt per probe: it is not there, and the next probe tries
// again.
inline constexpr int probeAttempts = 3;
// Longest wait of a probe of an absent peripheral behind a card read's passage command.
inline constexpr std::chrono::milliseconds maxProbeHold{1000};
// Longest hold of a bus after a card read that nothing answers (no passage command, no
// indication, no word that the card is not handled): a neighbour loses one POLL turn at most.
inline constexpr std::chrono::milliseconds maxCardReadHold{50};
inline constexpr std::size_t maxQueuedCommands = 32;

} // namespace OsdpConstants

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "osdp_export.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One OSDP message as it travels on the line, without the check bytes.
struct OSDP_EXPORT OsdpFrame
{
    uint8_t address = 0; // bit 7 set in replies
    uint8_t sequence = 0;
    bool useCrc = true;
    bool hasMark = true;
    bool hasSecurityBlock = false;
    std::vector<uint8_t> securityBlock; // length, type and data of the block when present
    uint8_t code = 0;
    std::vector<uint8_t> data;

    bool isReply() const;
    uint8_t peripheralAddress() const;
    std::vector<uint8_t> encode() const;
    bool operator==(const OsdpFrame &other) const;
};

namespace OsdpCheck {
// CRC-16 with polynomial 0x1021, initial value 0x1D0F, most significant bit first.
OSDP_EXPORT uint16_t crc16(const uint8_t *bytes, std::size_t count);
// Two's complement of the byte sum, so that all bytes of a frame add up to zero.
OSDP_EXPORT uint8_t checksum(const uint8_t *bytes, std::size_t count);
// Line time of count bytes at 10 bits per byte, in microseconds.
OSDP_EXPORT int64_t wireTimeMicros(std::size_t count, int baudRate);
} // namespace OsdpCheck

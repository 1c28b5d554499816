// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <cstdint>
#include <vector>

// Little-endian fields of OSDP records.
namespace OsdpBytes {

inline uint32_t le(const uint8_t *p, int bytes)
{
    uint32_t value = 0;
    // Starts at the last, most significant byte: 2C 01 gives 0x01, then 0x012C = 300. More than
    // four bytes would push the top ones out.
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

inline void putLe(std::vector<uint8_t> *data, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        data->push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
}

} // namespace OsdpBytes

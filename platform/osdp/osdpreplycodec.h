// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "osdp.h"
#include "osdp_export.h"
#include "osdpframe.h"

#include <cstdint>
#include <vector>

// Reply records on the wire: read by the control panel, built by a peripheral.
class OSDP_EXPORT OsdpReplyCodec
{
public:
    // Card reads, key presses, status reports and manufacturer replies become events; false
    // for any other reply and for malformed data.
    static bool toEvent(const OsdpFrame &reply, osdp_event *event);
    static bool decodePdId(const std::vector<uint8_t> &data, osdp_pd_id *id);
    static bool decodePdCap(const std::vector<uint8_t> &data, std::vector<osdp_pd_cap> *caps);

    // RAW reply data: the first bitCount bits of bits, most significant bit first.
    static std::vector<uint8_t> encodeCardRead(uint8_t reader, uint8_t format, int bitCount,
                                               const std::vector<uint8_t> &bits);
    static std::vector<uint8_t> encodePdId(const osdp_pd_id &id);
    static std::vector<uint8_t> encodePdCap(const std::vector<osdp_pd_cap> &caps);
};

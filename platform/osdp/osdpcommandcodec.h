// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "osdp.h"
#include "osdp_export.h"

#include <cstdint>
#include <vector>

// Command records on the wire: built by the control panel, read back by a peripheral.
class OSDP_EXPORT OsdpCommandCodec
{
public:
    // False for commands that cannot be sent in plain text or are not supported.
    static bool encode(const osdp_cmd &cmd, uint8_t *code, std::vector<uint8_t> *data);

    // Each returns false when the data is not a whole number of records (or is empty).
    static bool decodeOutputs(const std::vector<uint8_t> &data, std::vector<osdp_cmd_output> *out);
    static bool decodeLeds(const std::vector<uint8_t> &data, std::vector<osdp_cmd_led> *out);
    static bool decodeBuzzers(const std::vector<uint8_t> &data, std::vector<osdp_cmd_buzzer> *out);
    static bool decodeComset(const std::vector<uint8_t> &data, osdp_cmd_comset *out);
};

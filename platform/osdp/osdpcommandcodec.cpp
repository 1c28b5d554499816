// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpcommandcodec.h"

#include "osdpbytes.h"
#include "osdpconstants.h"
#include "osdplogger.h"

#include <algorithm>

using namespace OsdpConstants;
using OsdpBytes::le;
using OsdpBytes::putLe;

// Translates between command structs and the code and data bytes of a frame, leaving address,
// sequence and check to the frame code. The control panel calls encode twice for a queued command:
// in submit to refuse what cannot be sent, and in prepare to fill the frame, where the result is
// ignored. Its answer must therefore depend on the command alone. The decoders reverse the layouts
// for outputs, LEDs, buzzers and COMSET, so a changed field order must change on both sides.
static bool statusCode(int type, uint8_t *code)
{
    switch (type) {
    case OSDP_STATUS_REPORT_INPUT:
        *code = Command::inputStatus;
        return true;
    case OSDP_STATUS_REPORT_OUTPUT:
        *code = Command::outputStatus;
        return true;
    case OSDP_STATUS_REPORT_LOCAL:
        *code = Command::localStatus;
        return true;
    case OSDP_STATUS_REPORT_REMOTE:
        *code = Command::readerStatus;
        return true;
    default:
        return false;
    }
}

bool OsdpCommandCodec::encode(const osdp_cmd &cmd, uint8_t *code, std::vector<uint8_t> *data)
{
    // Clearing first lets callers reuse the vector; a refused command leaves it empty and code
    // unwritten.
    data->clear();
    switch (cmd.id) {
    case OSDP_CMD_OUTPUT:
        *code = Command::output;
        data->push_back(cmd.output.output_no);
        data->push_back(cmd.output.control_code);
        // Low byte first: a count of 300 (0x012C) goes out as 2C 01.
        putLe(data, cmd.output.timer_count, 2);
        return true;
    case OSDP_CMD_LED: {
        *code = Command::led;
        const osdp_cmd_led_params &t = cmd.led.temporary;
        const osdp_cmd_led_params &p = cmd.led.permanent;
        data->insert(data->end(), {cmd.led.reader, cmd.led.led_number, t.control_code, t.on_count,
                                   t.off_count, t.on_color, t.off_color});
        // The timer takes bytes 7 and 8, between the two parameter sets. Only the temporary set
        // has one, which makes 7 + 2 + 5 = 14 bytes, the ledRecordBytes that decodeLeds expects.
        putLe(data, t.timer_count, 2);
        data->insert(data->end(),
                     {p.control_code, p.on_count, p.off_count, p.on_color, p.off_color});
        return true;
    }
    case OSDP_CMD_BUZZER:
        *code = Command::buzzer;
        data->insert(data->end(), {cmd.buzzer.reader, cmd.buzzer.control_code, cmd.buzzer.on_count,
                                   cmd.buzzer.off_count, cmd.buzzer.rep_count});
        return true;
    case OSDP_CMD_TEXT: {
        *code = Command::text;
        // The clamped length is both sent and used for the copy, so the length byte matches the
        // text that follows.
        const uint8_t length = std::min<uint8_t>(cmd.text.length, OSDP_CMD_TEXT_MAX_LEN);
        data->insert(data->end(), {cmd.text.reader, cmd.text.control_code, cmd.text.temp_time,
                                   cmd.text.offset_row, cmd.text.offset_col, length});
        data->insert(data->end(), cmd.text.data, cmd.text.data + length);
        return true;
    }
    case OSDP_CMD_COMSET:
        *code = Command::comset;
        data->push_back(cmd.comset.address);
        putLe(data, cmd.comset.baud_rate, 4);
        return true;
    case OSDP_CMD_MFG: {
        *code = Command::manufacturer;
        // Unlike text, no length byte is written; the receiver has to take it from the size of the
        // data.
        const uint8_t length = std::min<uint8_t>(cmd.mfg.length, OSDP_CMD_MFG_MAX_DATALEN);
        // Only the low three bytes of the vendor code are sent.
        putLe(data, cmd.mfg.vendor_code, 3);
        data->push_back(cmd.mfg.command);
        data->insert(data->end(), cmd.mfg.data, cmd.mfg.data + length);
        return true;
    }
    case OSDP_CMD_STATUS:
        // A status request has no data; the code alone says which report is wanted.
        return statusCode(cmd.status.type, code);
    case OSDP_CMD_KEYSET:
        OSDP_LOG(OSDP_LOG_ERROR, "KEYSET refused: secure channel is not supported");
        return false;
    default:
        OSDP_LOG(OSDP_LOG_ERROR, "command " + std::to_string(cmd.id) + " is not supported");
        return false;
    }
}

bool OsdpCommandCodec::decodeOutputs(const std::vector<uint8_t> &data,
                                     std::vector<osdp_cmd_output> *out)
{
    // The empty check is needed because 0 % 4 is 0. With 4-byte records, 8 bytes give two outputs
    // and 6 are refused, leaving out untouched.
    if (data.empty() || data.size() % outputRecordBytes != 0)
        return false;
    out->clear();
    for (std::size_t i = 0; i < data.size(); i += outputRecordBytes) {
        osdp_cmd_output o{};
        o.output_no = data[i];
        o.control_code = data[i + 1];
        o.timer_count = static_cast<uint16_t>(le(&data[i + 2], 2));
        out->push_back(o);
    }
    return true;
}

bool OsdpCommandCodec::decodeLeds(const std::vector<uint8_t> &data, std::vector<osdp_cmd_led> *out)
{
    if (data.empty() || data.size() % ledRecordBytes != 0)
        return false;
    out->clear();
    for (std::size_t i = 0; i < data.size(); i += ledRecordBytes) {
        const uint8_t *p = &data[i];
        osdp_cmd_led led{};
        led.reader = p[0];
        led.led_number = p[1];
        led.temporary = {p[2], p[3], p[4], p[5], p[6], static_cast<uint16_t>(le(p + 7, 2))};
        // The permanent set ends at p[13], the record's last byte; its timer is not on the wire
        // and is set to 0.
        led.permanent = {p[9], p[10], p[11], p[12], p[13], 0};
        out->push_back(led);
    }
    return true;
}

bool OsdpCommandCodec::decodeBuzzers(const std::vector<uint8_t> &data,
                                     std::vector<osdp_cmd_buzzer> *out)
{
    if (data.empty() || data.size() % buzzerRecordBytes != 0)
        return false;
    out->clear();
    for (std::size_t i = 0; i < data.size(); i += buzzerRecordBytes)
        out->push_back({data[i], data[i + 1], data[i + 2], data[i + 3], data[i + 4]});
    return true;
}

bool OsdpCommandCodec::decodeComset(const std::vector<uint8_t> &data, osdp_cmd_comset *out)
{
    // Exactly one record: the address and four baud rate bytes, so 80 25 00 00 reads as 9600. The
    // control panel also uses this for the COM reply.
    if (data.size() != 5)
        return false;
    out->address = data[0];
    out->baud_rate = le(&data[1], 4);
    return true;
}

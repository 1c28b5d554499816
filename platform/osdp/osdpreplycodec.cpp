// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpreplycodec.h"

#include "osdpbytes.h"
#include "osdpconstants.h"

#include <algorithm>
#include <cstring>

using namespace OsdpConstants;
using OsdpBytes::le;
using OsdpBytes::putLe;

// Translates reply data between wire bytes and the library's structures. toEvent clears the event
// and picks a converter by reply code; each converter checks the length before it writes, so a
// refused reply leaves the event all zero. The encoders build the layouts that the decoders and
// toCardRead read, so both sides must change together. Numbers of several bytes travel low byte
// first, except the firmware version.
static bool toStatus(osdp_status_report_type type, const std::vector<uint8_t> &data,
                     osdp_event *event)
{
    if (data.size() > OSDP_STATUS_REPORT_MAX_LEN)
        return false;
    event->type = OSDP_EVENT_STATUS;
    event->status.type = type;
    event->status.nr_entries = static_cast<int>(data.size());
    std::copy(data.begin(), data.end(), event->status.report);
    return true;
}

// Layout: reader, format, bit count in two bytes, then the bits. The count 1a 00 means 26 bits,
// which need 4 bytes, so the data must be exactly 8 bytes long; zero bits, missing bytes and extra
// bytes are refused.
static bool toCardRead(const std::vector<uint8_t> &data, osdp_event *event)
{
    if (data.size() < 4)
        return false;
    const int bits = static_cast<int>(le(&data[2], 2));
    const std::size_t bytes = (static_cast<std::size_t>(bits) + 7) / 8;
    if (bits == 0 || bytes > OSDP_EVENT_CARDREAD_MAX_DATALEN || data.size() != 4 + bytes)
        return false;
    event->type = OSDP_EVENT_CARDREAD;
    event->cardread.reader_no = data[0];
    event->cardread.format =
        data[1] == 1 ? OSDP_CARD_FMT_RAW_WIEGAND : OSDP_CARD_FMT_RAW_UNSPECIFIED;
    event->cardread.direction = 0;
    event->cardread.length = bits;
    std::copy(data.begin() + 4, data.end(), event->cardread.data);
    return true;
}

// Byte 2 counts the characters that follow: 00 00 04 41 42 43 44 is 3 + 4 = 7 bytes. The event's
// length is in characters here, but in bits for a raw card read.
static bool toFormattedCard(const std::vector<uint8_t> &data, osdp_event *event)
{
    if (data.size() < 3 || data[2] > OSDP_EVENT_CARDREAD_MAX_DATALEN || data.size() != 3u + data[2])
        return false;
    event->type = OSDP_EVENT_CARDREAD;
    event->cardread.reader_no = data[0];
    event->cardread.format = OSDP_CARD_FMT_ASCII;
    event->cardread.direction = data[1];
    event->cardread.length = data[2];
    std::copy(data.begin() + 3, data.end(), event->cardread.data);
    return true;
}

// Byte 1 counts the keys: 00 03 31 32 33 passes with 2 + 3 = 5 bytes, while 00 05 31 is refused
// because it promises more than it holds.
static bool toKeypress(const std::vector<uint8_t> &data, osdp_event *event)
{
    if (data.size() < 2 || data[1] > OSDP_EVENT_KEYPRESS_MAX_DATALEN || data.size() != 2u + data[1])
        return false;
    event->type = OSDP_EVENT_KEYPRESS;
    event->keypress.reader_no = data[0];
    event->keypress.length = data[1];
    std::copy(data.begin() + 2, data.end(), event->keypress.data);
    return true;
}

static bool toManufacturer(const std::vector<uint8_t> &data, osdp_event *event)
{
    // The first test also protects the second: with fewer than 4 bytes the unsigned subtraction
    // would wrap round. There is no count byte, so whatever follows the header is data, possibly
    // nothing.
    if (data.size() < 4 || data.size() - 4 > OSDP_EVENT_MFGREP_MAX_DATALEN)
        return false;
    event->type = OSDP_EVENT_MFGREP;
    event->mfgrep.vendor_code = le(data.data(), 3);
    event->mfgrep.command = data[3];
    event->mfgrep.length = static_cast<uint8_t>(data.size() - 4);
    std::copy(data.begin() + 4, data.end(), event->mfgrep.data);
    return true;
}

bool OsdpReplyCodec::toEvent(const OsdpFrame &reply, osdp_event *event)
{
    // Clears the whole union, so no bytes of an earlier event remain behind a shorter one.
    std::memset(event, 0, sizeof(*event));
    switch (reply.code) {
    case Reply::raw:
        return toCardRead(reply.data, event);
    case Reply::formatted:
        return toFormattedCard(reply.data, event);
    case Reply::keypad:
        return toKeypress(reply.data, event);
    case Reply::inputStatus:
        return toStatus(OSDP_STATUS_REPORT_INPUT, reply.data, event);
    case Reply::outputStatus:
        return toStatus(OSDP_STATUS_REPORT_OUTPUT, reply.data, event);
    case Reply::localStatus:
        // Exactly two bytes, tamper and power failure, as OsdpPeripheral sends them; the other
        // status reports vary in length.
        return reply.data.size() == 2 && toStatus(OSDP_STATUS_REPORT_LOCAL, reply.data, event);
    case Reply::readerStatus:
        return toStatus(OSDP_STATUS_REPORT_REMOTE, reply.data, event);
    case Reply::manufacturer:
        return toManufacturer(reply.data, event);
    default:
        return false;
    }
}

// Leaves id untouched when the length is wrong.
bool OsdpReplyCodec::decodePdId(const std::vector<uint8_t> &data, osdp_pd_id *id)
{
    if (data.size() != pdIdBytes)
        return false;
    id->vendor_code = le(data.data(), 3);
    id->model = data[3];
    id->version = data[4];
    id->serial_number = le(&data[5], 4);
    // High byte first, unlike the serial number above: 01 00 00 gives 0x010000, while serial bytes
    // 65 10 00 00 give 0x1065.
    id->firmware_version =
        (static_cast<uint32_t>(data[9]) << 16) | (static_cast<uint32_t>(data[10]) << 8) | data[11];
    return true;
}

// Each capability takes three bytes, so 01 01 08 02 01 04 gives two records. Empty or uneven data
// is refused with caps unchanged; otherwise its old content is replaced.
bool OsdpReplyCodec::decodePdCap(const std::vector<uint8_t> &data, std::vector<osdp_pd_cap> *caps)
{
    if (data.empty() || data.size() % 3 != 0)
        return false;
    caps->clear();
    for (std::size_t i = 0; i < data.size(); i += 3)
        caps->push_back({data[i], data[i + 1], data[i + 2]});
    return true;
}

// The caller must pass a positive bitCount; queueCardRead checks it beforehand.
std::vector<uint8_t> OsdpReplyCodec::encodeCardRead(uint8_t reader, uint8_t format, int bitCount,
                                                    const std::vector<uint8_t> &bits)
{
    const std::size_t bytes = (static_cast<std::size_t>(bitCount) + 7) / 8;
    std::vector<uint8_t> data{reader, format};
    putLe(&data, static_cast<uint32_t>(bitCount), 2);
    // Emits exactly the number of bytes the bit count calls for, since toCardRead refuses any
    // other length: missing bytes become 0 and surplus ones are left out.
    for (std::size_t i = 0; i < bytes; ++i)
        data.push_back(i < bits.size() ? bits[i] : 0);
    return data;
}

// Writes 3 + 1 + 1 + 4 + 3 = 12 bytes in the order decodePdId reads them; model and version keep
// only their low 8 bits.
std::vector<uint8_t> OsdpReplyCodec::encodePdId(const osdp_pd_id &id)
{
    std::vector<uint8_t> data;
    putLe(&data, id.vendor_code, 3);
    data.push_back(static_cast<uint8_t>(id.model));
    data.push_back(static_cast<uint8_t>(id.version));
    putLe(&data, id.serial_number, 4);
    data.push_back(static_cast<uint8_t>((id.firmware_version >> 16) & 0xFF));
    data.push_back(static_cast<uint8_t>((id.firmware_version >> 8) & 0xFF));
    data.push_back(static_cast<uint8_t>(id.firmware_version & 0xFF));
    return data;
}

// An empty list gives empty data, which decodePdCap refuses.
std::vector<uint8_t> OsdpReplyCodec::encodePdCap(const std::vector<osdp_pd_cap> &caps)
{
    std::vector<uint8_t> data;
    for (const osdp_pd_cap &cap : caps)
        data.insert(data.end(), {cap.function_code, cap.compliance_level, cap.num_items});
    return data;
}

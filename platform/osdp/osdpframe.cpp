// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpframe.h"

#include "osdpconstants.h"

using namespace OsdpConstants;

// Builds the wire bytes of a message and supplies the check and timing arithmetic. encode() writes
// the fields in line order, then runs crc16() or checksum() over them and appends the result.
// OsdpFrameDecoder tests received bytes with the same two functions, so a change to either affects
// sending and receiving together.
bool OsdpFrame::isReply() const
{
    return (address & replyAddressBit) != 0;
}

uint8_t OsdpFrame::peripheralAddress() const
{
    return address & static_cast<uint8_t>(~replyAddressBit);
}

std::vector<uint8_t> OsdpFrame::encode() const
{
    std::vector<uint8_t> out;
    out.reserve(headerBytes + securityBlock.size() + data.size() + 3);
    if (hasMark)
        out.push_back(mark);
    const std::size_t start = out.size();
    // Counts from the start byte through the check bytes, without the mark; the decoder relies on
    // this to find the check bytes and the end of the frame.
    const std::size_t length = headerBytes + (hasSecurityBlock ? securityBlock.size() : 0) +
                               data.size() + (useCrc ? 2 : 1);
    uint8_t control = sequence & controlSequenceMask;
    if (useCrc)
        control |= controlCrc;
    if (hasSecurityBlock)
        control |= controlSecurityBlock;
    out.push_back(startOfMessage);
    out.push_back(address);
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(control);
    if (hasSecurityBlock)
        out.insert(out.end(), securityBlock.begin(), securityBlock.end());
    out.push_back(code);
    out.insert(out.end(), data.begin(), data.end());
    if (useCrc) {
        // Has to run before a check byte is appended, and begins at the start byte so that the
        // mark stays out of the check.
        const uint16_t crc = OsdpCheck::crc16(out.data() + start, out.size() - start);
        out.push_back(static_cast<uint8_t>(crc & 0xFF));
        out.push_back(static_cast<uint8_t>(crc >> 8));
    } else {
        out.push_back(OsdpCheck::checksum(out.data() + start, out.size() - start));
    }
    return out;
}

bool OsdpFrame::operator==(const OsdpFrame &other) const
{
    return address == other.address && sequence == other.sequence && useCrc == other.useCrc &&
           hasMark == other.hasMark && hasSecurityBlock == other.hasSecurityBlock &&
           securityBlock == other.securityBlock && code == other.code && data == other.data;
}

namespace OsdpCheck {

uint16_t crc16(const uint8_t *bytes, std::size_t count)
{
    uint16_t crc = 0x1D0F;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

uint8_t checksum(const uint8_t *bytes, std::size_t count)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    // A sum of 0x1F5 gives 0x100 - 0xF5 = 0x0B; the outer mask turns 0x100 into 0 when the low
    // byte is zero.
    return static_cast<uint8_t>((0x100 - (sum & 0xFF)) & 0xFF);
}

int64_t wireTimeMicros(std::size_t count, int baudRate)
{
    if (baudRate <= 0)
        return 0;
    // Multiplying before dividing keeps the precision: 8 bytes at 9600 baud give 80000000 / 9600 =
    // 8333, rounded down.
    return static_cast<int64_t>(count) * 10 * 1000000 / baudRate;
}

} // namespace OsdpCheck

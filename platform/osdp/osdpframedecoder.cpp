// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpframedecoder.h"

#include "osdpconstants.h"

#include <algorithm>

using namespace OsdpConstants;

// Cuts a received byte stream, arriving in pieces of any size, into checked frames. feed() appends
// to a buffer and next() consumes from its front, moving m_start forward past used bytes. One
// feed() can complete several frames, so next() has to be called until it returns NeedMore. An
// incomplete frame stays buffered between calls, and m_marked remembers whether a mark came before
// it.
void OsdpFrameDecoder::feed(const uint8_t *bytes, std::size_t count)
{
    if (count == 0)
        return;
    // Consumed bytes are erased only once they fill half the buffer, so an erase never moves more
    // bytes than it removes: with 100 buffered and 50 consumed, 50 move.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes, bytes + count);
}

void OsdpFrameDecoder::clear()
{
    m_marked = false;
    m_buffer.clear();
    m_start = 0;
}

void OsdpFrameDecoder::drop(std::size_t count)
{
    m_start += count;
    // An emptied buffer also forgets the mark, so next() has to copy m_marked before it drops a
    // whole frame.
    if (m_start >= m_buffer.size())
        clear();
}

OsdpFrameDecoder::Result OsdpFrameDecoder::next(OsdpFrame *frame)
{
    for (;;) {
        const auto begin = m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start);
        const auto som = std::find(begin, m_buffer.end(), startOfMessage);
        auto skipped = static_cast<std::size_t>(som - begin);
        // A mark before a frame is part of it; anything else is noise.
        const bool marked = skipped > 0 && *(som - 1) == mark;
        if (som == m_buffer.end()) {
            if (marked)
                --skipped; // keep a trailing mark for the frame that may follow
            m_discarded += skipped;
            drop(skipped);
            return Result::NeedMore;
        }
        m_discarded += skipped - (marked ? 1 : 0);
        if (skipped > 0)
            m_marked = marked; // else the frame start is unchanged and keeps its mark
        drop(skipped);
        // Start byte, address and both length bytes are needed before the length can be read.
        if (bufferedBytes() < 4)
            return Result::NeedMore;

        const uint8_t *p = m_buffer.data() + m_start;
        const std::size_t length =
            static_cast<std::size_t>(p[2]) | (static_cast<std::size_t>(p[3]) << 8);
        if (length < headerBytes + 1 || length > maxFrameBytes) {
            m_marked = false;
            ++m_discarded;
            drop(1);
            continue;
        }
        if (bufferedBytes() < length) {
            // A false start (a start byte with a large length) must not swallow the frames
            // that follow it: a complete valid frame further on wins.
            const std::size_t later = laterFrameOffset();
            // Offset 0 is the current start byte, so 0 can stand for no later frame.
            if (later == 0)
                return Result::NeedMore;
            m_marked = false;
            m_discarded += later;
            drop(later);
            continue;
        }

        const bool useCrc = (p[4] & controlCrc) != 0;
        const bool checkOk = checkMatches(p, length);
        frame->hasMark = m_marked;
        m_marked = false;
        frame->address = p[1];
        frame->sequence = p[4] & controlSequenceMask;
        frame->useCrc = useCrc;
        if (!checkOk) {
            // Only the start byte is dropped: the real frame may begin inside this one.
            ++m_discarded;
            drop(1);
            // The frame already holds mark, address, sequence and check type, but its code, data
            // and security block are not from this message.
            return Result::BadCheck;
        }
        if (!parseBody(length, frame)) {
            // The check matched but the body does not fit its length; the search resumes one byte
            // on, without a result for the caller.
            ++m_discarded;
            drop(1);
            continue;
        }
        drop(length);
        return Result::Frame;
    }
}

bool OsdpFrameDecoder::checkMatches(const uint8_t *p, std::size_t length)
{
    if (p[4] & controlCrc) {
        // The length test comes first because the minimum accepted by the callers leaves room for
        // one check byte only, and a CRC takes two.
        return length >= headerBytes + 2 &&
               OsdpCheck::crc16(p, length - 2) ==
                   (p[length - 2] | static_cast<uint16_t>(p[length - 1] << 8));
    }
    return OsdpCheck::checksum(p, length - 1) == p[length - 1];
}

std::size_t OsdpFrameDecoder::laterFrameOffset() const
{
    const uint8_t *p = m_buffer.data() + m_start;
    const std::size_t buffered = bufferedBytes();
    for (std::size_t at = 1; at + 4 <= buffered; ++at) {
        if (p[at] != startOfMessage)
            continue;
        const std::size_t length =
            static_cast<std::size_t>(p[at + 2]) | (static_cast<std::size_t>(p[at + 3]) << 8);
        // A candidate has to be wholly buffered, which also keeps checkMatches() from reading past
        // the end.
        if (length < headerBytes + 1 || length > maxFrameBytes || at + length > buffered)
            continue;
        if (checkMatches(p + at, length))
            return p[at - 1] == mark ? at - 1 : at;
    }
    return 0;
}

bool OsdpFrameDecoder::parseBody(std::size_t length, OsdpFrame *frame) const
{
    const uint8_t *p = m_buffer.data() + m_start;
    // Relies on next() having set useCrc in the frame beforehand.
    const std::size_t end = length - (frame->useCrc ? 2 : 1);
    std::size_t pos = 5;
    frame->hasSecurityBlock = (p[4] & controlSecurityBlock) != 0;
    frame->securityBlock.clear();
    if (frame->hasSecurityBlock) {
        const std::size_t blockLength = p[pos];
        // The block's length counts itself and the type, hence at least 2, and a code has to
        // follow. With length 10 and a CRC, end is 8: a block of 2 puts the code at 7, a block of
        // 3 is refused.
        if (blockLength < 2 || pos + blockLength >= end)
            return false;
        frame->securityBlock.assign(p + pos, p + pos + blockLength);
        pos += blockLength;
    }
    if (pos >= end)
        return false;
    frame->code = p[pos++];
    frame->data.assign(p + pos, p + end);
    return true;
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "osdp_export.h"
#include "osdpframe.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Cuts frames out of a byte stream. Noise, marks and broken frames are skipped; after a
// bad length or check the decoder resynchronises on the next start-of-message byte, and an
// incomplete frame is given up as soon as a complete valid frame starts inside it.
class OSDP_EXPORT OsdpFrameDecoder
{
public:
    enum class Result {
        NeedMore, // no complete frame buffered
        Frame,    // *frame holds a valid frame
        BadCheck  // a frame with a wrong CRC or checksum; *frame holds its header fields
    };

    void feed(const uint8_t *bytes, std::size_t count);
    Result next(OsdpFrame *frame);
    void clear();

    std::size_t bufferedBytes() const { return m_buffer.size() - m_start; }
    std::size_t discardedBytes() const { return m_discarded; }

private:
    void drop(std::size_t count);
    static bool checkMatches(const uint8_t *frame, std::size_t length);
    // Offset of the first complete valid frame (its mark included) after the start; 0: none.
    std::size_t laterFrameOffset() const;
    bool parseBody(std::size_t length, OsdpFrame *frame) const;

    std::vector<uint8_t> m_buffer;
    std::size_t m_start = 0;
    std::size_t m_discarded = 0;
    bool m_marked = false; // a mark preceded the start byte at m_start
};

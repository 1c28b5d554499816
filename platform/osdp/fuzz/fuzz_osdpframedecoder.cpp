// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Feeds arbitrary bytes to the decoder in two chunks; every frame it accepts must encode
// back to bytes that decode to the same frame.
#include "osdpframedecoder.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    OsdpFrameDecoder decoder;
    const size_t split = size > 0 ? data[0] % (size + 1) : 0;
    decoder.feed(data, split);
    OsdpFrame frame;
    for (int pass = 0; pass < 2; ++pass) {
        for (;;) {
            const OsdpFrameDecoder::Result result = decoder.next(&frame);
            if (result == OsdpFrameDecoder::Result::NeedMore)
                break;
            if (result != OsdpFrameDecoder::Result::Frame)
                continue;
            const std::vector<uint8_t> bytes = frame.encode();
            OsdpFrameDecoder again;
            again.feed(bytes.data(), bytes.size());
            OsdpFrame copy;
            if (again.next(&copy) != OsdpFrameDecoder::Result::Frame || !(copy == frame))
                std::abort();
        }
        if (pass == 0)
            decoder.feed(data + split, size - split);
    }
    return 0;
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

#include <algorithm>
#include <cstring>

namespace bs2 {

// UTF-8 text into a fixed SDK record field, cut at a character boundary, always terminated.
template <size_t N> void copyRecordText(char (&field)[N], const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    int size = std::min<int>(int(bytes.size()), int(N) - 1);
    while (size > 0 && size < bytes.size() && (uchar(bytes[size]) & 0xC0) == 0x80)
        --size;
    std::memset(field, 0, N);
    std::memcpy(field, bytes.constData(), size_t(size));
}

} // namespace bs2

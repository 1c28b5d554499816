// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <QtGlobal>

// The last image a device scanned: 8-bit grey, width x height bytes, owned by the record
// (the SDK's buffer, released with it).
struct TARNSUPREMACONTROLLER_EXPORT SupremaFingerprintImage
{
    SupremaFingerprintImage(quint8 *sdkData, quint32 imageWidth, quint32 imageHeight);
    ~SupremaFingerprintImage();
    SupremaFingerprintImage(const SupremaFingerprintImage &) = delete;
    SupremaFingerprintImage &operator=(const SupremaFingerprintImage &) = delete;

    quint8 *data = nullptr;
    quint32 width = 0;
    quint32 height = 0;
    qint64 size = 0;
    bool empty = true;
};

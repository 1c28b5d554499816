// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremafingerprintimage.h"

#include <bs2sdk.h>

// Holds an SDK image buffer until destruction; the size is multiplied in 64 bits, so 65536 x 65536
// gives 4294967296, not 0.
SupremaFingerprintImage::SupremaFingerprintImage(quint8 *sdkData, quint32 imageWidth,
                                                 quint32 imageHeight)
    : data(sdkData), width(imageWidth), height(imageHeight),
      size(qint64(imageWidth) * qint64(imageHeight)), empty(size == 0)
{
}

SupremaFingerprintImage::~SupremaFingerprintImage()
{
    BS2_ReleaseObject(data);
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "supremafingerprintimage.h"
#include "tarnsupremacontroller_export.h"

#include <tarn.h>

#include <QImage>
#include <QUuid>

#include <memory>

class SupremaDeviceSettings;

// The card number of a server-matching request's bytes: big-endian for up to 8 bytes,
// longer data folded onto 64 bits in groups of eight counted from the end. With reverse,
// the number in the reversed byte order.
TARNSUPREMACONTROLLER_EXPORT qint64 readCard(const unsigned char *data, unsigned int count,
                                             bool reverse);

// The device's grey fingerprint pixels (rows of width bytes, no gap) as an image of its own,
// 500 dpi; with mirror, flipped top to bottom. Null for an empty record.
TARNSUPREMACONTROLLER_EXPORT QImage
fingerprintToImage(const std::shared_ptr<SupremaFingerprintImage> &image, bool mirror);

// The id of the input element (input 0 first, then input 1) in use with that device type;
// the null id when there is none.
TARNSUPREMACONTROLLER_EXPORT QUuid
getInputTypeUid(const std::shared_ptr<SupremaDeviceSettings> &settings, Tarn::DeviceType type);

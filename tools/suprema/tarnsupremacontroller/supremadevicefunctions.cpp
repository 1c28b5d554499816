// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremadevicefunctions.h"

#include "supremadevicesettings.h"

#include <tarncard.h>

#include <cstring>

namespace {

// QImage wants dots per metre: 500 / 0.0254 = 19685.04, cut to a whole number.
constexpr int DotsPerMetre = 19685; // 500 dpi

} // namespace

qint64 readCard(const unsigned char *data, unsigned int count, bool reverse)
{
    quint64 number = 0;
    // The last byte lands in bits 0 to 7: 01 02 03 gives 0x010203 = 66051. Of nine bytes the first
    // has shift 8 * (8 % 8) = 0 and is ORed onto the last. No bytes give 0.
    for (unsigned int i = 0; i < count; ++i)
        number |= quint64(data[i]) << (8 * ((count - 1 - i) % 8));
    if (!reverse)
        return qint64(number);
    // The magnitude is taken in unsigned arithmetic, because negating the smallest qint64 as a
    // signed number would overflow.
    const qint64 value = qint64(number);
    return TarnCard::reverceUid(value < 0 ? qint64(0 - quint64(value)) : value);
}

QImage fingerprintToImage(const std::shared_ptr<SupremaFingerprintImage> &image, bool mirror)
{
    if (!image || image->empty || !image->data)
        return QImage();
    // A copy: the SDK's buffer goes with its record, and its rows have no padding.
    QImage result(int(image->width), int(image->height), QImage::Format_Grayscale8);
    // QImage is null when the size is not usable or the memory cannot be had; scanLine() must not
    // be written to then.
    if (result.isNull())
        return QImage();
    // Copied row by row because QImage pads its lines to four bytes: a width of 5 takes 8 bytes
    // there but 5 in the source.
    for (quint32 row = 0; row < image->height; ++row)
        std::memcpy(result.scanLine(int(row)), image->data + qint64(row) * image->width,
                    image->width);
    result.setDotsPerMeterX(DotsPerMetre);
    result.setDotsPerMeterY(DotsPerMetre);
    return mirror ? result.mirrored(false, true) : result;
}

QUuid getInputTypeUid(const std::shared_ptr<SupremaDeviceSettings> &settings, Tarn::DeviceType type)
{
    if (!settings)
        return QUuid();
    // The getters give null for an input that is not in use, hence the test before the type is
    // compared.
    for (const auto &input : {settings->input0Settings(), settings->input1Settings()}) {
        if (input && input->deviceType() == type)
            return input->deviceId();
    }
    return QUuid();
}

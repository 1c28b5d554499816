// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QSize>

// A plain image of the size encoded in the format ("JPEG", "PNG").
inline QByteArray encodedImage(const QSize &size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "jsonrpcrequest.h"

#include <QByteArray>
#include <QDateTime>

// A "save_cameras_images" request: params {"cameras_id": UUID text, "image_save_date": ISO 8601
// date-time, "image_data": the image's bytes in Base64, "image_format": the image type such as
// "jpeg" or "png"}. A value that is absent or unreadable reads as null.
class TARNAPIHANDLER_EXPORT SaveCamerasImagesRequest : public JsonRpcRequest
{
public:
    SaveCamerasImagesRequest();
    explicit SaveCamerasImagesRequest(const QUuid &id);

    QUuid camerasId() const;
    void setCamerasId(const QUuid &id);
    QDateTime imageDateTime() const;
    void setImageDateTime(const QDateTime &time);
    QByteArray imageData() const;
    void setImageData(const QByteArray &data);
    QString format() const;
    void setFormat(const QString &format);

private:
    QJsonValue param(const char *name) const;
    void setParam(const char *name, const QJsonValue &value);
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "savecamerasimagesrequest.h"

#include "jsonrpckeys.h"

using JsonRpcKeys::key;

// Builds and reads requests that deliver a camera image with its time and format. Everything is
// stored as JSON values in params: the time as ISO text, the bytes as Base64. The getters convert
// back on each call and give null or empty values when that fails.
SaveCamerasImagesRequest::SaveCamerasImagesRequest()
{
    setMethod(key(JsonRpcKeys::saveCamerasImagesMethod));
}

SaveCamerasImagesRequest::SaveCamerasImagesRequest(const QUuid &id)
    : JsonRpcRequest(key(JsonRpcKeys::saveCamerasImagesMethod), id)
{
}

QJsonValue SaveCamerasImagesRequest::param(const char *name) const
{
    return params().toObject().value(key(name));
}

// Changes one key in a copy of params and writes the copy back, so the setters can be called in
// any order.
void SaveCamerasImagesRequest::setParam(const char *name, const QJsonValue &value)
{
    QJsonObject parameters = params().toObject();
    parameters.insert(key(name), value);
    setParams(parameters);
}

QUuid SaveCamerasImagesRequest::camerasId() const
{
    return QUuid::fromString(param(JsonRpcKeys::camerasId).toString());
}

void SaveCamerasImagesRequest::setCamerasId(const QUuid &id)
{
    setParam(JsonRpcKeys::camerasId, uuidToJsonValue(id));
}

QDateTime SaveCamerasImagesRequest::imageDateTime() const
{
    // Text that does not parse gives an invalid QDateTime; check isValid().
    return QDateTime::fromString(param(JsonRpcKeys::imageSaveDate).toString(), Qt::ISODateWithMs);
}

void SaveCamerasImagesRequest::setImageDateTime(const QDateTime &time)
{
    // Milliseconds are kept. A UTC time ends in "Z", while a local time has no offset and is read
    // back as local time on the receiving machine.
    setParam(JsonRpcKeys::imageSaveDate, time.toString(Qt::ISODateWithMs));
}

QByteArray SaveCamerasImagesRequest::imageData() const
{
    const QJsonValue value = param(JsonRpcKeys::imageData);
    if (!value.isString())
        return QByteArray();
    // Strict decoding: one illegal character rejects the whole image instead of being skipped,
    // which would yield damaged bytes. "QUJD" decodes to "ABC". Failure and an empty image look
    // the same to the caller.
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

void SaveCamerasImagesRequest::setImageData(const QByteArray &data)
{
    setParam(JsonRpcKeys::imageData, QString::fromLatin1(data.toBase64()));
}

QString SaveCamerasImagesRequest::format() const
{
    return param(JsonRpcKeys::imageFormat).toString();
}

void SaveCamerasImagesRequest::setFormat(const QString &format)
{
    setParam(JsonRpcKeys::imageFormat, format);
}

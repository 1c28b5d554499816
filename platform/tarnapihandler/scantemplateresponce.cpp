// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "scantemplateresponce.h"

#include "jsonrpckeys.h"

using JsonRpcKeys::key;

// Builds and reads the answer to a fingerprint scan, held as members of the result object. It
// starts as not ok, so a handler has to report success explicitly. Image and template bytes travel
// as Base64 text. A JSON-RPC error overrides the result's own flag and text when they are read.
ScanTemplateResponce::ScanTemplateResponce() : ScanTemplateResponce(QJsonValue()) {}

ScanTemplateResponce::ScanTemplateResponce(const QJsonValue &id) : JsonRpcResponce(id)
{
    setIsOk(false);
}

QJsonValue ScanTemplateResponce::resultValue(const char *name) const
{
    return result().toObject().value(key(name));
}

// Storing the result also removes an error. After setError(), a call to setErrorText() leaves a
// plain result with that text and no ok flag, which still reads as not ok.
void ScanTemplateResponce::setResultValue(const char *name, const QJsonValue &value)
{
    QJsonObject object = result().toObject();
    object.insert(key(name), value);
    setResult(object);
}

// Shared by the image and template getters. A missing or non-string member becomes empty text and
// decodes to no bytes; an illegal Base64 character makes the whole value empty.
QByteArray ScanTemplateResponce::bytes(const char *name) const
{
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        resultValue(name).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

QUuid ScanTemplateResponce::deviceId() const
{
    return QUuid::fromString(resultValue(JsonRpcKeys::deviceId).toString());
}

void ScanTemplateResponce::setDeviceId(const QUuid &id)
{
    setResultValue(JsonRpcKeys::deviceId, uuidToJsonValue(id));
}

bool ScanTemplateResponce::isOk() const
{
    // An error response is never ok, even if its JSON also carries a result with the flag set.
    return !hasError() && resultValue(JsonRpcKeys::isOk).toBool();
}

void ScanTemplateResponce::setIsOk(bool value)
{
    setResultValue(JsonRpcKeys::isOk, value);
}

QString ScanTemplateResponce::errorText() const
{
    // The qualified call is needed: a plain errorText() would call this method again without end.
    if (hasError())
        return JsonRpcResponce::errorText();
    return resultValue(JsonRpcKeys::errorText).toString();
}

void ScanTemplateResponce::setErrorText(const QString &text)
{
    setResultValue(JsonRpcKeys::errorText, text);
}

QByteArray ScanTemplateResponce::imageData() const
{
    return bytes(JsonRpcKeys::imageData);
}

void ScanTemplateResponce::setImageData(const QByteArray &data)
{
    setResultValue(JsonRpcKeys::imageData, QString::fromLatin1(data.toBase64()));
}

Tarn::TemplateType ScanTemplateResponce::templateType() const
{
    // The number is cast without a range check, and a missing one gives the value 0, so callers
    // should expect types outside the known enumerators.
    return Tarn::TemplateType(resultValue(JsonRpcKeys::templateType).toInt());
}

void ScanTemplateResponce::setTemplateType(Tarn::TemplateType type)
{
    setResultValue(JsonRpcKeys::templateType, int(type));
}

QByteArray ScanTemplateResponce::templateData() const
{
    return bytes(JsonRpcKeys::templateData);
}

void ScanTemplateResponce::setTemplateData(const QByteArray &data)
{
    setResultValue(JsonRpcKeys::templateData, QString::fromLatin1(data.toBase64()));
}

int ScanTemplateResponce::templateQuality() const
{
    // 0 stands both for a stored quality of 0 and for a missing number.
    return resultValue(JsonRpcKeys::templateQuality).toInt();
}

void ScanTemplateResponce::setTemplateQuality(int quality)
{
    setResultValue(JsonRpcKeys::templateQuality, quality);
}

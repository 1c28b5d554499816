// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "scantemplaterequest.h"

#include "jsonrpckeys.h"

using JsonRpcKeys::key;

// Builds and reads requests to scan a fingerprint on a given reader. The setters write into
// params, but the getters use requestValue(), so a non-null top-level value of the same name is
// preferred.
ScanTemplateRequest::ScanTemplateRequest()
{
    setMethod(key(JsonRpcKeys::scanTemplateMethod));
}

ScanTemplateRequest::ScanTemplateRequest(const QUuid &id)
    : JsonRpcRequest(key(JsonRpcKeys::scanTemplateMethod), id)
{
}

void ScanTemplateRequest::setParam(const char *name, const QJsonValue &value)
{
    QJsonObject parameters = params().toObject();
    parameters.insert(key(name), value);
    setParams(parameters);
}

QUuid ScanTemplateRequest::readerDeviceId() const
{
    return QUuid::fromString(requestValue(JsonRpcKeys::readerDeviceId).toString());
}

void ScanTemplateRequest::setReaderDeviceId(const QUuid &id)
{
    setParam(JsonRpcKeys::readerDeviceId, uuidToJsonValue(id));
}

Tarn::NumFingerType ScanTemplateRequest::fingerNum() const
{
    const int finger = requestValue(JsonRpcKeys::fingerNum).toInt();
    // The number comes from outside, so it is checked against both ends of the enum, inclusive,
    // before the cast. Anything beyond LeftLittleFinger or below UnknownFinger becomes
    // UnknownFinger.
    if (finger < Tarn::UnknownFinger || finger > Tarn::LeftLittleFinger)
        return Tarn::UnknownFinger;
    return Tarn::NumFingerType(finger);
}

void ScanTemplateRequest::setFingerNum(Tarn::NumFingerType finger)
{
    setParam(JsonRpcKeys::fingerNum, int(finger));
}

int ScanTemplateRequest::templateIndex() const
{
    // Not range-checked: a negative index is returned as it is, and 0 can mean either slot 0 or no
    // usable value.
    return requestValue(JsonRpcKeys::templateIndex).toInt();
}

void ScanTemplateRequest::setTemplateIndex(int index)
{
    setParam(JsonRpcKeys::templateIndex, index);
}

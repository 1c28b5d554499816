// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "jsonrpcrequest.h"

#include <tarncore/tarn.h>

// A "scan_template" request: params {"reader_device_id": UUID text of the fingerprint reader,
// "finger_num": Tarn::NumFingerType number, "template_index": the template's slot}. Absent or
// unreadable values read as the null UUID, UnknownFinger and 0.
class TARNAPIHANDLER_EXPORT ScanTemplateRequest : public JsonRpcRequest
{
public:
    ScanTemplateRequest();
    explicit ScanTemplateRequest(const QUuid &id);

    QUuid readerDeviceId() const;
    void setReaderDeviceId(const QUuid &id);
    Tarn::NumFingerType fingerNum() const;
    void setFingerNum(Tarn::NumFingerType finger);
    int templateIndex() const;
    void setTemplateIndex(int index);

private:
    void setParam(const char *name, const QJsonValue &value);
};

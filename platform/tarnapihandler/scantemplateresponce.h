// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "jsonrpcresponce.h"

#include <tarncore/tarn.h>

// The answer to "scan_template": result {"device_id": UUID text of the reader, "is_ok": bool,
// "error_text", "image_data" and "template_data" (bytes in Base64), "template_type"
// (Tarn::TemplateType number), "template_quality"}.
class TARNAPIHANDLER_EXPORT ScanTemplateResponce : public JsonRpcResponce
{
public:
    ScanTemplateResponce();
    explicit ScanTemplateResponce(const QJsonValue &id);

    QUuid deviceId() const;
    void setDeviceId(const QUuid &id);
    bool isOk() const;
    void setIsOk(bool value);
    QString errorText() const;
    void setErrorText(const QString &text);
    QByteArray imageData() const;
    void setImageData(const QByteArray &data);
    Tarn::TemplateType templateType() const;
    void setTemplateType(Tarn::TemplateType type);
    QByteArray templateData() const;
    void setTemplateData(const QByteArray &data);
    int templateQuality() const;
    void setTemplateQuality(int quality);

private:
    QJsonValue resultValue(const char *name) const;
    void setResultValue(const char *name, const QJsonValue &value);
    QByteArray bytes(const char *name) const;
};

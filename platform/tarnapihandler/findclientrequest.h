// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "jsonrpcrequest.h"

#include <tarncore/tarn.h>

#include <QByteArray>

// A "find_client" request: params {"identity_type_id": integer, "identity_data": the
// identifier's bytes in Base64, "card_uid": the card number (integer, or its decimal text),
// "card_type": integer, "template_data": a biometric template in Base64, "template_type" and
// "template_quality": integers}. A value that is absent or unreadable reads as 0 / empty.
class TARNAPIHANDLER_EXPORT FindClientRequest : public JsonRpcRequest
{
public:
    FindClientRequest();
    explicit FindClientRequest(const QUuid &id);

    Tarn::IdentityType identityType() const;
    void setIdentityType(Tarn::IdentityType type);
    QByteArray identityData() const;
    void setIdentityData(const QByteArray &data);
    qint64 cardUid() const;
    void setCardUid(qint64 uid);
    Tarn::TarnCardType cardType() const;
    void setCardType(Tarn::TarnCardType type);
    QByteArray templateData() const;
    void setTemplateData(const QByteArray &data);
    Tarn::TemplateType templateType() const;
    void setTemplateType(Tarn::TemplateType type);
    int templateQuality() const;
    void setTemplateQuality(int quality);

protected:
    FindClientRequest(const char *method, const QUuid &id);

    QJsonValue param(const char *name) const;
    void setParam(const char *name, const QJsonValue &value);
    // Integers arrive as JSON numbers or, from query strings, as decimal text.
    qint64 integerParam(const char *name) const;
    QUuid uuidParam(const char *name) const;
    QByteArray base64Param(const char *name) const;
};

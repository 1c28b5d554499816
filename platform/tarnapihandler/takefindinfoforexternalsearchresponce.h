// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "jsonrpcobjectresponce.h"

#include <tarncore/tarn.h>

#include <QByteArray>

// The answer to "take_find_info_for_external_search": result {"has_find_info": bool, and
// with a search "query_id", "identity_type_id", "identity_data" (Base64), "check_point_id",
// "card_type", "template_type", "template_data" (Base64), "template_quality"}.
class TARNAPIHANDLER_EXPORT TakeFindInfoForExternalSearchResponce : public JsonRpcObjectResponce
{
public:
    // The default id is a JSON null.
    explicit TakeFindInfoForExternalSearchResponce(const QJsonValue &id = QJsonValue());

    // Read this before the other getters: the fields of a search accompany the answer only when
    // there is one.
    bool hasFindInfo() const;
    void setHasFindInfo(bool value);
    QUuid queryId() const;
    void setQueryId(const QUuid &id);
    QByteArray identityData() const;
    void setIdentityData(const QByteArray &data);
    Tarn::IdentityType identityType() const;
    void setIdentityType(Tarn::IdentityType type);
    QUuid checkPointId() const;
    void setCheckPointId(const QUuid &id);
    Tarn::TarnCardType cardType() const;
    void setCardType(Tarn::TarnCardType type);
    // Which fields carry a value depends on how the search began: TarnClientFinder::findClient()
    // fills the identity data and the card type, findClientByTemplate() the template type, data
    // and quality. The query id, identity type and check point belong to both kinds.
    Tarn::TemplateType templateType() const;
    void setTemplateType(Tarn::TemplateType type);
    QByteArray templateData() const;
    void setTemplateData(const QByteArray &data);
    int templateQuality() const;
    void setTemplateQuality(int quality);

private:
    QByteArray resultBytes(const char *name) const;
};

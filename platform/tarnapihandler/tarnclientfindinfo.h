// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnapihandler_export.h"

#include <tarncore/tarn.h>

#include <QByteArray>
#include <QUuid>

// One client search as the finder holds it and hands it to an outside search service.
// A plain value, shared by pointer and never changed once built.
class TARNAPIHANDLER_EXPORT TarnClientFindInfo
{
public:
    TarnClientFindInfo(const QUuid &queryId, Tarn::IdentityType identityType,
                       const QByteArray &identityData, const QUuid &checkPointId,
                       Tarn::TarnCardType cardType);
    // A search by a biometric template.
    TarnClientFindInfo(const QUuid &queryId, Tarn::IdentityType identityType,
                       Tarn::TemplateType templateType, const QByteArray &templateData,
                       int templateQuality, const QUuid &checkPointId);

    QUuid queryId() const { return m_queryId; }
    Tarn::IdentityType identityType() const { return m_identityType; }
    QByteArray identityData() const { return m_identityData; }
    QUuid checkPointId() const { return m_checkPointId; }
    Tarn::TarnCardType cardType() const { return m_cardType; }
    Tarn::TemplateType templateType() const { return m_templateType; }
    QByteArray templateData() const { return m_templateData; }
    int templateQuality() const { return m_templateQuality; }

private:
    QUuid m_queryId;
    Tarn::IdentityType m_identityType = Tarn::UnknownIdentity;
    QByteArray m_identityData;
    QUuid m_checkPointId;
    Tarn::TarnCardType m_cardType = Tarn::DefaultCardType;
    Tarn::TemplateType m_templateType = Tarn::UnknownTemplate;
    QByteArray m_templateData;
    int m_templateQuality = 0;
};

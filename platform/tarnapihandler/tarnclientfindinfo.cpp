// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnclientfindinfo.h"

TarnClientFindInfo::TarnClientFindInfo(const QUuid &queryId, Tarn::IdentityType identityType,
                                       const QByteArray &identityData, const QUuid &checkPointId,
                                       Tarn::TarnCardType cardType)
    : m_queryId(queryId), m_identityType(identityType), m_identityData(identityData),
      m_checkPointId(checkPointId), m_cardType(cardType)
{
}

TarnClientFindInfo::TarnClientFindInfo(const QUuid &queryId, Tarn::IdentityType identityType,
                                       Tarn::TemplateType templateType,
                                       const QByteArray &templateData, int templateQuality,
                                       const QUuid &checkPointId)
    : m_queryId(queryId), m_identityType(identityType), m_checkPointId(checkPointId),
      m_templateType(templateType), m_templateData(templateData), m_templateQuality(templateQuality)
{
}

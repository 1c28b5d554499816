// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "takefindinfoforexternalsearchresponce.h"

#include "jsonrpckeys.h"

// Builds and reads an answer that hands over one search query: its id, the identity or template
// data to look for, and the check point. Members go through the base class's result helpers, with
// UUIDs as text, enums as numbers and bytes as Base64. The answer starts out as having no query,
// and the other setters do not change that flag, so whoever fills in the data must also call
// setHasFindInfo(true).
TakeFindInfoForExternalSearchResponce::TakeFindInfoForExternalSearchResponce(const QJsonValue &id)
    : JsonRpcObjectResponce(id)
{
    setHasFindInfo(false);
}

// Lenient decoding: fromBase64() skips illegal characters instead of failing, so "QU!JD" still
// gives "ABC". An absent member gives an empty array, so damaged input cannot be told from good
// input here.
QByteArray TakeFindInfoForExternalSearchResponce::resultBytes(const char *name) const
{
    return QByteArray::fromBase64(resultValue(name).toString().toLatin1());
}

bool TakeFindInfoForExternalSearchResponce::hasFindInfo() const
{
    // Missing or non-boolean reads as false, the same as an answer without a query.
    return resultValue(JsonRpcKeys::hasFindInfo).toBool();
}

void TakeFindInfoForExternalSearchResponce::setHasFindInfo(bool value)
{
    setResultValue(JsonRpcKeys::hasFindInfo, value);
}

QUuid TakeFindInfoForExternalSearchResponce::queryId() const
{
    return resultUuid(JsonRpcKeys::queryId);
}

void TakeFindInfoForExternalSearchResponce::setQueryId(const QUuid &id)
{
    setResultValue(JsonRpcKeys::queryId, uuidToJsonValue(id));
}

QByteArray TakeFindInfoForExternalSearchResponce::identityData() const
{
    return resultBytes(JsonRpcKeys::identityData);
}

void TakeFindInfoForExternalSearchResponce::setIdentityData(const QByteArray &data)
{
    // Base64 output is pure ASCII, so the Latin-1 conversion loses nothing.
    setResultValue(JsonRpcKeys::identityData, QString::fromLatin1(data.toBase64()));
}

Tarn::IdentityType TakeFindInfoForExternalSearchResponce::identityType() const
{
    // Cast without a range check; a missing number gives the value 0.
    return Tarn::IdentityType(resultValue(JsonRpcKeys::identityTypeId).toInt());
}

void TakeFindInfoForExternalSearchResponce::setIdentityType(Tarn::IdentityType type)
{
    setResultValue(JsonRpcKeys::identityTypeId, int(type));
}

QUuid TakeFindInfoForExternalSearchResponce::checkPointId() const
{
    return resultUuid(JsonRpcKeys::checkPointId);
}

void TakeFindInfoForExternalSearchResponce::setCheckPointId(const QUuid &id)
{
    setResultValue(JsonRpcKeys::checkPointId, uuidToJsonValue(id));
}

Tarn::TarnCardType TakeFindInfoForExternalSearchResponce::cardType() const
{
    // As with identityType(), an unknown number passes through, so a switch over the card type
    // needs a default branch.
    return Tarn::TarnCardType(resultValue(JsonRpcKeys::cardType).toInt());
}

void TakeFindInfoForExternalSearchResponce::setCardType(Tarn::TarnCardType type)
{
    setResultValue(JsonRpcKeys::cardType, int(type));
}

Tarn::TemplateType TakeFindInfoForExternalSearchResponce::templateType() const
{
    return Tarn::TemplateType(resultValue(JsonRpcKeys::templateType).toInt());
}

void TakeFindInfoForExternalSearchResponce::setTemplateType(Tarn::TemplateType type)
{
    setResultValue(JsonRpcKeys::templateType, int(type));
}

QByteArray TakeFindInfoForExternalSearchResponce::templateData() const
{
    // Decoded by the same lenient rule as identityData(); templateType() is a separate member and
    // is not checked against these bytes.
    return resultBytes(JsonRpcKeys::templateData);
}

void TakeFindInfoForExternalSearchResponce::setTemplateData(const QByteArray &data)
{
    setResultValue(JsonRpcKeys::templateData, QString::fromLatin1(data.toBase64()));
}

int TakeFindInfoForExternalSearchResponce::templateQuality() const
{
    // A missing quality reads as 0, just like a stored 0.
    return resultValue(JsonRpcKeys::templateQuality).toInt();
}

void TakeFindInfoForExternalSearchResponce::setTemplateQuality(int quality)
{
    setResultValue(JsonRpcKeys::templateQuality, quality);
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "findclientresponce.h"

#include "jsonrpckeys.h"

// Carries the outcome of a client search in the JSON result: a found flag, the client's id, name
// parts and birth date. Values are converted on each access and not cached, so the result object
// is the only state.
FindClientResponce::FindClientResponce(const QJsonValue &id) : JsonRpcObjectResponce(id)
{
    // Written at once, so an answer on which no setter is called still says explicitly that no
    // client was found.
    setIsClientFinded(false);
}

bool FindClientResponce::isClientFinded() const
{
    return resultValue(JsonRpcKeys::isClientFinded).toBool();
}

void FindClientResponce::setIsClientFinded(bool value)
{
    setResultValue(JsonRpcKeys::isClientFinded, value);
}

QUuid FindClientResponce::clientId() const
{
    return resultUuid(JsonRpcKeys::clientId);
}

void FindClientResponce::setClientId(const QUuid &id)
{
    setResultValue(JsonRpcKeys::clientId, uuidToJsonValue(id));
}

QString FindClientResponce::surname() const
{
    return resultValue(JsonRpcKeys::surname).toString();
}

void FindClientResponce::setSurname(const QString &surname)
{
    setResultValue(JsonRpcKeys::surname, surname);
}

QString FindClientResponce::name() const
{
    return resultValue(JsonRpcKeys::name).toString();
}

void FindClientResponce::setName(const QString &name)
{
    setResultValue(JsonRpcKeys::name, name);
}

QString FindClientResponce::patromic() const
{
    return resultValue(JsonRpcKeys::patromic).toString();
}

void FindClientResponce::setPatromic(const QString &patromic)
{
    setResultValue(JsonRpcKeys::patromic, patromic);
}

QDate FindClientResponce::birthdate() const
{
    // Text that is not an ISO date, or no text at all, gives an invalid QDate, so check isValid()
    // before use.
    return QDate::fromString(resultValue(JsonRpcKeys::birthdate).toString(), Qt::ISODate);
}

void FindClientResponce::setBirthdate(const QDate &date)
{
    // An invalid date is stored as JSON null instead of empty text, and reads back as invalid; 1
    // May 1990 is stored as "1990-05-01".
    setResultValue(JsonRpcKeys::birthdate,
                   date.isValid() ? QJsonValue(date.toString(Qt::ISODate)) : QJsonValue());
}

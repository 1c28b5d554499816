// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "jsonrpcobjectresponce.h"

#include <QDate>

// The answer to "find_client": result {"is_client_finded": bool, and for a found client
// "client_id", "surname", "name", "patromic", "birthdate" (yyyy-MM-dd)}.
class TARNAPIHANDLER_EXPORT FindClientResponce : public JsonRpcObjectResponce
{
public:
    explicit FindClientResponce(const QJsonValue &id = QJsonValue());

    bool isClientFinded() const;
    void setIsClientFinded(bool value);
    QUuid clientId() const;
    void setClientId(const QUuid &id);
    QString surname() const;
    void setSurname(const QString &surname);
    QString name() const;
    void setName(const QString &name);
    QString patromic() const;
    void setPatromic(const QString &patromic);
    QDate birthdate() const;
    void setBirthdate(const QDate &date);
};

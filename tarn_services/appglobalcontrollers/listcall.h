// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnappglobalcontrollers_export.h"

#include <QJsonObject>
#include <QStringList>
#include <tarnapihandler/jsonrpcanswer.h>
#include <tarnapihandler/jsonrpcresponce.h>

// What every list method reads first: its params as an object, the answer carrying the
// caller's id, and the list's name (the first path parameter, else the first name parameter
// given; every name parameter leaves the params).
class TARNAPPGLOBALCONTROLLERS_EXPORT ListCall
{
public:
    ListCall(const QJsonObject &request, const QString &pathName, const QStringList &nameKeys);

    QString name() const { return m_name; }
    QJsonObject &params() { return m_params; }

    QJsonObject fail(int code, const QString &message, const QString &text);
    QJsonObject answer(const QJsonValue &result);
    // The answer whose rows are written as they are read.
    JsonRpcAnswer rows() const;

private:
    QJsonObject m_params;
    JsonRpcResponce m_responce;
    QString m_name;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "jsonrpcmessage.h"

// A JSON-RPC response: a result or an error, and the id of the request it answers.
class TARNAPIHANDLER_EXPORT JsonRpcResponce : public JsonRpcMessage
{
public:
    JsonRpcResponce();
    explicit JsonRpcResponce(const QJsonValue &id);
    explicit JsonRpcResponce(const QUuid &id);

    static JsonRpcResponce fromJson(const QJsonObject &json);

    // The result, or null for an error response.
    QJsonValue result() const;
    // Replaces an error set before.
    void setResult(const QJsonValue &result);

    // Replaces the result: {"code", "message", "data": text}.
    void setError(int code, const QString &message, const QString &text);
    bool hasError() const;
    int errorCode() const;
    QString errorMessage() const;
    QString errorText() const;

    // Always carries "jsonrpc", "id" and exactly one of "result" and "error".
    QJsonObject jsonData() const override;
};

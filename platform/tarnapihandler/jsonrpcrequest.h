// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "jsonrpcmessage.h"

#include <QHostAddress>
#include <QUrl>

// A JSON-RPC request: method, params, id, plus the request-side keys the service adds (first
// and second API parameter, the client's peer address) and the caller's service uuid and api
// key. The process-wide globals hold this service's identity at the application server.
class TARNAPIHANDLER_EXPORT JsonRpcRequest : public JsonRpcMessage
{
public:
    JsonRpcRequest();
    // A null id gives the JSON id null.
    JsonRpcRequest(const QString &method, const QUuid &id);
    explicit JsonRpcRequest(const QJsonObject &json);

    static JsonRpcRequest fromJson(const QJsonObject &json);

    QString method() const;
    void setMethod(const QString &method);

    QJsonValue params() const;
    void setParams(const QJsonValue &params);

    // The id as a UUID; null when the id is no UUID text.
    QUuid requestId() const;
    void setRequestId(const QUuid &id);

    // Read from the request object, else from its params object.
    QString apiParam1() const;
    void setApiParam1(const QString &value);
    static void setApiParam1(QJsonObject *request, const QString &value);
    QString apiParam2() const;
    void setApiParam2(const QString &value);
    static void setApiParam2(QJsonObject *request, const QString &value);

    QHostAddress clientPeerAddress() const;
    void setClientPeerAddress(const QHostAddress &address);
    static void setClientPeerAddress(QJsonObject *request, const QHostAddress &address);

    // Read from params first, then from the request object.
    QUuid serviceUuid() const;
    void setServiceUuid(const QUuid &uuid);
    QUuid apiKey() const;
    void setApiKey(const QUuid &key);

    // jsonData() with secrets hidden, for logs.
    QJsonObject redactedJsonData() const;

    static QUrl globalApplicationServiceWssUrl();
    static void setGlobalApplicationServiceWssUrl(const QUrl &url);
    static QUuid globalServiceUuid();
    static void setGlobalServiceUuid(const QUuid &uuid);
    static QUuid globalApiKey();
    static void setGlobalApiKey(const QUuid &key);

protected:
    QJsonValue requestValue(const char *key) const;
};

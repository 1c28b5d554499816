// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "jsonrpcrequest.h"

// A "subscribe" request: params {"event": name} with an optional "filter" text and
// "object_id" UUID.
class TARNAPIHANDLER_EXPORT JsonSubscribeRequest : public JsonRpcRequest
{
public:
    JsonSubscribeRequest();
    explicit JsonSubscribeRequest(const QString &event, const QUuid &id = QUuid());

    // The event name, trimmed; empty when missing.
    QString event() const;
    void setEvent(const QString &event);
    QString filter() const;
    void setFilter(const QString &filter);
    QUuid objectId() const;
    void setObjectId(const QUuid &objectId);

private:
    void setParam(const char *name, const QJsonValue &value);
};

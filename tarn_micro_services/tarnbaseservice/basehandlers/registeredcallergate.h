// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

class HttpRequest;
class TarnAbstractServiceManager;

// Methods that open doors, change data or speak for another service may be kept to peer
// services that proved who they are: a WebSocket that passed "register_session", or an HTTP
// request that carries the service's uuid and api key in two headers, or a request whose
// JSON carries them ("service_uuid", "api_key"). Applies only when the
// site's config.ini asks for it ([api] require_registered_caller).
class TARNBASESERVICE_EXPORT RegisteredCallerGate
{
public:
    static const QByteArray serviceUuidHeader;
    static const QByteArray apiKeyHeader;

    // True when the call may go on.
    static bool admits(const TarnAbstractServiceManager *manager, const QString &method,
                       const QUuid &callerServiceId);
    // The refusal answer, logged with the peer's address.
    static QJsonObject refusal(const QString &method, const QJsonValue &id, const QString &peer);
    // The services row id that the headers name when it is active today; null otherwise.
    static QUuid httpCaller(const HttpRequest &request);
    // The same for a request object that carries "service_uuid" and "api_key" (params first).
    static QUuid requestCaller(const QJsonObject &request);
};

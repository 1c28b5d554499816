// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUuid>

class HttpRequest;
class TarnAbstractServiceManager;

// Methods that write, drive a device, start a reload or a scan, or read personal data (their
// TarnApiAccess in the registry) may be kept to peer services that proved who they are: a
// WebSocket that passed "register_session", or an HTTP request that carries the service's uuid
// and api key in two headers, or a request whose JSON carries them ("service_uuid",
// "api_key"). A registered caller then acts only for itself: a service that the params name
// must be its own (a search hand-off answer naming another gets its method's harmless
// {"is_ok": false}). Applies only when the site's config.ini asks for it ([api]
// require_registered_caller).
class TARNBASESERVICE_EXPORT RegisteredCallerGate
{
public:
    static const QByteArray serviceUuidHeader;
    static const QByteArray apiKeyHeader;

    // Params that name the service a call acts for.
    static const QStringList serviceParams;

    // An empty object when the call may go on; otherwise the refusal answer, logged with the
    // peer's address (never with a key). Nothing of the call has run then.
    static QJsonObject check(const TarnAbstractServiceManager *manager, const QString &method,
                             const QJsonObject &request, const QUuid &callerServiceId,
                             const QString &peer);
    // The services row id that the headers name when it is active today; null otherwise.
    static QUuid httpCaller(const HttpRequest &request);
    // The same for a request object that carries "service_uuid" and "api_key" (params first).
    static QUuid requestCaller(const QJsonObject &request);
};

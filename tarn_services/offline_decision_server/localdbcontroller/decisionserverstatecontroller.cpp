// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "decisionserverstatecontroller.h"

#include "tarndecisionmanager.h"

#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>
#include <tarncore/tarnabstractentitydatacache.h>
#include <tarncore/tarnclientpermissions.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnentitydatacachecollection.h>

#include <QDateTime>

namespace {

// Builds diagnostic replies selected by two path parameters: an empty pair gives the decision
// manager's state, "cache" the entity caches, "db" the inherited database report, and other paths
// an error. The reload flag and the client id are read before the path is examined, because the
// cache report depends on both. Each reported cache passes through one helper that takes its state
// and, on request, reloads it.
QJsonObject refreshed(TarnAbstractEntityDataCache *cache, bool reload)
{
    // Taken before the reload, so the reply describes the cache as the request found it;
    // refresh_started marks when the reload was asked for.
    QJsonObject state = cache->stateObject();
    if (reload) {
        cache->reloadData(true);
        state.insert(QStringLiteral("refresh_started"),
                     QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    }
    return state;
}

} // namespace

DecisionServerStateController::DecisionServerStateController(const QUuid &messageId,
                                                             const QJsonObject &request,
                                                             TarnAbstractServiceManager *manager,
                                                             QObject *parent)
    : LocalDatabaseStateController(messageId, request, manager, parent)
{
}

QJsonObject DecisionServerStateController::makeResponceObject()
{
    const QJsonValue id = request().value(QStringLiteral("id"));
    // Has to precede the dispatch below, where makeCacheState() uses m_reloadAll.
    readReloadAll();
    const QJsonObject params = JsonRpcRequest::fromJson(request()).params().toObject();
    const QJsonValue client = params.value(QStringLiteral("client_id"));
    // A missing, non-string or malformed client_id becomes a null uuid, which makeCacheState()
    // treats as no client asked for.
    m_clientId = client.isString() ? QUuid::fromString(client.toString()) : QUuid();
    // Both parts must be empty: an empty first part with a second part "x" ends in the unknown
    // path error.
    if (apiParam1().isEmpty() && apiParam2().isEmpty())
        return makeDecisionState(id);
    if (apiParam1() == QLatin1String("cache"))
        return makeCacheState(id);
    if (apiParam1() == QLatin1String("db"))
        return makeDbState(id);
    return unknownPathError(id);
}

QJsonObject DecisionServerStateController::makeDecisionState(const QJsonValue &id) const
{
    const auto *decision = qobject_cast<TarnDecisionManager *>(serviceManager());
    if (!decision)
        return JsonRpcMessage::makeErrorResponce(-32603, QStringLiteral("Internal error"),
                                                 tr("Внутренняя ошибка"), id);
    return JsonRpcMessage::makeResponce(decision->makeStateObject(), id);
}

QJsonObject DecisionServerStateController::makeCacheState(const QJsonValue &id) const
{
    // The map holds QPointers, so a cache that has been destroyed reads as null while its name is
    // still listed.
    const QMap<QString, QPointer<TarnAbstractEntityDataCache>> caches =
        TarnEntityDataCacheCollection::globalInstance()->cacheMap();
    const QString name = apiParam2();
    QJsonObject state;
    if (name.isEmpty()) {
        for (auto it = caches.constBegin(); it != caches.constEnd(); ++it) {
            if (it.value())
                state.insert(it.key(), refreshed(it.value(), m_reloadAll));
            else
                state.insert(it.key(), tr("Не инициализировано"));
        }
        return state;
    }
    // Tested separately because value() returns null both for an unknown name and for a known
    // cache that is not initialised, and the two get different errors.
    if (!caches.contains(name)) {
        return JsonRpcMessage::makeErrorResponce(
            -32602, QStringLiteral("Params error"),
            tr("Не найден кэш %1, доступны: %2")
                .arg(name, caches.keys().join(QStringLiteral(", "))),
            id);
    }
    TarnAbstractEntityDataCache *cache = caches.value(name);
    if (!cache)
        return JsonRpcMessage::makeErrorResponce(-32602, QStringLiteral("Params error"),
                                                 tr("Кэш %1 не инициализирован").arg(name), id);
    state = refreshed(cache, m_reloadAll);
    // The client's permissions are added only when this cache is requested by name, not in the
    // list of all caches. An unknown client gives the string "not found" instead of an object.
    if (name == QLatin1String("client_permissions") && !m_clientId.isNull()) {
        const auto permissions =
            TarnClientPermissionsCache::globalInstance()->clientPermissionsById(m_clientId);
        state.insert(QStringLiteral("client_info"),
                     permissions
                         ? QJsonValue(permissions->clientPermissionJsonInfo(QDate::currentDate()))
                         : QJsonValue(QStringLiteral("not found")));
    }
    return state;
}

#include "moc_decisionserverstatecontroller.cpp"

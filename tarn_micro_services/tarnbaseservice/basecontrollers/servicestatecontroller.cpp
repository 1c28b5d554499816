// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "servicestatecontroller.h"

#include "systemstatereader.h"
#include "tarnabstractservicemanager.h"

#include <krcore/variantops.h>
#include <tarnapihandler/jsonrpcerrorcode.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>
#include <tarncore/tarnabstractentitydatacache.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnentitydatacachecollection.h>

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace {

// Answers state requests by choosing a branch from the two API parameters: the service manager's
// own state, the entity caches or the machine's figures. makeResponceObject() reads the request's
// params into members first, and the cache branch then works from those members. The machine
// figures come from a SystemStateReader built for each call on the current root folder. That
// folder is shared by all controllers in the process, so it is reached under the mutex returned
// here.
QMutex &rootMutex()
{
    static QMutex mutex;
    return mutex;
}

// The reference leads to the shared string itself, so callers hold rootMutex() for as long as they
// use it.
QString &rootPath()
{
    static QString root = QStringLiteral("/");
    return root;
}

// A params value through the framework's value conversion, as a stored field of that type.
QVariant castParam(const QJsonValue &value, kr::FieldType type)
{
    return kr::variantops::castVariant(value.toVariant(), type, false, QString(), QString());
}

QJsonObject paramsError(const QString &text, const QJsonValue &id)
{
    return JsonRpcMessage::makeErrorResponce(JsonRpcErrorCode::InvalidParams,
                                             QStringLiteral("Params error"), text, id);
}

} // namespace

// The base class is constructed before the members, so apiParam1() and apiParam2() can be called
// in the initializer list.
ServiceStateController::ServiceStateController(const QUuid &messageId, const QJsonObject &request,
                                               TarnAbstractServiceManager *manager, QObject *parent)
    : TarnBaseApiController(messageId, request, manager, parent), m_apiParam1(apiParam1()),
      m_apiParam2(apiParam2())
{
}

// Returns a copy made under the lock, so the caller can go on using it while another thread sets a
// new root.
QString ServiceStateController::systemRoot()
{
    QMutexLocker locker(&rootMutex());
    return rootPath();
}

// Takes effect from the next figure on, since the thermal, CPU and memory methods each ask for the
// root when called.
void ServiceStateController::setSystemRoot(const QString &root)
{
    QMutexLocker locker(&rootMutex());
    rootPath() = root;
}

// A key that is absent leaves its member at the default: no reload, null ids, an invalid check
// time. Params that are not an object count as having no keys.
void ServiceStateController::readParams()
{
    const QJsonObject params = JsonRpcRequest::fromJson(request()).params().toObject();
    if (params.contains(QStringLiteral("reload_all")))
        m_reloadAll =
            castParam(params.value(QStringLiteral("reload_all")), kr::FieldTypeBoolean).toBool();
    if (params.contains(QStringLiteral("client_id")))
        m_clientId =
            castParam(params.value(QStringLiteral("client_id")), kr::FieldTypeUuid).toUuid();
    if (params.contains(QStringLiteral("check_point_id")))
        m_checkPointId =
            castParam(params.value(QStringLiteral("check_point_id")), kr::FieldTypeUuid).toUuid();
    if (params.contains(QStringLiteral("device_id")))
        m_deviceId =
            castParam(params.value(QStringLiteral("device_id")), kr::FieldTypeUuid).toUuid();
    if (params.contains(QStringLiteral("check_time")))
        m_checkTime = castParam(params.value(QStringLiteral("check_time")), kr::FieldTypeDateTime)
                          .toDateTime();
}

QJsonObject ServiceStateController::makeResponceObject()
{
    const QJsonValue id = request().value(QStringLiteral("id"));
    // Has to come before the branches: the cache branch depends on m_reloadAll and m_clientId.
    readParams();
    if (m_apiParam1.isEmpty() && m_apiParam2.isEmpty())
        return makeServiceState(id);
    if (m_apiParam1 == QLatin1String("cache"))
        return makeCacheState(id);
    // A second parameter is ignored here, while for "cache" it names the cache.
    if (m_apiParam1 == QLatin1String("system"))
        return makeSystemState(id);
    // Also reached when only the second parameter is given; the first then appears empty in the
    // text.
    if (!m_apiParam2.isEmpty())
        return paramsError(tr("Не известные параметры %1 и %2").arg(m_apiParam1, m_apiParam2), id);
    return paramsError(tr("Не известный параметр %1").arg(m_apiParam1), id);
}

QJsonObject ServiceStateController::makeServiceState(const QJsonValue &id)
{
    if (TarnAbstractServiceManager *manager = serviceManager())
        return JsonRpcMessage::makeResponce(manager->makeStateObject(), id);
    return JsonRpcMessage::makeErrorResponce(JsonRpcErrorCode::InternalError,
                                             QStringLiteral("Internal error"),
                                             tr("Внутренняя ошибка"), id);
}

// The state is taken before the reload starts, so the answer describes the cache as it was. The
// pointer must not be null; makeCacheState() tests for that first.
QJsonObject ServiceStateController::cacheStateObject(TarnAbstractEntityDataCache *cache) const
{
    QJsonObject state = cache->stateObject();
    if (m_reloadAll) {
        // The cache reads in a worker of its own and swaps the table in: no decision waits.
        cache->startReload();
        // Tells when the reload was requested, not that it has finished.
        state.insert(QStringLiteral("refresh_started"),
                     QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    }
    return state;
}

QJsonObject ServiceStateController::makeCacheState(const QJsonValue &id)
{
    TarnEntityDataCacheCollection *collection = TarnEntityDataCacheCollection::globalInstance();
    // Without a collection the map is empty: a request for one cache then gets the "not found"
    // error with no names listed, and a request for all gets an empty object.
    const auto caches = collection ? collection->cacheMap()
                                   : QMap<QString, QPointer<TarnAbstractEntityDataCache>>();
    QJsonObject result;
    if (!m_apiParam2.isEmpty()) {
        const auto it = caches.constFind(m_apiParam2);
        if (it == caches.constEnd()) {
            const QStringList names = caches.keys();
            result = paramsError(tr("Не найден кэш %1, доступны: %2")
                                     .arg(m_apiParam2, names.join(QStringLiteral(", "))),
                                 id);
        } else if (it.value().isNull()) {
            // The name is registered, but its QPointer is null, as happens when the cache object
            // has been destroyed.
            result = paramsError(tr("Кэш %1 не инициализирован").arg(m_apiParam2), id);
        } else {
            result = cacheStateObject(it.value().data());
        }
    } else {
        // Without a name every cache is listed, and reload_all then starts a reload of each one
        // that exists. A null entry gets a text in place of its state, so one missing cache does
        // not spoil the answer for the others.
        for (auto it = caches.constBegin(); it != caches.constEnd(); ++it) {
            result.insert(it.key(), it.value() ? QJsonValue(cacheStateObject(it.value().data()))
                                               : QJsonValue(tr("Не инициализировано")));
        }
    }
    if (m_apiParam2 == QLatin1String("client_permissions") && !m_clientId.isNull())
        addClientPermissions(&result);
    return result;
}

// Adds to the object the caller has already filled. When the client is unknown or there is no
// permissions cache, "client_info" says "not found" and the check point part is left out.
void ServiceStateController::addClientPermissions(QJsonObject *result) const
{
    const TarnClientPermissionsCache *cache = TarnClientPermissionsCache::globalInstance();
    const auto permissions = cache ? cache->clientPermissionsById(m_clientId) : nullptr;
    if (!permissions) {
        result->insert(QStringLiteral("client_info"), QStringLiteral("not found"));
        return;
    }
    result->insert(QStringLiteral("client_info"),
                   permissions->clientPermissionJsonInfo(QDate::currentDate()));
    // Only the date part of the check time is used, and it is invalid when the request gave no
    // check_time; the permissions above are always shown for today.
    result->insert(QStringLiteral("client_check_point_info"),
                   cache->clientCheckPointInfoJsonObject(m_clientId, m_checkTime.date(),
                                                         m_checkPointId, m_deviceId));
}

QJsonObject ServiceStateController::makeSystemState(const QJsonValue &id)
{
    QJsonObject object;
    // Leaves out empty sections, so a machine without thermal zones has no "thermal" key at all.
    const auto add = [&object](const QString &key, const QJsonObject &value) {
        if (!value.isEmpty())
            object.insert(key, value);
    };
    add(QStringLiteral("thermal"), makeThermalStateObject());
    add(QStringLiteral("cpu_usage"), makeCpuUsageStateObject());
    add(QStringLiteral("memory_usage"), makeMemoryUsageStateObject());
    return JsonRpcMessage::makeResponce(object, id);
}

QJsonObject ServiceStateController::makeThermalStateObject() const
{
    return SystemStateReader(systemRoot()).thermalStateObject();
}

// Holds up the calling thread, because the reader sleeps between its two samples.
QJsonObject ServiceStateController::makeCpuUsageStateObject() const
{
    return SystemStateReader(systemRoot()).cpuUsageStateObject();
}

QJsonObject ServiceStateController::makeMemoryUsageStateObject() const
{
    return SystemStateReader(systemRoot()).memoryUsageStateObject();
}

#include "moc_servicestatecontroller.cpp"

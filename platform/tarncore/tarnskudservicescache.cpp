// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnskudservicescache.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>

#include <algorithm>

TarnSkudServicesCache::TarnSkudServicesCache(QObject *parent)
    : TarnAbstractUuidEntityDataCache(parent)
{
}

TarnSkudServicesCache::~TarnSkudServicesCache() = default;

TarnSkudServicesCache *TarnSkudServicesCache::globalInstance()
{
    static QMutex mutex;
    static QPointer<TarnSkudServicesCache> instance;
    QMutexLocker locker(&mutex);
    if (!instance && !QCoreApplication::closingDown()) {
        instance = new TarnSkudServicesCache;
        if (QCoreApplication::instance())
            instance->moveToThread(QCoreApplication::instance()->thread());
    }
    return instance;
}

QString TarnSkudServicesCache::staticEntityName()
{
    return QStringLiteral("skud_services");
}

QString TarnSkudServicesCache::entityName() const
{
    return staticEntityName();
}

int TarnSkudServicesCache::count() const
{
    QReadLocker locker(&m_lock);
    return int(m_services.size());
}

void TarnSkudServicesCache::processNotification(const QString &name, const QVariantHash &row)
{
    if (name == changedNotificationName()) {
        if (auto service = TarnSkudServices::fromRow(row))
            insertService(service);
    } else if (name == removedNotificationName()) {
        removeService(TarnAbstractUuidDataObject::uuidValue(row, QStringLiteral("id")));
    }
}

void TarnSkudServicesCache::reloadData(bool isFull)
{
    Q_UNUSED(isFull)
    markFilled();
}

QList<std::shared_ptr<TarnSkudServices>> TarnSkudServicesCache::servicesList() const
{
    QReadLocker locker(&m_lock);
    return m_services.values();
}

std::shared_ptr<TarnSkudServices> TarnSkudServicesCache::serviceById(const QUuid &id) const
{
    QReadLocker locker(&m_lock);
    return m_services.value(id);
}

std::shared_ptr<TarnSkudServices>
TarnSkudServicesCache::serviceByUuid(const QUuid &serviceUuid) const
{
    if (serviceUuid.isNull())
        return {};
    QReadLocker locker(&m_lock);
    for (const auto &service : m_services) {
        if (service->serviceUuid() == serviceUuid)
            return service;
    }
    return {};
}

QList<std::shared_ptr<TarnSkudServices>>
TarnSkudServicesCache::servicesManageCheckPoint(const QUuid &checkPointId) const
{
    QList<std::shared_ptr<TarnSkudServices>> result;
    if (checkPointId.isNull())
        return result;
    {
        QReadLocker locker(&m_lock);
        for (const auto &service : m_services) {
            if (service->managedCheckPointIds().contains(checkPointId))
                result.append(service);
        }
    }
    std::sort(result.begin(), result.end(),
              [](const auto &left, const auto &right) { return left->name() < right->name(); });
    return result;
}

void TarnSkudServicesCache::insertService(const std::shared_ptr<TarnSkudServices> &service)
{
    if (!service || service->id().isNull())
        return;
    bool existed = false;
    {
        QWriteLocker locker(&m_lock);
        existed = m_services.contains(service->id());
        m_services.insert(service->id(), service);
    }
    if (existed)
        Q_EMIT itemChanged(service->id());
    else
        Q_EMIT itemAdded(service->id());
}

void TarnSkudServicesCache::removeService(const QUuid &id)
{
    bool removed = false;
    {
        QWriteLocker locker(&m_lock);
        removed = m_services.remove(id);
    }
    if (removed)
        Q_EMIT itemRemoved(id);
}

void TarnSkudServicesCache::clear()
{
    QWriteLocker locker(&m_lock);
    m_services.clear();
}

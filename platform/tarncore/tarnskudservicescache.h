// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuidentitydatacache.h"
#include "tarnskudservices.h"

#include <QHash>
#include <QReadWriteLock>

#include <memory>

// The cache of service records ("skud_services"). Look-ups are thread-safe and return shared
// records (null when absent). This build has no database reader: the records come from
// notifications and from insertService().
class TARNCORE_EXPORT TarnSkudServicesCache : public TarnAbstractUuidEntityDataCache
{
    Q_OBJECT
public:
    explicit TarnSkudServicesCache(QObject *parent = nullptr);
    ~TarnSkudServicesCache() override;

    // The process-wide cache, living in the application's thread; null once the application
    // is shutting down.
    static TarnSkudServicesCache *globalInstance();

    static QString staticEntityName();

    QString entityName() const override;
    int count() const override;
    void processNotification(const QString &name, const QVariantHash &row) override;
    void reloadData(bool isFull) override;

    QList<std::shared_ptr<TarnSkudServices>> servicesList() const;
    std::shared_ptr<TarnSkudServices> serviceById(const QUuid &id) const;
    std::shared_ptr<TarnSkudServices> serviceByUuid(const QUuid &serviceUuid) const;
    // Services that execute the commands of a check point, ordered by name.
    QList<std::shared_ptr<TarnSkudServices>>
    servicesManageCheckPoint(const QUuid &checkPointId) const;

    // Adds or replaces the record with the same id; emits itemAdded or itemChanged.
    void insertService(const std::shared_ptr<TarnSkudServices> &service);
    // Emits itemRemoved when the record existed.
    void removeService(const QUuid &id);
    void clear();

private:
    mutable QReadWriteLock m_lock; // protects m_services
    QHash<QUuid, std::shared_ptr<TarnSkudServices>> m_services;
};

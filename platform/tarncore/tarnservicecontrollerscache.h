// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncontrollers.h"
#include "tarncore_export.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QUuid>
#include <QVariant>

#include <memory>

// The check-point devices this service drives (from its settings) and the controller records
// they name, readers' and locks' alike. The records are looked up in the entity caches on each
// call, so they follow the caches' changes. Safe to use from any thread.
class TARNCORE_EXPORT TarnServiceControllersCache : public QObject
{
    Q_OBJECT
public:
    explicit TarnServiceControllersCache(QObject *parent = nullptr);
    ~TarnServiceControllersCache() override;

    static TarnServiceControllersCache *globalInstance();

    QList<QUuid> checkPointDeviceIdList() const;
    void setCheckPointDeviceIdList(const QList<QUuid> &ids);
    // Values that are no UUID are left out.
    void setCheckPointDeviceIdList(const QVariantList &ids);

    // In the order of the devices, each record once; devices or controllers unknown to the
    // caches are skipped.
    QList<std::shared_ptr<TarnControllers>> controllersList() const;

Q_SIGNALS:
    void checkPointDeviceIdListChanged();

private:
    mutable QMutex m_mutex; // protects m_deviceIds
    QList<QUuid> m_deviceIds;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnmultiindex.h"
#include "tarnrecordcache.h"
#include "tarnskudservices.h"

#include <QDateTime>
#include <QUuid>

struct TARNCORE_EXPORT TarnSkudServiceData
{
    QUuid serviceUuid;
    static TarnSkudServiceData fromRow(const QVariantHash &row)
    {
        return {TarnRowValues::uuid(row, QStringLiteral("service_uuid"))};
    }
};

using TarnSkudServiceIndex = TarnFieldIndex<TarnSkudServiceData, &TarnSkudServiceData::serviceUuid>;

// The service records ("skud_services").
class TARNCORE_EXPORT TarnSkudServicesCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnSkudServices,
                             TarnSkudServiceData, TarnSkudServiceIndex>
{
    Q_OBJECT
public:
    explicit TarnSkudServicesCache(QObject *parent = nullptr);
    ~TarnSkudServicesCache() override;

    static TarnSkudServicesCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    QList<std::shared_ptr<TarnSkudServices>> servicesList() const { return recordList(); }
    // Null when there is no record of the id.
    std::shared_ptr<TarnSkudServices> serviceById(const QUuid &id) const { return recordById(id); }
    // Whether a services row stands for its service before another row of it: changed later,
    // or at the same time with the greater id as the local copy stores it (the text without
    // braces). The service's start-up select orders its rows so too.
    static bool isLaterRow(const QDateTime &time, const QUuid &id, const QDateTime &otherTime,
                           const QUuid &otherId);
    // The record of a service by the service's own uuid; null when there is none.
    std::shared_ptr<TarnSkudServices> serviceByUuid(const QUuid &serviceUuid) const;
    // Services that execute the commands of a check point, ordered by name: those that list
    // it among their managed check points and those whose zones hold the check point's
    // building or zone.
    QList<std::shared_ptr<TarnSkudServices>>
    servicesManageCheckPoint(const QUuid &checkPointId) const;

    // Adds or replaces the record of its id (a record not read from a row, e.g. in tests);
    // emits itemAdded or itemChanged.
    void insertService(const std::shared_ptr<TarnSkudServices> &service);
    // Emits itemRemoved when the record existed.
    void removeService(const QUuid &id) { removeKey(id, true); }
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncontrollers.h"
#include "tarnrecordcache.h"

// The device controllers ("controllers").
class TARNCORE_EXPORT TarnControllersCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnControllers>
{
    Q_OBJECT
public:
    explicit TarnControllersCache(QObject *parent = nullptr);
    ~TarnControllersCache() override;

    static TarnControllersCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnControllers> controllerById(const QUuid &id) const
    {
        return recordById(id);
    }
    QList<std::shared_ptr<TarnControllers>> controllersList() const { return recordList(); }
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncamera.h"
#include "tarnrecordcache.h"

// The cameras ("cameras").
class TARNCORE_EXPORT TarnCameraCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnCamera>
{
    Q_OBJECT
public:
    explicit TarnCameraCache(QObject *parent = nullptr);
    ~TarnCameraCache() override;

    static TarnCameraCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnCamera> cameraById(const QUuid &id) const { return recordById(id); }
    QList<std::shared_ptr<TarnCamera>> camerasList() const { return recordList(); }
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnfinger.h"
#include "tarnmultiindex.h"
#include "tarnrecordcache.h"

#include <QSet>
#include <QVariant>

// The fingerprint templates of the clients ("template"). The access rule reads the records
// themselves, so that a change made through their setters counts at once.
class TARNCORE_EXPORT TarnFingerCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnFinger, TarnClientRowData,
                             TarnClientIndex>
{
    Q_OBJECT
public:
    explicit TarnFingerCache(QObject *parent = nullptr);
    ~TarnFingerCache() override;

    static TarnFingerCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnFinger> fingerById(const QUuid &id) const { return recordById(id); }
    bool containsFingerById(const QUuid &id) const { return containsKey(id); }
    // Adds a template row written by this service; false when the id has a record already.
    bool appendFinger(const QVariantHash &row) { return appendRow(row); }
    QList<std::shared_ptr<TarnFinger>> fingersList() const { return recordList(); }
    QList<std::shared_ptr<TarnFinger>> fingerList(const QUuid &clientId) const;
    // The client's active templates of the types: what a device taking those types is given
    // and what locks the client's cards (TarnAccessRule::areCardsLocked).
    QList<std::shared_ptr<TarnFinger>>
    activeFingerList(const QUuid &clientId, const QSet<Tarn::TemplateType> &types) const;

    // Whether the template and image bytes are kept (only a template search needs them);
    // takes effect at the next reload. Off by default.
    bool isWithBinary() const;
    void setIsWithBinary(bool value);
    // The buildings the service serves, kept for the template search.
    QList<QUuid> availableZonesIdList() const;
    void setAvailableZonesIdList(const QList<QUuid> &ids);
    void setAvailableZonesIdList(const QList<QVariant> &ids);

protected:
    QStringList excludedColumns() const override;

private:
    mutable QMutex m_settingsMutex; // protects the two members below
    bool m_isWithBinary = false;
    QList<QUuid> m_availableZonesIdList;
};

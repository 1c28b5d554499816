// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnmultiindex.h"
#include "tarnrecordcache.h"
#include "tarntemporarycards.h"

struct TARNCORE_EXPORT TarnTemporaryCardData
{
    qint64 cardUid = 0;
    static TarnTemporaryCardData fromRow(const QVariantHash &row)
    {
        return {TarnRowValues::bigint(row, QStringLiteral("card_uid"))};
    }
};

using TarnTemporaryCardIndex =
    TarnFieldIndex<TarnTemporaryCardData, &TarnTemporaryCardData::cardUid>;

// The pool of temporary guest cards ("temporary_cards").
class TARNCORE_EXPORT TarnTemporaryCardsCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnTemporaryCards,
                             TarnTemporaryCardData, TarnTemporaryCardIndex>
{
    Q_OBJECT
public:
    explicit TarnTemporaryCardsCache(QObject *parent = nullptr);
    ~TarnTemporaryCardsCache() override;

    static TarnTemporaryCardsCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnTemporaryCards> temporaryCardById(const QUuid &id) const
    {
        return recordById(id);
    }
    QList<std::shared_ptr<TarnTemporaryCards>> temporaryCardsList() const { return recordList(); }
    // The temporary card with this number, null when there is none.
    std::shared_ptr<TarnTemporaryCards> temporaryCardByUid(qint64 cardUid) const;
};

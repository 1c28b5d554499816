// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncard.h"
#include "tarnmultiindex.h"
#include "tarnrecordcache.h"

#include <QDate>

// What the card look-ups are keyed by. The access rule reads the record itself, so that a
// change made through its setters counts at once.
struct TARNCORE_EXPORT TarnCardData
{
    QUuid clientId;
    quint64 cardUid = 0;
    quint64 longCardUid = 0;
    static TarnCardData fromRow(const QVariantHash &row);
};

struct TARNCORE_EXPORT TarnCardIndex
{
    void insert(const QUuid &key, const TarnCardData &data);
    void remove(const QUuid &key, const TarnCardData &data);
    TarnMultiIndex<QUuid> byClient;
    TarnMultiIndex<quint64> byNumber; // "card_uid" and "long_card_uid"
};

// The cards of the clients ("cards").
class TARNCORE_EXPORT TarnCardCache : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid,
                                                             TarnCard, TarnCardData, TarnCardIndex>
{
    Q_OBJECT
public:
    explicit TarnCardCache(QObject *parent = nullptr);
    ~TarnCardCache() override;

    static TarnCardCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnCard> cardById(const QUuid &id) const { return recordById(id); }
    bool containsCardById(const QUuid &id) const { return containsKey(id); }
    // Adds a card row written by this service; false when the id has a record already.
    bool appendCard(const QVariantHash &row) { return appendRow(row); }
    QList<std::shared_ptr<TarnCard>> cardsList() const { return recordList(); }
    QList<std::shared_ptr<TarnCard>> cardList(const QUuid &clientId) const;
    // Every card whose "card_uid" or "long_card_uid" is the number (an old and a new card
    // may share one).
    QList<std::shared_ptr<TarnCard>> cardListByCardUid(qint64 cardUid) const;
    // The card search of the client finder: the number as hexadecimal text in any form of
    // TarnCard::cardNumberFromHex ("ff", "00FF", "0xff" are the same number); the cards of
    // that number, none for text that is no number of at most 64 bits.
    QList<std::shared_ptr<TarnCard>> cardsByNumber(const QString &hexNumber) const;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncardcache.h"

// Keeps the cards searchable by client and by number next to the look-up by id. A row is reduced
// to a TarnCardData, from which TarnCardIndex files the card's id; the searches collect ids from
// the index and turn them into records under one read lock. Text searches are parsed first and
// then take the same path as numeric ones.
TarnCardCache::TarnCardCache(QObject *parent) : TarnRecordCache(parent) {}

TarnCardCache::~TarnCardCache() = default;

TarnCardCache *TarnCardCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnCardCache>();
}

QString TarnCardCache::staticEntityName()
{
    return QStringLiteral("cards");
}

QString TarnCardCache::entityName() const
{
    return staticEntityName();
}

TarnCardData TarnCardData::fromRow(const QVariantHash &row)
{
    // The casts keep the 64 bits, so a stored -1 is indexed as 18446744073709551615.
    return {TarnRowValues::uuid(row, QStringLiteral("client_id")),
            quint64(TarnRowValues::bigint(row, QStringLiteral("card_uid"))),
            quint64(TarnRowValues::bigint(row, QStringLiteral("long_card_uid")))};
}

void TarnCardIndex::insert(const QUuid &key, const TarnCardData &data)
{
    byClient.add(data.clientId, key);
    if (data.cardUid != 0)
        byNumber.add(data.cardUid, key);
    // A card with the same value in both columns is filed once, so it is not listed twice for that
    // number.
    if (data.longCardUid != 0 && data.longCardUid != data.cardUid)
        byNumber.add(data.longCardUid, key);
}

// The index keys are rebuilt from the data, so it must hold the same values that insert was given.
void TarnCardIndex::remove(const QUuid &key, const TarnCardData &data)
{
    byClient.remove(data.clientId, key);
    byNumber.remove(data.cardUid, key);
    byNumber.remove(data.longCardUid, key);
}

QList<std::shared_ptr<TarnCard>> TarnCardCache::cardList(const QUuid &clientId) const
{
    QReadLocker locker(&m_lock);
    return recordsOfLocked(m_index.byClient.keys(clientId));
}

QList<std::shared_ptr<TarnCard>> TarnCardCache::cardListByCardUid(qint64 cardUid) const
{
    // Zero means no number and is never filed by insert.
    if (cardUid == 0)
        return {};
    QReadLocker locker(&m_lock);
    return recordsOfLocked(m_index.byNumber.keys(quint64(cardUid)));
}

QList<std::shared_ptr<TarnCard>> TarnCardCache::cardsByNumber(const QString &hexNumber) const
{
    quint64 number = 0;
    // The length is checked before parsing, which bounds the work on long input; the lock is taken
    // later, in cardListByCardUid.
    if (hexNumber.size() > 64 || !TarnCard::cardNumberFromHex(hexNumber, &number))
        return {};
    return cardListByCardUid(qint64(number));
}

#include "moc_tarncardcache.cpp"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncacheclientfindersource.h"

#include <tarncore/tarncardcache.h>
#include <tarncore/tarnclientpermissionscache.h>

// Answers the finder's card questions from the process-wide caches. An unfilled card cache is an
// error, not an empty result, so the finder can tell failure from an unknown number. Cards without
// a client are dropped and the rest ordered by validity: an expired card A, a valid B and a
// clientless C give B, A. The card type plays no part. Each owner pairs a client with a card id,
// which isAllowed() passes on to the permissions cache.
bool TarnCacheClientFinderSource::findCardOwners(const QString &number, Tarn::TarnCardType,
                                                 QList<Owner> *owners, QString *error) const
{
    TarnCardCache *cards = TarnCardCache::globalInstance();
    if (!cards || !cards->isFilled()) {
        *error = QStringLiteral("Данные карт ещё не загружены");
        return false;
    }
    QList<Owner> current;
    QList<Owner> old;
    const QDate today = QDate::currentDate();
    const QList<std::shared_ptr<TarnCard>> found = cards->cardsByNumber(number);
    for (const std::shared_ptr<TarnCard> &card : found) {
        if (card->clientId().isNull())
            continue;
        (card->isActive(today) ? current : old).append({card->clientId(), card->id()});
    }
    *owners = current + old;
    return true;
}

bool TarnCacheClientFinderSource::isAllowed(const Owner &owner, Tarn::IdentityType identityType,
                                            const QUuid &checkPointId, const QDateTime &time) const
{
    // Without a permissions cache the owner counts as not allowed.
    TarnClientPermissionsCache *permissions = TarnClientPermissionsCache::globalInstance();
    return permissions &&
           permissions
               ->checkClientPermissions(owner.clientId, identityType, owner.identityId,
                                        checkPointId, QUuid(), time)
               .allowed;
}

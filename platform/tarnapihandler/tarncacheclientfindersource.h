// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnclientfindersource.h"

// The finder's card data from the process-wide entity caches: cards by number from
// TarnCardCache, the access rule of TarnClientPermissionsCache.
class TARNAPIHANDLER_EXPORT TarnCacheClientFinderSource : public TarnClientFinderSource
{
public:
    // Cards valid today come first, so a search without a check point finds the current
    // owner rather than the holder of an old card with the same number. Fails while the card
    // cache has not been filled.
    bool findCardOwners(const QString &number, Tarn::TarnCardType cardType, QList<Owner> *owners,
                        QString *error) const override;
    bool isAllowed(const Owner &owner, Tarn::IdentityType identityType, const QUuid &checkPointId,
                   const QDateTime &time) const override;
};

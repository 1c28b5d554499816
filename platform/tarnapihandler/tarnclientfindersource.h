// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnapihandler_export.h"

#include <tarncore/tarn.h>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

// Where the client finder looks card numbers up and asks the access rule. Called from the
// finder's own thread: implementations are thread-safe.
class TARNAPIHANDLER_EXPORT TarnClientFinderSource
{
public:
    struct Owner
    {
        QUuid clientId;
        QUuid identityId; // the card record
    };

    virtual ~TarnClientFinderSource();

    // The owners of the cards with this number (lower-case hexadecimal text without leading
    // zeros). False, with the reason in *error, when the data cannot be searched now.
    virtual bool findCardOwners(const QString &number, Tarn::TarnCardType cardType,
                                QList<Owner> *owners, QString *error) const = 0;
    // Whether the owner may pass the check point at that time.
    virtual bool isAllowed(const Owner &owner, Tarn::IdentityType identityType,
                           const QUuid &checkPointId, const QDateTime &time) const = 0;
};

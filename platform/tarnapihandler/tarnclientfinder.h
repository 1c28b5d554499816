// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnapihandler_export.h"

#include <tarncore/tarn.h>

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QUuid>

// The process-wide client finder as far as the service frame uses it: its two signals and the
// question whether search data waits for an external search. The searches themselves are not
// part of this build. Thread-safe.
class TARNAPIHANDLER_EXPORT TarnClientFinder : public QObject
{
    Q_OBJECT
public:
    explicit TarnClientFinder(QObject *parent = nullptr);
    ~TarnClientFinder() override;

    // Lives in the application's thread; null once the application is shutting down.
    static TarnClientFinder *instance();

    bool hasFindInfoForExternalSearch(Tarn::IdentityType identityType) const;
    // Marks whether search data of an identity type waits for an external search.
    void setHasFindInfoForExternalSearch(Tarn::IdentityType identityType, bool value);

Q_SIGNALS:
    void longSearchQueueAccumulated(Tarn::IdentityType identityType);
    void canStopExternalSearch(const QUuid &serviceId, const QUuid &queryId);

private:
    mutable QMutex m_mutex; // protects m_pendingExternal
    QSet<int> m_pendingExternal;
};

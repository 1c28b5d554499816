// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnclientfinder.h"

#include <QCoreApplication>
#include <QPointer>

TarnClientFinder::TarnClientFinder(QObject *parent) : QObject(parent) {}

TarnClientFinder::~TarnClientFinder() = default;

TarnClientFinder *TarnClientFinder::instance()
{
    static QMutex mutex;
    static QPointer<TarnClientFinder> finder;
    QMutexLocker locker(&mutex);
    if (!finder && !QCoreApplication::closingDown()) {
        finder = new TarnClientFinder;
        if (QCoreApplication::instance())
            finder->moveToThread(QCoreApplication::instance()->thread());
    }
    return finder;
}

bool TarnClientFinder::hasFindInfoForExternalSearch(Tarn::IdentityType identityType) const
{
    QMutexLocker locker(&m_mutex);
    return m_pendingExternal.contains(int(identityType));
}

void TarnClientFinder::setHasFindInfoForExternalSearch(Tarn::IdentityType identityType, bool value)
{
    QMutexLocker locker(&m_mutex);
    if (value)
        m_pendingExternal.insert(int(identityType));
    else
        m_pendingExternal.remove(int(identityType));
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnclientrolescache.h"

// Finds the role grants of a client through an index kept beside the cached records.
TarnClientRolesCache::TarnClientRolesCache(QObject *parent) : TarnRecordCache(parent) {}

TarnClientRolesCache::~TarnClientRolesCache() = default;

TarnClientRolesCache *TarnClientRolesCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnClientRolesCache>();
}

QString TarnClientRolesCache::staticEntityName()
{
    return QStringLiteral("client_roles");
}

QString TarnClientRolesCache::entityName() const
{
    return staticEntityName();
}

QList<std::shared_ptr<TarnClientRoles>>
TarnClientRolesCache::clientRoleList(const QUuid &clientId) const
{
    QReadLocker locker(&m_lock);
    // The keys and their records are taken under the same lock, so the index and the entries match
    // during the look-up.
    return recordsOfLocked(m_index.by.keys(clientId));
}

#include "moc_tarnclientrolescache.cpp"

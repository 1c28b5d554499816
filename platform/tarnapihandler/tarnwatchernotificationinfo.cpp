// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnwatchernotificationinfo.h"

TarnWatcherNotificationInfo::TarnWatcherNotificationInfo(const QString &name, const QString &filter,
                                                         const QUuid &objectId)
    : m_name(name.trimmed()), m_filter(filter), m_objectId(objectId)
{
}

bool TarnWatcherNotificationInfo::operator==(const TarnWatcherNotificationInfo &other) const
{
    return m_name == other.m_name && m_filter == other.m_filter && m_objectId == other.m_objectId;
}

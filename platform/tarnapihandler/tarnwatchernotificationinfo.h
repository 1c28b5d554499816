// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnapihandler_export.h"

#include <QMetaType>
#include <QString>
#include <QUuid>

// One subscription at the application server: a notification name with an optional filter
// text and object id. A plain value type.
class TARNAPIHANDLER_EXPORT TarnWatcherNotificationInfo
{
public:
    TarnWatcherNotificationInfo() = default;
    TarnWatcherNotificationInfo(const QString &name, const QString &filter, const QUuid &objectId);

    QString name() const { return m_name; }
    QString filter() const { return m_filter; }
    QUuid objectId() const { return m_objectId; }

    bool operator==(const TarnWatcherNotificationInfo &other) const;
    bool operator!=(const TarnWatcherNotificationInfo &other) const { return !(*this == other); }

private:
    QString m_name;
    QString m_filter;
    QUuid m_objectId;
};

Q_DECLARE_METATYPE(TarnWatcherNotificationInfo)

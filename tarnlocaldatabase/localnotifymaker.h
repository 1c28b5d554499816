// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>

class QSqlRecord;

// Names and small JSON bodies of change notifications. An entity's changes are announced as
// "<entity>_changed" and "<entity>_removed" (also the central database's NOTIFY channels).
// A notification object carries only the identifying columns of a row. Stateless apart from
// the process-wide batch limit; callable from any thread.
class TARNLOCALDATABASE_EXPORT LocalNotifyMaker
{
public:
    using Notifier = std::pair<QString, QJsonObject>; // notification name, data

    // Columns sent as UUIDs.
    static const QSet<QString> UUID_COMMON_FIELD_LIST;
    // Columns sent as simplified text.
    static const QSet<QString> ANY_COMMON_FIELD_LIST;

    LocalNotifyMaker() = default;

    // entity + "_changed", then entity + "_removed".
    static QStringList notifyNamesForEntity(const QString &entity);
    // The JSON form of one column value; JSON null for a column that is not sent.
    static QJsonValue makeJsonValue(const QString &entity, const QString &fieldName,
                                    const QVariant &value);
    static QJsonObject makeChangedNotifyObject(const QString &entity, const QSqlRecord &record);
    // {"id": text of the record's "old_id"}.
    static QJsonObject makeRemoveNotifyObject(const QString &entity, const QSqlRecord &record);
    // One notifier per object while there are 1 to maxSizeToSendSingleNotify() objects,
    // otherwise a single notifier with an empty object.
    static QList<Notifier> makeChangedNotifiers(const QString &entity,
                                                const QList<QJsonObject> &objects);
    static QList<Notifier> makeRemoveNotifiers(const QString &entity,
                                               const QList<QJsonObject> &objects);
    static Notifier makeChangedNotifier(const QString &entity, const QSqlRecord &record);

    static int maxSizeToSendSingleNotify();
    // Sets the limit for the whole process (default 50).
    static void setMaxSizeToSendSingleNotify(int size);
};

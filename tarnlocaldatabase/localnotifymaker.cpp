// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localnotifymaker.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QStringBuilder>
#include <QUuid>

#include <atomic>

// Turns database records into the named JSON notices that announce changed and removed rows of an
// entity. A record is first reduced to an object, with makeJsonValue deciding column by column
// what a changed row sends. A list of objects then becomes one notifier each, or a single empty
// one when there are none or too many. The atomic limit is the only changeable state the calls
// share.
const QSet<QString> LocalNotifyMaker::UUID_COMMON_FIELD_LIST{
    QStringLiteral("building_id"),   QStringLiteral("check_point_id"),
    QStringLiteral("zone_id"),       QStringLiteral("client_id"),
    QStringLiteral("enter_zone_id"), QStringLiteral("enter_building_id"),
    QStringLiteral("device_id")};

const QSet<QString> LocalNotifyMaker::ANY_COMMON_FIELD_LIST{QStringLiteral("id")};

// Read from every saver thread; atomic so that a change made at run time is no data race.
static std::atomic<int> maxSizeToSendSingleNotify_{50};

QStringList LocalNotifyMaker::notifyNamesForEntity(const QString &entity)
{
    return {entity + QLatin1String("_changed"), entity + QLatin1String("_removed")};
}

QJsonValue LocalNotifyMaker::makeJsonValue(const QString &entity, const QString &fieldName,
                                           const QVariant &value)
{
    Q_UNUSED(entity)
    if (value.isNull())
        return QJsonValue::Null;
    if (UUID_COMMON_FIELD_LIST.contains(fieldName)) {
        // Parsing and printing again gives one spelling: text in braces or capitals comes out bare
        // and in lower case.
        const QUuid uuid = QUuid::fromString(value.toString());
        return uuid.toString(QUuid::WithoutBraces);
    }
    if (ANY_COMMON_FIELD_LIST.contains(fieldName)) {
        // Outer whitespace goes and inner runs shrink to one space, so " 7 " is sent as "7"; blank
        // text counts as no value.
        const QString text = value.toString().simplified();
        return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
    }
    return QJsonValue::Null;
}

QJsonObject LocalNotifyMaker::makeChangedNotifyObject(const QString &entity,
                                                      const QSqlRecord &record)
{
    QJsonObject object;
    for (int i = 0; i < record.count(); ++i) {
        if (record.isNull(i))
            continue;
        const QString name = record.fieldName(i);
        const QJsonValue value = makeJsonValue(entity, name, record.value(i));
        // Drops columns in neither set and also a blank id: a record with id 7 and a name column
        // gives just {"id": "7"}.
        if (!value.isNull())
            object.insert(name, value);
    }
    return object;
}

// The key is always present: a null or absent old_id gives an empty string, where a changed object
// would leave the id out.
QJsonObject LocalNotifyMaker::makeRemoveNotifyObject(const QString &entity,
                                                     const QSqlRecord &record)
{
    Q_UNUSED(entity)
    return {{QStringLiteral("id"), record.value(QStringLiteral("old_id")).toString()}};
}

static QList<LocalNotifyMaker::Notifier> makeNotifiers(const QString &name,
                                                       const QList<QJsonObject> &objects)
{
    QList<LocalNotifyMaker::Notifier> notifiers;
    const qsizetype count = objects.size();
    // With the limit at 50, 50 objects give 50 notifiers and 51 give one without data. The list is
    // never empty, which makeChangedNotifier relies on when it takes the first.
    if (count < 1 || count > LocalNotifyMaker::maxSizeToSendSingleNotify()) {
        notifiers.append({name, QJsonObject()});
        return notifiers;
    }
    notifiers.reserve(count);
    for (const QJsonObject &object : objects)
        notifiers.append({name, object});
    return notifiers;
}

QList<LocalNotifyMaker::Notifier>
LocalNotifyMaker::makeChangedNotifiers(const QString &entity, const QList<QJsonObject> &objects)
{
    return makeNotifiers(entity + QLatin1String("_changed"), objects);
}

QList<LocalNotifyMaker::Notifier>
LocalNotifyMaker::makeRemoveNotifiers(const QString &entity, const QList<QJsonObject> &objects)
{
    return makeNotifiers(entity + QLatin1String("_removed"), objects);
}

LocalNotifyMaker::Notifier LocalNotifyMaker::makeChangedNotifier(const QString &entity,
                                                                 const QSqlRecord &record)
{
    return makeChangedNotifiers(entity, {makeChangedNotifyObject(entity, record)}).constFirst();
}

int LocalNotifyMaker::maxSizeToSendSingleNotify()
{
    // Relaxed order is enough, as no other data is published through the limit.
    return maxSizeToSendSingleNotify_.load(std::memory_order_relaxed);
}

void LocalNotifyMaker::setMaxSizeToSendSingleNotify(int size)
{
    maxSizeToSendSingleNotify_.store(size, std::memory_order_relaxed);
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariantHash>

// Base of the entity caches: an in-memory copy of one entity's rows, kept current by the
// entity's change notifications ("<entity>_changed", "<entity>_removed").
// Look-ups are thread-safe; notifications and reloads come from the thread the cache lives in
// (the main thread).
class TARNCORE_EXPORT TarnAbstractEntityDataCache : public QObject
{
    Q_OBJECT
public:
    explicit TarnAbstractEntityDataCache(QObject *parent = nullptr);
    ~TarnAbstractEntityDataCache() override;

    // The notification names this cache watches.
    virtual QList<QString> notificationNames() const;
    // State for reports: "entity_name", "count", "is_filled", "fill_time",
    // "is_database_connection", "is_auto_save_to_cache_file".
    virtual QJsonObject stateObject() const;
    virtual int count() const = 0;
    virtual QString entityName() const = 0;
    // Applies one change or removal notification of the entity; other names are ignored.
    virtual void processNotification(const QString &name, const QVariantHash &row) = 0;
    // Reads the rows saved by the last run; false when there is nothing to read.
    virtual bool loadFromCacheFile();
    // Loads the data again (isFull: all rows, not only the changed ones) and emits filled().
    virtual void reloadData(bool isFull) = 0;

    bool isDatabaseConnection() const;
    void setIsDatabaseConnection(bool value);
    bool isAutoSaveToCacheFile() const;
    void setIsAutoSaveToCacheFile(bool value);
    bool isFilled() const;
    QDateTime fillTime() const;

    QString changedNotificationName() const;
    QString removedNotificationName() const;

Q_SIGNALS:
    void filled();

protected:
    // Marks the cache filled now and emits filled().
    void markFilled();

private:
    mutable QMutex m_stateMutex; // protects the four flags below
    bool m_isDatabaseConnection = true;
    bool m_isAutoSaveToCacheFile = false;
    bool m_isFilled = false;
    QDateTime m_fillTime;
};

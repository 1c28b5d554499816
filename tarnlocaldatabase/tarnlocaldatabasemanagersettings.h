// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <tarncore/tarnlocaldatabasesettings.h>

#include <QDateTime>
#include <QJsonObject>
#include <QReadWriteLock>
#include <QString>
#include <QUuid>
#include <QVariantList>

#include <memory>

// What the local database knows about the service it works for: the identity selecting the
// service's configuration row, values read from that row's configuration object and the time
// of the next nightly maintenance. One object per local-database manager, shared by pointer
// with its workers; written by the manager only. Every accessor takes the object's lock, so
// the workers may read while the manager applies a new configuration.
class TARNLOCALDATABASE_EXPORT TarnLocalDatabaseManagerSettings
{
public:
    TarnLocalDatabaseManagerSettings();

    QUuid serviceUuid() const;
    void setServiceUuid(const QUuid &serviceUuid);
    QUuid apiKey() const;
    void setApiKey(const QUuid &apiKey);
    // Id of the service's configuration row.
    QUuid serviceId() const;
    void setServiceId(const QUuid &serviceId);
    // Folder of downloaded client photos ("photo_cash_dir").
    QString photoCashPath() const;
    void setPhotoCashPath(const QString &path);
    // The local file cache that the nightly maintenance cleans ("local_cash_dir").
    QString cashPath() const;
    void setCashPath(const QString &path);
    QVariantList buildingIdList() const;
    void setBuildingIdList(const QVariantList &ids);
    QVariantList checkPointDeviceIdList() const;
    void setCheckPointDeviceIdList(const QVariantList &ids);
    // Replaced whole on every load, so a pointer once handed out never changes under a reader.
    std::shared_ptr<TarnLocalDatabaseSettings> localDatabaseSettings() const;
    QDateTime nextMaintenanceTime() const;
    void setNextMaintenanceTime(const QDateTime &time);
    QJsonObject settingsJson() const;

    // Stores the configuration object and takes the two cache folders from it.
    void setSettingsJson(const QJsonObject &json);
    // Loads the service's own local-database settings and schedules the next maintenance:
    // today at their maintenance time, or tomorrow when that time of day has passed.
    void setLocalDatabaseSettingsJson(const QJsonObject &json);
    // Loads the framework's global local-database settings.
    void loadLocalDatabaseSettingsFromGlobal();

    // Applies a new service configuration object (the manager's settings change): the
    // object, folders, local-database settings, building and check-point-device lists and
    // the logger settings. An object equal to the stored one changes nothing (false).
    bool applyServiceConfiguration(const QJsonObject &json);

    static QString defaultLocalSessionUserName();
    // Password of the default local session: the framework setting "local_database" /
    // "admin_password" (the same one the local accounts are seeded with), "vexol" when unset.
    // A secret: never write it to a log.
    static QString defaultLocalSessionPassword();
    static QString systemSavedFieldName();
    static QString systemNotUpdateFieldName();

private:
    static QVariantList uuidList(const QJsonObject &json, const QString &key);

    mutable QReadWriteLock m_lock; // protects every member below
    QUuid m_serviceUuid;
    QUuid m_apiKey;
    QUuid m_serviceId;
    QString m_photoCashPath;
    QString m_cashPath;
    QVariantList m_buildingIdList;
    QVariantList m_checkPointDeviceIdList;
    std::shared_ptr<TarnLocalDatabaseSettings> m_localDatabaseSettings;
    QDateTime m_nextMaintenanceTime;
    QJsonObject m_settingsJson;
};

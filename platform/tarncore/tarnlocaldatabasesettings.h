// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QJsonObject>
#include <QString>
#include <QTime>

#include <memory>

// Upkeep of the local database ("local_database_manager_settings" of a service's
// configuration, or the framework settings group "local_database_manager"; keys and defaults
// in SETTINGS.md). A plain value held by shared pointer.
class TARNCORE_EXPORT TarnLocalDatabaseSettings
{
public:
    void loadJson(const QJsonObject &json);
    QJsonObject toJson() const;

    // Time of day of the nightly maintenance.
    QTime maintenanceTime() const { return m_maintenanceTime; }
    // Rows fetched from the central database in one portion.
    int maxInsertInPocket() const { return m_maxInsertInPocket; }

    // Reads the framework settings into the process-wide object; the connection name is
    // accepted for compatibility (the framework keeps its settings in its own file).
    static bool loadGlobalSettings(const QString &connectionName);
    // The process-wide object (defaults until loaded), replaced whole on each load.
    static std::shared_ptr<const TarnLocalDatabaseSettings> globalSettings();

private:
    QTime m_maintenanceTime{3, 0};
    int m_maxInsertInPocket = 1000;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demositewriter.h"

#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <krcore/configinfo.h>
#include <krcore/kodbconnect.h>
#include <krcore/settingshandler.h>

#include <QSqlDatabase>

// Points the settings at the data folder, initialises the local database there and saves the
// groups in the order given, so referenced rows must come first.
bool DemoSiteWriter::write(const QString &dataFolder, const QList<DemoSiteRows::EntityRows> &rows,
                           QString *error)
{
    SettingsHandler::initialize(dataFolder);
    kr::config::Info::pathInitialize(dataFolder);
    QString connection;
    bool written = true;
    {
        TarnLocalDatabaseManager manager;
        if (!manager.initLocalDatabase()) {
            *error =
                QStringLiteral("the local database in %1 could not be initialised").arg(dataFolder);
            return false;
        }
        connection = KoDbConnect::newLocalConnection().connectionName();
        for (const auto &[entity, entityRows] : rows) {
            if (!manager.saveForeignEntityDataList(entity, entityRows, connection)) {
                *error = QStringLiteral("saving the rows of %1 failed").arg(entity);
                // Later groups may refer to this one, so saving stops, but the connection is still
                // removed below.
                written = false;
                break;
            }
        }
    }
    // Stands outside the block because Qt wants a connection unused when it is removed; the
    // manager is gone by now.
    QSqlDatabase::removeDatabase(connection);
    return written;
}

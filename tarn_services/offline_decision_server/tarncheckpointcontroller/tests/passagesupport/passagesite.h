// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarncore/tarn.h>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariantHash>

#include <memory>

class TarnLocalDatabaseManager;

namespace PassageTest {

// One check-point device with the records it names.
struct Door
{
    QUuid checkPoint;
    QUuid checkPointDevice;
    QUuid reader;
    QUuid lock;
    QUuid sensor; // null without a pass sensor
    QUuid controller;
    QUuid lockController;
};

// A client with one card, allowed at a check point through a group rule.
struct Client
{
    QUuid client;
    QUuid card;
    quint64 cardNumber = 0;
};

struct DoorOptions
{
    bool passSensor = false;
    Tarn::DeviceType readerType = Tarn::CardReaderDevice;
    Tarn::DirectionType direction = Tarn::EnterDirection;
    QUuid checkPoint;       // null: a new check point
    QUuid controller;       // null: a new controller record
    QUuid lockController;   // null: the reader's controller
    QUuid checkPointDevice; // null: a new id
    QUuid sensor;           // with passSensor; null: a new sensor
    QUuid zone;             // of a new check point: the zone behind it
    QUuid enterZone;        // of a new check point: the zone one leaves through it
    QString controllerType = QStringLiteral("OsdpController");
};

// A decision service's site for the passage controller: a local database folder made by the
// local database initializer from the shipped plan, rows written where the remote loader
// writes them (TarnLocalDatabaseManager::saveForeignEntityDataList), the decision service's
// caches filled from it and following the manager's change notifications, and a plug-ins
// folder holding the transport plug-in and the test controller plug-ins, found through
// TARN_PLUGINS_PATH. initialize() and the savers use QVERIFY: callers check
// QTest::currentTestFailed() afterwards.
class PassageSite
{
public:
    PassageSite();
    ~PassageSite();

    // Plug-in files of the extra folders join the site's plug-ins folder.
    void initialize(const QStringList &extraPluginFolders = QStringList());
    void cleanup();

    // Saves central rows of the entity and waits until its cache has the last one.
    void save(const QString &entity, const QList<QVariantHash> &rows);
    // Saves a controller record; returns its id.
    QUuid addController(const QString &name, const QString &type,
                        const QJsonObject &config = QJsonObject());
    // Saves the controller, device, check point and check-point device rows of a door.
    Door addDoor(const DoorOptions &options = DoorOptions());
    // Saves the client, his card and the group, role and rule that let him pass the check
    // point.
    Client addClient(const QUuid &checkPoint, quint64 cardNumber, bool blocked = false);
    static QVariantHash clientRow(const QUuid &id, bool blocked);
    // The type names a test plug-in ("a", "b", "null") serves.
    static void setPluginTypes(const QString &tag, const QStringList &names);

    static QVariantHash controllerRow(const QUuid &id, const QString &name, const QString &type,
                                      const QJsonObject &config = QJsonObject());
    static QVariantHash deviceRow(const QUuid &id, const QString &name, Tarn::DeviceType type,
                                  const QUuid &controllerId);

    TarnLocalDatabaseManager *manager() const { return m_manager.get(); }
    // The site's own Qt connection to the local database.
    QString connectionName() const { return m_connection; }

private:
    void linkPlugins(const QStringList &extraFolders);

    QTemporaryDir m_config;
    QTemporaryDir m_plugins;
    QString m_connection;
    std::unique_ptr<TarnLocalDatabaseManager> m_manager;
    int m_doors = 0;
};

} // namespace PassageTest

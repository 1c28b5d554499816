// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

class TarnLocalDatabaseManager;

// A generated site written where the remote loader writes (saveForeignEntityDataList) into a
// local database made by the local database initializer: clients with cards, groups with rules
// on every check point, one check-point device per check point, all on one controller served
// by the fake controller plug-in.
struct DecisionSiteSize
{
    int clients = 100000;
    int cards = 200000;
    int checkPoints = 500;
    int groups = 20;
    // The type its controller plug-in serves the site's controller record under.
    QString controllerType = QStringLiteral("OsdpController");
};

class DecisionSite
{
public:
    explicit DecisionSite(const DecisionSiteSize &size);
    ~DecisionSite();

    // Registers the caches a passage decision reads and fills them from the local database.
    static void fillCaches();

    bool open(QString *error);
    bool write(QString *error);
    // Saves the site's controller record again with this configuration (after write()).
    bool setControllerConfig(const QJsonObject &config, QString *error);

    QList<QUuid> checkPoints() const { return m_checkPoints; }
    QList<QUuid> checkPointDevices() const { return m_checkPointDevices; }
    QList<QUuid> readers() const { return m_readers; }
    QList<QUuid> locks() const { return m_locks; }
    QList<quint64> cardNumbers() const { return m_cardNumbers; }
    // The cards of the clients who may pass (every 50th client is blocked).
    QList<quint64> passingCardNumbers() const;

private:
    bool save(const QString &entity, const QList<QVariantHash> &rows, QString *error);

    DecisionSiteSize m_size;
    QTemporaryDir m_config;
    QTemporaryDir m_plugins;
    QString m_connection;
    std::unique_ptr<TarnLocalDatabaseManager> m_manager;
    QList<QUuid> m_checkPoints;
    QList<QUuid> m_checkPointDevices;
    QList<QUuid> m_readers;
    QList<QUuid> m_locks;
    QList<quint64> m_cardNumbers;
    QUuid m_controller;
};

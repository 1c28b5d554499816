// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantHash>

class TarnLocalDatabaseManager;

namespace DecisionTest {

// The identity of a decision service in its config.ini and in its services row.
struct ServiceIdentity
{
    QUuid serviceUuid = QUuid::createUuid();
    QUuid apiKey = QUuid::createUuid();
};

// config.ini values of a decision server on 127.0.0.1 with both servers, the gate on and the
// configuration folder given (none when empty).
QMap<QString, QVariant> serverConfig(const ServiceIdentity &identity, quint16 httpPort,
                                     quint16 wsPort, const QString &configPath);

// The services row of a decision service (type 5) with its settings object, as the central
// database holds it.
QVariantHash serviceRow(const ServiceIdentity &identity, const QJsonObject &settings);

// Saves central rows of an entity the way the remote loader does. QVERIFY inside.
void saveCentralRows(TarnLocalDatabaseManager *manager, const QString &connection,
                     const QString &entity, const QList<QVariantHash> &rows);

} // namespace DecisionTest

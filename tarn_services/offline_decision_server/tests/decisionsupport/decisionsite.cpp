// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "decisionsite.h"

#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QTest>

namespace DecisionTest {

// Builds what a test decision server needs before it can run: its configuration values, its own
// services row, and central rows passed to the local database manager. The same ServiceIdentity
// has to go into the configuration and the row, since its UUIDs are written to both. The functions
// keep no state between calls.
QMap<QString, QVariant> serverConfig(const ServiceIdentity &identity, quint16 httpPort,
                                     quint16 wsPort, const QString &configPath)
{
    QMap<QString, QVariant> values{
        {QStringLiteral("service/service_uuid"), identity.serviceUuid.toString()},
        {QStringLiteral("service/api_key"), identity.apiKey.toString()},
        {QStringLiteral("HttpTarnDecisionServer/host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("HttpTarnDecisionServer/port"), httpPort},
        {QStringLiteral("WssTarnDecisionServer/host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("WssTarnDecisionServer/port"), wsPort},
        {QStringLiteral("api/require_registered_caller"), true}};
    // An empty path leaves the key out altogether instead of storing an empty value under it.
    if (!configPath.isEmpty())
        values.insert(QStringLiteral("main/config_path"), configPath);
    return values;
}

QVariantHash serviceRow(const ServiceIdentity &identity, const QJsonObject &settings)
{
    // One reading of the clock serves both system dates, so they are equal, and date_begin is the
    // day before it, so the row's period has already begun.
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), QUuid::createUuid()},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now},
            {QStringLiteral("name"), QStringLiteral("Проходная, сервер решений")},
            {QStringLiteral("service_uuid"), identity.serviceUuid},
            {QStringLiteral("api_key"), identity.apiKey},
            {QStringLiteral("service_type_id"), 5},
            {QStringLiteral("date_begin"), now.date().addDays(-1)},
            {QStringLiteral("config"),
             QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact))}};
}

void saveCentralRows(TarnLocalDatabaseManager *manager, const QString &connection,
                     const QString &entity, const QList<QVariantHash> &rows)
{
    // Central rows name their entity.
    QList<QVariantHash> central = rows;
    // Works on a copy, so the caller's rows stay as they were; an "obj_name" already in a row is
    // replaced.
    for (QVariantHash &row : central)
        row.insert(QStringLiteral("obj_name"), entity);
    // A failed QVERIFY marks the test as failed and returns from this function only, so the caller
    // goes on with its next statement.
    QVERIFY(manager->saveForeignEntityDataList(entity, central, connection));
}

} // namespace DecisionTest

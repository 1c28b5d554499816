// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "apilistsite.h"

#include <localdbsupport/localtestdatabase.h>
#include <support/postgresaddress.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>
#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>
#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace ApiListTest {

// Gives the list tests their databases and the helpers to call a controller directly and read its
// answer. initialize() has to succeed before save(), because it opens the local connection and
// creates the writer that save() uses. cleanup() undoes the local part and may run more than once.
ApiListSite::ApiListSite() = default;

ApiListSite::~ApiListSite()
{
    // After an explicit cleanup() this does nothing more: the writer is already null and m_local
    // is empty.
    cleanup();
}

void ApiListSite::initialize()
{
    QVERIFY(m_dir.isValid());
    // Only debug and info messages are silenced; warnings of the local database still reach the
    // test log.
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false\n"
                                                    "tarn.localdatabase.*.info=false"));
    const QString configPath = m_dir.filePath(QStringLiteral("conf"));
    QVERIFY(QDir().mkpath(configPath));
    std::shared_ptr<ExchangeLocalInfo> plan;
    m_local = LocalDbTest::openLocalTestDatabase(configPath, &plan);
    QVERIFY(!m_local.isEmpty());
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    QString error;
    QVERIFY2(central.create(server, &error), qPrintable(error));
    m_writer = std::make_unique<TarnLocalDatabaseManager>();
}

void ApiListSite::cleanup()
{
    // The writer goes before the connection it was given in save(), since Qt wants nothing to use
    // a connection when removeDatabase() is called.
    m_writer.reset();
    if (!m_local.isEmpty()) {
        QSqlDatabase::removeDatabase(m_local);
        m_local.clear();
    }
}

void ApiListSite::save(const QString &entity, const QList<QVariantHash> &rows)
{
    // Central rows name their entity.
    QList<QVariantHash> named = rows;
    // Works on the copy, so the caller's rows stay as they were; an obj_name already in a row is
    // replaced.
    for (QVariantHash &row : named)
        row.insert(QStringLiteral("obj_name"), entity);
    QVERIFY2(m_writer->saveForeignEntityDataList(entity, named, m_local), qPrintable(entity));
}

QVariantHash ApiListSite::row(const QVariant &id)
{
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

QJsonObject request(const QString &method, const QJsonObject &params, const QString &pathParameter)
{
    QJsonObject json{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                     {QStringLiteral("id"), 7},
                     {QStringLiteral("method"), method},
                     {QStringLiteral("params"), params}};
    // Tests for null, not for empty: the default QString() leaves the path parameter out, while an
    // empty but non-null text is still set.
    if (!pathParameter.isNull())
        JsonRpcRequest::setApiParam1(&json, pathParameter);
    return json;
}

QJsonObject answer(TarnBaseApiController *controller)
{
    return controller->makeResponceObject();
}

QString errorText(const QJsonObject &answer)
{
    return JsonRpcMessage::errorText(answer);
}

int errorCode(const QJsonObject &answer)
{
    // 0 stands for "no error", so a test can compare expected codes without asking first whether
    // there was an error.
    return JsonRpcMessage::hasError(answer) ? JsonRpcMessage::errorCode(answer) : 0;
}

void addClientListRows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("clients");
    // In SQLite's plan SEARCH means a lookup through an index or key, while SCAN reads the whole
    // table, so the word itself is part of the check.
    QTest::newRow("client_can_sing_memo")
        << QStringLiteral("client_can_sing_memo")
        << QStringLiteral("SEARCH c USING INDEX client_is_can_sing_guest_memo_idx");
    QTest::newRow("client_with_admin")
        << QStringLiteral("client_with_admin")
        << QStringLiteral("SEARCH c USING INDEX client_building_admit_id_idx");
    QTest::newRow("client_with_admin_group")
        << QStringLiteral("client_with_admin_group")
        << QStringLiteral("SEARCH c USING INDEX client_building_admit_group_id_idx");
}

void verifyPlansByClient(const QString &connection, const QString &text, const QString &clients)
{
    QSqlQuery query(QSqlDatabase::database(connection));
    QVERIFY2(query.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + text),
             qPrintable(query.lastError().text()));
    QStringList plan;
    // SQLite gives one row per plan step; they are joined so that a failed check prints the whole
    // plan.
    while (query.next())
        plan.append(query.value(QStringLiteral("detail")).toString());
    const QString joined = plan.join(QLatin1Char('\n'));
    // The index name is left open at its end, so a longer name with the same start also passes.
    QVERIFY2(
        joined.contains(QStringLiteral("SEARCH cv USING INDEX client_visit_history_client_id")),
        qPrintable(joined));
    QVERIFY2(joined.contains(QStringLiteral("SEARCH p USING INDEX photo_client_id_idx")),
             qPrintable(joined));
    QVERIFY2(joined.contains(clients), qPrintable(joined));
}

} // namespace ApiListTest

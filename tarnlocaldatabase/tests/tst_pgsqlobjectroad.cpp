// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Objects written through a "pgsql" framework connection logged in as the administrator reach
// the local copy: the central database is set up from the seed (its triggers stamp the dates
// and the user, and log the changes), the local database's central load reads the rows and,
// from the seed's log, the deletion.
#include <localdbsupport/centralload.h>
#include <localdbsupport/centraltestdatabase.h>
#include <localdbsupport/localtestdatabase.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>

#include <krcore/dataconnection.h>
#include <krcore/dataobject.h>
#include <krcore/settingshandler.h>
#include <krcore/variantops.h>

#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

// The seed's date stamping and change logging on the client table, in place of the fixture's
// own deletion log.
static const char seedTriggersSql[] =
    "DROP TRIGGER client_tarn_test_log ON skud.client;"
    "DROP TABLE logs.client CASCADE;"
    "CREATE TRIGGER client_ins_up_tr BEFORE INSERT OR UPDATE ON skud.client FOR EACH ROW "
    "EXECUTE FUNCTION abstract.all_insert_rt_fn('skud', 'client', 'id');"
    "CREATE TRIGGER client_log_tr AFTER DELETE OR UPDATE ON skud.client FOR EACH ROW "
    "EXECUTE FUNCTION logs.table_logs_full_tr_fn('skud', 'client', 'id');";

static const char clientTable[] = "skud_client_real";
// The built-in administrator of a new central database.
static const char adminId[] = "67a0bf19-9f85-87d1-3728-e49f8885e162";

class TestPgsqlObjectRoad : public QObject
{
    Q_OBJECT

private:
    QString localSurname(const QVariant &id) const
    {
        QSqlQuery query(QSqlDatabase::database(m_local));
        if (!query.exec(QStringLiteral("SELECT surname FROM %1 WHERE id = %2")
                            .arg(QLatin1String(clientTable),
                                 kr::variantops::variantToSqliteSql(id)))
            || !query.next()) {
            return QStringLiteral("<no row>");
        }
        return query.value(0).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TARN_REQUIRE_POSTGRES(m_server);
        QVERIFY(m_config.isValid());
        QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false"));
        m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
        QVERIFY(!m_local.isEmpty());
        // The new central database's built-in administrator gets this password.
        SettingsHandler::getInstance()->setValue(QStringLiteral("central_database"),
                                                 QStringLiteral("admin_password"), m_adminPassword);
        m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
        QString error;
        QVERIFY2(m_central->create(m_server, &error,
                                   LocalDbTest::CentralTestDatabase::Tables::TransportDriver),
                 qPrintable(error));
        QVERIFY2(m_central->exec(QLatin1String(seedTriggersSql), &error), qPrintable(error));
        // The server functions every central database gets after its set-up (among them the
        // security event kinds a login records).
        QFile functions(QStringLiteral(TARN_SERVER_FUNCTIONS_SQL));
        QVERIFY(functions.open(QIODevice::ReadOnly));
        QVERIFY2(m_central->exec(QString::fromUtf8(functions.readAll()), &error), qPrintable(error));
        m_central->useAsFrameworkCentralDatabase();

        m_load = std::make_unique<LocalDbTest::CentralLoad>(
            m_plan, QJsonObject{{QStringLiteral("max_insert_in_pocket"), 2}});
    }

    void cleanupTestCase()
    {
        m_load.reset();
        kr::DataConnection::removeDatabase(QStringLiteral("i46_central_writer"));
        m_central.reset();
        QSqlDatabase::removeDatabase(m_local);
        kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
    }

    void savedUpdatedAndDeletedObjectReachesTheLocalCopy()
    {
        const TestSupport::PostgresAddress address = m_central->address();
        kr::DataConnection::Parameters parameters;
        parameters.database = address.database;
        parameters.host = address.host;
        parameters.port = address.port;
        parameters.user = address.user;
        parameters.password = address.password;
        kr::DataConnection central = kr::DataConnection::addDatabase(
            QStringLiteral("pgsql"), QStringLiteral("i46_central_writer"), parameters);
        QVERIFY2(central.open(), qPrintable(central.lastError().text()));
        QVERIFY2(central.registerSession(QStringLiteral("admin"), m_adminPassword),
                 qPrintable(central.lastError().text()));

        // A new object gets the database's id and the dates the seed's trigger stamps.
        kr::DataObject client(QStringLiteral("client"));
        client.setFieldData(QStringLiteral("surname"), QStringLiteral("O'Neill"));
        const QDateTime before = m_central->scalar(QStringLiteral("SELECT now()::timestamp")).toDateTime();
        QVERIFY2(central.saveObject(&client, false, true), qPrintable(central.lastError().text()));
        QVERIFY(!client.idValue().isNull());
        QVERIFY(client.fieldData(QStringLiteral("date_time_mod")).toDateTime() >= before.addSecs(-1));
        QCOMPARE(client.fieldData(QStringLiteral("date_vnes_inf")),
                 client.fieldData(QStringLiteral("date_time_mod")));
        // The seed's trigger stamps the logged-in user of the server session.
        QCOMPARE(m_central->scalar(QStringLiteral("SELECT operator_id::text FROM skud.client"))
                     .toString(),
                 QLatin1String(adminId));

        m_load->loadEntity(QStringLiteral("client"));
        QCOMPARE(localSurname(client.idValue()), QStringLiteral("O'Neill"));

        // Saved again: an update of the same row.
        client.setFieldData(QStringLiteral("surname"), QStringLiteral("Smith"));
        QVERIFY(central.saveObject(&client, false, true));
        QCOMPARE(m_central->scalar(QStringLiteral("SELECT count(*) FROM skud.client")).toInt(), 1);
        m_load->loadEntity(QStringLiteral("client"));
        QCOMPARE(localSurname(client.idValue()), QStringLiteral("Smith"));

        // Deleted by id; the deletion is read back from the seed's log with its values, and the
        // load removes the local row.
        const QDateTime from = QDateTime::currentDateTime().addDays(-1);
        QVERIFY2(central.delObject(&client), qPrintable(central.lastError().text()));
        const auto deleted = central.driver()->getDeletedObjects(
            QStringLiteral("client"), from, QDateTime::currentDateTime().addDays(1));
        const QString id = client.idValue().toUuid().toString(QUuid::WithoutBraces);
        QVERIFY2(deleted.contains(id), qPrintable(QStringList(deleted.keys()).join(u',')));
        QCOMPARE(deleted.value(id).value(QStringLiteral("surname")), QStringLiteral("Smith"));
        m_load->loadEntity(QStringLiteral("client"));
        QCOMPARE(localSurname(client.idValue()), QStringLiteral("<no row>"));
        central.close();
    }

private:
    const QString m_adminPassword = QStringLiteral("Пароль администратора 46");
    QTemporaryDir m_config;
    TestSupport::PostgresAddress m_server;
    QString m_local;
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
    std::unique_ptr<LocalDbTest::CentralLoad> m_load;
};

QTEST_GUILESS_MAIN(TestPgsqlObjectRoad)
#include "tst_pgsqlobjectroad.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Objects written through a "pgsql" framework connection logged in as the administrator (a
// person, and a card that belongs to a person) reach the local copy: the central database is
// set up from the seed (its triggers stamp the dates and the user, and log the changes), the
// local database's central load reads the rows and, from the seed's log, the deletion. Plain
// statements at the centre (deletions, an update that leaves the change time out) reach it too.
#include <localdbsupport/centralload.h>
#include <localdbsupport/centraltestdatabase.h>
#include <localdbsupport/localtestdatabase.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>

#include <krcore/dataconnection.h>
#include <krcore/dataobject.h>
#include <krcore/settingshandler.h>
#include <krcore/variantops.h>

#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

// The built-in administrator of a new central database.
static const char adminId[] = "67a0bf19-9f85-87d1-3728-e49f8885e162";

class TestPgsqlObjectRoad : public QObject
{
    Q_OBJECT

private:
    // The local copy's value of a field of the entity's row, "<no row>" when there is none.
    QString localValue(const QString &entity, const QString &field, const QVariant &id) const
    {
        QSqlQuery query(QSqlDatabase::database(m_local));
        if (!query.exec(QStringLiteral("SELECT %1 FROM skud_%2_real WHERE id = %3")
                            .arg(field, entity, kr::variantops::variantToSqliteSql(id))) ||
            !query.next()) {
            return QStringLiteral("<no row>");
        }
        return query.value(0).toString();
    }
    int centralRows(const QString &entity) const
    {
        return m_central->scalar(QStringLiteral("SELECT count(*) FROM skud.%1").arg(entity))
            .toInt();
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
        // The server functions every central database gets after its set-up (among them the
        // security event kinds a login records).
        QFile functions(TestSupport::sourcePath(TARN_SERVER_FUNCTIONS_SQL));
        QVERIFY(functions.open(QIODevice::ReadOnly));
        QVERIFY2(m_central->exec(QString::fromUtf8(functions.readAll()), &error),
                 qPrintable(error));
        m_central->useAsFrameworkCentralDatabase();

        m_load = std::make_unique<LocalDbTest::CentralLoad>(
            m_plan, QJsonObject{{QStringLiteral("max_insert_in_pocket"), 2}});
    }

    void cleanup() { kr::DataConnection::removeDatabase(QStringLiteral("i46_central_writer")); }

    void cleanupTestCase()
    {
        m_load.reset();
        m_central.reset();
        QSqlDatabase::removeDatabase(m_local);
        kr::DataConnection::removeDatabase(
            kr::DataConnection::defaultConnection().connectionName());
    }

    void savedUpdatedAndDeletedObjectReachesTheLocalCopy_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("first");
        QTest::addColumn<QVariant>("second");
        QTest::addRow("a person") << "client"
                                  << "surname" << QVariant(QStringLiteral("O'Neill"))
                                  << QVariant(QStringLiteral("Smith"));
        // A card belongs to its person through client_id.
        QTest::addRow("a person's card")
            << "cards"
            << "card_uid" << QVariant(qlonglong(4294967301LL)) << QVariant(qlonglong(17));
    }

    void savedUpdatedAndDeletedObjectReachesTheLocalCopy()
    {
        QFETCH(QString, entity);
        QFETCH(QString, field);
        QFETCH(QVariant, first);
        QFETCH(QVariant, second);
        kr::DataConnection central = kr::DataConnection::addDatabase(
            QStringLiteral("pgsql"), QStringLiteral("i46_central_writer"),
            LocalDbTest::CentralTestDatabase::driverParameters(m_central->address()));
        QVERIFY2(central.open(), qPrintable(central.lastError().text()));
        QVERIFY2(central.registerSession(QStringLiteral("admin"), m_adminPassword),
                 qPrintable(central.lastError().text()));

        kr::DataObject object(entity);
        if (entity == QLatin1String("cards")) {
            kr::DataObject owner(QStringLiteral("client"));
            owner.setFieldData(QStringLiteral("surname"), QStringLiteral("Card holder"));
            QVERIFY2(central.saveObject(&owner, false, true),
                     qPrintable(central.lastError().text()));
            m_load->loadEntity(QStringLiteral("client"));
            object.setFieldData(QStringLiteral("client_id"), owner.idValue());
        }
        const int rowsBefore = centralRows(entity);

        // A new object gets the database's id and the dates the seed's trigger stamps.
        object.setFieldData(field, first);
        const QDateTime before =
            m_central->scalar(QStringLiteral("SELECT now() AT TIME ZONE 'UTC'")).toDateTime();
        QVERIFY2(central.saveObject(&object, false, true), qPrintable(central.lastError().text()));
        QVERIFY(!object.idValue().isNull());
        QVERIFY(object.fieldData(QStringLiteral("date_time_mod")).toDateTime() >=
                before.addSecs(-1));
        QCOMPARE(object.fieldData(QStringLiteral("date_vnes_inf")),
                 object.fieldData(QStringLiteral("date_time_mod")));
        const QString id = object.idValue().toUuid().toString(QUuid::WithoutBraces);
        // The seed's trigger stamps the logged-in user of the server session.
        QCOMPARE(
            m_central
                ->scalar(QStringLiteral("SELECT operator_id::text FROM skud.%1 WHERE id = '%2'")
                             .arg(entity, id))
                .toString(),
            QLatin1String(adminId));
        QCOMPARE(centralRows(entity), rowsBefore + 1);

        m_load->loadEntity(entity);
        QCOMPARE(localValue(entity, field, object.idValue()), first.toString());

        // Saved again: an update of the same row.
        object.setFieldData(field, second);
        QVERIFY(central.saveObject(&object, false, true));
        QCOMPARE(centralRows(entity), rowsBefore + 1);
        m_load->loadEntity(entity);
        QCOMPARE(localValue(entity, field, object.idValue()), second.toString());

        // Deleted by id; the deletion is read back from the seed's log with its values, and the
        // load removes the local row.
        const QDateTime from = QDateTime::currentDateTime().addDays(-1);
        QVERIFY2(central.delObject(&object), qPrintable(central.lastError().text()));
        const auto deleted = central.driver()->getDeletedObjects(
            entity, from, QDateTime::currentDateTime().addDays(1));
        QVERIFY2(deleted.contains(id), qPrintable(QStringList(deleted.keys()).join(u',')));
        QCOMPARE(deleted.value(id).value(field), second.toString());
        if (entity == QLatin1String("cards")) {
            QCOMPARE(deleted.value(id).value(QStringLiteral("client_id")),
                     object.fieldData(QStringLiteral("client_id"))
                         .toUuid()
                         .toString(QUuid::WithoutBraces));
        }
        m_load->loadEntity(entity);
        QCOMPARE(localValue(entity, field, object.idValue()), QStringLiteral("<no row>"));
        central.close();
    }

    // Plain statements on the central tables, as an operator at the centre writes them: the
    // driver's set-up gave every table the stamping and logging triggers the loads rely on.
    void centralStatementReachesTheLocalCopy_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<QString>("changed");
        const QString client = QStringLiteral("INSERT INTO skud.client (id, surname) VALUES "
                                              "('%1', 'Holder') ON CONFLICT DO NOTHING;")
                                   .arg(QLatin1String(rowClientId));
        const QString group = QStringLiteral("INSERT INTO skud.skud_groups (id, name) VALUES "
                                             "('%1', 'Group') ON CONFLICT DO NOTHING;")
                                  .arg(QLatin1String(rowGroupId));
        QTest::addRow("a card deleted")
            << "cards"
            << "card_uid"
            << client + QStringLiteral("INSERT INTO skud.cards (id, client_id, card_uid) VALUES "
                                       "('%1', '%2', 4711)")
                            .arg(QLatin1String(rowId), QLatin1String(rowClientId))
            << QStringLiteral("DELETE FROM skud.cards WHERE id = '%1'").arg(QLatin1String(rowId))
            << "4711"
            << "<no row>";
        QTest::addRow("a group membership deleted")
            << "client_skud_groups"
            << "is_group_active"
            << client + group +
                   QStringLiteral(
                       "INSERT INTO skud.client_skud_groups (id, client_id, skud_group_id, "
                       "is_group_active) VALUES ('%1', '%2', '%3', true)")
                       .arg(QLatin1String(rowId), QLatin1String(rowClientId),
                            QLatin1String(rowGroupId))
            << QStringLiteral("DELETE FROM skud.client_skud_groups WHERE id = '%1'")
                   .arg(QLatin1String(rowId))
            << "1"
            << "<no row>";
        QTest::addRow("a rule deleted")
            << "skud_rules"
            << "skud_group_id"
            << group + QStringLiteral(
                           "INSERT INTO skud.skud_rules (id, skud_group_id) VALUES ('%1', '%2')")
                           .arg(QLatin1String(rowId), QLatin1String(rowGroupId))
            << QStringLiteral("DELETE FROM skud.skud_rules WHERE id = '%1'")
                   .arg(QLatin1String(rowId))
            << QString::fromLatin1(rowGroupId) << "<no row>";
        // A row another site sends late carries its own change time, from before this site's
        // last load; the centre stamps its arrival.
        QTest::addRow("a person sent late by another site")
            << "client"
            << "surname"
            << QStringLiteral("INSERT INTO skud.client (id, surname, date_time_mod) VALUES ('%1', "
                              "'Late', localtimestamp - interval '1 hour')")
                   .arg(QLatin1String(rowId))
            << QStringLiteral("UPDATE skud.client SET surname = 'Later', date_time_mod = "
                              "localtimestamp - interval '1 hour' WHERE id = '%1'")
                   .arg(QLatin1String(rowId))
            << "Late"
            << "Later";
        // The change time is not named: the centre stamps it.
        QTest::addRow("a person updated without its change time")
            << "client"
            << "surname"
            << QStringLiteral("INSERT INTO skud.client (id, surname) VALUES ('%1', 'Before')")
                   .arg(QLatin1String(rowId))
            << QStringLiteral("UPDATE skud.client SET surname = 'After' WHERE id = '%1'")
                   .arg(QLatin1String(rowId))
            << "Before"
            << "After";
    }

    void centralStatementReachesTheLocalCopy()
    {
        QFETCH(QString, entity);
        QFETCH(QString, field);
        QFETCH(QString, insert);
        QFETCH(QString, change);
        QFETCH(QString, loaded);
        QFETCH(QString, changed);
        QString error;
        const QUuid id = QUuid::fromString(QLatin1String(rowId));
        // The first load of an entity is a full one; the next ones read the changes since.
        m_load->loadEntity(entity);
        QVERIFY2(m_central->exec(insert, &error), qPrintable(error));
        m_load->loadEntity(entity);
        QCOMPARE(localValue(entity, field, id), loaded);
        QVERIFY2(m_central->exec(change, &error), qPrintable(error));
        m_load->loadEntity(entity);
        QCOMPARE(localValue(entity, field, id), changed);
        QVERIFY2(m_central->exec(QStringLiteral("DELETE FROM skud.%1 WHERE id = '%2'")
                                     .arg(entity, QLatin1String(rowId)),
                                 &error),
                 qPrintable(error));
        m_load->loadEntity(entity);
        QCOMPARE(localValue(entity, field, id), QStringLiteral("<no row>"));
    }

private:
    static constexpr char rowId[] = "de305170-7a3c-4d10-9b01-0000000060a1";
    static constexpr char rowClientId[] = "de305170-7a3c-4d10-9b01-0000000060c1";
    static constexpr char rowGroupId[] = "de305170-7a3c-4d10-9b01-0000000060d1";
    const QString m_adminPassword = QStringLiteral("Пароль администратора 46");
    QTemporaryDir m_config;
    TestSupport::PostgresAddress m_server;
    QString m_local;
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
    std::unique_ptr<LocalDbTest::CentralLoad> m_load;
};

TARN_TEST_GUILESS_MAIN(TestPgsqlObjectRoad)
#include "tst_pgsqlobjectroad.moc"

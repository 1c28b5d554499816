// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// "register_service" on a decision manager started in this process, against a central
// database made from the model on the test PostgreSQL; every case over HTTP and over
// WebSocket as a registered peer service.
#include "clientapisite.h"

#include <localdbsupport/centraltestdatabase.h>
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QSqlQuery>
#include <QTest>

using namespace ClientApiTest;

// The slots share one decision manager and one central database. Each data row makes a new service
// id, so the rows it counts are its own and nothing is removed between tests. Requests go through
// registerService(), and their effect is then read straight from the central database instead of
// being taken from the answer alone.
class TestRegisterServiceApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void missingParams_data();
    void missingParams();
    void registersOnceAndAnswersTheStoredKey_data();
    void registersOnceAndAnswersTheStoredKey();
    void expiredRegistrationDoesNotBlock_data();
    void expiredRegistrationDoesNotBlock();
    void parallelCallsMakeOneRow_data();
    void parallelCallsMakeOneRow();

private:
    static void transportRows();
    int rows(const QString &uuid) const;
    Reply registerService(Transport transport, const QJsonObject &params);

    ClientApiSite m_site;
    Peer m_installer;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
};

void TestRegisterServiceApi::initTestCase()
{
    // Transport is used as a data column, and QTest handles column values by their meta type.
    qRegisterMetaType<Transport>();
    m_site.initialize();
    if (QTest::currentTestFailed())
        return;
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(server, &error), qPrintable(error));
    // Done before the server starts, so that it finds the test database as its central one from
    // the beginning.
    m_central->useAsFrameworkCentralDatabase();
    m_installer = m_site.addPeer(QStringLiteral("Установщик"), 3);
    if (QTest::currentTestFailed())
        return;
    m_site.start({{QStringLiteral("use_schedule"), true}});
}

void TestRegisterServiceApi::cleanupTestCase()
{
    // The server goes first, because it works on the central database that is destroyed next.
    m_site.cleanup();
    m_central.reset();
}

// The only column for tests that differ by transport alone; its name has to match the QFETCH in
// each of them.
void TestRegisterServiceApi::transportRows()
{
    QTest::addColumn<Transport>("transport");
    QTest::newRow("http") << Transport::Http;
    QTest::newRow("websocket") << Transport::WebSocket;
}

// Counts registrations of this id whatever their dates, so expired ones are included.
int TestRegisterServiceApi::rows(const QString &uuid) const
{
    return m_central
        ->scalar(QStringLiteral("SELECT count(*) FROM services.skud_services WHERE service_uuid = "
                                "'%1'")
                     .arg(uuid))
        .toInt();
}

// The caller is the same registered peer each time, while the service being registered is given in
// the params: one service registers another.
Reply TestRegisterServiceApi::registerService(Transport transport, const QJsonObject &params)
{
    return m_site.call(transport, QStringLiteral("register_service"), params, m_installer);
}

void TestRegisterServiceApi::missingParams_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QString>("missing");
    // A valid id shared by the rows that fail on another parameter; missingParams() uses it to
    // check that nothing was stored.
    const QString uuid = plain(QUuid::createUuid());
    struct Row
    {
        const char *name;
        QJsonObject params;
        const char *missing;
    };
    // When several values are missing the id is reported first: "only type" has neither id nor
    // name and names serviceId. Blank text counts as missing, and so does an id that is no uuid.
    // The type is sent as serviceType but reported as serviceTypeName, and the last row shows that
    // sending it under the reported name does not help.
    const QList<Row> rows{
        {"nothing", {}, "serviceId"},
        {"only type", {{"serviceType", "АРМ"}}, "serviceId"},
        {"blank id",
         {{"serviceId", "  "}, {"serviceName", "А"}, {"serviceType", "Б"}},
         "serviceId"},
        {"id no uuid",
         {{"serviceId", "kiosk-1"}, {"serviceName", "А"}, {"serviceType", "Б"}},
         "serviceId"},
        {"no name", {{"serviceId", uuid}, {"serviceType", "Б"}}, "serviceName"},
        {"blank type",
         {{"serviceId", uuid}, {"serviceName", "А"}, {"serviceType", " \t "}},
         "serviceTypeName"},
        {"type under its checked name",
         {{"serviceId", uuid}, {"serviceName", "А"}, {"serviceTypeName", "Б"}},
         "serviceTypeName"},
    };
    for (const Row &row : rows) {
        for (const Transport transport : transports) {
            // newRow() begins the row with the transport, so only the remaining two columns are
            // added here, in the order they were declared.
            newRow(row.name, transport) << row.params << QString::fromLatin1(row.missing);
        }
    }
}

void TestRegisterServiceApi::missingParams()
{
    QFETCH(Transport, transport);
    QFETCH(QJsonObject, params);
    QFETCH(QString, missing);
    // Created before the call, so that it catches what the server logs while refusing.
    TestSupport::LogCapture log;
    const Reply reply = registerService(transport, params);
    QVERIFY(reply.isAnswered);
    QCOMPARE(reply.errorCode, -32600);
    QCOMPARE(reply.errorMessage, QStringLiteral("Invalid Request"));
    QCOMPARE(reply.errorText, QStringLiteral("Не указан %1").arg(missing));
    QVERIFY(log.contains(QStringLiteral("Не указан %1, requestJson: ").arg(missing)));
    // The log line quotes the request, so this makes sure that the caller's key does not get into
    // the log with it.
    QVERIFY(!log.allText().contains(plain(m_installer.apiKey)));
    // The cases with a blank id or "kiosk-1" have no uuid to look up and are left out; for the
    // others the refusal must not have left a row.
    const QString uuid = params.value(QStringLiteral("serviceId")).toString().trimmed();
    if (!QUuid::fromString(uuid).isNull())
        QCOMPARE(rows(uuid), 0);
}

void TestRegisterServiceApi::registersOnceAndAnswersTheStoredKey_data()
{
    transportRows();
}

void TestRegisterServiceApi::registersOnceAndAnswersTheStoredKey()
{
    QFETCH(Transport, transport);
    const QString uuid = plain(QUuid::createUuid());
    // The values are untidy on purpose. The stored name must lose its outer blanks and line break
    // and have the inner run of spaces reduced to one, while the double quotes and the apostrophe
    // survive the way into SQL.
    const QJsonObject params{{"serviceId", QStringLiteral("  %1 ").arg(uuid)},
                             {"serviceName", QStringLiteral("  Киоск   \"О'Нил\"\n")},
                             {"serviceType", QStringLiteral(" АРМ  охраны ")}};
    const Reply reply = registerService(transport, params);
    QCOMPARE(reply.errorCode, 0);
    const QString apiKey = reply.result.value(QStringLiteral("apiKey")).toString();
    QVERIFY(!QUuid::fromString(apiKey).isNull());
    // QUuid::fromString() accepts a uuid with or without braces, so the plain form has to be
    // checked separately.
    QVERIFY(!apiKey.startsWith(QLatin1Char('{')));
    QSqlQuery query(m_central->database());
    // The key is cast to text so that it can be compared with the answer character by character.
    QVERIFY(query.exec(QStringLiteral("SELECT api_key::text, name, service_type_name, service_ip, "
                                      "date_begin FROM services.skud_services WHERE service_uuid "
                                      "= '%1'")
                           .arg(uuid)));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), apiKey);
    QCOMPARE(query.value(1).toString(), QStringLiteral("Киоск \"О'Нил\""));
    QCOMPARE(query.value(2).toString(), QStringLiteral("АРМ охраны"));
    QCOMPARE(query.value(3).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(query.value(4).toDate(), QDate::currentDate());
    // No second row: the single call made one registration.
    QVERIFY(!query.next());

    // A new capture for the repeated call only, to show that the refusal is logged without giving
    // away the stored key.
    TestSupport::LogCapture log;
    // The same params again: the refusal names the day and the cleaned name of the existing
    // registration, and no second row is made.
    const Reply again = registerService(transport, params);
    QCOMPARE(again.errorCode, -32600);
    QCOMPARE(again.errorText, QStringLiteral("Служба уже зарегистрирована %1 под именем %2")
                                  .arg(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")),
                                       QStringLiteral("Киоск \"О'Нил\"")));
    QVERIFY(log.contains(QStringLiteral("Служба уже зарегистрирована")));
    QVERIFY(!log.allText().contains(apiKey));
    QCOMPARE(rows(uuid), 1);
}

void TestRegisterServiceApi::expiredRegistrationDoesNotBlock_data()
{
    transportRows();
}

void TestRegisterServiceApi::expiredRegistrationDoesNotBlock()
{
    QFETCH(Transport, transport);
    const QString uuid = plain(QUuid::createUuid());
    // The registration ended yesterday, so it is no longer active today and must not stand in the
    // way.
    QVERIFY(m_central->exec(QStringLiteral("INSERT INTO services.skud_services(name, "
                                           "service_uuid, date_begin, date_end) VALUES "
                                           "('Старый киоск', '%1', CURRENT_DATE - 30, "
                                           "CURRENT_DATE - 1)")
                                .arg(uuid)));
    const Reply reply = registerService(
        transport, {{"serviceId", uuid}, {"serviceName", "Новый киоск"}, {"serviceType", "АРМ"}});
    QCOMPARE(reply.errorCode, 0);
    // The expired row stays and the new one is added beside it: 1 + 1 = 2.
    QCOMPARE(rows(uuid), 2);
    // A registration without an end date stays active.
    const QString open = plain(QUuid::createUuid());
    QVERIFY(m_central->exec(QStringLiteral("INSERT INTO services.skud_services(name, "
                                           "service_uuid, date_begin, date_end) VALUES "
                                           "('Бессрочный', '%1', CURRENT_DATE - 30, NULL)")
                                .arg(open)));
    const Reply refused = registerService(
        transport, {{"serviceId", open}, {"serviceName", "Ещё один"}, {"serviceType", "АРМ"}});
    QCOMPARE(refused.errorCode, -32600);
    // Only the end is compared; the text before it contains the start date, which the database
    // worked out as 30 days ago.
    QVERIFY(refused.errorText.endsWith(QStringLiteral("под именем Бессрочный")));
}

void TestRegisterServiceApi::parallelCallsMakeOneRow_data()
{
    transportRows();
}

void TestRegisterServiceApi::parallelCallsMakeOneRow()
{
    QFETCH(Transport, transport);
    const QString uuid = plain(QUuid::createUuid());
    const QJsonObject params{{"serviceId", uuid}, {"serviceName", "Киоск"}, {"serviceType", "АРМ"}};
    QList<ClientApiSite::Pending> calls;
    // callLater() does not wait for the answer, so all four requests for the same id are under way
    // before the first reply is collected.
    for (int i = 0; i < 4; ++i)
        calls.append(
            m_site.callLater(transport, QStringLiteral("register_service"), params, m_installer));
    int accepted = 0;
    for (const ClientApiSite::Pending &call : calls) {
        const Reply reply = call(60000);
        QVERIFY(reply.isAnswered);
        accepted += reply.errorCode == 0 ? 1 : 0;
    }
    // Which of the four wins is left open. One must be accepted and the other three refused, and
    // the table must agree with a single row.
    QCOMPARE(accepted, 1);
    QCOMPARE(rows(uuid), 1);
}

TARN_TEST_GUILESS_MAIN(TestRegisterServiceApi)
#include "tst_registerserviceapi.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The client API on the demo site as run.sh runs it: TarnDecisionServer next to the config.ini
// the tool wrote, called over HTTP as the registered caller the config names (its service uuid
// and api key) and anonymously.
#include "demositeserver.h"

#include <demositeids.h>
#include <localdbsupport/localtestdatabase.h>
#include <support/frametesthelpers.h>

#include <krcore/dataconnection.h>

#include <QJsonDocument>
#include <QSqlDatabase>
#include <QTest>

using namespace DemoSiteIds;

// Calls the client API's methods over HTTP on a running demo site and, at the end, reads the local
// database the service left behind. The tests share one server, started in initTestCase(), and
// send their requests through post(), which can act as the registered caller or anonymously. The
// last test stops the server before it opens the local copy, so a test added after it would find
// nothing to call. The stop in cleanupTestCase() still matters when an earlier failure keeps that
// test from reaching its own.
class tst_System_DemoClientApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void gateRefusesAnonymousCallers();
    void findClientAndCheckRule();
    void evacuationAnswersTheCounts();
    // Last: it ends the server to read its local copy.
    void sessionReachesTheLocalAuthJournal();

private:
    // POST of params to the method, as the registered caller or anonymously.
    QJsonObject post(const QString &method, const QJsonObject &params, bool registered = true,
                     int *status = nullptr);

    DemoSiteServer m_demo;
};

// Ids are sent and compared without braces, the form in which the service's answers are expected
// here.
static QString plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

void tst_System_DemoClientApi::initTestCase()
{
    QString error;
    QVERIFY2(m_demo.start({}, &error), qPrintable(error));
    // A null id would still be sent as a well-formed header of zeros, so a site without an
    // identity is caught here and not as a puzzling refusal later.
    QVERIFY(!m_demo.serviceUuid().isNull() && !m_demo.apiKey().isNull());
}

void tst_System_DemoClientApi::cleanupTestCase()
{
    m_demo.stop();
}

// No reply at all gives status 0 and an empty object, so a lost connection fails the caller's
// comparisons instead of dereferencing an empty optional. The status is written only when the
// caller passes a pointer for it.
QJsonObject tst_System_DemoClientApi::post(const QString &method, const QJsonObject &params,
                                           bool registered, int *status)
{
    QList<QByteArray> headers;
    if (registered) {
        headers = {"X-Tarn-Service-Uuid: " + plain(m_demo.serviceUuid()).toLatin1(),
                   "X-Tarn-Api-Key: " + plain(m_demo.apiKey()).toLatin1()};
    }
    const auto reply =
        FrameTest::httpRequest(m_demo.httpPort(), "POST", "/api/1.0/" + method.toLatin1(),
                               QJsonDocument(params).toJson(), headers);
    if (status)
        *status = reply ? reply->status : 0;
    return reply ? reply->json() : QJsonObject();
}

void tst_System_DemoClientApi::gateRefusesAnonymousCallers()
{
    int status = 0;
    // The same request is sent twice and only the headers differ. Both answers have status 400, so
    // the status cannot show who refused; the error text does. The first comes from the gate, the
    // second from the method, which misses the responsible person and the service id.
    const QJsonObject refused =
        post(QStringLiteral("evacuation"), {{"zone_id", plain(zone)}}, false, &status);
    QCOMPARE(status, 400);
    QCOMPARE(refused.value(QStringLiteral("error")).toObject().value(QStringLiteral("data")),
             QJsonValue(QStringLiteral("Метод evacuation доступен только зарегистрированной "
                                       "службе")));
    // As the registered caller the method itself answers (here: its own refusal).
    const QJsonObject answered =
        post(QStringLiteral("evacuation"), {{"zone_id", plain(zone)}}, true, &status);
    QCOMPARE(status, 400);
    QCOMPARE(answered.value(QStringLiteral("error")).toObject().value(QStringLiteral("data")),
             QJsonValue(QStringLiteral("Не указан ответственный и идентификатор службы")));
}

void tst_System_DemoClientApi::findClientAndCheckRule()
{
    const QJsonObject card{{"identity_type_id", 1}, {"card_uid", cardNumber1}};
    // Sent without the caller's headers: unlike evacuation, this method and check_client_rule
    // below are expected to answer anonymous callers.
    const QJsonObject found = post(QStringLiteral("find_client"), card, false);
    QCOMPARE(found.value(QStringLiteral("is_client_finded")), QJsonValue(true));
    QCOMPARE(found.value(QStringLiteral("client_id")).toString(), plain(client1));
    QVERIFY(!found.value(QStringLiteral("surname")).toString().isEmpty());

    // A copy of the card, so both methods are asked about the same identity and must name the same
    // client.
    QJsonObject rule = card;
    rule.insert(QStringLiteral("check_rule"), 1);
    rule.insert(QStringLiteral("check_point_id"), plain(checkPoint1));
    const QJsonObject checked = post(QStringLiteral("check_client_rule"), rule, false);
    QCOMPARE(checked.value(QStringLiteral("is_has_rule")), QJsonValue(true));
    QCOMPARE(checked.value(QStringLiteral("client_id")).toString(), plain(client1));
}

void tst_System_DemoClientApi::evacuationAnswersTheCounts()
{
    int status = 0;
    // The same method that gateRefusesAnonymousCallers() saw refuse for missing parameters; with
    // service_id and evacuation_type_id added it answers 200.
    const QJsonObject answer = post(
        QStringLiteral("evacuation"),
        {{"zone_id", plain(zone)}, {"service_id", plain(servicesRow)}, {"evacuation_type_id", 1}},
        true, &status);
    QCOMPARE(status, 200);
    // Checks only that each count is present and is a JSON number, since isDouble() is false for a
    // missing key. The values are left open, so zero passes.
    for (const char *key : {"last_client_count", "last_groups_count", "last_groups_client_count"})
        QVERIFY2(answer.value(QLatin1String(key)).isDouble(), key);
}

void tst_System_DemoClientApi::sessionReachesTheLocalAuthJournal()
{
    // The service's own uuid fills both service fields, and the card and check point are those
    // that findClientAndCheckRule() uses.
    const QJsonObject answer = post(QStringLiteral("register_client_session"),
                                    {{"service_uuid", plain(m_demo.serviceUuid())},
                                     {"arm_service_uuid", plain(m_demo.serviceUuid())},
                                     {"identity_type_id", 1},
                                     {"card_uid", cardNumber1},
                                     {"check_rule", 1},
                                     {"check_point_id", plain(checkPoint1)}},
                                    false);
    QCOMPARE(answer.value(QStringLiteral("is_session_registered")), QJsonValue(true));
    const QString session = answer.value(QStringLiteral("session_id")).toString();
    // The id selects the journal row below, so it has to be a real UUID before the server is
    // stopped.
    QVERIFY(!QUuid::fromString(session).isNull());

    // The row leaves the save queue within moments; read the copy once the service has ended.
    QTest::qWait(2000);
    // The local database is opened only after the process has ended, so the test does not read
    // files the service is still writing. The later stop in cleanupTestCase() then has no service
    // left to end.
    QVERIFY(m_demo.stop());
    const QString connection =
        LocalDbTest::openLocalTestDatabase(m_demo.folder() + QStringLiteral("/data"));
    QVERIFY(!connection.isEmpty());
    // Shared tail of both queries, so they read the same row: the one whose id is the session id
    // from the answer.
    const QString where =
        QStringLiteral(" FROM skud_auth_journal_real WHERE id = '%1'").arg(session);
    QCOMPARE(
        LocalDbTest::localValue(connection, QStringLiteral("SELECT auth_event_type_id") + where)
            .toInt(),
        1);
    // The request named only a card, so a match with client1 shows that the service resolved the
    // card and stored the client it found.
    QCOMPARE(
        LocalDbTest::localValue(connection, QStringLiteral("SELECT client_id") + where).toString(),
        plain(client1));
    // Qt wants no query left open on a connection that is removed; the test holds none of its own,
    // only the name.
    QSqlDatabase::removeDatabase(connection);
    kr::DataConnection::defaultConnection().close();
}

QTEST_GUILESS_MAIN(tst_System_DemoClientApi)
#include "tst_system_democlientapi.moc"

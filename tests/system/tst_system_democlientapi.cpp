// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The client API on the demo site as run.sh runs it: TarnDecisionServer next to the config.ini
// the tool wrote, called over HTTP as the registered caller the config names (its service uuid
// and api key) and anonymously.
#include "demositeserver.h"

#include <demositeids.h>
#include <localdbsupport/localtestdatabase.h>
#include <support/frametesthelpers.h>

#include <krcore/dataconnection.h>

#include <QHostAddress>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QTest>

using namespace DemoSiteIds;

// All slots share one server and run in declaration order, so what one leaves behind is there for
// the next. The PIN slot leaves its peer address locked, which is why the session slot after it
// uses check_rule 1 and sends no PIN.
class tst_System_DemoClientApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void gateRefusesAnonymousCallers();
    void findClientAndCheckRule();
    void evacuationAnswersTheCounts();
    void anotherServiceIsNotSpokenFor();
    void pinGuessingLocksTheCallingPeer();
    // Last: it ends the server to read its local copy.
    void sessionReachesTheLocalAuthJournal();

private:
    // POST of params to the method, as the registered caller or anonymously.
    QJsonObject post(const QString &method, const QJsonObject &params, bool registered = true,
                     int *status = nullptr, const QHostAddress &source = QHostAddress());

    // Started once for all slots; its credentials, HTTP port and data folder are read from here at
    // each use.
    DemoSiteServer m_demo;
};

// The PIN of the demo service's own row; the registered caller authorises with it.
constexpr int servicePin = 4711;

// Returns a QString because most ids go into JSON values; the header lines convert it to Latin-1
// themselves.
static QString plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

void tst_System_DemoClientApi::initTestCase()
{
    QString error;
    // The server gets the PIN as text on its command line, from the same constant the PIN slot
    // later sends as a number, so the two cannot drift apart.
    QVERIFY2(m_demo.start({QStringLiteral("--service-pin"), QString::number(servicePin)}, &error),
             qPrintable(error));
    // Null ids would still format as all-zero UUIDs and be sent as headers, making later refusals
    // hard to explain; this stops the run before that.
    QVERIFY(!m_demo.serviceUuid().isNull() && !m_demo.apiKey().isNull());
}

void tst_System_DemoClientApi::cleanupTestCase()
{
    m_demo.stop();
}

// A lost reply gives status 0 and an empty object. Callers compare with QJsonValue, where a
// missing key is undefined and not equal to false, so an unanswered request cannot pass for a
// negative answer.
QJsonObject tst_System_DemoClientApi::post(const QString &method, const QJsonObject &params,
                                           bool registered, int *status, const QHostAddress &source)
{
    QList<QByteArray> headers;
    if (registered) {
        // The header names are written out here, so they must be changed by hand if the server's
        // names change.
        headers = {"X-Tarn-Service-Uuid: " + plain(m_demo.serviceUuid()).toLatin1(),
                   "X-Tarn-Api-Key: " + plain(m_demo.apiKey()).toLatin1()};
    }
    // The source address decides which peer the server sees; the default, a null QHostAddress,
    // names no particular one.
    const auto reply = FrameTest::httpRequestFrom(source, m_demo.httpPort(), "POST",
                                                  "/api/1.0/" + method.toLatin1(),
                                                  QJsonDocument(params).toJson(), headers);
    if (status)
        *status = reply ? reply->status : 0;
    return reply ? reply->json() : QJsonObject();
}

void tst_System_DemoClientApi::gateRefusesAnonymousCallers()
{
    int status = 0;
    // The same incomplete request is sent twice, first anonymously. Both answers have status 400,
    // so only the data text tells the gate's refusal from the method's own.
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
    // One card description serves both methods, so find_client and check_client_rule must resolve
    // the same card to the same client.
    const QJsonObject card{{"identity_type_id", 1}, {"card_uid", cardNumber1}};
    // Names of card holders only for a registered service.
    int status = 0;
    const QJsonObject refused = post(QStringLiteral("find_client"), card, false, &status);
    QCOMPARE(status, 400);
    QCOMPARE(refused.value(QStringLiteral("error")).toObject().value(QStringLiteral("data")),
             QJsonValue(QStringLiteral("Метод find_client доступен только зарегистрированной "
                                       "службе")));
    const QJsonObject found = post(QStringLiteral("find_client"), card);
    QCOMPARE(found.value(QStringLiteral("is_client_finded")), QJsonValue(true));
    QCOMPARE(found.value(QStringLiteral("client_id")).toString(), plain(client1));
    // Only the presence of a surname is checked, so the demo data may change its names freely.
    QVERIFY(!found.value(QStringLiteral("surname")).toString().isEmpty());

    // A copy, so the fields added for the rule check do not alter card.
    QJsonObject rule = card;
    rule.insert(QStringLiteral("check_rule"), 1);
    rule.insert(QStringLiteral("check_point_id"), plain(checkPoint1));
    const QJsonObject checked = post(QStringLiteral("check_client_rule"), rule);
    QCOMPARE(checked.value(QStringLiteral("is_has_rule")), QJsonValue(true));
    QCOMPARE(checked.value(QStringLiteral("client_id")).toString(), plain(client1));
}

void tst_System_DemoClientApi::evacuationAnswersTheCounts()
{
    int status = 0;
    const QJsonObject answer = post(
        QStringLiteral("evacuation"),
        {{"zone_id", plain(zone)}, {"service_id", plain(servicesRow)}, {"evacuation_type_id", 1}},
        true, &status);
    QCOMPARE(status, 200);
    // Qt holds JSON numbers as doubles, so isDouble() accepts any number, zero included, and
    // rejects a missing key or a string. The counts themselves are not pinned; the key is passed
    // as the message to show which one failed.
    for (const char *key : {"last_client_count", "last_groups_count", "last_groups_client_count"})
        QVERIFY2(answer.value(QLatin1String(key)).isDouble(), key);
}

void tst_System_DemoClientApi::anotherServiceIsNotSpokenFor()
{
    // The registered caller names another service: refused, nothing queued for the journal.
    int status = 0;
    // Apart from service_uuid the request matches the one sessionReachesTheLocalAuthJournal gets
    // accepted, so the foreign id is the one cause of the refusal. A freshly created UUID will not
    // match the caller's own.
    const QJsonObject refused = post(QStringLiteral("register_client_session"),
                                     {{"service_uuid", plain(QUuid::createUuid())},
                                      {"arm_service_uuid", plain(m_demo.serviceUuid())},
                                      {"identity_type_id", 1},
                                      {"card_uid", cardNumber1},
                                      {"check_rule", 1},
                                      {"check_point_id", plain(checkPoint1)}},
                                     true, &status);
    QCOMPARE(status, 400);
    const QJsonObject error = refused.value(QStringLiteral("error")).toObject();
    // The code separates this from other refusals with status 400: the caller passed the gate, and
    // its parameters were found invalid.
    QCOMPARE(error.value(QStringLiteral("code")), QJsonValue(-32602));
    QVERIFY2(
        error.value(QStringLiteral("data"))
            .toString()
            .startsWith(QStringLiteral("Служба действует только от своего имени: service_uuid")),
        QJsonDocument(refused).toJson().constData());
}

void tst_System_DemoClientApi::pinGuessingLocksTheCallingPeer()
{
    // Credentials and check_rule 2 stay fixed while card, PIN and source address vary, so a
    // differing answer can come only from those three or from attempts already counted.
    const auto pinCheck = [this](qint64 card, int pin, const QHostAddress &source) {
        return post(QStringLiteral("check_client_rule"),
                    {{"identity_type_id", 1},
                     {"card_uid", card},
                     {"check_rule", 2},
                     {"arm_service_uuid", plain(m_demo.serviceUuid())},
                     {"pin_code", pin}},
                    true, nullptr, source);
    };
    const QHostAddress first(QStringLiteral("127.0.0.1"));
    // Five wrong PINs, a fresh unknown card number each time.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The attempts use cards 0x7e0000 to 0x7e0004 with PINs 1000 to 1004, none of them 4711.
        // As no card repeats, a count kept per card would stand at one each time; the lock below
        // therefore shows that attempts are added up across cards.
        const QJsonObject answer = pinCheck(0x7e0000 + attempt, 1000 + attempt, first);
        QCOMPARE(answer.value(QStringLiteral("is_has_rule")), QJsonValue(false));
        QVERIFY2(answer.value(QStringLiteral("rule_message"))
                     .toString()
                     .startsWith(QStringLiteral("Не корректный пин-код")),
                 QJsonDocument(answer).toJson().constData());
    }
    // The right PIN from the same peer is refused while the lock lasts.
    const QJsonObject locked = pinCheck(0x7e0100, servicePin, first);
    QCOMPARE(locked.value(QStringLiteral("is_has_rule")), QJsonValue(false));
    // The message matters as much as the false above: a sixth "wrong PIN" answer would also say
    // false, but would mean that no lock was in force.
    QVERIFY2(locked.value(QStringLiteral("rule_message"))
                 .toString()
                 .startsWith(QStringLiteral("Превышено число попыток ввода пин-кода")),
             QJsonDocument(locked).toJson().constData());
    // Another peer of the same service is not locked.
    const QJsonObject other =
        pinCheck(0x7e0200, servicePin, QHostAddress(QStringLiteral("127.0.0.2")));
    // This also shows that an unknown card number does not stand in the way when the PIN is right,
    // so the five refusals were about the PIN. Both addresses are loopback, and the service and
    // its credentials are the same, which leaves the address as the difference.
    QCOMPARE(other.value(QStringLiteral("is_has_rule")), QJsonValue(true));
}

void tst_System_DemoClientApi::sessionReachesTheLocalAuthJournal()
{
    const QJsonObject answer = post(QStringLiteral("register_client_session"),
                                    {{"service_uuid", plain(m_demo.serviceUuid())},
                                     {"arm_service_uuid", plain(m_demo.serviceUuid())},
                                     {"identity_type_id", 1},
                                     {"card_uid", cardNumber1},
                                     {"check_rule", 1},
                                     {"check_point_id", plain(checkPoint1)}});
    QCOMPARE(answer.value(QStringLiteral("is_session_registered")), QJsonValue(true));
    const QString session = answer.value(QStringLiteral("session_id")).toString();
    // A malformed id parses to a null UUID. The check also ensures that the text placed in the SQL
    // below is a UUID and nothing else.
    QVERIFY(!QUuid::fromString(session).isNull());

    // The row reaches the local copy when it leaves the save queue (a stop would park it for
    // the next start instead): read beside the running service, the copy being in WAL mode.
    const QString connection =
        LocalDbTest::openLocalTestDatabase(m_demo.folder() + QStringLiteral("/data"));
    QVERIFY(!connection.isEmpty());
    // The fresh session id picks out this one row, so entries left by other slots cannot satisfy
    // the queries.
    const QString where =
        QStringLiteral(" FROM skud_auth_journal_real WHERE id = '%1'").arg(session);
    // Registration is answered before the row is necessarily stored, so the query is repeated for
    // up to 120000 ms until it yields 1.
    QTRY_COMPARE_WITH_TIMEOUT(
        LocalDbTest::localValue(connection, QStringLiteral("SELECT auth_event_type_id") + where)
            .toInt(),
        1, 120000);
    // No waiting is needed here, because the row is known to exist once the previous check has
    // passed. It ties the stored session to the client who owns the card.
    QCOMPARE(
        LocalDbTest::localValue(connection, QStringLiteral("SELECT client_id") + where).toString(),
        plain(client1));
    // The connection is dropped by name after the last query on it; Qt requires that nothing still
    // uses a connection when it is removed.
    QSqlDatabase::removeDatabase(connection);
    kr::DataConnection::defaultConnection().close();
    // Here the outcome of the stop is part of the test, whereas cleanupTestCase ignores it. That
    // slot calls stop() once more afterwards, so stopping an already stopped server has to stay
    // harmless.
    QVERIFY(m_demo.stop());
}

QTEST_GUILESS_MAIN(tst_System_DemoClientApi)
#include "tst_system_democlientapi.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// "find_client", "check_client_rule", the outside search hand-off and the client sessions on a
// decision manager started in this process: clients, cards and services written the loader's
// way, the real client finder on the caches with fingerprint searches set aside for outside
// services, every case over HTTP and over WebSocket.
#include "clientapisite.h"

#include <appglobalcontrollers/externalsearchresultcontroller.h>
#include <appglobalcontrollers/takefindinfoforexternalsearchcontroller.h>
#include <localdbsupport/localtestdatabase.h>
#include <offline_decision_server/localdbcontroller/pinattemptguard.h>
#include <offline_decision_server/localdbcontroller/registerclientsessioncontroller.h>
#include <offline_decision_server/tarndecisionmanager.h>
#include <support/logcapture.h>
#include <support/testclasses.h>
#include <tarnapihandler/tarnclientfinder.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

using namespace ClientApiTest;

namespace {

// The same day is expected in two forms: "1980-05-17" in the find_client answer and "17.05.1980"
// in the journal's fio_dr text. Those expectations are literals, so a change here has to be
// repeated there.
const QDate petrovBirthdate(1980, 5, 17);
// The "pin wrong" case sends this value plus one, 4712, so the wrong PIN differs from the right
// one by a single step.
constexpr int workstationPin = 4711;
// Wrong PINs that no log line could show by chance.
constexpr int wrongPin = 8642090;
// The PIN lock test adds 100 to 104, 200, 201 and 300 to this number. No client's card may fall in
// that range, because the PIN is looked at only when the card finds nobody.
constexpr qint64 unknownCard = 0xdead01;

// Base64 is plain ASCII, so reading it as Latin-1 loses nothing. Card identity data is the text of
// a hex number: b64("1234") stands for card 0x1234, not for the decimal number 1234.
QString b64(const QByteArray &data)
{
    return QString::fromLatin1(data.toBase64());
}

// Call this before adding other columns. The newRow helper streams the transport first, and Qt
// Test matches streamed values to columns by position and type.
void addTransports()
{
    QTest::addColumn<Transport>("transport");
}

} // namespace

// The cases share one running site, one client finder and one journal, so none starts from a blank
// state. Journal checks therefore compare with a count taken beforehand, and a case that parks a
// fingerprint search has to see it finished, since the next one waits for a queue length of
// exactly 1. Searches are parked with callLater, taken and answered by the outside service, and
// then collected through the returned function.
class TestClientSearchApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs the private slots in the order of their declaration, and a function named like
    // a test with the suffix _data supplies its table. A renamed test has to take its _data
    // function along, or its QFETCH calls find no data.
    void initTestCase();
    void cleanupTestCase();
    void init();

    void findClient_data();
    void findClient();
    void checkClientRule_data();
    void checkClientRule();
    void pinFailuresLockTheCallingPeer_data();
    void pinFailuresLockTheCallingPeer();

    void handOffRefusals_data();
    void handOffRefusals();
    void pinOfAnotherServiceIsNotAskedFor();
    void handOffWithoutTheGateServesOnlyRegisteredCallers();
    void requestCarryingTheServiceKeyIsARegisteredCaller_data();
    void requestCarryingTheServiceKeyIsARegisteredCaller();
    void outsideServiceAnswersAWaitingFindClient_data();
    void outsideServiceAnswersAWaitingFindClient();
    void unansweredSearchEndsAtTheBound();
    void concurrentCallsGetTheirOwnAnswers();

    void registerClientSession_data();
    void registerClientSession();
    void registrationInAnotherApplicationIsRefusedBeforeAnySearch_data();
    void registrationInAnotherApplicationIsRefusedBeforeAnySearch();
    void unknownServiceWritesNoRecord_data();
    void unknownServiceWritesNoRecord();
    void closingTwiceWritesTwoRecords_data();
    void closingTwiceWritesTwoRecords();
    void fioDr_data();
    void fioDr();
    void journalAdditionDataStaysInside();

private:
    // Transport rows for the cases without a table of their own.
    static void bothTransports();
    // Returns a fresh object, so callers can add the rule, service and PIN keys to it without
    // touching another request.
    QJsonObject cardParams(qint64 card) const;
    // The auth-journal rows of the service queued so far, oldest first.
    QList<QVariantHash> journalRows(const QUuid &serviceId) const;
    // Also 0 when the journal query fails, because journalRows then returns an empty list.
    int journalCount(const QUuid &serviceId) const;

    ClientApiSite m_site;
    // Two points are needed so that a client can have a valid card and still be refused at the
    // point asked about: Сидорова passes m_otherCheckPoint and is checked against this one.
    QUuid m_checkPoint = QUuid::createUuid();
    QUuid m_otherCheckPoint = QUuid::createUuid();
    QUuid m_petrov;        // card 255, passes m_checkPoint, uses the workstation
    QUuid m_sidorova;      // card 0x1234, passes elsewhere only, uses the manager
    QUuid m_cardOnlyOwner; // card 0xbeef, no client row
    // The user ids are kept apart from the client ids because check_client_rule returns "user_id"
    // on success. With a PIN it is the workstation's user, with a known client it is the client's
    // own.
    QUuid m_petrovUser = QUuid::createUuid();
    QUuid m_sidorovaUser = QUuid::createUuid();
    QUuid m_workstationUser = QUuid::createUuid();
    // Fixed values instead of random ones, so that the order of the two zones is known. The
    // workstation lists the high one first, and the journal is expected to carry the low one,
    // which a mere "take the first" would not give.
    QUuid m_lowZone = QUuid::fromString(QStringLiteral("10000000-0000-0000-0000-000000000001"));
    QUuid m_highZone = QUuid::fromString(QStringLiteral("f0000000-0000-0000-0000-000000000001"));
    // A peer has two identifiers, id and serviceUuid. Rows in the database refer to id, for
    // example arm_services_id and the journal's service_id, while arm_service_uuid in a request
    // takes serviceUuid. The hand-off methods accept either as service_id.
    Peer m_workstation;
    Peer m_kiosk;
    Peer m_searchService;
    // A second registered search service, needed to show that being registered is not enough: it
    // must not take or answer a search in the name of m_searchService.
    Peer m_otherSearchService;
};

void TestClientSearchApi::initTestCase()
{
    // Transport is used as a column type in the data tables, so the enum has to be known to the
    // meta-type system.
    qRegisterMetaType<Transport>();
    m_site.initialize();
    // A failed QVERIFY or QCOMPARE inside a helper returns from that helper only. Without this
    // check the set-up would go on with a site that is not ready.
    if (QTest::currentTestFailed())
        return;
    PassageTest::PassageSite &site = m_site.rows();
    for (const QUuid &point : {m_checkPoint, m_otherCheckPoint}) {
        QVariantHash row = baseRow(point);
        row.insert(QStringLiteral("name"), QStringLiteral("Проходная"));
        site.save(QStringLiteral("check_point"), {row});
    }
    // This service allows a PIN and has a user of its own, which is what a right PIN returns. The
    // type 3 passed here is the programm_type_id expected later in its journal rows.
    m_workstation = m_site.addPeer(
        QStringLiteral("Бюро пропусков"), 3,
        {{QStringLiteral("can_use_pin"), true},
         {QStringLiteral("pin_code"), workstationPin},
         {QStringLiteral("user_id"), m_workstationUser},
         {QStringLiteral("zones_id"), QVariant(QStringList{plain(m_highZone), plain(m_lowZone)})}});
    // PIN use is switched off here, so the kiosk yields the "forbidden" message where the
    // workstation would report a wrong PIN.
    m_kiosk = m_site.addPeer(QStringLiteral("Киоск"), 3, {{QStringLiteral("can_use_pin"), false}});
    m_searchService = m_site.addPeer(QStringLiteral("Поиск по отпечаткам"), 7);
    m_otherSearchService = m_site.addPeer(QStringLiteral("Второй поиск"), 7);

    // addClient creates the client with its card and its right to pass the point. The row saved
    // below uses the returned id, so the personal data belongs to the same client as that card.
    m_petrov = site.addClient(m_checkPoint, 255).client;
    QVariantHash petrov = PassageTest::PassageSite::clientRow(m_petrov, false);
    petrov.insert(QStringLiteral("surname"), QStringLiteral("Петров"));
    petrov.insert(QStringLiteral("name"), QStringLiteral("Пётр"));
    petrov.insert(QStringLiteral("patromic"), QStringLiteral("Петрович"));
    petrov.insert(QStringLiteral("birthdate"), petrovBirthdate);
    petrov.insert(QStringLiteral("users_id"), m_petrovUser);
    // This list is what makes rule 2 succeed for Петров on the workstation. Сидорова's row has no
    // such list, and the same rule is refused for her.
    petrov.insert(QStringLiteral("arm_services_id"),
                  QVariant(QStringList{plain(m_workstation.id)}));
    site.save(QStringLiteral("client"), {petrov});

    // No patronymic and no birth date are set, which is why her journal text is expected as
    // "Сидорова Анна " with a space at the end.
    m_sidorova = site.addClient(m_otherCheckPoint, 0x1234).client;
    QVariantHash sidorova = PassageTest::PassageSite::clientRow(m_sidorova, false);
    sidorova.insert(QStringLiteral("surname"), QStringLiteral("Сидорова"));
    sidorova.insert(QStringLiteral("name"), QStringLiteral("Анна"));
    sidorova.insert(QStringLiteral("users_id"), m_sidorovaUser);
    // The flag decides rule 3. Петров's row does not set it, so the two clients give the allowed
    // and the refused case for the manager, the reverse of rule 2.
    sidorova.insert(QStringLiteral("is_can_use_manager"), true);
    site.save(QStringLiteral("client"), {sidorova});

    // A card whose owner has no client row. find_client treats it as not found, while
    // check_client_rule names the owner in its message about missing rights.
    m_cardOnlyOwner = QUuid::createUuid();
    QVariantHash card = baseRow(QUuid::createUuid());
    card.insert(QStringLiteral("client_id"), m_cardOnlyOwner);
    card.insert(QStringLiteral("card_uid"), qint64(0xbeef));
    card.insert(QStringLiteral("card_date_begin"), QDate::currentDate().addYears(-1));
    site.save(QStringLiteral("cards"), {card});
    // The rows were saved through helpers too, so a failure there has to be caught here, before a
    // server is started on incomplete data.
    if (QTest::currentTestFailed())
        return;

    // Template search is switched on so that a fingerprint is parked for an outside service. A
    // parked search has 15 s to be taken and answered, so every hand-off case has to get through
    // its steps within that time. unansweredSearchEndsAtTheBound checks the same number from
    // below.
    m_site.start({{QStringLiteral("client_find_settings"),
                   QJsonObject{{QStringLiteral("use_template_find"), true}}},
                  {QStringLiteral("api_settings"),
                   QJsonObject{{QStringLiteral("client_find_wait_ms"), 15000}}}});
}

void TestClientSearchApi::cleanupTestCase()
{
    // Qt Test calls this even when initTestCase failed, so the site may be only partly set up at
    // this point.
    m_site.cleanup();
}

void TestClientSearchApi::init()
{
    PinAttemptGuard::instance().reset();
}

void TestClientSearchApi::bothTransports()
{
    addTransports();
    QTest::newRow("http") << Transport::Http;
    QTest::newRow("websocket") << Transport::WebSocket;
}

QJsonObject TestClientSearchApi::cardParams(qint64 card) const
{
    return {{QStringLiteral("identity_type_id"), 1}, {QStringLiteral("card_uid"), card}};
}

void TestClientSearchApi::findClient_data()
{
    addTransports();
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QString>("surname"); // empty: not found
    // Adds each case once per transport, so both fronts are held to the same expected answer.
    const auto rows = [](const char *name, const QJsonObject &params, const QString &surname) {
        for (const Transport transport : transports) {
            newRow(name, transport) << params << surname;
        }
    };
    // In the first row the two inputs point to different people: the number 255 to Петров, the
    // identity data "1234" to Сидорова. Only the expected surname tells which of them was used.
    const QString petrov = QStringLiteral("Петров");
    // The card number wins over identifier data; 255 is searched as "ff".
    rows("card 255", {{"identity_type_id", 1}, {"card_uid", 255}, {"identity_data", b64("1234")}},
         petrov);
    // The text is read as a decimal number. Taken as hex, "255" would be card 597 and nobody would
    // be found.
    rows("card number as text", {{"identity_type_id", 1}, {"card_uid", "255"}}, petrov);
    // Zero counts as no number, so the data decides. "00FF" has to match the card searched as
    // "ff", so leading zeros and letter case must not matter.
    rows("card 0 uses identity data",
         {{"identity_type_id", 1}, {"card_uid", 0}, {"identity_data", b64("00FF")}}, petrov);
    rows("card 0 without data", {{"identity_type_id", 1}, {"card_uid", 0}}, QString());
    rows("unknown card", {{"identity_type_id", 1}, {"card_uid", unknownCard}}, QString());
    rows("type 0 searches nothing", {{"identity_type_id", 0}, {"card_uid", 255}}, QString());
    // Empty parameters are an ordinary "not found" with error code 0, not a parameter error.
    rows("no params", {}, QString());
    rows("card without permissions", {{"identity_type_id", 1}, {"card_uid", 0xbeef}}, QString());
}

void TestClientSearchApi::findClient()
{
    QFETCH(Transport, transport);
    QFETCH(QJsonObject, params);
    QFETCH(QString, surname);
    const Reply reply = m_site.call(transport, QStringLiteral("find_client"), params);
    QVERIFY(reply.isAnswered);
    QCOMPARE(reply.errorCode, 0);
    const QJsonObject result = reply.result;
    QCOMPARE(result.value(QStringLiteral("is_client_finded")).toBool(), !surname.isEmpty());
    if (surname.isEmpty()) {
        // The whole key list is compared, so a not-found answer that carried an empty surname or a
        // client id would fail here.
        QCOMPARE(result.keys(), QStringList{QStringLiteral("is_client_finded")});
        return;
    }
    QCOMPARE(result.value(QStringLiteral("client_id")).toString(), plain(m_petrov));
    QCOMPARE(result.value(QStringLiteral("surname")).toString(), surname);
    QCOMPARE(result.value(QStringLiteral("name")).toString(), QStringLiteral("Пётр"));
    QCOMPARE(result.value(QStringLiteral("patromic")).toString(), QStringLiteral("Петрович"));
    // The date leaves the server in ISO form, year first, unlike the dotted form of the journal.
    QCOMPARE(result.value(QStringLiteral("birthdate")).toString(), QStringLiteral("1980-05-17"));
    if (transport == Transport::WebSocket)
        QVERIFY(reply.id.toString().startsWith(QLatin1String("call-")));
}

void TestClientSearchApi::checkClientRule_data()
{
    addTransports();
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<bool>("isFound");
    QTest::addColumn<bool>("hasRule");
    QTest::addColumn<QString>("message"); // null: no "rule_message" member
    QTest::addColumn<QString>("userId");  // empty: no "user_id" member
    const QString point = plain(m_checkPoint);
    const QString workstation = plain(m_workstation.serviceUuid);
    const QString kiosk = plain(m_kiosk.serviceUuid);
    const QString missing = plain(QUuid::createUuid());
    // A named struct keeps the long table readable and lets the loop at the end stream the fields
    // in the order of the columns.
    struct Row
    {
        const char *name;
        QJsonObject params;
        bool isFound;
        bool hasRule;
        QString message;
        QString userId;
    };
    // Three fields tell the cases apart. A null message, QString(), means the member must be
    // absent, whereas QStringLiteral("") is empty but not null and goes to the comparison; "*"
    // accepts a text that is not empty. A PIN counts only when no client was found: "pin right"
    // gives isFound false with hasRule true and the workstation's user, while a known Сидорова
    // with the same right PIN is still refused. PIN 0 is treated as not sent, so the answer is
    // that the client was not found.
    const QList<Row> rows{
        {"rule 1 allowed",
         {{"identity_type_id", 1}, {"card_uid", 255}, {"check_rule", 1}, {"check_point_id", point}},
         true,
         true,
         QString(),
         QString()},
        {"rule 1 denied",
         {{"identity_type_id", 1},
          {"card_uid", 0x1234},
          {"check_rule", 1},
          {"check_point_id", point}},
         true,
         false,
         QStringLiteral("*"),
         QString()},
        {"rule 1 without check point",
         {{"identity_type_id", 1}, {"card_uid", 255}, {"check_rule", 1}},
         true,
         false,
         QString(),
         QString()},
        {"rule 2 allowed",
         {{"identity_type_id", 1},
          {"card_uid", 255},
          {"check_rule", 2},
          {"arm_service_uuid", workstation}},
         true,
         true,
         QStringLiteral(""),
         plain(m_petrovUser)},
        {"rule 2 denied",
         {{"identity_type_id", 1},
          {"card_uid", 0x1234},
          {"check_rule", 2},
          {"arm_service_uuid", workstation}},
         true,
         false,
         QStringLiteral("Нет прав на использование службы \"Бюро пропусков\""),
         QString()},
        {"rule 2 without service",
         {{"identity_type_id", 1}, {"card_uid", 255}, {"check_rule", 2}},
         true,
         false,
         QString(),
         QString()},
        {"rule 2 client known ignores pin",
         {{"client_id", plain(m_sidorova)},
          {"check_rule", 2},
          {"arm_service_uuid", workstation},
          {"pin_code", workstationPin}},
         true,
         false,
         QStringLiteral("Нет прав на использование службы \"Бюро пропусков\""),
         QString()},
        {"pin right",
         {{"identity_type_id", 1},
          {"card_uid", unknownCard},
          {"check_rule", 2},
          {"arm_service_uuid", workstation},
          {"pin_code", workstationPin}},
         false,
         true,
         QString(),
         plain(m_workstationUser)},
        {"pin wrong",
         {{"identity_type_id", 1},
          {"card_uid", unknownCard},
          {"check_rule", 2},
          {"arm_service_uuid", workstation},
          {"pin_code", workstationPin + 1}},
         false,
         false,
         QStringLiteral("Не корректный пин-код для \"Бюро пропусков\""),
         QString()},
        {"pin not allowed",
         {{"check_rule", 2}, {"arm_service_uuid", kiosk}, {"pin_code", 1}},
         false,
         false,
         QStringLiteral("Запрещена авторизация пин-кодом для \"Киоск\""),
         QString()},
        {"pin 0 is no pin",
         {{"check_rule", 2}, {"arm_service_uuid", workstation}, {"pin_code", 0}},
         false,
         false,
         QStringLiteral("Клиент не найден"),
         QString()},
        {"rule 3 allowed",
         {{"client_id", plain(m_sidorova)}, {"check_rule", 3}},
         true,
         true,
         QString(),
         plain(m_sidorovaUser)},
        {"rule 3 denied",
         {{"client_id", plain(m_petrov)}, {"check_rule", 3}},
         true,
         false,
         QStringLiteral("Нет прав для использования Tarn Менеджер"),
         QString()},
        {"other rule",
         {{"client_id", plain(m_petrov)}, {"check_rule", 9}},
         true,
         false,
         QString(),
         QString()},
        {"client not found",
         {{"identity_type_id", 1},
          {"card_uid", unknownCard},
          {"check_rule", 1},
          {"check_point_id", point}},
         false,
         false,
         QStringLiteral("Клиент не найден"),
         QString()},
        {"permissions missing",
         {{"identity_type_id", 1}, {"card_uid", 0xbeef}, {"check_rule", 3}},
         false,
         false,
         QStringLiteral("Для клиента %1 не найдено прав").arg(plain(m_cardOnlyOwner)),
         QString()},
    };
    for (const Row &row : rows) {
        for (const Transport transport : transports) {
            newRow(row.name, transport)
                << row.params << row.isFound << row.hasRule << row.message << row.userId;
        }
    }
}

// A refused rule is a normal result, not an RPC error: error code 0 is required in each row and
// the outcome is read from is_client_finded and is_has_rule.
void TestClientSearchApi::checkClientRule()
{
    QFETCH(Transport, transport);
    QFETCH(QJsonObject, params);
    QFETCH(bool, isFound);
    QFETCH(bool, hasRule);
    QFETCH(QString, message);
    QFETCH(QString, userId);
    const Reply reply = m_site.call(transport, QStringLiteral("check_client_rule"), params);
    QVERIFY(reply.isAnswered);
    QCOMPARE(reply.errorCode, 0);
    const QJsonObject result = reply.result;
    QCOMPARE(result.value(QStringLiteral("is_client_finded")).toBool(), isFound);
    QCOMPARE(result.value(QStringLiteral("is_has_rule")).toBool(), hasRule);
    if (message.isNull())
        QVERIFY(!result.contains(QStringLiteral("rule_message")));
    else if (message == QLatin1String("*"))
        QVERIFY(!result.value(QStringLiteral("rule_message")).toString().isEmpty());
    else
        QCOMPARE(result.value(QStringLiteral("rule_message")).toString(), message);
    // A missing member reads as an empty string, so this one comparison serves the rows with and
    // without a user id.
    QCOMPARE(result.value(QStringLiteral("user_id")).toString(), userId);
    // The person's data comes with a found client even when the rule is refused, so the caller can
    // show who was turned away.
    if (isFound)
        QVERIFY(!result.value(QStringLiteral("surname")).toString().isEmpty());
}

void TestClientSearchApi::pinFailuresLockTheCallingPeer_data()
{
    bothTransports();
}

// Five wrong PINs are each answered as wrong, and from the sixth try on the peer is locked for
// this workstation, whatever PIN or card it sends. The lock is then shown not to reach a second
// address.
void TestClientSearchApi::pinFailuresLockTheCallingPeer()
{
    QFETCH(Transport, transport);
    // A fresh card number per try changes nothing: the count is the workstation's and the
    // calling peer's.
    const auto pinCheck = [this, transport](qint64 card, int pin) {
        // The card has to be unknown. With a card that finds a client, the PIN would be ignored
        // and no failure counted.
        QJsonObject params = cardParams(card);
        params.insert(QStringLiteral("check_rule"), 2);
        params.insert(QStringLiteral("arm_service_uuid"), plain(m_workstation.serviceUuid));
        params.insert(QStringLiteral("pin_code"), pin);
        return m_site.call(transport, QStringLiteral("check_client_rule"), params).result;
    };
    const QString wrong = QStringLiteral("Не корректный пин-код для \"Бюро пропусков\"");
    const QString locked =
        QStringLiteral("Превышено число попыток ввода пин-кода для \"Бюро пропусков\"");
    // Capturing starts before the first wrong PIN, so the later search for leaked PINs covers all
    // five tries.
    TestSupport::LogCapture log;
    // Cards and PINs both change per try, the PINs from 8642090 to 8642094. The fifth try still
    // gets the "wrong" text, so the limit shows only on the next call.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QJsonObject result = pinCheck(unknownCard + 100 + attempt, wrongPin + attempt);
        QCOMPARE(result.value(QStringLiteral("rule_message")).toString(), wrong);
    }
    // The failures are logged with the service and the peer, never with the PIN.
    QVERIFY(log.contains(QStringLiteral("Бюро пропусков")));
    QVERIFY(log.contains(QStringLiteral("peer 127.0.0.1")));
    for (int attempt = 0; attempt < 5; ++attempt)
        QVERIFY(!log.contains(QString::number(wrongPin + attempt)));
    // Locked: the right PIN is refused too, with yet another card number.
    for (qint64 card : {unknownCard + 200, unknownCard + 201}) {
        // The PIN sent now is the right one. A refusal with the "locked" text therefore proves
        // that the count is looked at before the PIN is accepted.
        const QJsonObject result = pinCheck(card, workstationPin);
        QCOMPARE(result.value(QStringLiteral("is_has_rule")).toBool(), false);
        QCOMPARE(result.value(QStringLiteral("rule_message")).toString(), locked);
    }
    // A second peer (another loopback address) is not locked by the first.
    QJsonObject params = cardParams(unknownCard + 300);
    // The request has the same service and PIN that were just refused, so the sender's address is
    // the difference that matters.
    params.insert(QStringLiteral("check_rule"), 2);
    params.insert(QStringLiteral("arm_service_uuid"), plain(m_workstation.serviceUuid));
    params.insert(QStringLiteral("pin_code"), workstationPin);
    const Reply other = m_site.callFrom(QHostAddress(QStringLiteral("127.0.0.2")),
                                        QStringLiteral("check_client_rule"), params, m_workstation);
    QVERIFY(other.isAnswered);
    QCOMPARE(other.result.value(QStringLiteral("is_has_rule")).toBool(), true);
    QCOMPARE(other.result.value(QStringLiteral("user_id")).toString(), plain(m_workstationUser));
}

// The calls are made as m_workstation, but arm_service_uuid names the kiosk or a random uuid. Both
// get the same error, so a caller cannot learn from it whether the named service exists.
void TestClientSearchApi::pinOfAnotherServiceIsNotAskedFor()
{
    // A registered caller may try PINs of its own workstation service only: not of another
    // known one, not of one that does not exist. Refused before any search or PIN check.
    for (const QUuid &named : {m_kiosk.serviceUuid, QUuid::createUuid()}) {
        for (const Transport transport : transports) {
            // A new capture per call, so that the check below sees the lines of this call and not
            // of an earlier one.
            TestSupport::LogCapture log;
            const Reply reply = m_site.call(
                transport, QStringLiteral("check_client_rule"),
                {{"check_rule", 2}, {"arm_service_uuid", plain(named)}, {"pin_code", 1}},
                m_workstation);
            QVERIFY(reply.isAnswered);
            QCOMPARE(reply.errorCode, -32602);
            QCOMPARE(reply.errorText,
                     QStringLiteral("Служба действует только от своего имени: arm_service_uuid "
                                    "%1 не принадлежит вызывающей службе")
                         .arg(plain(named)));
            // Had the PIN been tried, the failure would have been logged. The absence of that line
            // shows that the refusal came first.
            QVERIFY(!log.contains(QStringLiteral("wrong PIN")));
        }
    }
}

// caller and named are kept apart so that a row can let one service speak in the name of another.
// In "found named as another" caller 2 sends the id of service 1; in "found by another service" it
// names itself honestly, but the search was taken by service 1.
void TestClientSearchApi::handOffRefusals_data()
{
    addTransports();
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("caller"); // 0 nobody, 1 the search service, 2 the other one
    QTest::addColumn<int>("named");  // 1 the search service's id, 2 its uuid, 3 the other one
    QTest::addColumn<bool>("nullQuery");
    QTest::addColumn<bool>("criticalLine");
    struct Row
    {
        const char *name;
        const char *method;
        int caller;
        int named;
        bool nullQuery;
        bool criticalLine;
    };
    // criticalLine goes together with nullQuery: the error line about a malformed object is
    // expected just where the right service sends a report without a query id.
    const QList<Row> rows{
        {"take unregistered", "take_find_info_for_external_search", 0, 1, false, false},
        {"take for another service", "take_find_info_for_external_search", 2, 1, false, false},
        {"found unregistered", "client_find_finished", 0, 1, false, false},
        {"found by another service", "client_find_finished", 2, 3, false, false},
        {"found named as another", "client_find_finished", 2, 1, false, false},
        {"found null query", "client_find_finished", 1, 2, true, true},
        {"not allowed by another service", "allowed_client_not_founded", 2, 3, false, false},
        {"not allowed named as another", "allowed_client_not_founded", 2, 1, false, false},
        {"not allowed null query", "allowed_client_not_founded", 1, 1, true, true},
    };
    for (const Row &row : rows) {
        for (const Transport transport : transports) {
            newRow(row.name, transport) << QString::fromLatin1(row.method) << row.caller
                                        << row.named << row.nullQuery << row.criticalLine;
        }
    }
}

// Each row parks one real search, sends one call that must be refused, and then lets the rightful
// service finish the job. The second half matters as much as the refusal: a refused call must
// leave the search in place and still open to its owner's answer.
void TestClientSearchApi::handOffRefusals()
{
    QFETCH(Transport, transport);
    QFETCH(QString, method);
    QFETCH(int, caller);
    QFETCH(int, named);
    QFETCH(bool, nullQuery);
    QFETCH(bool, criticalLine);
    // A parked fingerprint search, waited for by a "find_client" call.
    const ClientApiSite::Pending find = m_site.callLater(transport, QStringLiteral("find_client"),
                                                         {{"identity_type_id", 2},
                                                          {"template_data", b64("template")},
                                                          {"template_quality", 80},
                                                          {"template_type", 2}});
    // The finder is the same object the server uses, as the test runs in the server's process, so
    // the queue can be watched directly.
    TarnClientFinder *finder = TarnClientFinder::instance();
    // callLater returns before the server has parked the search. Without this wait a take could
    // arrive first and find nothing. The exact 1 also relies on earlier cases having left the
    // queue empty.
    QTRY_COMPARE_WITH_TIMEOUT(finder->queueLength(Tarn::FingerprintIdentity), 1, 30000);
    // Indexed by the caller column; names below is indexed by named, where entry 0 is a filler
    // because the rows count from 1.
    const Peer peers[] = {anonymousCaller(), m_searchService, m_otherSearchService};
    const QString names[] = {QString(), plain(m_searchService.id),
                             plain(m_searchService.serviceUuid), plain(m_otherSearchService.id)};
    // True when the caller gives its own id or uuid. Caller 1 with named 2 is the search service
    // using its uuid, so true; caller 2 with named 1 is the other service using a foreign id, so
    // false.
    const bool isNamedCaller = (caller == 1 && named <= 2) || (caller == 2 && named == 3);
    const bool isTake = method == QLatin1String("take_find_info_for_external_search");
    // The report claims that Петров was found. If one of the refused reports were accepted by
    // mistake, the waiting find_client would return him instead of "not found", and the last check
    // would fail.
    QJsonObject params{{"service_id", names[named]},
                       {"identity_type_id", 2},
                       {"is_founded", true},
                       {"client_id", plain(m_petrov)}};
    TestSupport::LogCapture log;
    // The two kinds of refused call need different moments. A take has to be tried while the
    // search is still queued, or an empty answer would prove nothing; a report has to wait for the
    // query id, which comes with the real take below.
    Reply refused;
    if (isTake) // while the search still waits to be taken
        refused = m_site.call(transport, method, params, peers[caller]);

    // The search service takes it as itself.
    const Reply taken = m_site.call(
        Transport::WebSocket, QStringLiteral("take_find_info_for_external_search"),
        {{"identity_type_id", 2}, {"service_id", plain(m_searchService.id)}}, m_searchService);
    // This also shows that the refused take before it did not use up the search.
    QVERIFY(taken.result.value(QStringLiteral("has_find_info")).toBool());
    QCOMPARE(QByteArray::fromBase64(
                 taken.result.value(QStringLiteral("template_data")).toString().toLatin1()),
             QByteArray("template"));
    const QString queryId = taken.result.value(QStringLiteral("query_id")).toString();
    if (!isTake) {
        // For the null-query rows the key is left out altogether, and everything else in the
        // report stays valid.
        if (!nullQuery)
            params.insert(QStringLiteral("query_id"), queryId);
        refused = m_site.call(transport, method, params, peers[caller]);
    }
    QVERIFY(refused.isAnswered);
    // The expected answer depends on how far the call gets. An anonymous caller is stopped with
    // -32600. A take under a foreign id is stopped with -32602. A report under a foreign id, a
    // report by a service that did not take the search and a report without a query id reach the
    // method and get is_ok false.
    if (caller == 0) {
        // The site asks for registered callers: the gate refuses before the method.
        QCOMPARE(refused.errorCode, -32600);
        QCOMPARE(refused.errorMessage, QStringLiteral("Invalid Request"));
    } else if (!isNamedCaller && !isTake) {
        // A hand-off answer naming another service gets the method's own answer, and nothing
        // is handed on for that service.
        QCOMPARE(refused.errorCode, 0);
        QCOMPARE(refused.result, QJsonObject({{"is_ok", false}}));
    } else if (!isNamedCaller) {
        // A registered caller acts only for itself: refused before the method as well.
        QCOMPARE(refused.errorCode, -32602);
        QVERIFY2(refused.errorText.contains(QStringLiteral("service_id")),
                 qPrintable(refused.errorText));
    } else if (isTake) {
        QCOMPARE(refused.errorCode, 0);
        QCOMPARE(refused.result, QJsonObject({{"has_find_info", false}}));
    } else {
        QCOMPARE(refused.errorCode, 0);
        QCOMPARE(refused.result, QJsonObject({{"is_ok", false}}));
    }
    // Compared as two booleans, so the line must appear for the null-query rows and must not
    // appear for the others.
    QCOMPARE(log.contains(QStringLiteral("Не корректный объект для информации о не найденном "
                                         "клиентом с правом прохода")),
             criticalLine);
    if (!criticalLine && !isNamedCaller)
        QVERIFY(log.contains(method));
    // After the refusal the finder still knows the query, so neither the foreign report nor the
    // one without an id has closed it.
    QVERIFY(finder->hasQuery(QUuid::fromString(queryId)));

    // The taking service's answer still counts, once.
    const Reply answered = m_site.call(Transport::WebSocket, QStringLiteral("client_find_finished"),
                                       {{"service_id", plain(m_searchService.serviceUuid)},
                                        {"query_id", queryId},
                                        {"is_founded", false}},
                                       m_searchService);
    // The search was taken under the service's id and is reported under its uuid. Both have to be
    // recognised as the same service.
    QCOMPARE(answered.result, QJsonObject({{"is_ok", true}}));
    // The repeated report claims the opposite of the first one, that Петров was found. That way a
    // late overwrite would be visible in the answer collected below.
    const Reply again = m_site.call(Transport::WebSocket, QStringLiteral("client_find_finished"),
                                    {{"service_id", plain(m_searchService.id)},
                                     {"query_id", queryId},
                                     {"is_founded", true},
                                     {"client_id", plain(m_petrov)}},
                                    m_searchService);
    QCOMPARE(again.result, QJsonObject({{"is_ok", false}}));
    // Collects the reply of the find_client call that has been waiting since the start of the row.
    const Reply found = find(30000);
    QVERIFY(found.isAnswered);
    QCOMPARE(found.result, QJsonObject({{"is_client_finded", false}}));
}

// The controllers are built directly, which bypasses the site's gate and leaves the methods' own
// check of the caller. A controller without setCallerServiceId stands for an unregistered caller.
void TestClientSearchApi::handOffWithoutTheGateServesOnlyRegisteredCallers()
{
    // Where the site does not ask for registered callers the methods still serve nobody but
    // the service named, here called the way the fronts call them.
    const ClientApiSite::Pending find = m_site.callLater(
        Transport::WebSocket, QStringLiteral("find_client"),
        {{"identity_type_id", 2}, {"template_data", b64("ungated")}, {"template_quality", 80}});
    TarnClientFinder *finder = TarnClientFinder::instance();
    QTRY_COMPARE_WITH_TIMEOUT(finder->queueLength(Tarn::FingerprintIdentity), 1, 30000);
    // Builds the JSON-RPC envelope that a front would normally hand to the controller.
    const auto request = [](const char *method, const QJsonObject &params) {
        return QJsonObject{{"jsonrpc", "2.0"}, {"id", 5}, {"method", method}, {"params", params}};
    };
    const QJsonObject take{{"identity_type_id", 2}, {"service_id", plain(m_searchService.id)}};
    TestSupport::LogCapture log;
    TakeFindInfoForExternalSearchController anonymous(
        QUuid::createUuid(), request("take_find_info_for_external_search", take), m_site.manager());
    QCOMPARE(anonymous.makeResponceObject().value(QStringLiteral("result")).toObject(),
             QJsonObject({{"has_find_info", false}}));
    QVERIFY(log.contains(QStringLiteral("take_find_info_for_external_search refused")));
    // The refused take must not remove the search, or the registered controller below would have
    // nothing to take.
    QCOMPARE(finder->queueLength(Tarn::FingerprintIdentity), 1);

    TakeFindInfoForExternalSearchController registered(
        QUuid::createUuid(), request("take_find_info_for_external_search", take), m_site.manager());
    // The request is identical to the anonymous one. This call alone turns the refusal into a
    // successful take, so identity comes from the front and not from service_id in the parameters.
    registered.setCallerServiceId(m_searchService.id);
    const QJsonObject taken =
        registered.makeResponceObject().value(QStringLiteral("result")).toObject();
    QVERIFY(taken.value(QStringLiteral("has_find_info")).toBool());
    // One report is used for both attempts: the forged controller fails and the one with the
    // caller set succeeds, though their parameters are the same, query id included.
    const QJsonObject report{{"service_id", plain(m_searchService.id)},
                             {"query_id", taken.value(QStringLiteral("query_id"))},
                             {"is_founded", true},
                             {"client_id", plain(m_petrov)}};
    ClientFindFinishedController forged(QUuid::createUuid(),
                                        request("client_find_finished", report), m_site.manager());
    QCOMPARE(forged.makeResponceObject().value(QStringLiteral("result")).toObject(),
             QJsonObject({{"is_ok", false}}));
    ClientFindFinishedController own(QUuid::createUuid(), request("client_find_finished", report),
                                     m_site.manager());
    own.setCallerServiceId(m_searchService.id);
    QCOMPARE(own.makeResponceObject().value(QStringLiteral("result")).toObject(),
             QJsonObject({{"is_ok", true}}));
    const Reply found = find(30000);
    // The answer names Петров, so the accepted report reached the waiting call after the forged
    // one had been turned away.
    QCOMPARE(found.result.value(QStringLiteral("client_id")).toString(), plain(m_petrov));
}

void TestClientSearchApi::requestCarryingTheServiceKeyIsARegisteredCaller_data()
{
    bothTransports();
}

// Here the caller has no registered connection and proves itself by service_uuid and api_key
// inside the parameters. The parked search goes over WebSocket in both rows; the transport under
// test is that of the take and the report.
void TestClientSearchApi::requestCarryingTheServiceKeyIsARegisteredCaller()
{
    QFETCH(Transport, transport);
    const ClientApiSite::Pending find = m_site.callLater(
        Transport::WebSocket, QStringLiteral("find_client"),
        {{"identity_type_id", 2}, {"template_data", b64("keyed")}, {"template_quality", 80}});
    QTRY_COMPARE_WITH_TIMEOUT(TarnClientFinder::instance()->queueLength(Tarn::FingerprintIdentity),
                              1, 30000);
    // The first attempt carries a random key next to a real service uuid, so it is the key that
    // makes it fail.
    QJsonObject take{{"identity_type_id", 2},
                     {"service_id", plain(m_searchService.serviceUuid)},
                     {"service_uuid", plain(m_searchService.serviceUuid)},
                     {"api_key", plain(QUuid::createUuid())}};
    TestSupport::LogCapture log;
    const QString method = QStringLiteral("take_find_info_for_external_search");
    // No proof but the request's own keys.
    const Reply wrongKey = m_site.call(transport, method, take, anonymousCaller());
    QCOMPARE(wrongKey.errorCode, -32600);
    // Everything else in the request stays as it was, which ties the change from -32600 to success
    // to the key.
    take.insert(QStringLiteral("api_key"), plain(m_searchService.apiKey));
    const Reply taken = m_site.call(transport, method, take, anonymousCaller());
    QCOMPARE(taken.errorCode, 0);
    QVERIFY(taken.result.value(QStringLiteral("has_find_info")).toBool());
    // The report brings the keys again, because an anonymous caller has to prove itself in each
    // request.
    const Reply reported =
        m_site.call(transport, QStringLiteral("client_find_finished"),
                    {{"service_id", plain(m_searchService.id)},
                     {"service_uuid", plain(m_searchService.serviceUuid)},
                     {"api_key", plain(m_searchService.apiKey)},
                     {"query_id", taken.result.value(QStringLiteral("query_id"))},
                     {"is_founded", true},
                     {"client_id", plain(m_sidorova)}},
                    anonymousCaller());
    QCOMPARE(reported.result, QJsonObject({{"is_ok", true}}));
    QCOMPARE(find(30000).result.value(QStringLiteral("client_id")).toString(), plain(m_sidorova));
    // The capture covers the refused, the take and the report calls, so the real key must not
    // reach the log through any of them.
    QVERIFY(!log.allText().contains(plain(m_searchService.apiKey)));
}

void TestClientSearchApi::outsideServiceAnswersAWaitingFindClient_data()
{
    bothTransports();
}

// The full path of a successful outside search: find_client parks the template, the search service
// takes it, reports a client, and the waiting call returns that client.
void TestClientSearchApi::outsideServiceAnswersAWaitingFindClient()
{
    QFETCH(Transport, transport);
    const ClientApiSite::Pending find = m_site.callLater(transport, QStringLiteral("find_client"),
                                                         {{"identity_type_id", 2},
                                                          {"template_data", b64("petrov's finger")},
                                                          {"template_quality", 80}});
    QTRY_COMPARE_WITH_TIMEOUT(TarnClientFinder::instance()->queueLength(Tarn::FingerprintIdentity),
                              1, 30000);
    const Reply taken =
        m_site.call(transport, QStringLiteral("take_find_info_for_external_search"),
                    {{"identity_type_id", 2}, {"service_id", plain(m_searchService.serviceUuid)}},
                    m_searchService);
    QVERIFY(taken.result.value(QStringLiteral("has_find_info")).toBool());
    // The addition data tries to set external_service_id itself. The report is still accepted, and
    // the extra keys must not disturb the answer to the waiting call.
    const Reply reported = m_site.call(
        transport, QStringLiteral("client_find_finished"),
        {{"service_id", plain(m_searchService.serviceUuid)},
         {"service_name", QStringLiteral("Поиск")},
         {"query_id", taken.result.value(QStringLiteral("query_id"))},
         {"is_founded", true},
         {"client_id", plain(m_petrov)},
         {"identity_id", plain(QUuid::createUuid())},
         {"addition_data", QJsonObject{{"external_service_id", "forged"}, {"score", 97}}}},
        m_searchService);
    QCOMPARE(reported.result, QJsonObject({{"is_ok", true}}));
    const Reply found = find(30000);
    QVERIFY(found.isAnswered);
    QCOMPARE(found.result.value(QStringLiteral("is_client_finded")).toBool(), true);
    // The report contained a client id but no personal data, so the name in the answer has to come
    // from the server's own client row.
    QCOMPARE(found.result.value(QStringLiteral("surname")).toString(), QStringLiteral("Петров"));
    QCOMPARE(found.result.value(QStringLiteral("name")).toString(), QStringLiteral("Пётр"));
}

void TestClientSearchApi::unansweredSearchEndsAtTheBound()
{
    // Nobody takes the search: the call ends at the wait limit (15 s here, below the finder's
    // own 20 s) as not found, and the finder no longer holds it.
    TarnClientFinder *finder = TarnClientFinder::instance();
    QElapsedTimer timer;
    timer.start();
    // The caller's own limit is 60 s, well above the server's 15 s, so it is the server that ends
    // the wait.
    const Reply reply = m_site.call(
        Transport::WebSocket, QStringLiteral("find_client"),
        {{"identity_type_id", 2}, {"template_data", b64("nobody")}, {"template_quality", 80}},
        Peer(), 60000);
    QVERIFY(reply.isAnswered);
    // One second below the configured 15 s leaves room for timer inaccuracy, yet still rules out
    // an early "not found".
    QVERIFY(timer.elapsed() >= 14000);
    QCOMPARE(reply.result, QJsonObject({{"is_client_finded", false}}));
    // The expired search must leave the queue. Otherwise a service could take it later, and the
    // next case that parks a search would count 2.
    QCOMPARE(finder->queueLength(Tarn::FingerprintIdentity), 0);
}

void TestClientSearchApi::concurrentCallsGetTheirOwnAnswers()
{
    // 16 sockets at once, by turns with the two clients' cards.
    constexpr int calls = 16;
    // All calls are sent before the first reply is collected, so they are open at the same time.
    QList<ClientApiSite::Pending> pending;
    for (int i = 0; i < calls; ++i) {
        // Calls 0, 4, 8 and 12 go over HTTP, the other twelve over WebSocket. Odd calls use card
        // 0x1234 and even ones 255, so the HTTP calls all ask for Петров while the WebSocket calls
        // mix both clients.
        pending.append(m_site.callLater(i % 4 == 0 ? Transport::Http : Transport::WebSocket,
                                        QStringLiteral("find_client"),
                                        cardParams(i % 2 ? 0x1234 : 255)));
    }
    // Collected in the order of sending, whichever finished first. An answer given to the wrong
    // call shows up as the other client's id.
    for (int i = 0; i < calls; ++i) {
        const Reply reply = pending.at(i)(60000);
        QVERIFY2(reply.isAnswered, qPrintable(QString::number(i)));
        QCOMPARE(reply.result.value(QStringLiteral("client_id")).toString(),
                 plain(i % 2 ? m_sidorova : m_petrov));
    }
}

// Reads the table directly instead of asking the server, so the tests see what was really stored.
// The order by event_date, with rowid for equal times, lets callers take the last row as the
// newest and mid(before) as the rows added since a count.
QList<QVariantHash> TestClientSearchApi::journalRows(const QUuid &serviceId) const
{
    QSqlQuery query(QSqlDatabase::database(m_site.connectionName()));
    QList<QVariantHash> rows;
    if (!query.exec(QStringLiteral("SELECT id, auth_event_type_id, client_id, identity_type_id, "
                                   "fio_dr, addition_data, zone_id, programm_type_id, "
                                   "is_need_send_to_main FROM skud_auth_journal_real "
                                   "WHERE service_id = '%1' ORDER BY event_date, rowid")
                        .arg(plain(serviceId)))) {
        // A failed query gives no rows, and the count checks of the callers then report the
        // failure.
        return rows;
    }
    while (query.next()) {
        QVariantHash row;
        // Values are stored under their column names, so a check does not depend on the order in
        // the SELECT.
        for (int i = 0; i < query.record().count(); ++i)
            row.insert(query.record().fieldName(i), query.value(i));
        rows.append(row);
    }
    return rows;
}

int TestClientSearchApi::journalCount(const QUuid &serviceId) const
{
    return int(journalRows(serviceId).size());
}

// The journal is written for refusals too, so each row says what must be stored and not only what
// is answered. In "refused by card type 0" it is rule 3 that refuses Петров, yet his id and name
// are expected in the record; the missing card_type must simply not appear among its keys.
void TestClientSearchApi::registerClientSession_data()
{
    addTransports();
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<int>("clientIndex");      // 0 none, 1 Петров, 2 Сидорова
    QTest::addColumn<QStringList>("cardKeys"); // the card keys of the addition data
    QTest::addColumn<QString>("fio");
    const QJsonObject manager{{"check_rule", 3}};
    struct Row
    {
        const char *name;
        QJsonObject params;
        bool registered;
        int client;
        QStringList cardKeys;
        QString fio;
    };
    // Both forms of the number are expected together when a card number was sent. Card 0 counts as
    // none, so the row that finds the client by identity data expects no card keys.
    const QStringList cardKeys{QStringLiteral("card_uid"), QStringLiteral("card_uid_hex")};
    const QList<Row> rows{
        {"accepted by card with type",
         {{"identity_type_id", 1}, {"card_uid", 0x1234}, {"card_type", 2}, {"check_rule", 3}},
         true,
         2,
         cardKeys + QStringList{QStringLiteral("card_type")},
         QStringLiteral("Сидорова Анна ")},
        {"refused by card type 0",
         {{"identity_type_id", 1}, {"card_uid", 255}, {"check_rule", 3}},
         false,
         1,
         cardKeys,
         QStringLiteral("Петров Пётр Петрович 17.05.1980")},
        {"card 0 by identity data",
         {{"identity_type_id", 1},
          {"card_uid", 0},
          {"identity_data", b64("1234")},
          {"check_rule", 3}},
         true,
         2,
         QStringList(),
         QStringLiteral("Сидорова Анна ")},
        {"client given",
         {{"client_id", plain(m_petrov)}, {"check_rule", 2}},
         true,
         1,
         QStringList(),
         QStringLiteral("Петров Пётр Петрович 17.05.1980")},
        {"nobody",
         {{"identity_type_id", 1}, {"card_uid", unknownCard}, {"check_rule", 3}},
         false,
         0,
         cardKeys,
         QString()},
        {"client given with a template",
         {{"client_id", plain(m_sidorova)},
          {"check_rule", 3},
          {"identity_type_id", 2},
          {"template_data", b64("sidorova's finger")}},
         true,
         2,
         QStringList{QStringLiteral("templateImage")},
         QStringLiteral("Сидорова Анна ")},
    };
    for (const Row &row : rows) {
        for (const Transport transport : transports) {
            newRow(row.name, transport)
                << row.params << row.registered << row.client << row.cardKeys << row.fio;
        }
    }
}

// Each row checks the reply and then the one journal record it caused, and that the two agree on
// the session id.
void TestClientSearchApi::registerClientSession()
{
    QFETCH(Transport, transport);
    QFETCH(QJsonObject, params);
    QFETCH(bool, registered);
    QFETCH(int, clientIndex);
    QFETCH(QStringList, cardKeys);
    QFETCH(QString, fio);
    // Both uuids name the same service, because a workstation may register sessions in its own
    // application only; the refusal of two different ones has a test of its own.
    params.insert(QStringLiteral("service_uuid"), plain(m_workstation.serviceUuid));
    params.insert(QStringLiteral("arm_service_uuid"), plain(m_workstation.serviceUuid));
    // Earlier rows have already written records for this workstation, so the number before the
    // call is the base for the check.
    const int before = journalCount(m_workstation.id);
    TestSupport::LogCapture log;
    const Reply reply = m_site.call(transport, QStringLiteral("register_client_session"), params);
    QVERIFY(reply.isAnswered);
    QCOMPARE(reply.errorCode, 0);
    const QJsonObject result = reply.result;
    QCOMPARE(result.value(QStringLiteral("is_session_registered")).toBool(), registered);
    QCOMPARE(result.value(QStringLiteral("is_has_rule")).toBool(), registered);
    const QString sessionId = result.value(QStringLiteral("session_id")).toString();
    // A session id is present exactly when the session was registered; a refusal must not hand one
    // out.
    QCOMPARE(sessionId.isEmpty(), !registered);

    // The record may be written after the reply was sent, so the count is polled. Exactly one more
    // is expected, for a refusal as well.
    QTRY_COMPARE_WITH_TIMEOUT(journalCount(m_workstation.id), before + 1, 30000);
    const QVariantHash row = journalRows(m_workstation.id).constLast();
    // Event type 1 goes with a registered session and 3 with a refused one. Closing a session is
    // checked elsewhere as type 2.
    QCOMPARE(row.value(QStringLiteral("auth_event_type_id")).toInt(), registered ? 1 : 3);
    // The session id doubles as the id of the journal record, so the session can be found again in
    // the journal.
    if (registered)
        QCOMPARE(QUuid::fromString(row.value(QStringLiteral("id")).toString()),
                 QUuid::fromString(sessionId));
    // Index 0 is the null uuid. An empty client_id in the record parses to the same value, so the
    // "nobody" row needs no branch.
    const QUuid clients[] = {QUuid(), m_petrov, m_sidorova};
    QCOMPARE(QUuid::fromString(row.value(QStringLiteral("client_id")).toString()),
             clients[clientIndex]);
    QCOMPARE(row.value(QStringLiteral("fio_dr")).toString(), fio);
    // The low zone is expected although the service lists it second.
    QCOMPARE(QUuid::fromString(row.value(QStringLiteral("zone_id")).toString()), m_lowZone);
    QCOMPARE(row.value(QStringLiteral("programm_type_id")).toInt(), 3);
    QCOMPARE(row.value(QStringLiteral("is_need_send_to_main")).toInt(), 1);
    const QJsonObject additionData =
        QJsonDocument::fromJson(row.value(QStringLiteral("addition_data")).toByteArray()).object();
    // The exact set of keys is checked, so an unexpected addition fails too. QJsonObject::keys()
    // returns sorted names, so the expected list has to be sorted before the comparison.
    QStringList keys = cardKeys;
    if (registered)
        keys.append(QStringLiteral("session_id"));
    keys.sort();
    QCOMPARE(additionData.keys(), keys);
    if (registered)
        QCOMPARE(additionData.value(QStringLiteral("session_id")).toString(), sessionId);
    // The template belongs in the journal record, but must not appear in the log lines of the
    // call.
    if (cardKeys.contains(QStringLiteral("templateImage"))) {
        const QString image = params.value(QStringLiteral("template_data")).toString();
        QCOMPARE(additionData.value(QStringLiteral("templateImage")).toString(), image);
        QVERIFY(!log.allText().contains(image));
    } else if (!cardKeys.isEmpty()) {
        QCOMPARE(additionData.value(QStringLiteral("card_uid")).toInteger(),
                 params.value(QStringLiteral("card_uid")).toInteger());
        // Lower-case hex without a prefix or leading zeros: 0x1234 gives "1234" and 255 gives
        // "ff".
        QCOMPARE(additionData.value(QStringLiteral("card_uid_hex")).toString(),
                 QString::number(params.value(QStringLiteral("card_uid")).toInteger(), 16));
    }
}

void TestClientSearchApi::registrationInAnotherApplicationIsRefusedBeforeAnySearch_data()
{
    bothTransports();
}

// A fingerprint is used on purpose. A search started before the check would show up in the
// finder's queue, where a card search would leave no trace.
void TestClientSearchApi::registrationInAnotherApplicationIsRefusedBeforeAnySearch()
{
    QFETCH(Transport, transport);
    TarnClientFinder *finder = TarnClientFinder::instance();
    // The two journals are added up, because a wrong record could be written for the calling
    // service or for the one it named.
    const int before = journalCount(m_workstation.id) + journalCount(m_kiosk.id);
    // A fingerprint would park a search: none is parked.
    // The workstation names the kiosk as the application: the site's gate refuses first (the
    // method's own check of the two uuids answers where the site has no gate).
    const Reply reply = m_site.call(transport, QStringLiteral("register_client_session"),
                                    {{"service_uuid", plain(m_workstation.serviceUuid)},
                                     {"arm_service_uuid", plain(m_kiosk.serviceUuid)},
                                     {"identity_type_id", 2},
                                     {"template_data", b64("finger")},
                                     {"template_quality", 80},
                                     {"check_rule", 2}},
                                    m_workstation);
    QCOMPARE(reply.errorCode, -32602);
    QCOMPARE(reply.errorMessage, QStringLiteral("Некорректные параметры"));
    QCOMPARE(reply.errorText,
             QStringLiteral("Служба действует только от своего имени: arm_service_uuid %1 не "
                            "принадлежит вызывающей службе")
                 .arg(plain(m_kiosk.serviceUuid)));
    QCOMPARE(finder->queueLength(Tarn::FingerprintIdentity), 0);
    // HTTP reports the parameter error in its status code as well; a WebSocket reply has none, so
    // its message id is checked instead.
    if (transport == Transport::Http)
        QCOMPARE(reply.httpStatus, 400);
    else
        QVERIFY(reply.id.toString().startsWith(QLatin1String("call-")));
    // Without service_uuid there is no service to write a record for, so the request has to fail
    // before a session or record is made.
    const Reply noService =
        m_site.call(transport, QStringLiteral("register_client_session"), {{"check_rule", 3}});
    QCOMPARE(noService.errorCode, -32602);
    QCOMPARE(noService.errorText, QStringLiteral("Не указан uid службы"));
    // Records are written with a delay, and an absence cannot be polled for. Comparing at once
    // could pass before a wrong record arrives.
    QTest::qWait(200); // time for a wrong record to be written
    QCOMPARE(journalCount(m_workstation.id) + journalCount(m_kiosk.id), before);
}

void TestClientSearchApi::unknownServiceWritesNoRecord_data()
{
    bothTransports();
}

// Registering and closing are both tried with a uuid that no service has, then closing with a real
// service but without a session id. The journal must hold no record that points to an unknown
// service.
void TestClientSearchApi::unknownServiceWritesNoRecord()
{
    QFETCH(Transport, transport);
    const QUuid unknown = QUuid::createUuid();
    // No registered caller is a service that does not exist: refused before the method.
    const Reply registered = m_site.call(transport, QStringLiteral("register_client_session"),
                                         {{"service_uuid", plain(unknown)},
                                          {"arm_service_uuid", plain(unknown)},
                                          {"client_id", plain(m_sidorova)},
                                          {"check_rule", 3}});
    QCOMPARE(registered.errorCode, -32602);
    QVERIFY(!registered.result.contains(QStringLiteral("session_id")));
    const Reply closed =
        m_site.call(transport, QStringLiteral("close_client_session"),
                    {{"service_uuid", plain(unknown)}, {"session_id", plain(QUuid::createUuid())}});
    QCOMPARE(closed.errorCode, -32602);
    // The service is known this time, so the error has to come from the missing session id, and
    // the text confirms it.
    const Reply noSession = m_site.call(transport, QStringLiteral("close_client_session"),
                                        {{"service_uuid", plain(m_workstation.serviceUuid)}});
    QCOMPARE(noSession.errorCode, -32602);
    QCOMPARE(noSession.errorText, QStringLiteral("Не указан session_id"));
    QTest::qWait(200); // time for a wrong record to be written
    QSqlQuery query(QSqlDatabase::database(m_site.connectionName()));
    // Looks at the whole journal, including the records of earlier cases. NULL is asked for
    // separately, because in SQL a NULL compared by NOT IN is not true and such rows would not be
    // counted.
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM skud_auth_journal_real WHERE "
                                      "service_id IS NULL OR service_id NOT IN (SELECT id FROM "
                                      "services_skud_services_real)")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 0);
}

void TestClientSearchApi::closingTwiceWritesTwoRecords_data()
{
    bothTransports();
}

// The session id is random and was never registered. Closing is accepted all the same, twice, and
// adds a record each time.
void TestClientSearchApi::closingTwiceWritesTwoRecords()
{
    QFETCH(Transport, transport);
    const QUuid session = QUuid::createUuid();
    const int before = journalCount(m_workstation.id);
    for (int i = 0; i < 2; ++i) {
        const Reply reply = m_site.call(
            transport, QStringLiteral("close_client_session"),
            {{"service_uuid", plain(m_workstation.serviceUuid)}, {"session_id", plain(session)}});
        QCOMPARE(reply.result, QJsonObject({{"is_ok", true}}));
    }
    QTRY_COMPARE_WITH_TIMEOUT(journalCount(m_workstation.id), before + 2, 30000);
    // Skips the records that existed before, leaving the two just written in their order.
    const QList<QVariantHash> rows = journalRows(m_workstation.id).mid(before);
    // A close record gets an id of its own. Using the session id, as registration does, would make
    // the second record clash with the first.
    QVERIFY(rows.at(0).value(QStringLiteral("id")) != rows.at(1).value(QStringLiteral("id")));
    for (const QVariantHash &row : rows) {
        QCOMPARE(row.value(QStringLiteral("auth_event_type_id")).toInt(), 2);
        // The request names no client, and none is looked up from the session, so the column stays
        // empty.
        QVERIFY(row.value(QStringLiteral("client_id")).isNull());
        // The session id is the whole of the addition data and the link back to the session, as
        // the record's own id is a different one.
        QCOMPARE(QJsonDocument::fromJson(row.value(QStringLiteral("addition_data")).toByteArray())
                     .object(),
                 QJsonObject({{"session_id", plain(session)}}));
    }
}

void TestClientSearchApi::fioDr_data()
{
    QTest::addColumn<QString>("surname");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("patromic");
    QTest::addColumn<QDate>("birthdate");
    QTest::addColumn<QString>("fio");
    // Surname and name are each followed by a space, then come the patronymic with its space, if
    // there is one, and the date as dd.MM.yyyy.
    QTest::newRow("full") << "Петров"
                          << "Пётр"
                          << "Петрович" << QDate(1980, 5, 17) << "Петров Пётр Петрович 17.05.1980";
    QTest::newRow("no patronymic") << "Сидорова"
                                   << "Анна"
                                   << "" << QDate(1990, 1, 2) << "Сидорова Анна 02.01.1990";
    // An empty name keeps its space, unlike an empty patronymic: "Ли", a space, nothing, a space,
    // then the date, hence the two spaces.
    QTest::newRow("surname only") << "Ли"
                                  << ""
                                  << "" << QDate(1990, 1, 2) << "Ли  02.01.1990";
    // An invalid date adds no text, but the space before it remains. Сидорова's journal text ends
    // in a space for the same reason.
    QTest::newRow("invalid date") << "Ким"
                                  << "Ира"
                                  << "Олеговна" << QDate() << "Ким Ира Олеговна ";
}

void TestClientSearchApi::fioDr()
{
    QFETCH(QString, surname);
    QFETCH(QString, name);
    QFETCH(QString, patromic);
    QFETCH(QDate, birthdate);
    QFETCH(QString, fio);
    // A static function, so the format is tested without a request, and the texts expected in the
    // journal rows rest on it.
    QCOMPARE(RegisterClientSessionController::fioDr(surname, name, patromic, birthdate), fio);
}

void TestClientSearchApi::journalAdditionDataStaysInside()
{
    // A registration by fingerprint keeps the template in the journal row, which subscribers
    // get without its addition data.
    const QVariantHash row{
        {QStringLiteral("id"), QUuid::createUuid()},
        {QStringLiteral("addition_data"), QStringLiteral("{\"templateImage\":\"AAEC\"}")}};
    // The filter is called directly with the name of the journal's change notification. It needs
    // no stored record, as the row is passed in.
    const QVariantHash outside = m_site.manager()->localDatabaseManager()->outsideNotificationData(
        QStringLiteral("auth_journal_changed"), row);
    // The id has to survive, so that dropping the whole row would not pass as hiding the template.
    QVERIFY(outside.contains(QStringLiteral("id")));
    QVERIFY(!outside.contains(QStringLiteral("addition_data")));
}

TARN_TEST_GUILESS_MAIN(TestClientSearchApi)
#include "tst_clientsearchapi.moc"

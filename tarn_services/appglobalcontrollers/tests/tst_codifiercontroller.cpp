// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// "codifier" called directly on a local copy filled the way the loader fills it; the central
// texts are checked by PostgreSQL's planner on a database made from the model.
#include "apilistsite.h"

#include <appglobalcontrollers/codifiercontroller.h>
#include <tarncore/tarnapisettings.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace ApiListTest;

// Calls the codifier controller on one shared set of rows and compares its answers and stored
// texts with what the lists should give. initTestCase() saves the rows once; the tests add none,
// so a changed row there can alter the expectations of several tests. Most tests go through
// call(), which returns the whole reply, or rows(), which returns just its result array. QtTest
// runs each slot ending in _data before the test of the same name, to supply its rows.
class TestCodifierController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void everyLocalTextRuns_data();
    void everyLocalTextRuns();
    void everyCentralTextIsPlanned_data();
    void everyCentralTextIsPlanned();
    void clientListsFindLastVisitAndPhotoByClient_data();
    void clientListsFindLastVisitAndPhotoByClient();
    void everyNameAnswersAnArray_data();
    void everyNameAnswersAnArray();
    void nameComesFromPathThenEntityNameThenType_data();
    void nameComesFromPathThenEntityNameThenType();
    void missingOrUnknownName_data();
    void missingOrUnknownName();
    void limit_data();
    void limit();
    void filters_data();
    void filters();
    void servicesLeaveTheirSecretsOut();
    void serviceConfigKeys_data();
    void serviceConfigKeys();
    void otherSecretsLeaveTheAnswer_data();
    void otherSecretsLeaveTheAnswer();
    void templateBinaryOnlyForARegisteredService();
    void templateCountsPassagesSinceYesterday();
    void generatedListsAreOrderedBySortAndName();

private:
    // A null caller stands for a request that no registered service made.
    QJsonObject call(const QJsonObject &params, const QString &path = QString(),
                     const QUuid &caller = QUuid());
    QJsonArray rows(const QJsonObject &params, const QString &path = QString(),
                    const QUuid &caller = QUuid());

    ApiListSite m_site;
    // Made once per test object, so the data slots can filter by the same ids that initTestCase()
    // saved.
    const QUuid m_pointA = QUuid::createUuid();
    const QUuid m_pointB = QUuid::createUuid();
    const QUuid m_pointC = QUuid::createUuid();
    const QUuid m_client = QUuid::createUuid();
    const QUuid m_template = QUuid::createUuid();
    const QUuid m_zoneLast = QUuid::createUuid();
    const QUuid m_zoneFirst = QUuid::createUuid();
    const QUuid m_zoneMiddle = QUuid::createUuid();
    // Holds a zero byte and bytes that are not valid UTF-8, so a detour through text or a C string
    // would change it and fail the comparison.
    const QByteArray m_templateBytes = QByteArray::fromHex("00fffe80") + " template";
};

// Filters carry ids as JSON text; the default toString() would put braces around them.
static QString plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// A row without the key gives an empty string, so a missing column shows up as a difference and
// does not shorten the list.
static QStringList names(const QJsonArray &rows, const QString &key = QStringLiteral("name"))
{
    QStringList list;
    for (const QJsonValue &row : rows)
        list.append(row.toObject().value(key).toString());
    return list;
}

void TestCodifierController::initTestCase()
{
    m_site.initialize();
    // A failed QVERIFY inside initialize() returns only from there; without this check the code
    // would go on to save through a writer that was not created.
    if (QTest::currentTestFailed())
        return;
    auto settings = std::make_shared<TarnApiSettings>();
    // limit_data() is built on this maximum: 50 is accepted, 51 is refused, and the error text has
    // to contain 50.
    settings->loadJson({{QStringLiteral("max_rows"), 50}});
    TarnApiSettings::setCurrent(settings);

    // The points below refer to this type by the id 3. Its icon_name is the column by which the
    // name tests recognise the check_point list.
    QVariantHash type = ApiListSite::row(3);
    type.insert(QStringLiteral("name"), QStringLiteral("Турникет"));
    type.insert(QStringLiteral("icon_name"), QStringLiteral("turnstile"));
    m_site.save(QStringLiteral("check_point_type"), {type});
    QList<QVariantHash> points;
    // The order saved here (Северная, Восточная, Южная) and the plain order by name (Восточная,
    // Северная, Южная) both differ from the expected one (Восточная, Южная, Северная), so neither
    // can pass by accident.
    const QList<std::tuple<QUuid, const char *, int>> pointRows = {
        {m_pointA, "Северная", 2}, {m_pointB, "Восточная", 1}, {m_pointC, "Южная", 1}};
    for (const auto &[id, name, sort] : pointRows) {
        QVariantHash point = ApiListSite::row(id);
        point.insert(QStringLiteral("name"), QString::fromUtf8(name));
        point.insert(QStringLiteral("sort"), sort);
        point.insert(QStringLiteral("check_point_type_id"), 3);
        points.append(point);
    }
    m_site.save(QStringLiteral("check_point"), points);

    QList<QVariantHash> zones;
    // Saved in alphabetical order, with the first name given the highest sort, so that sort and
    // name pull in different directions.
    const QList<std::tuple<QUuid, const char *, int>> zoneRows = {
        {m_zoneLast, "Арена", 2}, {m_zoneFirst, "Библиотека", 1}, {m_zoneMiddle, "Ясли", 1}};
    for (const auto &[id, name, sort] : zoneRows) {
        QVariantHash zone = ApiListSite::row(id);
        zone.insert(QStringLiteral("name"), QString::fromUtf8(name));
        zone.insert(QStringLiteral("sort"), sort);
        zones.append(zone);
    }
    m_site.save(QStringLiteral("zones"), zones);

    QVariantHash service = ApiListSite::row(QUuid::createUuid());
    service.insert(QStringLiteral("name"), QStringLiteral("Пост охраны"));
    service.insert(QStringLiteral("service_uuid"), QUuid::createUuid());
    service.insert(QStringLiteral("api_key"), QUuid::createUuid());
    service.insert(QStringLiteral("pin_code"), QStringLiteral("4711"));
    service.insert(QStringLiteral("service_type_id"), 5);
    // Mixes secrets at several depths, in objects, arrays, a URL and a connection string, with
    // harmless keys that look alike, such as sort_key, hotkey and pin_length. The secret values
    // differ from each other, so a failed search tells which one got through.
    service.insert(
        QStringLiteral("config"),
        QStringLiteral(R"({"use_schedule":true,"mail":{"host":"mx","password":"p1"},)"
                       R"("api_key":"k","list":[{"token":"t","port":25}],"x_pwd":"s5",)"
                       R"("Private-Key":"s6","credentials":{"user":"s7"},)"
                       R"("db":"postgresql://u:s8@db.local/central",)"
                       R"("passphrase":"s11","pincode":"s12","central":"host=h password=s13",)"
                       R"("relay_pin":{"pin":13},"sort_key":2,"hotkey":"F2","author":"a",)"
                       R"("pin_length":4,)"
                       R"("deep":[{"x":{"PinCode":"s9","X-Auth-Token":"s10"}}]})"));
    m_site.save(QStringLiteral("skud_services"), {service});

    QVariantHash controller = ApiListSite::row(QUuid::createUuid());
    controller.insert(QStringLiteral("name"), QStringLiteral("Контроллер"));
    // The user name next to the password has to survive: only the secret key leaves the login
    // object, not the object itself.
    controller.insert(
        QStringLiteral("config"),
        QStringLiteral(R"({"host":"10.0.0.9","login":{"user":"u","password":"p2"}})"));
    m_site.save(QStringLiteral("controllers"), {controller});

    QVariantHash camera = ApiListSite::row(QUuid::createUuid());
    camera.insert(QStringLiteral("name"), QStringLiteral("Камера"));
    camera.insert(QStringLiteral("image_folder"),
                  QStringLiteral("http://admin:p3@10.0.0.5:8080/archive?x=1"));
    m_site.save(QStringLiteral("cameras"), {camera});

    // Here the column name settings_value says nothing; settings_param tells whether the value is
    // a secret. The three rows cover a password, a harmless name with "pin" in it and a plain
    // host.
    QVariantHash secret = ApiListSite::row(QUuid::createUuid());
    secret.insert(QStringLiteral("settings_group"), QStringLiteral("mail"));
    secret.insert(QStringLiteral("settings_param"), QStringLiteral("smtp_password"));
    secret.insert(QStringLiteral("settings_value"), QStringLiteral("p4"));
    QVariantHash pinLength = ApiListSite::row(QUuid::createUuid());
    pinLength.insert(QStringLiteral("settings_group"), QStringLiteral("security"));
    pinLength.insert(QStringLiteral("settings_param"), QStringLiteral("pin_length"));
    pinLength.insert(QStringLiteral("settings_value"), QStringLiteral("6"));
    QVariantHash open = ApiListSite::row(QUuid::createUuid());
    open.insert(QStringLiteral("settings_group"), QStringLiteral("mail"));
    open.insert(QStringLiteral("settings_param"), QStringLiteral("smtp_host"));
    open.insert(QStringLiteral("settings_value"), QStringLiteral("mx.local"));
    m_site.save(QStringLiteral("global_settings"), {secret, pinLength, open});

    QVariantHash client = ApiListSite::row(m_client);
    client.insert(QStringLiteral("surname"), QStringLiteral("Иванов"));
    m_site.save(QStringLiteral("client"), {client});
    QVariantHash finger = ApiListSite::row(m_template);
    finger.insert(QStringLiteral("client_id"), m_client);
    finger.insert(QStringLiteral("is_active"), true);
    finger.insert(QStringLiteral("template"), m_templateBytes);
    // The length is given because the bytes contain a zero: without it QByteArray would stop there
    // and keep two of the four.
    finger.insert(QStringLiteral("finger_image"), QByteArray("\x01\x02\x00\x03", 4));
    m_site.save(QStringLiteral("template"), {finger});
    // One confirmed passage just after yesterday's midnight, one just before it.
    const QDate yesterday = QDate::currentDate().addDays(-1);
    QList<QVariantHash> passages;
    for (const QDateTime &time : {QDateTime(yesterday, QTime(0, 0, 30)),
                                  QDateTime(yesterday.addDays(-1), QTime(23, 59, 30))}) {
        // The two passages differ only in their time and row id, so the date bound alone decides
        // which one event_cnt counts.
        QVariantHash passage = ApiListSite::row(QUuid::createUuid());
        passage.insert(QStringLiteral("event_date"), time);
        passage.insert(QStringLiteral("client_id"), m_client);
        passage.insert(QStringLiteral("identity_type_id"), 2);
        passage.insert(QStringLiteral("identity_id"), m_template);
        passage.insert(QStringLiteral("is_confirmed"), true);
        passage.insert(QStringLiteral("check_point_event_type_id"), 4);
        passages.append(passage);
    }
    m_site.save(QStringLiteral("check_point_journal"), passages);
}

void TestCodifierController::cleanupTestCase()
{
    // The settings were made current for this test's maximum, so they are taken back before the
    // databases go.
    TarnApiSettings::setCurrent(nullptr);
    m_site.cleanup();
}

QJsonObject TestCodifierController::call(const QJsonObject &params, const QString &path,
                                         const QUuid &caller)
{
    // Each call gets a controller of its own, so the name, params or caller of one request cannot
    // reach the next.
    CodifierController controller(QUuid::createUuid(),
                                  request(QStringLiteral("codifier"), params, path), nullptr);
    // Has to come before answer(), which builds the reply at once and would otherwise see no
    // caller.
    controller.setCallerServiceId(caller);
    return answer(&controller);
}

QJsonArray TestCodifierController::rows(const QJsonObject &params, const QString &path,
                                        const QUuid &caller)
{
    const QJsonObject reply = call(params, path, caller);
    // An error reply has no result array and would look like an empty list to the test, so the
    // reply is logged to show the reason.
    if (!reply.value(QStringLiteral("result")).isArray())
        qWarning().noquote() << QJsonDocument(reply).toJson(QJsonDocument::Compact);
    return reply.value(QStringLiteral("result")).toArray();
}

static void addEveryName()
{
    QTest::addColumn<QString>("name");
    // The names come from the controller itself, so a list added there is tested without a change
    // here. Sorting keeps the order of the test rows the same in each run.
    QStringList all = CodifierController::availableCodifiers().keys();
    all.sort();
    for (const QString &name : all)
        QTest::newRow(qPrintable(name)) << name;
}

void TestCodifierController::everyLocalTextRuns_data()
{
    addEveryName();
}

void TestCodifierController::everyLocalTextRuns()
{
    QFETCH(QString, name);
    // The second argument chooses the text: true for the local copy, false for the central
    // database.
    const QString text = CodifierController::storedText(name, true, QDate::currentDate());
    QVERIFY2(!text.isEmpty(), "every list has a text on the local copy");
    QSqlQuery query(QSqlDatabase::database(m_site.localConnection()));
    // The text is tried as a subquery, the way FilteredSelect wraps its texts, so one that runs
    // alone but not inside brackets, for example with a semicolon at its end, fails here. LIMIT 0
    // still makes the database resolve its tables and columns.
    QVERIFY2(query.exec(QStringLiteral("SELECT * FROM (\n%1\n) as f LIMIT 0").arg(text)),
             qPrintable(query.lastError().text() + QLatin1Char('\n') + text));
}

void TestCodifierController::everyCentralTextIsPlanned_data()
{
    addEveryName();
}

void TestCodifierController::everyCentralTextIsPlanned()
{
    QFETCH(QString, name);
    const QString text = CodifierController::storedText(name, false, QDate::currentDate());
    QVERIFY(!text.isEmpty());
    QSqlQuery query(m_site.central.database());
    // EXPLAIN without ANALYZE plans the text but does not run it. No rows are needed, yet an
    // unknown table, column or function still fails.
    QVERIFY2(query.exec(QStringLiteral("EXPLAIN SELECT * FROM (\n%1\n) as f LIMIT 0").arg(text)),
             qPrintable(query.lastError().text() + QLatin1Char('\n') + text));
}

void TestCodifierController::clientListsFindLastVisitAndPhotoByClient_data()
{
    addClientListRows();
}

// A copy the saver has just written has no statistics: through the index of is_last_row the
// lists read every client's last visit for each client, and without an index of the photo's
// client every photo for each client (minutes at 100 000 clients). The listed clients are
// found through an index of their own, not by reading every client.
void TestCodifierController::clientListsFindLastVisitAndPhotoByClient()
{
    QFETCH(QString, name);
    QFETCH(QString, clients);
    // The QVERIFY inside returns only from the helper; as this is the last statement, nothing runs
    // on after a failure.
    verifyPlansByClient(m_site.localConnection(),
                        CodifierController::storedText(name, true, QDate::currentDate()), clients);
}

void TestCodifierController::everyNameAnswersAnArray_data()
{
    addEveryName();
}

void TestCodifierController::everyNameAnswersAnArray()
{
    QFETCH(QString, name);
    // A caller id is passed for all names because template_binary is refused without one.
    const QJsonObject reply = call({}, name, QUuid::createUuid());
    // Only the kind of result counts: lists whose tables have no rows here answer with an empty
    // array and pass.
    QVERIFY2(reply.value(QStringLiteral("result")).isArray(), QJsonDocument(reply).toJson());
    // 7 is the id that request() puts into each call, so this shows that the reply carries the
    // caller's id.
    QCOMPARE(reply.value(QStringLiteral("id")).toInt(), 7);
}

void TestCodifierController::nameComesFromPathThenEntityNameThenType_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QString>("listed");
    // All three sources name a different list: check_point in the path, zones in entity_name,
    // cameras in type. The last column is a field by which the expected list is recognised.
    QTest::newRow("path wins") << QStringLiteral("check_point")
                               << QJsonObject{{QStringLiteral("entity_name"),
                                               QStringLiteral("zones")},
                                              {QStringLiteral("type"), QStringLiteral("cameras")}}
                               << QStringLiteral("icon_name");
    QTest::newRow("entity_name over type")
        << QString()
        << QJsonObject{{QStringLiteral("entity_name"), QStringLiteral("check_point")},
                       {QStringLiteral("type"), QStringLiteral("zones")}}
        << QStringLiteral("icon_name");
    QTest::newRow("type alone") << QString()
                                << QJsonObject{{QStringLiteral("type"), QStringLiteral("cameras")}}
                                << QStringLiteral("image_folder");
}

void TestCodifierController::nameComesFromPathThenEntityNameThenType()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, params);
    QFETCH(QString, listed);
    const QJsonArray list = rows(params, path);
    // Without this the loop below would pass on an empty list, which is also what a name parameter
    // wrongly used as a filter could give.
    QVERIFY(!list.isEmpty());
    // The losing name parameters never filter.
    for (const QJsonValue &row : list)
        QVERIFY2(row.toObject().contains(listed), qPrintable(listed));
}

void TestCodifierController::missingOrUnknownName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QString() << QStringLiteral("Не указан справочник (entity_name)");
    // The client table exists and has a row here, but it is not among the codifiers, so its name
    // has to be refused like any unknown one.
    QTest::newRow("unknown") << QStringLiteral("client")
                             << QStringLiteral("Справочник client не найден");
}

void TestCodifierController::missingOrUnknownName()
{
    QFETCH(QString, path);
    QFETCH(QString, text);
    const QJsonObject reply = call({}, path);
    // -32602 is JSON-RPC's code for invalid params.
    QCOMPARE(errorCode(reply), -32602);
    QCOMPARE(errorText(reply), text);
}

void TestCodifierController::limit_data()
{
    QTest::addColumn<QJsonValue>("limit");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("code");
    // Undefined marks the case where the key is not sent at all; the three saved points then all
    // come back.
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 3 << 0;
    // A text, a fraction and a negative number are not refused: each gives an empty list with no
    // error, even "5", which would be valid as a number.
    QTest::newRow("text") << QJsonValue(QStringLiteral("5")) << 0 << 0;
    QTest::newRow("fraction") << QJsonValue(2.5) << 0 << 0;
    QTest::newRow("whole") << QJsonValue(2) << 2 << 0;
    QTest::newRow("negative") << QJsonValue(-1) << 0 << 0;
    // The maximum itself is still allowed: 50 returns the three points, and 51 is the first value
    // refused.
    QTest::newRow("the maximum") << QJsonValue(50) << 3 << 0;
    QTest::newRow("above the maximum") << QJsonValue(51) << 0 << -32602;
}

void TestCodifierController::limit()
{
    QFETCH(QJsonValue, limit);
    QFETCH(int, count);
    QFETCH(int, code);
    QJsonObject params;
    if (!limit.isUndefined())
        params.insert(QStringLiteral("limit"), limit);
    const QJsonObject reply = call(params, QStringLiteral("check_point"));
    QCOMPARE(errorCode(reply), code);
    if (code) {
        // The refusal has to tell the caller the maximum, which initTestCase() set to 50.
        QVERIFY(errorText(reply).contains(QLatin1String("50")));
        return;
    }
    QCOMPARE(reply.value(QStringLiteral("result")).toArray().size(), count);
}

void TestCodifierController::filters_data()
{
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<int>("code");
    const QStringList none;
    QTest::newRow("equal") << QJsonObject{{QStringLiteral("name"), QStringLiteral("Южная")}}
                           << QStringList{QStringLiteral("Южная")} << 0;
    // The ids are given as Северная, Южная but come back as Южная (sort 1), Северная (sort 2): the
    // list's own order holds, not that of the array.
    QTest::newRow("in") << QJsonObject{{QStringLiteral("id"),
                                        QJsonArray{plain(m_pointA), plain(m_pointC)}}}
                        << QStringList{QStringLiteral("Южная"), QStringLiteral("Северная")} << 0;
    // An empty array matches nothing; it must not be read as "no filter", which would return all
    // three points.
    QTest::newRow("empty array") << QJsonObject{{QStringLiteral("id"), QJsonArray{}}} << none << 0;
    // A null finds no row, as in SQL, where "= NULL" is never true.
    QTest::newRow("null") << QJsonObject{{QStringLiteral("name"), QJsonValue()}} << none << 0;
    // These keys describe the caller and name no column of the list. They have to be passed over,
    // neither filtering the points nor failing as unknown columns.
    QTest::newRow("caller's own keys")
        << QJsonObject{{QStringLiteral("serviceId"), plain(QUuid::createUuid())},
                       {QStringLiteral("serviceName"), QStringLiteral("АРМ")},
                       {QStringLiteral("serviceType"), 3}}
        << QStringList{QStringLiteral("Восточная"), QStringLiteral("Южная"),
                       QStringLiteral("Северная")}
        << 0;
    // The quote is part of the value, so the whole text is compared with the names and equals none
    // of them.
    QTest::newRow("quote in a value")
        << QJsonObject{{QStringLiteral("name"), QStringLiteral("Южная' OR '1'='1")}} << none << 0;
    QTest::newRow("unknown column") << QJsonObject{{QStringLiteral("colour"), 1}} << none << -32000;
    // A key is checked as a column name, so one made of SQL ends in the same error as any unknown
    // column.
    QTest::newRow("hostile key") << QJsonObject{{QStringLiteral("\" OR 1=1 --"), 1}} << none
                                 << -32000;
}

void TestCodifierController::filters()
{
    QFETCH(QJsonObject, params);
    QFETCH(QStringList, listed);
    QFETCH(int, code);
    const QJsonObject reply = call(params, QStringLiteral("check_point"));
    QCOMPARE(errorCode(reply), code);
    if (code) {
        // The reply gives only a general text and does not repeat the key that was refused.
        QCOMPARE(errorText(reply), QStringLiteral("Внутренняя ошибка"));
        return;
    }
    // Compares the order as well as the names, so each case also checks the sorting.
    QCOMPARE(names(reply.value(QStringLiteral("result")).toArray()), listed);
}

void TestCodifierController::servicesLeaveTheirSecretsOut()
{
    const QJsonArray list = rows({}, QStringLiteral("skud_services"));
    QCOMPARE(list.size(), 1);
    const QJsonObject service = list.first().toObject();
    // Secret columns are left out with their names, not sent empty, while service_uuid has to
    // stay.
    QVERIFY(!service.contains(QStringLiteral("api_key")));
    QVERIFY(!service.contains(QStringLiteral("pin_code")));
    QVERIFY(service.contains(QStringLiteral("service_uuid")));
    const QJsonObject config = service.value(QStringLiteral("config")).toObject();
    QCOMPARE(config.value(QStringLiteral("use_schedule")), QJsonValue(true));
    // Inside config too the key itself goes: mail keeps its host and has no password entry left.
    QCOMPARE(config.value(QStringLiteral("mail")).toObject(),
             (QJsonObject{{QStringLiteral("host"), QStringLiteral("mx")}}));
    // Array elements are searched as well: {"token":"t","port":25} becomes {"port":25}.
    QCOMPARE(config.value(QStringLiteral("list")).toArray(),
             (QJsonArray{QJsonObject{{QStringLiteral("port"), 25}}}));
    // Only the part before the @ is masked, so "u:s8" becomes "***" and the scheme, host and path
    // stay readable.
    QCOMPARE(config.value(QStringLiteral("db")).toString(),
             QStringLiteral("postgresql://***@db.local/central"));
    // The case of a key does not matter: PinCode and X-Auth-Token both go, and the object they
    // leave empty stays in place.
    QCOMPARE(config.value(QStringLiteral("deep")).toArray(),
             (QJsonArray{QJsonObject{{QStringLiteral("x"), QJsonObject()}}}));
    const QString text = QString::fromUtf8(QJsonDocument(service).toJson());
    // Searching the whole text also finds a secret that slipped into a column not compared above.
    // The one-letter values are searched with their quotes, because a bare k or t also occurs in
    // ordinary words and keys.
    for (const char *secret :
         {"\"k\"", "p1", "\"t\"", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13"})
        QVERIFY2(!text.contains(QLatin1String(secret)), secret);
}

void TestCodifierController::serviceConfigKeys_data()
{
    QTest::addColumn<QString>("key");
    // A null here means that the key must be gone; any other value must come back exactly as
    // given.
    QTest::addColumn<QJsonValue>("kept");
    QTest::newRow("password") << "x_pwd" << QJsonValue();
    QTest::newRow("passphrase") << "passphrase" << QJsonValue();
    QTest::newRow("PIN code") << "pincode" << QJsonValue();
    QTest::newRow("private key") << "Private-Key" << QJsonValue();
    // The key is harmless but its value holds a password, so only that part is masked: "host=h
    // password=s13" becomes "host=h password=***".
    QTest::newRow("connection string")
        << "central" << QJsonValue(QStringLiteral("host=h password=***"));
    // Neither "pin" inside relay_pin nor the inner key pin makes this a secret, so the object
    // stays whole.
    QTest::newRow("GPIO pin") << "relay_pin"
                              << QJsonValue(QJsonObject{{QStringLiteral("pin"), 13}});
    QTest::newRow("sort key") << "sort_key" << QJsonValue(2);
    QTest::newRow("hotkey") << "hotkey" << QJsonValue(QStringLiteral("F2"));
    QTest::newRow("author") << "author" << QJsonValue(QStringLiteral("a"));
    QTest::newRow("PIN length") << "pin_length" << QJsonValue(4);
}

void TestCodifierController::serviceConfigKeys()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, kept);
    const QJsonObject config = rows({}, QStringLiteral("skud_services"))
                                   .first()
                                   .toObject()
                                   .value(QStringLiteral("config"))
                                   .toObject();
    // Checks both directions at once: a secret key that stayed and a harmless key that was lost
    // each fail here.
    QCOMPARE(config.contains(key), !kept.isNull());
    if (!kept.isNull())
        QCOMPARE(config.value(key), kept);
}

void TestCodifierController::otherSecretsLeaveTheAnswer_data()
{
    QTest::addColumn<QString>("name");
    // The values looked for start with p, which no hexadecimal digit does, so the random ids in
    // the rows cannot contain them by chance.
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("kept");
    // The config of controllers comes back as a JSON text, not as an object as in skud_services,
    // so its inner quotes appear escaped. The password is removed inside that text.
    QTest::newRow("controllers")
        << QStringLiteral("controllers") << QStringLiteral("p2")
        << QStringLiteral(R"("config":"{\"host\":\"10.0.0.9\",\"login\":{\"user\":\"u\"}}")");
    QTest::newRow("cameras") << QStringLiteral("cameras") << QStringLiteral("p3")
                             << QStringLiteral(
                                    R"("image_folder":"http://***@10.0.0.5:8080/archive?x=1")");
    QTest::newRow("global_settings") << QStringLiteral("global_settings") << QStringLiteral("p4")
                                     << QStringLiteral(R"("settings_value":"mx.local")");
    // The same secret is looked for as in the row above, but this row makes sure that the value 6
    // of pin_length is not removed along with it.
    QTest::newRow("global_settings, a PIN length is no secret")
        << QStringLiteral("global_settings") << QStringLiteral("p4")
        << QStringLiteral(R"("settings_value":"6")");
}

void TestCodifierController::otherSecretsLeaveTheAnswer()
{
    QFETCH(QString, name);
    QFETCH(QString, secret);
    QFETCH(QString, kept);
    const QString text =
        QString::fromUtf8(QJsonDocument(rows({}, name)).toJson(QJsonDocument::Compact));
    // The raw answer is searched, so the secret may not turn up under any key or inside a nested
    // text.
    QVERIFY2(!text.contains(secret), qPrintable(text));
    QVERIFY2(text.contains(kept), qPrintable(text));
}

void TestCodifierController::templateBinaryOnlyForARegisteredService()
{
    const QJsonObject refused = call({}, QStringLiteral("template_binary"));
    // Without a caller id the list is refused as an invalid parameter, not answered empty, so the
    // caller learns the reason.
    QCOMPARE(errorCode(refused), -32602);
    QCOMPARE(
        errorText(refused),
        QStringLiteral("Справочник template_binary доступен только зарегистрированной службе"));
    // The caller id is random and belongs to no saved service: for the controller called directly,
    // the id it was given is enough.
    const QJsonArray list = rows({}, QStringLiteral("template_binary"), QUuid::createUuid());
    QCOMPARE(list.size(), 1);
    const QJsonObject finger = list.first().toObject();
    // JSON cannot carry raw bytes, so they come as base64; decoding has to give back the saved
    // bytes, the zero included.
    QCOMPARE(QByteArray::fromBase64(finger.value(QStringLiteral("template")).toString().toLatin1()),
             m_templateBytes);
    QCOMPARE(
        QByteArray::fromBase64(finger.value(QStringLiteral("finger_image")).toString().toLatin1()),
        QByteArray("\x01\x02\x00\x03", 4));
}

void TestCodifierController::templateCountsPassagesSinceYesterday()
{
    const QJsonArray list = rows({}, QStringLiteral("template"));
    QCOMPARE(list.size(), 1);
    // Two passages are saved, at 00:00:30 yesterday and at 23:59:30 the day before; only the first
    // is on or after yesterday's midnight, so the count is 1.
    QCOMPARE(list.first().toObject().value(QStringLiteral("event_cnt")).toInt(), 1);
    // The ordinary template list must not carry the binary column, which is left to
    // template_binary.
    QVERIFY(!list.first().toObject().contains(QStringLiteral("template")));
    // The day is taken at each call: past midnight the marker moves on.
    for (bool local : {true, false}) {
        // The bound is the day before the date passed in. 1 March 2024 has to give 29 February,
        // which covers a month change and a leap year, for the local and the central text alike.
        QVERIFY(CodifierController::storedText(QStringLiteral("template"), local, QDate(2024, 3, 1))
                    .contains(QLatin1String(">= '2024-02-29'")));
        QVERIFY(CodifierController::storedText(QStringLiteral("template"), local, QDate(2024, 3, 2))
                    .contains(QLatin1String(">= '2024-03-01'")));
    }
}

void TestCodifierController::generatedListsAreOrderedBySortAndName()
{
    // Арена comes first by name but has sort 2, so it goes last; Библиотека and Ясли share sort 1
    // and fall back to their names.
    QCOMPARE(names(rows({}, QStringLiteral("zones"))),
             (QStringList{QStringLiteral("Библиотека"), QStringLiteral("Ясли"),
                          QStringLiteral("Арена")}));
    // The same rule for the points: Восточная and Южная have sort 1 and stand by name, and
    // Северная with sort 2 follows although its name comes before Южная.
    QCOMPARE(names(rows({}, QStringLiteral("check_point"))),
             (QStringList{QStringLiteral("Восточная"), QStringLiteral("Южная"),
                          QStringLiteral("Северная")}));
}

// The guiless main creates a QCoreApplication, so the test runs on a machine without a display.
QTEST_GUILESS_MAIN(TestCodifierController)
#include "tst_codifiercontroller.moc"

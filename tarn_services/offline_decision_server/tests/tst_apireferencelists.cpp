// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Reference lists, statistics, the client list and the generator's refusals over WebSocket
// and HTTP on the in-process decision server.
#include <apitestbed/apitestbed.h>

#include <appglobalcontrollers/codifiercontroller.h>

#include <support/testclasses.h>

#include <QJsonArray>
#include <QTest>

// Fills a decision server with a handful of rows once and then reads them back through the API
// over both transports. The expected counts and names in the tests follow from those rows: two
// check points of one type, two clients of one type, one zone and a single visit. The tests share
// the bed and do not add rows, so a change to the rows in initTestCase() has to be carried into
// the expectations. Tests that switch the caller mode finish as a registered caller, which the
// others rely on.
class tst_ApiReferenceLists : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void codifier_data();
    void codifier();
    void everyCodifierAnswersAnArray();
    void templateBinaryNeedsARegisteredService();
    void servicesWithoutSecrets();
    void statisticCounts();
    void clientsInAZone();
    void generatorRefusals();

private:
    // The limit cases in codifier_data() depend on this 50: a limit of 51 is refused.
    ApiTest::Bed m_bed{QJsonObject{
        {QStringLiteral("api_settings"), QJsonObject{{QStringLiteral("max_rows"), 50}}}}};
    // Members rather than locals, because clientsInAZone() looks up the ids that initTestCase()
    // stored.
    const QUuid m_zone = QUuid::createUuid();
    const QUuid m_inside = QUuid::createUuid();
};

static QString plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Takes a QVariant because the type tables here have whole numbers as ids (3 and 1), while the
// other rows have UUIDs.
static QVariantHash baseRow(const QVariant &id)
{
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

void tst_ApiReferenceLists::initTestCase()
{
    QVERIFY(m_bed.start());
    // Only the type row carries "icon_name". codifier() expects "turnstile" on each check point,
    // so the answer has to bring it in through check_point_type_id 3.
    QVariantHash type = baseRow(3);
    type.insert(QStringLiteral("name"), QStringLiteral("Турникет"));
    type.insert(QStringLiteral("icon_name"), QStringLiteral("turnstile"));
    m_bed.saveCentralRows(QStringLiteral("check_point_type"), {type});
    QList<QVariantHash> points;
    for (const char *name : {"Восточная", "Западная"}) {
        QVariantHash point = baseRow(QUuid::createUuid());
        point.insert(QStringLiteral("name"), QString::fromUtf8(name));
        point.insert(QStringLiteral("check_point_type_id"), 3);
        points.append(point);
    }
    m_bed.saveCentralRows(QStringLiteral("check_point"), points);
    QVariantHash studentType = baseRow(1);
    studentType.insert(QStringLiteral("name"), QStringLiteral("Студент"));
    m_bed.saveCentralRows(QStringLiteral("client_type"), {studentType});
    QVariantHash zone = baseRow(m_zone);
    zone.insert(QStringLiteral("name"), QStringLiteral("Корпус"));
    m_bed.saveCentralRows(QStringLiteral("zones"), {zone});
    QList<QVariantHash> clients;
    // Both clients get type 1, which makes the count of 2 in statisticCounts(); the surname tells
    // which of them has the visit.
    for (const QUuid &id : {m_inside, QUuid::createUuid()}) {
        QVariantHash client = baseRow(id);
        client.insert(QStringLiteral("surname"),
                      id == m_inside ? QStringLiteral("Внутри") : QStringLiteral("Снаружи"));
        client.insert(QStringLiteral("client_type_id"), 1);
        clients.append(client);
    }
    m_bed.saveCentralRows(QStringLiteral("client"), clients);
    // Only m_inside gets a visit, marked as the last one, so the zone query must find this client
    // and leave out the other.
    QVariantHash visit = baseRow(QUuid::createUuid());
    visit.insert(QStringLiteral("client_id"), m_inside);
    visit.insert(QStringLiteral("visit_zone_id"), m_zone);
    visit.insert(QStringLiteral("visit_event_date"), QDateTime::currentDateTime());
    visit.insert(QStringLiteral("is_last_row"), true);
    m_bed.saveCentralRows(QStringLiteral("client_visit_history"), {visit});
    // Has to follow the last save, so that the caches reload with all of the rows above in the
    // local copy.
    m_bed.refreshCaches();
}

void tst_ApiReferenceLists::cleanupTestCase()
{
    m_bed.stop();
}

// The "rows" column counts only where "code" is 0, as codifier() stops at the error code
// otherwise. Both spellings of the request, by path and by "entity_name", must give the same two
// check points.
void tst_ApiReferenceLists::codifier_data()
{
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("code");
    const QStringList checkPoints{QStringLiteral("check_point")};
    QTest::newRow("by path") << checkPoints << QJsonObject{} << 2 << 0;
    QTest::newRow("by entity_name")
        << QStringList{}
        << QJsonObject{{QStringLiteral("entity_name"), QStringLiteral("check_point")}} << 2 << 0;
    QTest::newRow("filter") << checkPoints
                            << QJsonObject{{QStringLiteral("name"), QStringLiteral("Западная")}}
                            << 1 << 0;
    QTest::newRow("limit") << checkPoints << QJsonObject{{QStringLiteral("limit"), 1}} << 1 << 0;
    // One above the bed's max_rows of 50: the call is refused, not cut down to 50 rows.
    QTest::newRow("limit above max_rows")
        << checkPoints << QJsonObject{{QStringLiteral("limit"), 51}} << 0 << -32602;
    // The value must be compared as plain text, which matches no name and gives an empty list
    // without an error. Were it pasted into the SQL, the condition would be true for every row and
    // both check points would come back.
    QTest::newRow("quote in a value")
        << checkPoints << QJsonObject{{QStringLiteral("name"), QStringLiteral("x' OR '1'='1")}} << 0
        << 0;
    // SQL can bind values but not column names, so a key that is no column has to end in an error
    // instead of a result.
    QTest::newRow("hostile key") << checkPoints
                                 << QJsonObject{{QStringLiteral("name\" OR 1=1 --"), 1}} << 0
                                 << -32000;
    QTest::newRow("unknown list") << QStringList{QStringLiteral("nothing")} << QJsonObject{} << 0
                                  << -32602;
    QTest::newRow("no list") << QStringList{} << QJsonObject{} << 0 << -32602;
}

void tst_ApiReferenceLists::codifier()
{
    QFETCH(QStringList, path);
    QFETCH(QJsonObject, params);
    QFETCH(int, rows);
    QFETCH(int, code);
    for (const ApiTest::Answer &answer : m_bed.call(QStringLiteral("codifier"), params, path)) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        QCOMPARE(answer.errorCode, code);
        // An error carries no list to look at, so the case goes on to the other transport.
        if (code)
            continue;
        const QJsonArray list = answer.result.toArray();
        // toArray() turns anything that isn't an array into an empty one, so without this check
        // the case expecting 0 rows would pass on a wrong kind of result.
        QVERIFY2(answer.result.isArray(), qPrintable(answer.describe()));
        QCOMPARE(list.size(), rows);
        for (const QJsonValue &row : list)
            QCOMPARE(row.toObject().value(QStringLiteral("icon_name")).toString(),
                     QStringLiteral("turnstile"));
    }
}

void tst_ApiReferenceLists::everyCodifierAnswersAnArray()
{
    const QStringList names = CodifierController::availableCodifiers().keys();
    // Pins the number of lists, so adding or removing one fails here until the number is changed
    // as well.
    QCOMPARE(names.size(), 32);
    for (const QString &name : names) {
        // Only the shape is checked: a list without rows must still answer with an empty array.
        // The calls go out as a registered service, since some lists refuse anonymous callers.
        for (const ApiTest::Answer &answer : m_bed.call(QStringLiteral("codifier"), {}, {name})) {
            QVERIFY2(answer.isSound() && answer.result.isArray(),
                     qPrintable(name + QLatin1Char(' ') + answer.describe()));
        }
    }
}

void tst_ApiReferenceLists::templateBinaryNeedsARegisteredService()
{
    // Anonymous first, registered last, which leaves the bed in the mode the later tests expect.
    for (bool registered : {false, true}) {
        QVERIFY(m_bed.setRegisteredCaller(registered));
        const QStringList path{QStringLiteral("template_binary")};
        for (const ApiTest::Answer &answer : m_bed.call(QStringLiteral("codifier"), {}, path)) {
            QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
            QCOMPARE(answer.hasError, !registered);
            if (!registered) {
                QCOMPARE(answer.errorCode, -32600);
                QCOMPARE(
                    answer.errorText(),
                    QStringLiteral("Метод codifier доступен только зарегистрированной службе"));
            }
        }
    }
}

void tst_ApiReferenceLists::servicesWithoutSecrets()
{
    // The bed's own services rows carry api keys.
    for (const ApiTest::Answer &answer :
         m_bed.call(QStringLiteral("codifier"), {}, {QStringLiteral("skud_services")})) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        const QJsonArray list = answer.result.toArray();
        // With an empty list the loop below would check nothing and still pass.
        QVERIFY(!list.isEmpty());
        for (const QJsonValue &row : list) {
            QVERIFY(!row.toObject().contains(QStringLiteral("api_key")));
            QVERIFY(!row.toObject().contains(QStringLiteral("pin_code")));
        }
        // Looks for the key's value in the answer's description too, in case it comes back under
        // another column name.
        QVERIFY(!answer.describe().contains(plain(m_bed.identity().apiKey)));
    }
}

void tst_ApiReferenceLists::statisticCounts()
{
    // Both clients fall into one group, hence a single entry with a count of 2. The whole array is
    // compared, so a further group or an extra field fails the test.
    const QJsonArray expected{
        QJsonObject{{QStringLiteral("client_type_id"), 1},
                    {QStringLiteral("client_type"), QStringLiteral("Студент")},
                    {QStringLiteral("is_active"), 1},
                    {QStringLiteral("cnt_client"), 2}}};
    for (const ApiTest::Answer &answer :
         m_bed.call(QStringLiteral("statistic"), {}, {QStringLiteral("client_type")})) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        QCOMPARE(answer.result.toArray(), expected);
    }
}

void tst_ApiReferenceLists::clientsInAZone()
{
    const QJsonObject params{{QStringLiteral("visit_zone_id"), plain(m_zone)}};
    for (const ApiTest::Answer &answer :
         m_bed.call(QStringLiteral("client"), params, {QStringLiteral("client_locality_info")})) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        const QJsonArray list = answer.result.toArray();
        // Must come before list.first(), which may not be called on an empty array; a failed
        // QCOMPARE leaves the function.
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().toObject().value(QStringLiteral("id")).toString(), plain(m_inside));
        // The client and visit rows hold no zone name, only the zone's id, so this text has to
        // come from the zones row.
        QCOMPARE(list.first().toObject().value(QStringLiteral("visit_zone")).toString(),
                 QStringLiteral("Корпус"));
    }
}

void tst_ApiReferenceLists::generatorRefusals()
{
    // Anonymous callers meet the gate; a registered one the switched-off setting.
    for (bool registered : {false, true}) {
        QVERIFY(m_bed.setRegisteredCaller(registered));
        for (const ApiTest::Answer &answer : m_bed.call(QStringLiteral("generate_visit_events"))) {
            QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
            // The two codes show the order of the checks: an anonymous call is stopped with -32600
            // before the setting matters, and a registered one gets as far as the setting and
            // -32602.
            QCOMPARE(answer.errorCode, registered ? -32602 : -32600);
            if (registered) {
                QCOMPARE(answer.errorText(),
                         QStringLiteral("Генератор событий выключен в настройках службы"));
            }
        }
    }
    QVERIFY(m_bed.setRegisteredCaller(true));
}

TARN_TEST_GUILESS_MAIN(tst_ApiReferenceLists)
#include "tst_apireferencelists.moc"

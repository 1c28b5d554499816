// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// "statistic" and "client" called directly on a local copy filled the way the loader fills
// it; the central form of the client list runs on a database made from the model.
#include <apilistsite.h>

#include <offline_decision_server/localdbcontroller/clientcontroller.h>
#include <offline_decision_server/localdbcontroller/listrows.h>
#include <offline_decision_server/localdbcontroller/statisticcontroller.h>
#include <tarncore/tarnapisettings.h>

#include <support/testclasses.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace ApiListTest;

// Calls the statistic and client controllers in process and checks the JSON they answer. The
// tables are filled once in initTestCase, and the expected counts and names in the tests follow
// from those few rows, so changing a row there means reworking the expectations. The row limit is
// a process-wide setting, which init raises before each test and the limit test lowers. Some tests
// bypass the request and run the controllers' SQL text directly, to show that it is accepted by
// the database and that its plan uses the right index.
class TestListControllers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void everyStatisticRuns_data();
    void everyStatisticRuns();
    void statisticCounts_data();
    void statisticCounts();
    void statisticNameAndFilters_data();
    void statisticNameAndFilters();
    void arrayColumns_data();
    void arrayColumns();
    void latestEvacuationData_data();
    void latestEvacuationData();

    void clientListRunsOnBothDatabases_data();
    void clientListRunsOnBothDatabases();
    void clientListFindsEachClientsVisitByClient_data();
    void clientListFindsEachClientsVisitByClient();
    void clientList_data();
    void clientList();
    void clientPhotos();
    void clientListRefusals_data();
    void clientListRefusals();
    void tooManyClientsAreRefused();

private:
    QJsonObject statistic(const QJsonObject &params, const QString &path = QString());
    QJsonObject clients(const QJsonObject &params, const QString &path = QString());
    void setMaxRows(int rows);

    ApiListSite m_site;
    const QUuid m_zone = QUuid::createUuid();
    const QUuid m_building = QUuid::createUuid();
    const QUuid m_ivanov = QUuid::createUuid();
    const QUuid m_petrov = QUuid::createUuid();
    // The client whose surname begins with a percent sign. He has no visit and no photo, so he
    // also covers the rows where those columns are missing.
    const QUuid m_percent = QUuid::createUuid();
    const QUuid m_photo = QUuid::createUuid();
    // The number of evacuations saved so far. It sets the time of the next one and is also the
    // count that the statistic must report.
    int m_evacuations = 0;
};

static QString listPlain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Sorted by code unit, so an expected list must be in that order too: "%" comes before "И", and
// "И" before "П". A reply without a result gives an empty list, so callers check for an error
// separately.
static QStringList surnames(const QJsonObject &reply)
{
    QStringList list;
    const QJsonArray rows = reply.value(QStringLiteral("result")).toArray();
    for (const QJsonValue &row : rows)
        list.append(row.toObject().value(QStringLiteral("surname")).toString());
    list.sort();
    return list;
}

// Three clients cover the cases. Иванов has no end date and a fresh visit, Петров ended yesterday
// and has stayed too long, and %Сидоров has no end date and no visit.
void TestListControllers::initTestCase()
{
    m_site.initialize();
    // A failed check inside initialize() returns from that function only, so the failure has to be
    // looked up here before anything is saved.
    if (QTest::currentTestFailed())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    QVariantHash zone = ApiListSite::row(m_zone);
    zone.insert(QStringLiteral("name"), QStringLiteral("Корпус"));
    // Two days, against the three that have passed since Петров came in. This is what separates
    // him from Иванов when only acceptable times are asked for.
    zone.insert(QStringLiteral("maximum_days_in_zone"), 2);
    m_site.save(QStringLiteral("zones"), {zone});
    QList<QVariantHash> types;
    for (const auto &[id, name] : {std::pair{1, "Студент"}, std::pair{2, "Сотрудник"}}) {
        QVariantHash type = ApiListSite::row(id);
        type.insert(QStringLiteral("name"), QString::fromUtf8(name));
        types.append(type);
    }
    m_site.save(QStringLiteral("client_type"), types);

    QList<QVariantHash> people;
    // A null end date leaves a client actual without limit. Yesterday's date makes Петров the one
    // client who is not, which decides the actual_cnt and is_active values expected later.
    const QList<std::tuple<QUuid, const char *, int, QDate>> clientRows = {
        {m_ivanov, "Иванов", 1, QDate()},
        {m_petrov, "Петров", 2, QDate::currentDate().addDays(-1)},
        {m_percent, "%Сидоров", 1, QDate()}};
    for (const auto &[id, surname, type, end] : clientRows) {
        QVariantHash client = ApiListSite::row(id);
        client.insert(QStringLiteral("surname"), QString::fromUtf8(surname));
        client.insert(QStringLiteral("client_type_id"), type);
        client.insert(QStringLiteral("date_end"), end);
        people.append(client);
    }
    m_site.save(QStringLiteral("client"), people);
    // The id of this row is what clientPhotos() expects inside photo_url. The other clients get no
    // photo, so their rows must come without the column.
    QVariantHash photo = ApiListSite::row(m_photo);
    photo.insert(QStringLiteral("client_id"), m_ivanov);
    photo.insert(QStringLiteral("is_photo_active"), true);
    m_site.save(QStringLiteral("photo"), {photo});

    // Иванов came in an hour ago with a card that is also a temporary card; Петров three days
    // ago, longer than the zone keeps anyone.
    const QUuid card = QUuid::createUuid();
    QVariantHash cardRow = ApiListSite::row(card);
    cardRow.insert(QStringLiteral("card_uid"), 1001);
    cardRow.insert(QStringLiteral("client_id"), m_ivanov);
    m_site.save(QStringLiteral("cards"), {cardRow});
    QVariantHash temporary = ApiListSite::row(QUuid::createUuid());
    temporary.insert(QStringLiteral("card_uid"), 1001);
    temporary.insert(QStringLiteral("card_number"), QStringLiteral("7"));
    m_site.save(QStringLiteral("temporary_cards"), {temporary});
    QList<QVariantHash> journal;
    QList<QVariantHash> visits;
    for (const auto &[client, time] :
         {std::pair{m_ivanov, now.addSecs(-3600)}, std::pair{m_petrov, now.addDays(-3)}}) {
        QVariantHash passage = ApiListSite::row(QUuid::createUuid());
        passage.insert(QStringLiteral("event_date"), time);
        passage.insert(QStringLiteral("client_id"), client);
        passage.insert(QStringLiteral("zone_id"), m_zone);
        passage.insert(QStringLiteral("direction_id"), 1);
        passage.insert(QStringLiteral("identity_type_id"), 1);
        // Both passages carry the same card, though the card row names Иванов as its client. The
        // temporary card statistic must still count one client in the zone.
        passage.insert(QStringLiteral("identity_id"), card);
        passage.insert(QStringLiteral("check_point_event_type_id"), 4);
        journal.append(passage);
        QVariantHash visit = ApiListSite::row(QUuid::createUuid());
        visit.insert(QStringLiteral("client_id"), client);
        visit.insert(QStringLiteral("visit_zone_id"), m_zone);
        visit.insert(QStringLiteral("visit_event_date"), time);
        // Ties the visit to the passage made just above in the same turn of the loop. Both rows
        // also share the client, zone and time, so the journal and the visit history agree.
        visit.insert(QStringLiteral("check_point_journal_id"), passage.value(QStringLiteral("id")));
        visit.insert(QStringLiteral("is_last_row"), true);
        visits.append(visit);
    }
    m_site.save(QStringLiteral("check_point_journal"), journal);
    m_site.save(QStringLiteral("client_visit_history"), visits);

    QList<QVariantHash> groups;
    // The three groups share a building and differ in event type. Their guests add up to 10 but
    // the expected count is 5, so the statistic must not simply sum every group.
    for (const auto &[count, type] : {std::pair{3, 19}, std::pair{2, 18}, std::pair{5, 17}}) {
        QVariantHash group = ApiListSite::row(QUuid::createUuid());
        group.insert(QStringLiteral("building_id"), m_building);
        group.insert(QStringLiteral("guest_count"), count);
        group.insert(QStringLiteral("check_point_event_type_id"), type);
        groups.append(group);
    }
    m_site.save(QStringLiteral("guest_groups"), groups);
}

void TestListControllers::cleanupTestCase()
{
    // The settings are global to the process, so they are cleared here and do not outlive the test
    // object.
    TarnApiSettings::setCurrent(nullptr);
    m_site.cleanup();
}

// The limit is set high enough that the other tests never meet it. Running before every test, this
// also undoes the limit of 2 that tooManyClientsAreRefused() leaves.
void TestListControllers::init()
{
    setMaxRows(1000000);
}

// Installs a new settings object instead of changing the current one, so a test can call it
// several times and the next request works under the new limit.
void TestListControllers::setMaxRows(int rows)
{
    auto settings = std::make_shared<TarnApiSettings>();
    settings->loadJson({{QStringLiteral("max_rows"), rows}});
    TarnApiSettings::setCurrent(settings);
}

// Each call makes a fresh controller with a random id, so no state passes between requests. The
// name of the statistic may come in the path or as "type" in the parameters; with neither, the
// request is refused.
QJsonObject TestListControllers::statistic(const QJsonObject &params, const QString &path)
{
    StatisticController controller(QUuid::createUuid(),
                                   request(QStringLiteral("statistic"), params, path), nullptr);
    return answer(&controller);
}

QJsonObject TestListControllers::clients(const QJsonObject &params, const QString &path)
{
    ClientController controller(QUuid::createUuid(),
                                request(QStringLiteral("client"), params, path), nullptr);
    return answer(&controller);
}

// Takes the texts from the controller, so a new statistic is tested without a row being written
// here. The fixed count of 6 makes sure that an added or lost one is noticed.
void TestListControllers::everyStatisticRuns_data()
{
    QTest::addColumn<QString>("text");
    const QHash<QString, QString> texts = StatisticController::localStatisticQuery();
    QCOMPARE(texts.size(), 6);
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it)
        QTest::newRow(qPrintable(it.key())) << it.value();
}

// LIMIT 0 makes the database resolve every table and column without returning a row, so the test
// doesn't depend on data. The line breaks around the text keep a line comment at its end from
// swallowing the closing bracket.
void TestListControllers::everyStatisticRuns()
{
    QFETCH(QString, text);
    QSqlQuery query(QSqlDatabase::database(m_site.localConnection()));
    QVERIFY2(query.exec(QStringLiteral("SELECT * FROM (\n%1\n) as f LIMIT 0").arg(text)),
             qPrintable(query.lastError().text()));
}

void TestListControllers::statisticCounts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonArray>("rows");
    const QString zone = listPlain(m_zone);
    // One row for each first character, with "%" counted like a letter. Петров gives cnt 1 but
    // actual_cnt 0 because his end date has passed. The type ids are strings here, since they come
    // from an array column.
    QTest::newRow("first letters")
        << QStringLiteral("first_letter_client_surname")
        << QJsonArray{QJsonObject{
                          {QStringLiteral("first_letter"), QStringLiteral("%")},
                          {QStringLiteral("client_type_id_array"), QJsonArray{QStringLiteral("1")}},
                          {QStringLiteral("cnt"), 1},
                          {QStringLiteral("actual_cnt"), 1},
                          {QStringLiteral("is_actual"), 1}},
                      QJsonObject{
                          {QStringLiteral("first_letter"), QStringLiteral("И")},
                          {QStringLiteral("client_type_id_array"), QJsonArray{QStringLiteral("1")}},
                          {QStringLiteral("cnt"), 1},
                          {QStringLiteral("actual_cnt"), 1},
                          {QStringLiteral("is_actual"), 1}},
                      QJsonObject{
                          {QStringLiteral("first_letter"), QStringLiteral("П")},
                          {QStringLiteral("client_type_id_array"), QJsonArray{QStringLiteral("2")}},
                          {QStringLiteral("cnt"), 1},
                          {QStringLiteral("actual_cnt"), 0},
                          {QStringLiteral("is_actual"), 0}}};
    QTest::newRow("guests in buildings")
        << QStringLiteral("group_client_in_building")
        << QJsonArray{QJsonObject{{QStringLiteral("building_id"), listPlain(m_building)},
                                  {QStringLiteral("cnt_client"), 5}}};
    QTest::newRow("temporary cards in zones")
        << QStringLiteral("temporary_card_in_building")
        << QJsonArray{QJsonObject{{QStringLiteral("visit_zone_id"), zone},
                                  {QStringLiteral("cnt_client"), 1}}};
    // Петров's last visit is in this zone as well, yet he must not be counted. Only Иванов
    // remains, which gives type 1 and a count of 1.
    QTest::newRow("clients in zones")
        << QStringLiteral("client_in_building")
        << QJsonArray{QJsonObject{{QStringLiteral("visit_zone_id"), zone},
                                  {QStringLiteral("client_type_id"), 1},
                                  {QStringLiteral("cnt_client"), 1}}};
    // Type 1 has Иванов and %Сидоров, both without an end date, hence 2 active clients. Type 2 has
    // only Петров, whose end date has passed, hence is_active 0.
    QTest::newRow("client types")
        << QStringLiteral("client_type")
        << QJsonArray{QJsonObject{{QStringLiteral("client_type_id"), 1},
                                  {QStringLiteral("client_type"), QStringLiteral("Студент")},
                                  {QStringLiteral("is_active"), 1},
                                  {QStringLiteral("cnt_client"), 2}},
                      QJsonObject{{QStringLiteral("client_type_id"), 2},
                                  {QStringLiteral("client_type"), QStringLiteral("Сотрудник")},
                                  {QStringLiteral("is_active"), 0},
                                  {QStringLiteral("cnt_client"), 1}}};
}

// Compares whole arrays, so the order of the rows and the JSON type of each value count too: a
// number sent as a string would fail.
void TestListControllers::statisticCounts()
{
    QFETCH(QString, name);
    QFETCH(QJsonArray, rows);
    const QJsonObject reply = statistic({}, name);
    QCOMPARE(reply.value(QStringLiteral("result")).toArray(), rows);
}

// Code 0 stands for a reply without an error, and then the row count is compared; otherwise the
// error text is. Without a filter client_type gives two rows, so 2 means that a parameter had no
// effect.
void TestListControllers::statisticNameAndFilters_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // The type names a statistic that doesn't exist, yet two rows come back: once the path gives a
    // name, "type" is neither used nor taken for a column.
    QTest::newRow("path over type")
        << QStringLiteral("client_type")
        << QJsonObject{{QStringLiteral("type"), QStringLiteral("no_such_statistic")}} << 2 << 0
        << QString();
    QTest::newRow("type") << QString()
                          << QJsonObject{{QStringLiteral("type"), QStringLiteral("client_type")}}
                          << 2 << 0 << QString();
    // Other parameters become filters on the result columns. Of the types 1 and 2 this one keeps a
    // single row.
    QTest::newRow("filter") << QStringLiteral("client_type")
                            << QJsonObject{{QStringLiteral("client_type_id"), 2}} << 1 << 0
                            << QString();
    QTest::newRow("entity_name") << QStringLiteral("client_type")
                                 << QJsonObject{{QStringLiteral("entity_name"),
                                                 QStringLiteral("x")}}
                                 << 2 << 0 << QString();
    // The caller's own keys name no column either.
    for (const char *key : {"serviceId", "serviceName", "serviceType"}) {
        QTest::addRow("caller's %s", key) << QStringLiteral("client_type")
                                          << QJsonObject{{QLatin1String(key), QStringLiteral("x")}}
                                          << 0 << -32000 << QStringLiteral("Внутренняя ошибка");
    }
    // The quote must stay part of the compared text. The value then equals no type name and gives
    // no rows; read as SQL it would match both.
    QTest::newRow("value with a quote")
        << QStringLiteral("client_type")
        << QJsonObject{{QStringLiteral("client_type"), QStringLiteral("Студент' OR '1'='1")}} << 0
        << 0 << QString();
    // A missing or unknown name gives -32602 with a text that says what is wrong. A key that is no
    // column gives -32000 with a general text, so the caller learns nothing of the database error.
    QTest::newRow("no name") << QString() << QJsonObject{} << 0 << -32602
                             << QStringLiteral("Не указан вид статистики");
    QTest::newRow("unknown name") << QStringLiteral("nothing") << QJsonObject{} << 0 << -32602
                                  << QStringLiteral("Не найден вид статистики: nothing");
    QTest::newRow("limit is a column like any other")
        << QStringLiteral("client_type") << QJsonObject{{QStringLiteral("limit"), 1}} << 0 << -32000
        << QStringLiteral("Внутренняя ошибка");
    // The key contains a double quote, which would end a quoted column name if it were pasted in
    // unchanged. It must fail like any unknown column instead of returning both rows.
    QTest::newRow("hostile key") << QStringLiteral("client_type")
                                 << QJsonObject{{QStringLiteral("\" OR 1=1 --"), 1}} << 0 << -32000
                                 << QStringLiteral("Внутренняя ошибка");
}

void TestListControllers::statisticNameAndFilters()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, params);
    QFETCH(int, rows);
    QFETCH(int, code);
    QFETCH(QString, text);
    const QJsonObject reply = statistic(params, path);
    QCOMPARE(errorCode(reply), code);
    if (code)
        QCOMPARE(errorText(reply), text);
    else
        QCOMPARE(reply.value(QStringLiteral("result")).toArray().size(), rows);
}

// Braces around the list are optional and the items stay strings. A trailing comma counts as a
// separator, so "1," gives "1" and an empty string, not one item.
void TestListControllers::arrayColumns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonArray>("array");
    QTest::newRow("braces") << QStringLiteral("{1,2}")
                            << QJsonArray{QStringLiteral("1"), QStringLiteral("2")};
    QTest::newRow("plain") << QStringLiteral("1,2")
                           << QJsonArray{QStringLiteral("1"), QStringLiteral("2")};
    QTest::newRow("trailing comma")
        << QStringLiteral("1,") << QJsonArray{QStringLiteral("1"), QString()};
}

void TestListControllers::arrayColumns()
{
    QFETCH(QString, text);
    QFETCH(QJsonArray, array);
    QCOMPARE(ListRows::columnValue(QStringLiteral("client_type_id_array"), text),
             QJsonValue(array));
    // The same text under another column name stays plain text: the name of the column decides
    // whether a value is split, not how the value looks.
    QCOMPARE(ListRows::columnValue(QStringLiteral("client_type_id"), text), QJsonValue(text));
}

// Only a JSON object is sent on as JSON. An array is valid JSON too but stays the text that was
// stored, and so does text that can't be parsed; neither causes an error.
void TestListControllers::latestEvacuationData_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QJsonValue>("sent");
    QTest::newRow("object") << QStringLiteral(R"({"reason":"drill"})")
                            << QJsonValue(QJsonObject{
                                   {QStringLiteral("reason"), QStringLiteral("drill")}});
    QTest::newRow("array") << QStringLiteral("[1,2]") << QJsonValue(QStringLiteral("[1,2]"));
    QTest::newRow("broken") << QStringLiteral(R"({"reason":)")
                            << QJsonValue(QStringLiteral(R"({"reason":)"));
}

void TestListControllers::latestEvacuationData()
{
    QFETCH(QString, data);
    QFETCH(QJsonValue, sent);
    // Each case adds the newest evacuation of the journal.
    QVariantHash evacuation = ApiListSite::row(QUuid::createUuid());
    // The counter goes up before it is used, so the cases lie about one, two and three minutes
    // ahead of now. Each is therefore newer than the passages and the evacuations saved before it.
    evacuation.insert(QStringLiteral("event_date"),
                      QDateTime::currentDateTime().addSecs(++m_evacuations * 60));
    evacuation.insert(QStringLiteral("zone_id"), m_zone);
    evacuation.insert(QStringLiteral("check_point_event_type_id"), 6);
    evacuation.insert(QStringLiteral("addition_data"), data);
    m_site.save(QStringLiteral("check_point_journal"), {evacuation});
    const QJsonArray rows =
        statistic({}, QStringLiteral("last_evacuation")).value(QStringLiteral("result")).toArray();
    // One row comes back however many evacuations there are. It carries the data of the newest,
    // while cnt covers them all: 1, 2 and 3 as the cases run in order.
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    QCOMPARE(row.value(QStringLiteral("cnt")).toInt(), m_evacuations);
    QCOMPARE(row.value(QStringLiteral("addition_data")), sent);
}

void TestListControllers::clientListRunsOnBothDatabases_data()
{
    QTest::addColumn<QJsonObject>("params");
    QTest::newRow("defaults") << QJsonObject{};
    // Sets the filters together so that their optional parts all enter the SQL text. The types are
    // given as an array, which covers a list of values as well.
    QTest::newRow("every filter") << QJsonObject{
        {QStringLiteral("is_actual"), false},
        {QStringLiteral("is_only_acceptable_time"), true},
        {QStringLiteral("client_type_id"), QJsonArray{1, 2}},
        {QStringLiteral("visit_zone_id"), listPlain(m_zone)},
        {QStringLiteral("surname"), QStringLiteral("ив")}};
}

void TestListControllers::clientListRunsOnBothDatabases()
{
    QFETCH(QJsonObject, params);
    for (bool local : {true, false}) {
        // localityQuery() takes the keys it understands out of the object, so each database needs
        // its own copy. An empty remainder proves that every filter was recognised and none was
        // left to be treated as a column.
        QJsonObject rest = params;
        QVariantList values;
        const QString text = ClientController::localityQuery(local, &rest, &values);
        QVERIFY(rest.isEmpty());
        QSqlQuery query(local ? QSqlDatabase::database(m_site.localConnection())
                              : m_site.central.database());
        // The placeholders are filled by position, so the values must be bound in the order in
        // which localityQuery() returned them. LIMIT 0 again checks the statement without
        // depending on rows.
        QVERIFY(query.prepare(QStringLiteral("SELECT * FROM (\n%1\n) as f LIMIT 0").arg(text)));
        for (const QVariant &value : values)
            query.addBindValue(value);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text() + QLatin1Char('\n') + text));
    }
}

// Uses the same two parameter sets, so the plan is checked for exactly the texts that are known to
// run.
void TestListControllers::clientListFindsEachClientsVisitByClient_data()
{
    clientListRunsOnBothDatabases_data();
}

// A copy the saver has just written has no statistics: through the index of is_last_row the
// list read every client's last visit for each client (hours at 100 000 clients).
void TestListControllers::clientListFindsEachClientsVisitByClient()
{
    QFETCH(QJsonObject, params);
    QVariantList values;
    const QString text = ClientController::localityQuery(true, &params, &values);
    QSqlQuery query(QSqlDatabase::database(m_site.localConnection()));
    // SQLite answers this with one row for each step of the plan and does not run the query
    // itself. The wording of a step is in the column "detail".
    QVERIFY(query.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + text));
    for (const QVariant &value : values)
        query.addBindValue(value);
    QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    QStringList plan;
    while (query.next())
        plan.append(query.value(QStringLiteral("detail")).toString());
    const QString joined = plan.join(QLatin1Char('\n'));
    // By the client's own rows (either index that starts with client_id).
    QVERIFY2(joined.contains(QStringLiteral("SEARCH v USING INDEX client_visit_history_client_id")),
             qPrintable(joined));
    // The check above would pass if one step used the right index while another still went through
    // is_last_row, so that index must not appear anywhere in the plan.
    QVERIFY2(!joined.contains(QStringLiteral("is_last_row_idx")), qPrintable(joined));
}

// The lists are in the order surnames() sorts them. "actual" holds the two clients without an end
// date, and "all" adds Петров, whose end date has passed.
void TestListControllers::clientList_data()
{
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QStringList>("listed");
    const QString ivanov = QStringLiteral("Иванов");
    const QString petrov = QStringLiteral("Петров");
    const QString percent = QStringLiteral("%Сидоров");
    const QStringList actual{percent, ivanov};
    const QStringList all{percent, ivanov, petrov};
    QTest::newRow("actual by default") << QJsonObject{} << actual;
    QTest::newRow("not only actual") << QJsonObject{{QStringLiteral("is_actual"), false}} << all;
    // Петров has been inside for three days where two are allowed, and %Сидоров has no visit to
    // measure, so both drop out although is_actual is off.
    QTest::newRow("only within the zone's days")
        << QJsonObject{{QStringLiteral("is_actual"), false},
                       {QStringLiteral("is_only_acceptable_time"), true}}
        << QStringList{ivanov};
    QTest::newRow("one type") << QJsonObject{{QStringLiteral("is_actual"), false},
                                             {QStringLiteral("client_type_id"), 2}}
                              << QStringList{petrov};
    QTest::newRow("types") << QJsonObject{{QStringLiteral("is_actual"), false},
                                          {QStringLiteral("client_type_id"), QJsonArray{1, 2}}}
                           << all;
    QTest::newRow("zone") << QJsonObject{{QStringLiteral("visit_zone_id"), listPlain(m_zone)}}
                          << QStringList{ivanov};
    QTest::newRow("zones") << QJsonObject{{QStringLiteral("visit_zone_id"),
                                           QJsonArray{listPlain(m_zone)}}}
                           << QStringList{ivanov};
    // A surname of spaces counts as no filter. Taken literally it would match nobody and the list
    // would be empty.
    QTest::newRow("blank surname")
        << QJsonObject{{QStringLiteral("surname"), QStringLiteral("  ")}} << actual;
    // The prefix is in lower case and the stored name is not. SQLite's own LIKE ignores case for
    // ASCII letters only, so a Cyrillic match like this one needs more than a plain LIKE.
    QTest::newRow("surname prefix")
        << QJsonObject{{QStringLiteral("surname"), QStringLiteral("ив")}} << QStringList{ivanov};
    // As a wildcard "%" would list both actual clients; taken literally it finds the one whose
    // surname starts with it. The underscore below would likewise match both as a wildcard and
    // must find nobody.
    QTest::newRow("percent is literal")
        << QJsonObject{{QStringLiteral("surname"), QStringLiteral("%")}} << QStringList{percent};
    QTest::newRow("underscore is literal")
        << QJsonObject{{QStringLiteral("surname"), QStringLiteral("_")}} << QStringList{};
    // client_type is a column of the result and is compared as one. Студент is type 1, which
    // Иванов and %Сидоров share, so the list equals "actual" even with is_actual off.
    QTest::newRow("result column")
        << QJsonObject{{QStringLiteral("is_actual"), false},
                       {QStringLiteral("client_type"), QStringLiteral("Студент")}}
        << actual;
    QTest::newRow("entity_name alone")
        << QJsonObject{{QStringLiteral("entity_name"), QStringLiteral("client")}} << actual;
    // A null value is applied as a filter that matches nothing. Dropping it would return the
    // actual clients instead.
    QTest::newRow("null column value")
        << QJsonObject{{QStringLiteral("client_type"), QJsonValue()}} << QStringList{};
    QTest::newRow("quote in a value")
        << QJsonObject{{QStringLiteral("client_type"), QStringLiteral("Студент' OR '1'='1")}}
        << QStringList{};
}

void TestListControllers::clientList()
{
    QFETCH(QJsonObject, params);
    QFETCH(QStringList, listed);
    const QJsonObject reply = clients(params, QStringLiteral("client_locality_info"));
    // Has to come first: an error reply has no result, so its empty list of surnames would pass in
    // the rows that expect nobody.
    QVERIFY2(!reply.contains(QStringLiteral("error")), QJsonDocument(reply).toJson());
    QCOMPARE(surnames(reply), listed);
}

// Names the list through "type" rather than the path, the other way to ask for it. The default
// filter leaves Иванов and %Сидоров, hence two rows.
void TestListControllers::clientPhotos()
{
    const QJsonArray rows =
        clients({{QStringLiteral("type"), QStringLiteral("client_locality_info")}})
            .value(QStringLiteral("result"))
            .toArray();
    QCOMPARE(rows.size(), 2);
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        if (row.value(QStringLiteral("id")).toString() == listPlain(m_ivanov)) {
            QCOMPARE(row.value(QStringLiteral("photo_url")).toString(),
                     QStringLiteral("/photo/%1.png").arg(listPlain(m_photo)));
            QCOMPARE(row.value(QStringLiteral("visit_zone")).toString(), QStringLiteral("Корпус"));
            QCOMPARE(row.value(QStringLiteral("j_zone_id")).toString(), listPlain(m_zone));
        } else {
            // This branch is %Сидоров, who has no photo and no visit. The columns must be left out
            // of the row altogether, not sent as null.
            QVERIFY(!row.contains(QStringLiteral("photo_id")));
            QVERIFY(!row.contains(QStringLiteral("photo_url")));
            QVERIFY(!row.contains(QStringLiteral("visit_zone_id")));
        }
    }
}

void TestListControllers::clientListRefusals_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("no kind") << QString() << QJsonObject{} << -32602
                             << QStringLiteral("Не указан вид запроса клиентов");
    // The kind is matched with its case, and the refusal repeats it just as the caller wrote it.
    QTest::newRow("kind in capitals")
        << QStringLiteral("CLIENT_LOCALITY_INFO") << QJsonObject{} << -32602
        << QStringLiteral("Не найден метод CLIENT_LOCALITY_INFO");
    // The kind is valid here and the key is at fault, so the failure has the code -32000 and the
    // general text, the same as for a statistic.
    QTest::newRow("unknown column")
        << QStringLiteral("client_locality_info") << QJsonObject{{QStringLiteral("colour"), 1}}
        << -32000 << QStringLiteral("Внутренняя ошибка");
    QTest::newRow("hostile key") << QStringLiteral("client_locality_info")
                                 << QJsonObject{{QStringLiteral("id\" = id OR 1=1 --"), 1}}
                                 << -32000 << QStringLiteral("Внутренняя ошибка");
}

void TestListControllers::clientListRefusals()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, params);
    QFETCH(int, code);
    QFETCH(QString, text);
    const QJsonObject reply = clients(params, path);
    QCOMPARE(errorCode(reply), code);
    QCOMPARE(errorText(reply), text);
}

// The site has three clients, so a limit of 3 still answers and a limit of 2 refuses: the limit
// itself is allowed. The refusal replaces the whole reply, and no shortened list is sent.
void TestListControllers::tooManyClientsAreRefused()
{
    const QJsonObject all{{QStringLiteral("is_actual"), false}};
    setMaxRows(3);
    QCOMPARE(surnames(clients(all, QStringLiteral("client_locality_info"))).size(), 3);
    setMaxRows(2);
    // The second set adds entity_name, which filters nothing, so the same three clients exceed the
    // limit and the refusal must be the same.
    for (const QJsonObject &params :
         {all, QJsonObject{{QStringLiteral("is_actual"), false},
                           {QStringLiteral("entity_name"), QStringLiteral("client")}}}) {
        const QJsonObject reply = clients(params, QStringLiteral("client_locality_info"));
        QCOMPARE(errorCode(reply), -32602);
        QVERIFY(errorText(reply).contains(QLatin1String("2")));
    }
}

TARN_TEST_GUILESS_MAIN(TestListControllers)
#include "tst_listcontrollers.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The gate over the whole method table of the in-process decision server, on a site that keeps
// its API to registered callers: every method that writes, drives a device, starts a reload or
// a scan, or reads personal data refuses an anonymous caller over WebSocket and HTTP before
// anything runs, and lets a registered one through.
#include <apitestbed/apitestbed.h>

#include <service_global/tarnapimethodtable.h>
#include <support/frametesthelpers.h>
#include <support/testclasses.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

// Sends calls to one decision server shared by all cases and checks who is refused and what
// subscribers get to see. The bed starts once and stops after the last case, so saved rows and the
// caller mode carry over from case to case; the two call tests therefore set the mode they need
// before calling. The data functions pair refused and open forms of the same methods. The last
// test works differently: it subscribes over a WebSocket client of its own, saves a row through
// the bed and inspects the notification that follows.
class tst_ApiGate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void gatedCalls_data();
    void gatedCalls();
    void openCallsStayOpen_data();
    void openCallsStayOpen();
    void changedRowsReachSubscribersWithoutSecrets_data();
    void changedRowsReachSubscribersWithoutSecrets();

private:
    // Every local table with its row count: what an anonymous call must leave as it was.
    QMap<QString, int> tableCounts() const;

    ApiTest::Bed m_bed;
};

void tst_ApiGate::initTestCase()
{
    QVERIFY(m_bed.start());
}

void tst_ApiGate::cleanupTestCase()
{
    m_bed.stop();
}

// Takes the table names from sqlite_master and counts the rows of each through the bed's
// connection. Comparing two such maps shows added or removed rows as well as tables that came or
// went.
QMap<QString, int> tst_ApiGate::tableCounts() const
{
    QMap<QString, int> counts;
    QSqlQuery tables(QSqlDatabase::database(m_bed.connection()));
    tables.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
    while (tables.next()) {
        const QString table = tables.value(0).toString();
        // The double quotes make SQLite read the name as an identifier even where it is a keyword
        // or holds unusual characters.
        counts.insert(
            table,
            m_bed.localValue(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)).toInt());
    }
    return counts;
}

void tst_ApiGate::gatedCalls_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<QJsonObject>("params");
    // Each call as a caller would send it, so the method would act if the gate let it.
    const QString someone = ApiTest::plain(QUuid::createUuid());
    // Keyed by method name; a gated method that has no entry here is called with an empty object,
    // which is what value() returns for a missing key.
    const QHash<QString, QJsonObject> params{
        {QStringLiteral("register_client_session"),
         {{"service_uuid", someone}, {"arm_service_uuid", someone}, {"check_rule", 3}}},
        {QStringLiteral("close_client_session"),
         {{"service_uuid", someone}, {"session_id", someone}}},
        {QStringLiteral("check_client_rule"),
         {{"arm_service_uuid", someone}, {"check_rule", 2}, {"pin_code", 1234}}},
        {QStringLiteral("evacuation"), {{"zone_id", someone}, {"service_id", someone}}},
        {QStringLiteral("scan_template"), {{"reader_device_id", someone}}},
        {QStringLiteral("find_client"), {{"identity_type_id", 1}, {"card_uid", 255}}},
    };
    // The cases come from the method table itself, so a method newly gated there gets its case
    // without an edit here. The question is asked with an empty argument, so methods gated only
    // for certain paths or parameters don't come up and are added by hand below.
    for (const TarnApiMethod &method : TarnApiMethodTable::decisionMethods()) {
        if (method.access.needsRegisteredCaller({}))
            QTest::newRow(qPrintable(method.name))
                << method.name << QStringList() << params.value(method.name);
    }
    // The same path without "reload_all" is open to everyone, as openCallsStayOpen_data() has it;
    // the parameter is what brings in the gate.
    QTest::newRow("state: reload every cache")
        << "state" << QStringList{"cache"} << QJsonObject{{"reload_all", true}};
    // Counterpart of the open "localdatabase report" case, which differs only in sending
    // "reload_all" as false.
    QTest::newRow("localdatabase: full reload")
        << "localdatabase" << QStringList{"state"} << QJsonObject{{"reload_all", true}};
    // For codifier the gate depends on the list asked for: "zones" is open, this one is not.
    QTest::newRow("codifier: client permissions")
        << "codifier" << QStringList{"client_permissions"} << QJsonObject();
    // The list can also be named by a parameter instead of the path, and the gate has to hold for
    // that form too.
    QTest::newRow("codifier: cards by entity_name")
        << "codifier" << QStringList() << QJsonObject{{"entity_name", "cards"}};
}

// Makes the same call twice, first anonymously and then registered. The first must be refused on
// both transports and leave the row counts alone; the second must get past the gate, whatever the
// method then answers.
void tst_ApiGate::gatedCalls()
{
    QFETCH(QString, method);
    QFETCH(QStringList, path);
    QFETCH(QJsonObject, params);
    // The exact text is compared because the error code alone would not show that the gate, and
    // not the method, refused the call.
    const QString refusal =
        QStringLiteral("Метод %1 доступен только зарегистрированной службе").arg(method);
    QVERIFY(m_bed.setRegisteredCaller(false));
    // Counted after the switch to anonymous, so that nothing the switch itself may do is put down
    // to the refused call.
    const QMap<QString, int> before = tableCounts();
    const QList<ApiTest::Answer> refused = m_bed.call(method, params, path);
    // One answer for each transport; without this check an empty list would skip the loop below
    // and pass.
    QCOMPARE(refused.size(), 2);
    for (const ApiTest::Answer &answer : refused) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        QCOMPARE(answer.errorCode, -32600);
        QCOMPARE(answer.errorText(), refusal);
    }
    // A round trip later nothing has been written either.
    QVERIFY(m_bed.callWebSocket(QStringLiteral("state")).arrived);
    QCOMPARE(tableCounts(), before);

    QVERIFY(m_bed.setRegisteredCaller(true));
    // A registered call may still end in an error, for instance because the random UUIDs name
    // nothing in the database. Only the gate's own refusal text is ruled out here.
    for (const ApiTest::Answer &answer : m_bed.call(method, params, path)) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        QVERIFY2(answer.errorText() != refusal, qPrintable(answer.describe()));
    }
}

void tst_ApiGate::openCallsStayOpen_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<QJsonObject>("params");
    QTest::newRow("state") << "state" << QStringList() << QJsonObject();
    QTest::newRow("state of the caches") << "state" << QStringList{"cache"} << QJsonObject();
    QTest::newRow("controllers") << "controllers" << QStringList() << QJsonObject();
    QTest::newRow("localdatabase report")
        << "localdatabase" << QStringList{"state"} << QJsonObject{{"reload_all", false}};
    QTest::newRow("statistic") << "statistic" << QStringList{"client_type"} << QJsonObject();
    QTest::newRow("codifier zones") << "codifier" << QStringList{"zones"} << QJsonObject();
}

// Stricter than the registered half of gatedCalls(): an anonymous caller must get an answer with
// no error at all, over both transports.
void tst_ApiGate::openCallsStayOpen()
{
    QFETCH(QString, method);
    QFETCH(QStringList, path);
    QFETCH(QJsonObject, params);
    QVERIFY(m_bed.setRegisteredCaller(false));
    for (const ApiTest::Answer &answer : m_bed.call(method, params, path)) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        QVERIFY2(!answer.hasError, qPrintable(answer.describe()));
    }
    // Puts the bed back to registered calls for the cases that follow.
    QVERIFY(m_bed.setRegisteredCaller(true));
}

void tst_ApiGate::changedRowsReachSubscribersWithoutSecrets_data()
{
    QTest::addColumn<QString>("entity");
    QTest::newRow("services") << "skud_services";
    QTest::newRow("controllers") << "controllers";
}

void tst_ApiGate::changedRowsReachSubscribersWithoutSecrets()
{
    QFETCH(QString, entity);
    FrameTest::WsClient subscriber;
    // The subscription has to be made before the row is saved, as the test waits for the
    // notification of that very save. The event name is the entity with "_changed" added, e.g.
    // "skud_services_changed".
    QVERIFY(subscriber.open(m_bed.wsPort()));
    const QString name = entity + QStringLiteral("_changed");
    QVERIFY(subscriber.call(R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"event":")" +
                            name.toLatin1() + R"("}})"));
    // A changed row as the loader saves it from the central database.
    const QUuid id = QUuid::createUuid();
    // The fresh id is what later tells this row's notification from those of other rows of the
    // same entity.
    QVariantHash row = ApiTest::baseRow(id);
    row.insert(QStringLiteral("name"), QStringLiteral("Ряд с секретами"));
    // Each secret has a value of its own, so a failure names the one that got through. They sit
    // under plain keys, in a nested object, inside an array, in a connection URL and in a
    // "key=value" string, next to harmless keys that must survive.
    row.insert(QStringLiteral("config"),
               QStringLiteral(R"({"host":"h1","password":"s1","x_pwd":"s2","Private-Key":"s3",)"
                              R"("credentials":{"user":"s4"},"db":"postgresql://u:s5@db/c",)"
                              R"("passphrase":"q8","pincode":"q9","central":"host=h password=q10",)"
                              R"("relay_pin":{"pin":13},"sort_key":2,"hotkey":"F2","author":"a",)"
                              R"("pin_length":4,)"
                              R"("deep":[{"api_key":"s6","port":5432}]})"));
    // These columns are added for the services entity only; the row's random api_key joins the
    // list of secrets further down.
    if (entity == QLatin1String("skud_services")) {
        row.insert(QStringLiteral("service_uuid"), QUuid::createUuid());
        row.insert(QStringLiteral("api_key"), QUuid::createUuid());
        row.insert(QStringLiteral("pin_code"), QStringLiteral("s7"));
        row.insert(QStringLiteral("service_type_id"), 3);
    }
    m_bed.saveCentralRows(entity, {row});
    std::optional<QJsonObject> notify;
    // Skips frames about other events or rows, reading ten at most. A wait that brings no frame
    // fails at once, and ten unrelated frames leave notify empty, which fails after the loop.
    for (int frame = 0; frame < 10 && !notify; ++frame) {
        const auto next = subscriber.next(30000);
        QVERIFY(next);
        const QJsonObject params = next->value(QStringLiteral("params")).toObject();
        const QJsonObject data = params.value(QStringLiteral("data")).toObject();
        // Both must match: "payload" names the event and the id inside "data" names the row.
        if (params.value(QStringLiteral("payload")).toString() == name &&
            QUuid::fromString(data.value(QStringLiteral("id")).toString()) == id) {
            notify = data;
        }
    }
    QVERIFY(notify);
    // The whole row is searched as text, so a secret is found under whatever key or depth it turns
    // up.
    const QString text = QString::fromUtf8(QJsonDocument(*notify).toJson(QJsonDocument::Compact));
    // UUIDs are written in hexadecimal digits, which include neither "s" nor "q", so a random id
    // can't match one of these short values by chance.
    QStringList secrets{"s1", "s2", "s3", "s4", "s5", "s6", "s7", "q8", "q9", "q10"};
    if (row.contains(QStringLiteral("api_key")))
        secrets << ApiTest::plain(row.value(QStringLiteral("api_key")).toUuid());
    for (const QString &secret : secrets)
        QVERIFY2(!text.contains(secret), qPrintable(secret + QStringLiteral(": ") + text));
    // The row's "config" as its text or as the object it holds.
    const QJsonValue configValue = notify->value(QStringLiteral("config"));
    // Text that is not a JSON object gives an empty object here, which the next check turns into a
    // failure.
    const QJsonObject config =
        configValue.isObject() ? configValue.toObject()
                               : QJsonDocument::fromJson(configValue.toString().toUtf8()).object();
    QVERIFY2(!config.isEmpty(), qPrintable(text));
    QCOMPARE(config.value(QStringLiteral("host")).toString(), QStringLiteral("h1"));
    QCOMPARE(config.value(QStringLiteral("db")).toString(),
             QStringLiteral("postgresql://***@db/c"));
    // Objects inside arrays are filtered as well: {"api_key":"s6","port":5432} comes back as
    // {"port":5432}.
    QCOMPARE(config.value(QStringLiteral("deep")).toArray(),
             (QJsonArray{QJsonObject{{QStringLiteral("port"), 5432}}}));
    // Keys that only look like secrets keep their values.
    const QList<std::pair<const char *, QJsonValue>> kept{
        {"relay_pin", QJsonObject{{QStringLiteral("pin"), 13}}},
        {"sort_key", 2},
        {"hotkey", QStringLiteral("F2")},
        {"author", QStringLiteral("a")},
        {"pin_length", 4},
        {"central", QStringLiteral("host=h password=***")}};
    // The "central" entry differs from the rest: its key stays but the password within the value
    // is masked, so "host=h password=q10" becomes "host=h password=***".
    for (const auto &[key, value] : kept)
        QCOMPARE(config.value(QLatin1String(key)), value);
    // These keys must be gone entirely, not left with a masked value; "credentials" goes together
    // with the object it holds.
    for (const char *key :
         {"password", "x_pwd", "Private-Key", "credentials", "passphrase", "pincode"})
        QVERIFY2(!config.contains(QLatin1String(key)), key);
}

TARN_TEST_GUILESS_MAIN(tst_ApiGate)
#include "tst_apigate.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The operational methods that need no device over WebSocket and HTTP on the in-process
// decision server: the state reports, the local database report, the autonomous update
// without autonomous controllers and the refusals of opening and scanning.
#include <apitestbed/apitestbed.h>
#include <support/frametesthelpers.h>
#include <support/testclasses.h>

#include <offline_decision_server/localdbcontroller/decisionserverstatecontroller.h>
#include <offline_decision_server/tarndecisionmanager.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <QJsonArray>
#include <QTest>

// Drives one in-process decision server through JSON-RPC calls and compares the replies field by
// field. Most tests send a request through m_bed.call() and loop over the answers it returns, so
// the same expectations hold for each transport; decisionServerState() instead builds the
// controller directly and reads its response object. The _data() slots supply rows of input and
// expected code, where 0 stands for success. The server is started once and no slot resets its
// local database, so Qt Test's declaration order matters: the row counts expected for guest_groups
// and zones hold only while no earlier test has written to those tables.
class tst_OperationalApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A failed check in initTestCase() makes Qt Test skip the test functions, so none of them has
    // to check that the server is running.
    void initTestCase();
    void cleanupTestCase();
    void controllersWithoutRecords();
    void localDatabasePaths_data();
    void localDatabasePaths();
    void localDatabaseCountsSentAndUnsentRows();
    void reloadAllOfAnUnknownEntityQueuesNothing();
    void decisionServerState();
    void openingRefusals_data();
    void openingRefusals();
    void autonomousUpdate_data();
    void autonomousUpdate();
    void scanOfAnUnknownReaderIsRefusedAtOnce();
    void errorsEchoTheRequestId();

private:
    // Shared by all the test functions. A new test that saves guest_groups or zones rows has to
    // clean up or be declared after localDatabaseCountsSentAndUnsentRows(), which compares exact
    // totals.
    ApiTest::Bed m_bed;
};

void tst_OperationalApi::initTestCase()
{
    QVERIFY(m_bed.start());
}

// Runs after the last test function, so the server is stopped while the test object still exists
// rather than during its destruction.
void tst_OperationalApi::cleanupTestCase()
{
    m_bed.stop();
}

void tst_OperationalApi::controllersWithoutRecords()
{
    for (const ApiTest::Answer &answer : m_bed.call(QStringLiteral("controllers"))) {
        QVERIFY2(answer.isSound() && !answer.hasError, qPrintable(answer.describe()));
        const QJsonObject state = answer.resultObject();
        // Comparing with QJsonValue(0) is stricter than toInt() == 0: a missing key yields
        // Undefined, which is not equal to 0, so the counters have to be present even when there
        // is nothing to count.
        QCOMPARE(state[QStringLiteral("controllers_total")], QJsonValue(0));
        QCOMPARE(state[QStringLiteral("controllers_online")], QJsonValue(0));
        QCOMPARE(state[QStringLiteral("controllers_offline")], QJsonValue(0));
        QCOMPARE(state[QStringLiteral("controllers")], QJsonValue(QJsonArray()));
        QVERIFY(!state.contains(QStringLiteral("controllers_error")));
        // The expected value is the number 1; a JSON true would not compare equal to it.
        QCOMPARE(state[QStringLiteral("success")], QJsonValue(1));
    }
}

// Each row is a list of path parts with the expected code and error text; the text stays empty for
// code 0 because it is not compared then. No path at all gives -32603, while a path that is
// present but not recognised gives -32602. With two parts the first decides the wording: "foo/bar"
// is refused with both names, whereas "state/unknown" gets past "state" and is refused as a
// missing table.
void tst_OperationalApi::localDatabasePaths_data()
{
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QStringList() << -32603 << QStringLiteral("Внутренняя ошибка");
    QTest::newRow("state") << QStringList{"state"} << 0 << QString();
    QTest::newRow("foo") << QStringList{"foo"} << -32602
                         << QStringLiteral("Не известный параметр foo");
    QTest::newRow("foo/bar") << QStringList{"foo", "bar"} << -32602
                             << QStringLiteral("Не известные параметры foo и bar");
    QTest::newRow("state/unknown") << QStringList{"state", "unknown"} << -32602
                                   << QStringLiteral("Не найдена таблица unknown");
    QTest::newRow("state/client") << QStringList{"state", "client"} << 0 << QString();
}

void tst_OperationalApi::localDatabasePaths()
{
    QFETCH(QStringList, path);
    QFETCH(int, code);
    QFETCH(QString, text);
    for (const ApiTest::Answer &answer : m_bed.call(QStringLiteral("localdatabase"), {}, path)) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        QCOMPARE(answer.errorCode, code);
        // An error answer has no report to inspect, so the loop goes on to the next answer once
        // the text matches.
        if (code != 0) {
            QCOMPARE(answer.errorText(), text);
            continue;
        }
        const QJsonObject report = answer.resultObject();
        // Only "state" and "state/client" get this far. The single part yields the general report
        // with the entity lists, the two parts yield the report of one table.
        if (path.size() == 1) {
            QVERIFY(report.contains(QStringLiteral("remote_db_is_listened")));
            QVERIFY(report[QStringLiteral("loading_entities")].toArray().contains(
                QStringLiteral("client")));
            QVERIFY(report[QStringLiteral("saving_entities")].toArray().contains(
                QStringLiteral("check_point_journal")));
        } else {
            QCOMPARE(report[QStringLiteral("name")].toString(), QStringLiteral("client"));
            QCOMPARE(report[QStringLiteral("local_table_name")].toString(),
                     QStringLiteral("skud_client_real"));
            QCOMPARE(report[QStringLiteral("pg_table_name")].toString(),
                     QStringLiteral("skud.client"));
        }
        // This request carries no reload_all parameter, so neither kind of report may claim that a
        // reload was started.
        QVERIFY(!report.contains(QStringLiteral("is_full_reload_started")));
    }
    // The comparison is exact: a path part that reaches the controller unchanged (WebSocket)
    // in capitals is no report. HTTP path parts arrive lower-cased.
    const ApiTest::Answer capital =
        m_bed.callWebSocket(QStringLiteral("localdatabase"), {}, {QStringLiteral("State")});
    // The refusal quotes the part with its capital letter, which shows that it was not lower-cased
    // before the comparison.
    QCOMPARE(capital.errorText(), QStringLiteral("Не известный параметр State"));
}

void tst_OperationalApi::localDatabaseCountsSentAndUnsentRows()
{
    // Two guest groups from the central database, one made here and not sent yet.
    QVariantHash central = ApiTest::baseRow(QUuid::createUuid());
    QVariantHash second = ApiTest::baseRow(QUuid::createUuid());
    // saveCentralRows() stores rows as if loaded from the central database, while
    // saveNewLocalData() below stores a row as made locally. The report tells the two apart, so
    // the choice of call decides which counter a row lands in.
    m_bed.saveCentralRows(QStringLiteral("guest_groups"), {central, second});
    const QUuid own = QUuid::createUuid();
    QVERIFY(m_bed.manager()->localDatabaseManager()->saveNewLocalData(
        QStringLiteral("guest_groups"), ApiTest::baseRow(own), m_bed.connection()));

    for (const ApiTest::Answer &answer :
         m_bed.call(QStringLiteral("localdatabase"), {},
                    {QStringLiteral("state"), QStringLiteral("guest_groups")})) {
        QVERIFY2(answer.isSound() && !answer.hasError, qPrintable(answer.describe()));
        const QJsonObject report = answer.resultObject();
        const QJsonObject loaded = report[QStringLiteral("loading_data")].toObject();
        // Three rows are in the table, but the local one is left out here: 2 loaded and 1 unsent,
        // not 3 and 1.
        QCOMPARE(loaded[QStringLiteral("count")], QJsonValue(2));
        QVERIFY(loaded.contains(QStringLiteral("max_date_time_mod")));
        const QJsonObject unsent = report[QStringLiteral("not_sended_data")].toObject();
        QCOMPARE(unsent[QStringLiteral("count")], QJsonValue(1));
    }
    // A loaded entity that is never sent back: all rows count, nothing waits.
    for (const ApiTest::Answer &answer :
         m_bed.call(QStringLiteral("localdatabase"), {},
                    {QStringLiteral("state"), QStringLiteral("zones")})) {
        const QJsonObject report = answer.resultObject();
        // The whole object is compared, so with no rows the report must hold count 0 and nothing
        // else; max_date_time_mod, present for guest_groups above, has to be absent.
        QCOMPARE(report[QStringLiteral("loading_data")].toObject(),
                 QJsonObject({{QStringLiteral("count"), 0}}));
        QVERIFY(!report.contains(QStringLiteral("not_sended_data")));
        QVERIFY(!report.contains(QStringLiteral("pg_table_name")));
    }
}

void tst_OperationalApi::reloadAllOfAnUnknownEntityQueuesNothing()
{
    for (const ApiTest::Answer &answer :
         m_bed.call(QStringLiteral("localdatabase"), {{QStringLiteral("reload_all"), true}},
                    {QStringLiteral("state"), QStringLiteral("nope")})) {
        QCOMPARE(answer.errorCode, -32602);
        // Searches the raw reply instead of the parsed result, so the flag would be noticed
        // wherever it appeared, including inside the error object.
        QVERIFY(!answer.raw.contains(QStringLiteral("is_full_reload_started")));
    }
}

void tst_OperationalApi::decisionServerState()
{
    // One request object serves all four controllers. The later insert() calls add or replace only
    // url_param1 and url_param2, so id and method stay the same throughout.
    QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                        {QStringLiteral("id"), QStringLiteral("s1")},
                        {QStringLiteral("method"), QStringLiteral("state")}};
    {
        DecisionServerStateController controller(QUuid::createUuid(), request, m_bed.manager());
        const QJsonObject answer = controller.makeResponceObject();
        QVERIFY(answer[QStringLiteral("result")].toObject().contains(QStringLiteral("success")));
    }
    request.insert(QStringLiteral("url_param1"), QStringLiteral("cache"));
    request.insert(QStringLiteral("url_param2"), QStringLiteral("nope"));
    {
        DecisionServerStateController controller(QUuid::createUuid(), request, m_bed.manager());
        const QJsonObject answer = controller.makeResponceObject();
        // Only the beginning is compared because the list of available caches follows it. If the
        // error were missing, the chained lookups would give an empty string and the check would
        // fail.
        QVERIFY(answer[QStringLiteral("error")][QStringLiteral("data")].toString().startsWith(
            QStringLiteral("Не найден кэш nope, доступны: ")));
    }
    request.insert(QStringLiteral("url_param1"), QStringLiteral("db"));
    request.insert(QStringLiteral("url_param2"), QStringLiteral("zones"));
    {
        DecisionServerStateController controller(QUuid::createUuid(), request, m_bed.manager());
        // For db/zones the name is read from the top level of the returned object, not from under
        // "result" as in the first case.
        QCOMPARE(controller.makeResponceObject()[QStringLiteral("name")].toString(),
                 QStringLiteral("zones"));
    }
    // Without the decision manager.
    DecisionServerStateController orphan(QUuid::createUuid(), request, nullptr);
    // The request still asks for db/zones, which was answered a moment ago, so the null manager is
    // the only difference behind this error.
    QCOMPARE(
        orphan.makeResponceObject()[QStringLiteral("error")][QStringLiteral("data")].toString(),
        QStringLiteral("Внутренняя ошибка (decisionManager)"));
}

void tst_OperationalApi::openingRefusals_data()
{
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QString>("text");
    // Kept in a variable because the same id goes into the request and into the expected text.
    // Being freshly generated, it is well formed yet matches no check point, which takes the
    // request past the format check to the service lookup.
    const QString foreign = ApiTest::plain(QUuid::createUuid());
    QTest::newRow("no check point") << QJsonObject() << QStringLiteral("Не указана проходная");
    // "door-1" is present but is no UUID, and it gets the same text as a missing check point; the
    // valid security_id does not change that.
    QTest::newRow("no uuid") << QJsonObject{{"check_point_id", "door-1"},
                                            {"security_id", ApiTest::plain(QUuid::createUuid())}}
                             << QStringLiteral("Не указана проходная");
    QTest::newRow("no managing service")
        << QJsonObject{{"check_point_id", foreign}}
        << QStringLiteral("Не найдена служба для проходной %1").arg(foreign);
}

void tst_OperationalApi::openingRefusals()
{
    QFETCH(QJsonObject, params);
    QFETCH(QString, text);
    // Entering and leaving must refuse alike, so each data row is run against both methods with
    // one set of expectations.
    for (const QString &method :
         {QStringLiteral("enter_check_point"), QStringLiteral("exit_check_point")}) {
        for (const ApiTest::Answer &answer : m_bed.call(method, params)) {
            QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
            QCOMPARE(answer.errorCode, -32602);
            QCOMPARE(answer.errorMessage, QStringLiteral("Некорректные параметры"));
            QCOMPARE(answer.errorText(), text);
        }
    }
}

void tst_OperationalApi::autonomousUpdate_data()
{
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<int>("code");
    QTest::newRow("absent: all clients") << QStringList() << 0;
    // A random UUID belongs to no client, and still the expected code is 0: only a malformed id is
    // an error.
    QTest::newRow("one client") << QStringList{ApiTest::plain(QUuid::createUuid())} << 0;
    QTest::newRow("malformed") << QStringList{"nope"} << -32602;
}

void tst_OperationalApi::autonomousUpdate()
{
    QFETCH(QStringList, path);
    QFETCH(int, code);
    for (const ApiTest::Answer &answer :
         m_bed.call(QStringLiteral("update_autonomous"), {}, path)) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        QCOMPARE(answer.errorCode, code);
        if (code) {
            // path.first() needs a non-empty list. That holds because the only row with a non-zero
            // code has the path "nope"; an error row with an empty path would break it.
            QCOMPARE(answer.errorText(),
                     QStringLiteral("Не корректный идентификатор клиента %1").arg(path.first()));
            continue;
        }
        // No autonomous controller: nothing written, nothing failed.
        QCOMPARE(answer.resultObject(), QJsonObject({{QStringLiteral("is_ok"), true},
                                                     {QStringLiteral("messages"), QJsonArray()}}));
    }
}

void tst_OperationalApi::scanOfAnUnknownReaderIsRefusedAtOnce()
{
    const QUuid reader = QUuid::createUuid();
    for (const ApiTest::Answer &answer :
         m_bed.call(QStringLiteral("scan_template"),
                    {{QStringLiteral("reader_device_id"), ApiTest::plain(reader)}})) {
        QVERIFY2(answer.isSound() && !answer.hasError, qPrintable(answer.describe()));
        const QJsonObject result = answer.resultObject();
        // Unlike the opening refusals, this one is a successful JSON-RPC answer whose result has
        // is_ok false, so a caller has to look at is_ok and not just for an error.
        QCOMPARE(result[QStringLiteral("is_ok")], QJsonValue(false));
        QCOMPARE(result[QStringLiteral("device_id")].toString(), ApiTest::plain(reader));
        QCOMPARE(result[QStringLiteral("error_text")].toString(),
                 QStringLiteral("Не найдено устройство %1").arg(ApiTest::plain(reader)));
    }
}

void tst_OperationalApi::errorsEchoTheRequestId()
{
    // A text id that is no UUID comes back as it was sent.
    FrameTest::WsClient *client = m_bed.webSocket();
    QVERIFY(client);
    // The request is written out as text so that the test picks the id itself.
    const auto answer =
        client->call(R"({"jsonrpc":"2.0","id":"req-7","method":"localdatabase","params":{}})");
    QVERIFY(answer);
    QCOMPARE(answer->value(QStringLiteral("id")), QJsonValue(QStringLiteral("req-7")));
    // With no path given the code is -32603, the same as in the "none" row of
    // localDatabasePaths_data().
    QCOMPARE(answer->value(QStringLiteral("error"))[QStringLiteral("code")], QJsonValue(-32603));
}

// The Q_OBJECT class is defined in this .cpp, so the moc output has to be included below, after
// the class; without it the meta-object code would be missing at link time.
TARN_TEST_GUILESS_MAIN(tst_OperationalApi)
#include "tst_operationalapi.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The operational API of the demo site served by the real TarnDecisionServer process: check
// point 1 opened by its registered caller (the service uuid and api key of config.ini) and
// refused without them, the journal with the opening row, the controllers, the local database
// report and a refused autonomous update.
#include "demositeserver.h"

#include <demositeids.h>
#include <support/frametesthelpers.h>

#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnbaseservice/basehandlers/registeredcallergate.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace DemoSiteIds;

namespace {

// Calls the demo site's HTTP API on a server process that one test case starts and all its tests
// share. Requests go through get(), which adds the registered caller's headers unless told
// otherwise, and plain() writes ids in the form without braces used in paths and headers. Qt Test
// runs the slots in the order they are declared, and the journal test depends on that: it looks
// for the row left by the opening in the test before it.
QByteArray plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toLatin1();
}

} // namespace

class tst_System_DemoApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void openingNeedsTheRegisteredCaller();
    // Has to stay after openingNeedsTheRegisteredCaller(), whose opening of check point 1 writes
    // the row it waits for.
    void journalAnswersTheNewestRows();
    void controllersAndLocalDatabase();
    void malformedClientOfAnAutonomousUpdate();

private:
    std::optional<FrameTest::HttpReply> get(const QByteArray &path, bool registered = true);

    DemoSiteServer m_server;
};

void tst_System_DemoApi::initTestCase()
{
    QString error;
    QVERIFY2(m_server.start({}, &error), qPrintable(error));
}

void tst_System_DemoApi::cleanupTestCase()
{
    m_server.stop();
}

// With registered set to false the header list stays empty, which makes the call anonymous. An
// empty optional means that no reply came, so callers check the reply before they read its status.
std::optional<FrameTest::HttpReply> tst_System_DemoApi::get(const QByteArray &path, bool registered)
{
    QList<QByteArray> headers;
    if (registered) {
        headers << RegisteredCallerGate::serviceUuidHeader + ": " + plain(m_server.serviceUuid())
                << RegisteredCallerGate::apiKeyHeader + ": " + plain(m_server.apiKey());
    }
    return FrameTest::httpRequest(m_server.httpPort(), "GET", path, QByteArray(), headers, 30000);
}

void tst_System_DemoApi::openingNeedsTheRegisteredCaller()
{
    const QByteArray path = "/api/1.0/enter_check_point?check_point_id=" + plain(checkPoint1);
    // Both calls use the same path and differ only in the headers, so the different answers can
    // come only from the caller's identity.
    const auto refused = get(path, false);
    QVERIFY(refused);
    QCOMPARE(refused->status, 400);
    QVERIFY2(refused->body.contains(
                 QStringLiteral("Метод enter_check_point доступен только зарегистрированной службе")
                     .toUtf8()),
             refused->body.constData());

    const auto opened = get(path);
    QVERIFY(opened);
    QVERIFY2(opened->status == 200, opened->body.constData());
    // Comparing with a QJsonValue also checks the type: a number 1 or the string "true" would fail
    // here.
    QCOMPARE(opened->json().value(QStringLiteral("result")), QJsonValue(true));
}

void tst_System_DemoApi::journalAnswersTheNewestRows()
{
    // The opening's row (type 16 with a pass sensor, else 27) reaches the local journal.
    QJsonArray rows;
    // The row arrives some time after the opening was answered, so the journal is polled for up to
    // 60 seconds.
    const bool found = QTest::qWaitFor(
        [&] {
            const auto reply = get("/api/1.0/check_point_journal?limit=5");
            if (!reply || reply->status != 200)
                return false;
            // Kept outside the lambda so that the last answer can be printed if the row never
            // shows up, and so that the order check below works on the answer that held it.
            rows = reply->json().value(QStringLiteral("result")).toArray();
            for (const QJsonValue &row : std::as_const(rows)) {
                const int type = row[QStringLiteral("check_point_event_type_id")].toInt();
                // Comparing parsed ids rather than text makes braces and letter case irrelevant.
                if (QUuid::fromString(row[QStringLiteral("check_point_id")].toString()) ==
                        checkPoint1 &&
                    (type == 16 || type == 27)) {
                    return true;
                }
            }
            return false;
        },
        60000);
    QVERIFY2(found, QJsonDocument(rows).toJson().constData());
    QVERIFY(rows.size() <= 5);
    QString previous;
    for (const QJsonValue &row : std::as_const(rows)) {
        const QString date = row[QStringLiteral("event_date")].toString();
        QVERIFY(!date.isEmpty());
        // Newest first: each date may equal the one before it but not exceed it. The dates are
        // compared as text, which matches their order in time as long as they share one
        // fixed-width format that starts with the year.
        if (!previous.isEmpty())
            QVERIFY2(date <= previous, qPrintable(date + QStringLiteral(" after ") + previous));
        previous = date;
    }
}

void tst_System_DemoApi::controllersAndLocalDatabase()
{
    const auto controllers = get("/api/1.0/controllers");
    QVERIFY(controllers);
    QCOMPARE(controllers->status, 200);
    // Stays false both when the controller is listed as inactive and when it is not in the list at
    // all, so one check covers both.
    bool online = false;
    for (const QJsonValue &entry :
         controllers->json().value(QStringLiteral("controllers")).toArray()) {
        if (QUuid::fromString(entry[QStringLiteral("id")].toString()) == controller)
            online = entry[QStringLiteral("is_active")].toBool();
    }
    QVERIFY2(online, controllers->body.constData());

    const auto report = get("/api/1.0/localdatabase/state/client");
    QVERIFY(report);
    QCOMPARE(report->status, 200);
    const QJsonObject json = report->json();
    QCOMPARE(json.value(QStringLiteral("name")).toString(), QStringLiteral("client"));
    // A missing or non-numeric count reads as 0 and fails too.
    QVERIFY(json.value(QStringLiteral("loading_data"))[QStringLiteral("count")].toInt() > 0);
}

void tst_System_DemoApi::malformedClientOfAnAutonomousUpdate()
{
    // The last part of the path stands where a client id belongs, and "nope" is not a UUID.
    const auto reply = get("/api/1.0/update_autonomous/nope");
    QVERIFY(reply);
    // -32602 is JSON-RPC's code for invalid params. The expected HTTP status comes from the
    // handler library's own mapping, so this checks that the two agree rather than fixing a
    // number.
    QCOMPARE(reply->status, JsonRpcMessage::jsonErrorToHttpStatus(-32602));
    QCOMPARE(reply->json().value(QStringLiteral("error"))[QStringLiteral("code")],
             QJsonValue(-32602));
}

QTEST_GUILESS_MAIN(tst_System_DemoApi)
#include "tst_system_demoapi.moc"

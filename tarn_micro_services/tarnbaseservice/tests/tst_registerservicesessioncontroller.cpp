// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnbaseservice/basecontrollers/registerservicesessioncontroller.h>

#include <support/frametesthelpers.h>
#include <support/testclasses.h>

#include <QTest>

namespace {

// The ids differ in their last digit, so a check can tell which one came back: a successful answer
// must return recordId, not the serviceUuid or apiKey that the request carried.
const QUuid serviceUuid = QUuid::fromString(u"1d1e2f30-0000-4000-8000-000000000001");
const QUuid apiKey = QUuid::fromString(u"1d1e2f30-0000-4000-8000-000000000002");
const QUuid recordId = QUuid::fromString(u"1d1e2f30-0000-4000-8000-000000000003");

// Builds a JSON-RPC request for register_session. A null uuid or key leaves its parameter out of
// params altogether instead of sending an empty or zero id, which is how the rows without uuid or
// key produce a missing parameter.
QJsonObject registration(const QUuid &uuid, const QUuid &key)
{
    QJsonObject params;
    if (!uuid.isNull())
        params.insert(QStringLiteral("service_uuid"), uuid.toString(QUuid::WithoutBraces));
    if (!key.isNull())
        params.insert(QStringLiteral("api_key"), key.toString(QUuid::WithoutBraces));
    return {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("method"), QStringLiteral("register_session")},
            {QStringLiteral("id"), QStringLiteral("r1")},
            {QStringLiteral("params"), params}};
}

// Runs the controller directly, without a server. A new controller is made per call, so anything
// two calls have in common comes from the stored service records and not from the controller
// object.
QJsonObject answerFor(const QJsonObject &request)
{
    RegisterServiceSessionController controller(QUuid::createUuid(), request, nullptr);
    return controller.makeResponceObject();
}

} // namespace

class tst_RegisterServiceSessionController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each data row as well as after each test function.
    // refusesWithEmptyCache() relies on it, because records left by an earlier test would give it
    // a filled cache.
    void cleanup() { FrameTest::clearServiceRecords(); }
    void answers_data();
    void answers();
    void refusesWithEmptyCache();
    void issuesNewSessionEachTime();
};

void tst_RegisterServiceSessionController::answers_data()
{
    QTest::addColumn<QUuid>("uuid");
    QTest::addColumn<QUuid>("key");
    QTest::addColumn<int>("beginDays"); // relative to today; 99: no date
    QTest::addColumn<int>("endDays");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QString>("text"); // error or refusal text

    // The refusal texts name the limiting date as day.month.year, so the expected strings are
    // formatted the same way here.
    const QString yesterday =
        QDate::currentDate().addDays(-1).toString(QStringLiteral("dd.MM.yyyy"));
    const QString tomorrow = QDate::currentDate().addDays(1).toString(QStringLiteral("dd.MM.yyyy"));
    // With both parameters missing the uuid is reported, which fixes the order of the two checks:
    // uuid first, then key.
    QTest::addRow("neither uuid nor key")
        << QUuid() << QUuid() << 99 << 99 << false << "Не указан uid службы";
    QTest::addRow("no key") << serviceUuid << QUuid() << 99 << 99 << false
                            << "Не указан apiKey службы";
    // An empty text in a row that is not registered tells answers() to compare just the end of the
    // refusal. The stored record has another uuid, so this is a failed lookup in a filled cache,
    // unlike refusesWithEmptyCache().
    QTest::addRow("unknown service") << QUuid::createUuid() << apiKey << 99 << 99 << false << "";
    QTest::addRow("key of another service") << serviceUuid << QUuid::createUuid() << 99 << 99
                                            << false << "Не корректный serviceUuid или apiKey.";
    QTest::addRow("active") << serviceUuid << apiKey << -10 << 10 << true << "";
    // The end date is inclusive: with date_end equal to today the service still registers, and
    // with yesterday, in the next row, it is refused.
    QTest::addRow("ends today") << serviceUuid << apiKey << 99 << 0 << true << "";
    QTest::addRow("ended yesterday")
        << serviceUuid << apiKey << 99 << -1 << false
        << QStringLiteral("Служба \"peer\" заблокирована с %1.").arg(yesterday);
    QTest::addRow("starts tomorrow")
        << serviceUuid << apiKey << 1 << 99 << false
        << QStringLiteral("Служба \"peer\" еще не активна (начнет работать с %1).").arg(tomorrow);
}

void tst_RegisterServiceSessionController::answers()
{
    QFETCH(QUuid, uuid);
    QFETCH(QUuid, key);
    QFETCH(int, beginDays);
    QFETCH(int, endDays);
    QFETCH(bool, registered);
    QFETCH(QString, text);

    // The same record is stored for each row apart from its dates; the request is what varies. A
    // date column of 99 leaves the field out, meaning no limit on that side.
    QVariantHash row{{QStringLiteral("id"), recordId},
                     {QStringLiteral("service_uuid"), serviceUuid},
                     {QStringLiteral("api_key"), apiKey},
                     {QStringLiteral("name"), QStringLiteral("peer")}};
    if (beginDays != 99)
        row.insert(QStringLiteral("date_begin"), QDate::currentDate().addDays(beginDays));
    if (endDays != 99)
        row.insert(QStringLiteral("date_end"), QDate::currentDate().addDays(endDays));
    FrameTest::putServiceRecord(row);

    const QJsonObject answer = answerFor(registration(uuid, key));
    QCOMPARE(answer.value(QStringLiteral("id")), QJsonValue(QStringLiteral("r1")));
    // A missing parameter is a JSON-RPC error with code -32602, invalid params. The other refusals
    // arrive as a normal result with is_session_registered set to false, so they are checked
    // further down.
    if (uuid.isNull() || key.isNull()) {
        const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
        QCOMPARE(error.value(QStringLiteral("code")).toInt(), -32602);
        QCOMPARE(error.value(QStringLiteral("data")).toString(), text);
        return;
    }
    const QJsonObject result = answer.value(QStringLiteral("result")).toObject();
    QCOMPARE(result.value(QStringLiteral("is_session_registered")).toBool(), registered);
    if (registered) {
        QCOMPARE(QUuid::fromString(result.value(QStringLiteral("service_id")).toString()),
                 recordId);
        return;
    }
    // A refused service must not be handed a session id along with the error text.
    QVERIFY(!result.contains(QStringLiteral("session_id")));
    const QString refusal = result.value(QStringLiteral("register_session_error")).toString();
    if (text.isEmpty())
        QVERIFY(
            refusal.endsWith(QStringLiteral("не найдена. Не корректный serviceUuid или apiKey.")));
    else
        QCOMPARE(refusal, text);
}

// Stores no record on purpose. The refusal then blames the cache that is not loaded, not a wrong
// uuid or key.
void tst_RegisterServiceSessionController::refusesWithEmptyCache()
{
    const QJsonObject result =
        answerFor(registration(serviceUuid, apiKey)).value(QStringLiteral("result")).toObject();
    QCOMPARE(result.value(QStringLiteral("is_session_registered")).toBool(), false);
    QCOMPARE(result.value(QStringLiteral("register_session_error")).toString(),
             QStringLiteral("Служба не найдена, т.к. не загружен кэш служб. Системная ошибка!"));
}

// Registers the same service twice: service_id must stay the same while session_id changes. The
// record has neither name nor dates, so these fields are not needed to register.
void tst_RegisterServiceSessionController::issuesNewSessionEachTime()
{
    FrameTest::putServiceRecord({{QStringLiteral("id"), recordId},
                                 {QStringLiteral("service_uuid"), serviceUuid},
                                 {QStringLiteral("api_key"), apiKey}});
    const QJsonObject first =
        answerFor(registration(serviceUuid, apiKey)).value(QStringLiteral("result")).toObject();
    const QJsonObject second =
        answerFor(registration(serviceUuid, apiKey)).value(QStringLiteral("result")).toObject();
    QCOMPARE(first.value(QStringLiteral("service_id")), second.value(QStringLiteral("service_id")));
    // Two missing values would compare equal, so this also fails when no session_id is issued at
    // all.
    QVERIFY(first.value(QStringLiteral("session_id")) !=
            second.value(QStringLiteral("session_id")));
}

TARN_TEST_GUILESS_MAIN(tst_RegisterServiceSessionController)
#include "tst_registerservicesessioncontroller.moc"

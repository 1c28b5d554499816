// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// "check_point_journal" over WebSocket and HTTP on the local copy: journal rows over four
// days at two check points, saved the way the loader saves them, filtered, ordered and
// enriched as operator applications read them.
#include <apitestbed/apitestbed.h>
#include <support/frametesthelpers.h>
#include <support/testclasses.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <offline_decision_server/tarndecisionmanager.h>
#include <tarncore/tarnapisettings.h>
#include <tarncore/tarndecisionservicesettings.h>

// Seeds a local copy with two check points and five journal records, then reads them back through
// the "check_point_journal" call and compares order, filters, derived members and error answers.
// The records go by short names in m_ids, which turns names into UUIDs for requests and UUIDs back
// into names for results. The bed's call() gives one answer for each transport, so most checks
// loop over two. The tests share one database and run in declared order. Those that change
// settings or tables put them back before checking the answers, so that a failed check does not
// spoil the next test.
class tst_CheckPointJournalApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Has to run before cameraFieldsWaitForTheSecondToPass(), which adds a record "fresh" that
    // stays in the journal and would appear in the three-day lists.
    void filters_data();
    void filters();
    void membersOfARecord();
    void cameraFieldsWaitForTheSecondToPass();
    void limitAboveMaxRowsIsRefused();
    void checkPointListIsBounded_data();
    void checkPointListIsBounded();
    void smallCallAnswersBesideTwelveLargestLists();
    void missingTableAnswersInternalError();

private:
    // Placeholders "@A", "@B" (check points) and "@r1".. (records) become their UUID texts.
    QJsonValue resolved(const QJsonValue &value) const;
    // Makes the part common to the journal rows and files its new UUID in m_ids under the key; the
    // caller adds optional columns and saves the row. Using a key twice would drop the earlier
    // UUID from the map.
    QVariantHash journalRow(const QString &key, const QUuid &checkPoint, const QDateTime &when,
                            int direction);
    QList<QJsonArray> callJournal(const QJsonObject &params);

    ApiTest::Bed m_bed;
    // Names of check points and records mapped to their UUIDs. It is also searched backwards, so
    // no UUID may be filed under two names.
    QMap<QString, QUuid> m_ids;
    QUuid m_camera = QUuid::createUuid();
    QUuid m_clientWithPhoto = QUuid::createUuid();
    // Has a client row but no photo row, so that the icon has to stand in for the photo.
    QUuid m_clientWithoutPhoto = QUuid::createUuid();
    // Not named in a journal row itself; it is reached through the guest group of r3.
    QUuid m_responsible = QUuid::createUuid();
    QUuid m_photo = QUuid::createUuid();
    QUuid m_responsiblePhoto = QUuid::createUuid();
    QUuid m_group = QUuid::createUuid();
};

QVariantHash tst_CheckPointJournalApi::journalRow(const QString &key, const QUuid &checkPoint,
                                                  const QDateTime &when, int direction)
{
    const QUuid id = QUuid::createUuid();
    m_ids.insert(key, id);
    QVariantHash row = ApiTest::baseRow(id);
    row.insert(QStringLiteral("event_date"), when);
    row.insert(QStringLiteral("check_point_id"), checkPoint);
    row.insert(QStringLiteral("direction_id"), direction);
    row.insert(QStringLiteral("check_point_event_type_id"), 2);
    return row;
}

// Writes everything the journal answers are put together from: camera, check points, client type,
// clients, photos, the guest group and the journal itself. Record times are counted back from one
// reading of the clock, so their order and distances are fixed.
void tst_CheckPointJournalApi::initTestCase()
{
    QVERIFY(m_bed.start());
    const QDateTime now = QDateTime::currentDateTime();
    const QUuid own = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    m_ids.insert(QStringLiteral("A"), own);
    m_ids.insert(QStringLiteral("B"), other);

    QVariantHash camera = ApiTest::baseRow(m_camera);
    camera.insert(QStringLiteral("name"), QStringLiteral("Камера входа"));
    m_bed.saveCentralRows(QStringLiteral("cameras"), {camera});
    // The own check point has a camera on its entrance only.
    QVariantHash pointA = ApiTest::baseRow(own);
    pointA.insert(QStringLiteral("name"), QStringLiteral("Главная проходная"));
    // Only this check point has a camera, and only for entrance, so r1 and "fresh" are the records
    // that can be given one.
    pointA.insert(QStringLiteral("enter_camera_id"), m_camera);
    QVariantHash pointB = ApiTest::baseRow(other);
    pointB.insert(QStringLiteral("name"), QStringLiteral("Склад"));
    m_bed.saveCentralRows(QStringLiteral("check_point"), {pointA, pointB});

    const int staffType = 7;
    // Client types have a number for an id, so the null UUID from baseRow() is replaced by 7, the
    // value the clients refer to.
    QVariantHash type = ApiTest::baseRow(QUuid());
    type.insert(QStringLiteral("id"), staffType);
    type.insert(QStringLiteral("name"), QStringLiteral("Сотрудник"));
    m_bed.saveCentralRows(QStringLiteral("client_type"), {type});
    QList<QVariantHash> clients;
    // The three clients share one name; answers tell them apart by id and photo.
    for (const QUuid &id : {m_clientWithPhoto, m_clientWithoutPhoto, m_responsible}) {
        QVariantHash client = ApiTest::baseRow(id);
        client.insert(QStringLiteral("surname"), QStringLiteral("Петров"));
        client.insert(QStringLiteral("name"), QStringLiteral("Пётр"));
        client.insert(QStringLiteral("client_type_id"), staffType);
        clients << client;
    }
    m_bed.saveCentralRows(QStringLiteral("client"), clients);
    QVariantHash photo = ApiTest::baseRow(m_photo);
    photo.insert(QStringLiteral("client_id"), m_clientWithPhoto);
    photo.insert(QStringLiteral("is_photo_active"), true);
    QVariantHash responsiblePhoto = ApiTest::baseRow(m_responsiblePhoto);
    responsiblePhoto.insert(QStringLiteral("client_id"), m_responsible);
    responsiblePhoto.insert(QStringLiteral("is_photo_active"), true);
    m_bed.saveCentralRows(QStringLiteral("photo"), {photo, responsiblePhoto});
    QVariantHash group = ApiTest::baseRow(m_group);
    // The link from a group to its responsible person: r3 names only the group, and the person's
    // id and photo are found through this column.
    group.insert(QStringLiteral("client_responsible_group_id"), m_responsible);
    m_bed.saveCentralRows(QStringLiteral("guest_groups"), {group});

    // r1 newest .. r5 oldest; r4 and r5 lie outside the three-day window.
    QVariantHash r1 = journalRow(QStringLiteral("r1"), own, now.addSecs(-3600), 1);
    r1.insert(QStringLiteral("client_id"), m_clientWithPhoto);
    r1.insert(QStringLiteral("icon_name"), QStringLiteral("door"));
    QVariantHash r2 = journalRow(QStringLiteral("r2"), other, now.addDays(-1), 1);
    r2.insert(QStringLiteral("client_id"), m_clientWithoutPhoto);
    r2.insert(QStringLiteral("icon_name"), QStringLiteral("warning"));
    QVariantHash r3 = journalRow(QStringLiteral("r3"), own, now.addDays(-2), 2);
    r3.insert(QStringLiteral("guest_group_id"), m_group);
    r3.insert(QStringLiteral("icon_name"), QString());
    // Three days and two hours old, so it is outside the window by a margin that the run time
    // cannot use up. It differs from r3 by age, which shows whether a filter lifts the window.
    QVariantHash r4 = journalRow(QStringLiteral("r4"), own, now.addSecs(-3 * 86400 - 7200), 1);
    QVariantHash r5 = journalRow(QStringLiteral("r5"), other, now.addDays(-4), 1);
    // Saved out of time order on purpose, so that a newest-first answer cannot come from the order
    // of insertion.
    m_bed.saveCentralRows(QStringLiteral("check_point_journal"), {r3, r1, r5, r2, r4});
    // Comes after the last row, since the caches have to see the complete set.
    m_bed.refreshCaches();
}

void tst_CheckPointJournalApi::cleanupTestCase()
{
    m_bed.stop();
}

// Works down through nested arrays: ["@A", 5] becomes the UUID text of A followed by 5. Numbers
// and texts without "@" pass unchanged, which lets the rows with unusable ids reach the server as
// written. An unknown name gives a null UUID, not an error.
QJsonValue tst_CheckPointJournalApi::resolved(const QJsonValue &value) const
{
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &entry : value.toArray())
            array.append(resolved(entry));
        return array;
    }
    const QString text = value.toString();
    if (value.isString() && text.startsWith(QLatin1Char('@')))
        return ApiTest::plain(m_ids.value(text.mid(1)));
    return value;
}

// Returns one record list per transport. If either answer is unsound, is an error or is not an
// array, it is logged and the whole result is empty, so the caller's check for two lists fails.
// The QtTest macros cannot be used here, as they return without a value.
QList<QJsonArray> tst_CheckPointJournalApi::callJournal(const QJsonObject &params)
{
    QJsonObject sent;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        sent.insert(it.key(), resolved(it.value()));
    QList<QJsonArray> lists;
    for (const ApiTest::Answer &answer : m_bed.call(QStringLiteral("check_point_journal"), sent)) {
        if (!answer.isSound() || answer.hasError || !answer.result.isArray()) {
            qWarning().noquote() << answer.describe();
            return {};
        }
        lists << answer.result.toArray();
    }
    return lists;
}

// A check point filter without a single usable UUID counts as no filter and leaves the three-day
// window in place; a usable check point or record id lifts it. The expected names are in answer
// order, newest first.
void tst_CheckPointJournalApi::filters_data()
{
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QStringList>("expected");
    const QStringList window{"r1", "r2", "r3"};
    QTest::newRow("no params: three days") << QJsonObject() << window;
    QTest::newRow("empty array: three days")
        << QJsonObject{{"check_point_id", QJsonArray()}} << window;
    QTest::newRow("no uuid: three days, never IN (NULL)")
        << QJsonObject{{"check_point_id", "nope"}} << window;
    QTest::newRow("array of no uuids: three days")
        << QJsonObject{{"check_point_id", QJsonArray{"x", 5}}} << window;
    // Zero is a real limit and gives an empty list, unlike -1 below, which is replaced by the
    // default.
    QTest::newRow("limit 0") << QJsonObject{{"limit", 0}} << QStringList();
    QTest::newRow("limit 2") << QJsonObject{{"limit", 2}} << QStringList{"r1", "r2"};
    QTest::newRow("limit as text") << QJsonObject{{"limit", "2"}} << QStringList{"r1", "r2"};
    QTest::newRow("limit 5") << QJsonObject{{"limit", 5}} << window;
    QTest::newRow("limit -1 falls back to 50") << QJsonObject{{"limit", -1}} << window;
    // r4 is older than three days and still listed; r2 and r5 belong to the other check point.
    QTest::newRow("one check point, no window")
        << QJsonObject{{"check_point_id", "@A"}} << QStringList{"r1", "r3", "r4"};
    QTest::newRow("two check points") << QJsonObject{{"check_point_id", QJsonArray{"@A", "@B"}}}
                                      << QStringList{"r1", "r2", "r3", "r4", "r5"};
    QTest::newRow("id with its check point")
        << QJsonObject{{"id", "@r4"}, {"check_point_id", "@A"}} << QStringList{"r4"};
    // The two filters must both match: r4 belongs to A, so with B nothing is left.
    QTest::newRow("id with another check point")
        << QJsonObject{{"id", "@r4"}, {"check_point_id", "@B"}} << QStringList();
    QTest::newRow("id alone, any age") << QJsonObject{{"id", "@r5"}} << QStringList{"r5"};
}

void tst_CheckPointJournalApi::filters()
{
    QFETCH(QJsonObject, params);
    QFETCH(QStringList, expected);
    const QList<QJsonArray> lists = callJournal(params);
    // One list each for WebSocket and HTTP; an empty result here means that callJournal() logged a
    // bad answer.
    QCOMPARE(lists.size(), 2);
    for (const QJsonArray &list : lists) {
        QStringList got;
        for (const QJsonValue &record : list) {
            const QUuid id = QUuid::fromString(record[QStringLiteral("id")].toString());
            // A record outside the seeded set shows as "?" in the comparison instead of being
            // skipped.
            got << m_ids.key(id, QStringLiteral("?"));
        }
        // Compares the lists element by element, so wrong order fails as well as wrong content.
        QCOMPARE(got, expected);
    }
}

// Follows the derived members over three records, each taking another branch: r1 has a client with
// a photo, r2 a client without one, r3 only a guest group. In photo_url a photo, the client's or
// the responsible person's, comes before the icon.
void tst_CheckPointJournalApi::membersOfARecord()
{
    const QList<QJsonArray> lists = callJournal({{"check_point_id", QJsonArray{"@A", "@B"}}});
    QCOMPARE(lists.size(), 2);
    for (const QJsonArray &list : lists) {
        QMap<QString, QJsonObject> records;
        for (const QJsonValue &value : list) {
            const QJsonObject record = value.toObject();
            // Null columns are left out, never sent as null; hidden columns never leave.
            for (auto it = record.constBegin(); it != record.constEnd(); ++it)
                QVERIFY2(!it.value().isNull(), qPrintable(it.key()));
            for (const char *hidden : {"obj_name", "addition_data", "identity_id", "vellik_id"})
                QVERIFY2(!record.contains(QLatin1String(hidden)), hidden);
            // Keyed by short name, so the checks below do not depend on the order of the records.
            records.insert(m_ids.key(QUuid::fromString(record[QStringLiteral("id")].toString())),
                           record);
        }
        const QJsonObject r1 = records.value(QStringLiteral("r1"));
        QCOMPARE(r1[QStringLiteral("client_photo_url")].toString(),
                 QStringLiteral("/photo/%1.png").arg(ApiTest::plain(m_photo)));
        QCOMPARE(r1[QStringLiteral("photo_url")], r1[QStringLiteral("client_photo_url")]);
        QCOMPARE(r1[QStringLiteral("icon_url")].toString(), QStringLiteral("/icon/door"));
        QCOMPARE(r1[QStringLiteral("client_type")].toString(), QStringLiteral("Сотрудник"));
        QCOMPARE(r1[QStringLiteral("check_point")].toString(), QStringLiteral("Главная проходная"));
        QCOMPARE(r1[QStringLiteral("surname")].toString(), QStringLiteral("Петров"));

        // No photo of his own: the icon stands for the record.
        const QJsonObject r2 = records.value(QStringLiteral("r2"));
        QVERIFY(!r2.contains(QStringLiteral("client_photo_url")));
        QCOMPARE(r2[QStringLiteral("photo_url")].toString(), QStringLiteral("/icon/warning"));
        QCOMPARE(r2[QStringLiteral("check_point")].toString(), QStringLiteral("Склад"));

        // A guest group's record: its responsible person's photo; an empty icon has no URL.
        const QJsonObject r3 = records.value(QStringLiteral("r3"));
        QCOMPARE(r3[QStringLiteral("responsible_photo_url")].toString(),
                 QStringLiteral("/photo/%1.png").arg(ApiTest::plain(m_responsiblePhoto)));
        QCOMPARE(r3[QStringLiteral("photo_url")], r3[QStringLiteral("responsible_photo_url")]);
        // Compared as UUIDs, so the way the text is written does not matter.
        QCOMPARE(QUuid::fromString(r3[QStringLiteral("client_responsible_group_id")].toString()),
                 m_responsible);
        QVERIFY(!r3.contains(QStringLiteral("icon_url")));
        // r3 was saved without a client, so this column is null and must be left out.
        QVERIFY(!r3.contains(QStringLiteral("client_id")));

        // The entrance camera stands for entrance records only.
        QCOMPARE(r1[QStringLiteral("is_has_camera")], QJsonValue(true));
        QCOMPARE(r1[QStringLiteral("cameras_id")].toString(), ApiTest::plain(m_camera));
        // r3 is at the check point with the camera but has direction 2; r2 has direction 1 but its
        // check point has no camera. Both conditions are needed.
        QVERIFY(!r3.contains(QStringLiteral("is_has_camera")));
        QVERIFY(!r2.contains(QStringLiteral("is_has_camera")));
    }
}

// Saves a record with the current time and reads it twice: at once, when the camera may not be
// named yet, and after its second has passed, when it must be.
void tst_CheckPointJournalApi::cameraFieldsWaitForTheSecondToPass()
{
    // An identification record of this very second may have no archive frame yet.
    QDateTime now = QDateTime::currentDateTime();
    // Away from a second's end, so that the call lands in the same second.
    if (now.time().msec() > 500) {
        // Waits into the start of the next second: at 730 ms it waits 280 ms and lands about 10 ms
        // into it. The clock is then read again, as the record must carry the new time.
        QTest::qWait(1000 - now.time().msec() + 10);
        now = QDateTime::currentDateTime();
    }
    QVariantHash fresh =
        journalRow(QStringLiteral("fresh"), m_ids.value(QStringLiteral("A")), now, 1);
    // Replaces the event type 2 set by journalRow(); the wait for the second is tested on a record
    // of this type.
    fresh.insert(QStringLiteral("check_point_event_type_id"), 9);
    m_bed.saveCentralRows(QStringLiteral("check_point_journal"), {fresh});
    const QJsonObject params{
        {QStringLiteral("id"), ApiTest::plain(m_ids.value(QStringLiteral("fresh")))}};
    // One transport only: a second call would use up more of the second in which the record was
    // made.
    const ApiTest::Answer answer =
        m_bed.callWebSocket(QStringLiteral("check_point_journal"), params);
    QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
    const QJsonObject record = answer.result.toArray().first().toObject();
    // The clock is looked at after the answer, because the missing camera can be expected only
    // while the record is fresh. On a slow run the check is left out instead of failing.
    if (QDateTime::currentDateTime().secsTo(now) == 0 &&
        now.secsTo(QDateTime::currentDateTime()) == 0) {
        QVERIFY(!record.contains(QStringLiteral("is_has_camera")));
    }
    // Once the second has passed the camera is named, over both transports.
    QTest::qWait(1100);
    for (const ApiTest::Answer &later : m_bed.call(QStringLiteral("check_point_journal"), params)) {
        QVERIFY2(later.isSound(), qPrintable(later.describe()));
        const QJsonObject again = later.result.toArray().first().toObject();
        QCOMPARE(again[QStringLiteral("is_has_camera")], QJsonValue(true));
        QCOMPARE(again[QStringLiteral("cameras_id")].toString(), ApiTest::plain(m_camera));
    }
}

// A limit above max_rows is refused, not cut down to it, while a limit equal to it is served. The
// bound is lowered to 2 for two calls and then restored.
void tst_CheckPointJournalApi::limitAboveMaxRowsIsRefused()
{
    // Fetches the settings anew on each call, so the waits below see a change as soon as the
    // manager has it.
    const auto maxRows = [this] { return m_bed.manager()->settings()->apiSettings()->maxRows(); };
    QCOMPARE(maxRows(), 1000000);
    m_bed.saveServiceSettings(
        {{QStringLiteral("check_point_device"), QJsonArray()},
         {QStringLiteral("api_settings"), QJsonObject{{QStringLiteral("max_rows"), 2}}}});
    // New settings reach the manager some time after they are saved; calling earlier would still
    // meet the old bound of 1000000.
    QTRY_COMPARE_WITH_TIMEOUT(maxRows(), 2, 30000);
    const QList<ApiTest::Answer> above =
        m_bed.call(QStringLiteral("check_point_journal"), {{QStringLiteral("limit"), 1000}});
    const QList<ApiTest::Answer> at =
        m_bed.call(QStringLiteral("check_point_journal"), {{QStringLiteral("limit"), 2}});
    // Leaving out api_settings brings the default back. This comes before the checks because a
    // failed one returns from the test at once and would leave the bound at 2.
    m_bed.saveServiceSettings({{QStringLiteral("check_point_device"), QJsonArray()}});
    QCOMPARE(above.size(), 2);
    for (const ApiTest::Answer &answer : above) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        // The JSON-RPC code for invalid params: the request is at fault, unlike the -32603 for a
        // server failure.
        QCOMPARE(answer.errorCode, -32602);
        QCOMPARE(answer.errorText(), QStringLiteral("Предел строк 1000 больше допустимого 2"));
    }
    for (const ApiTest::Answer &answer : at) {
        QVERIFY2(answer.isSound() && !answer.hasError, qPrintable(answer.describe()));
        QCOMPARE(answer.result.toArray().size(), 2);
    }
    // Waits until the default is in force again, so that the next test does not start under the
    // bound of 2.
    QTRY_COMPARE_WITH_TIMEOUT(maxRows(), 1000000, 30000);
}

// Each bound is tried at its exact value and one above, which fixes the comparison: 3 of 3 is
// accepted, 4 of 3 refused.
void tst_CheckPointJournalApi::checkPointListIsBounded_data()
{
    QTest::addColumn<int>("bound"); // max_list_elements; 0: the default
    QTest::addColumn<int>("size");
    // A GET line holds a short list only: the default bound is shown over WebSocket.
    QTest::newRow("default bound, at it") << 0 << 1000;
    QTest::newRow("default bound, one above") << 0 << 1001;
    QTest::newRow("bound 3, at it") << 3 << 3;
    QTest::newRow("bound 3, one above") << 3 << 4;
}

// The number of check points in one call is bounded, by default to 1000. A list within the bound
// must give exactly what its two known ids give alone; a longer one is refused whole, not
// shortened.
void tst_CheckPointJournalApi::checkPointListIsBounded()
{
    QFETCH(int, bound);
    QFETCH(int, size);
    // Reads the current settings on each call, so that QTRY_COMPARE can watch them change.
    const auto current = [] { return TarnApiSettings::current()->maxListElements(); };
    if (bound) {
        m_bed.saveServiceSettings({{QStringLiteral("check_point_device"), QJsonArray()},
                                   {QStringLiteral("api_settings"),
                                    QJsonObject{{QStringLiteral("max_list_elements"), bound}}}});
        QTRY_COMPARE_WITH_TIMEOUT(current(), bound, 30000);
    }
    // The bound in numbers, with 0 in the data standing for the default of 1000.
    const int limit = bound ? bound : 1000;
    // The two real check points among strangers: one list, one statement.
    QJsonArray ids{ApiTest::plain(m_ids.value(QStringLiteral("A"))),
                   ApiTest::plain(m_ids.value(QStringLiteral("B")))};
    // Fills the list up to the wanted size with unknown UUIDs: size 4 is A, B and two strangers.
    while (ids.size() < size)
        ids.append(ApiTest::plain(QUuid::createUuid()));
    const QJsonObject params{{QStringLiteral("check_point_id"), ids},
                             {QStringLiteral("limit"), 10}};
    // The strangers change nothing: the same records as the two alone.
    const ApiTest::Answer twoAlone =
        m_bed.callWebSocket(QStringLiteral("check_point_journal"),
                            {{QStringLiteral("check_point_id"), QJsonArray{ids.at(0), ids.at(1)}},
                             {QStringLiteral("limit"), 10}});
    // At least five, not exactly five: r1 to r5 and, after the camera test, "fresh" too. The limit
    // of 10 leaves room for them all, so nothing is cut off in the comparison.
    QVERIFY2(twoAlone.result.toArray().size() >= 5, qPrintable(twoAlone.describe()));
    const QList<ApiTest::Answer> answers =
        bound ? m_bed.call(QStringLiteral("check_point_journal"), params)
              : QList<ApiTest::Answer>{
                    m_bed.callWebSocket(QStringLiteral("check_point_journal"), params)};
    if (bound) {
        // The answers are already collected, so the default can return before a failing check
        // could leave the test.
        m_bed.saveServiceSettings({{QStringLiteral("check_point_device"), QJsonArray()}});
        QTRY_COMPARE_WITH_TIMEOUT(current(), 1000, 30000);
    }
    // Two transports with a small bound, WebSocket alone with the default one.
    QCOMPARE(answers.size(), bound ? 2 : 1);
    for (const ApiTest::Answer &answer : answers) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        if (size > limit) {
            QCOMPARE(answer.errorCode, -32602);
            // Names the parameter, the size sent and the bound, for example 4 elements and 3
            // allowed.
            QCOMPARE(answer.errorText(),
                     QStringLiteral("Список check_point_id из %1 элементов больше допустимого %2")
                         .arg(size)
                         .arg(limit));
        } else {
            QVERIFY2(!answer.hasError, qPrintable(answer.describe()));
            // Compares whole records, their order included, not just their number.
            QCOMPARE(answer.result.toArray(), twoAlone.result.toArray());
        }
    }
}

// Puts 36 large journal calls in flight, three on each of twelve connections, before the small one
// is sent. Both sides have to be answered: the small call within its 30 seconds, and then each of
// the large ones.
void tst_CheckPointJournalApi::smallCallAnswersBesideTwelveLargestLists()
{
    // Twelve registered connections each send a journal call with the largest list allowed;
    // a one-row codifier call on a thirteenth still answers. How long it waits is a benchmark
    // figure (bench/api_journal), not asserted here.
    QJsonArray ids{ApiTest::plain(m_ids.value(QStringLiteral("A")))};
    // One real check point and 999 strangers make 1000 ids, the default bound. The test needs that
    // default in force, otherwise the large calls would be refused.
    while (ids.size() < 1000)
        ids.append(ApiTest::plain(QUuid::createUuid()));
    // Built once and sent unchanged by all the senders. Its id can repeat because the answers are
    // only counted on each connection, not matched to calls.
    const QByteArray large =
        QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                  {QStringLiteral("id"), 2},
                                  {QStringLiteral("method"), QStringLiteral("check_point_journal")},
                                  {QStringLiteral("params"),
                                   QJsonObject{{QStringLiteral("check_point_id"), ids},
                                               {QStringLiteral("limit"), 50}}}})
            .toJson(QJsonDocument::Compact);
    // The registration that each sender must complete before its journal calls, made from the
    // identity the bed holds.
    const QByteArray session =
        QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"register_session","params":)"
                       R"({"service_uuid":"%1","api_key":"%2"}})")
            .arg(ApiTest::plain(m_bed.peerIdentity().serviceUuid),
                 ApiTest::plain(m_bed.peerIdentity().apiKey))
            .toUtf8();
    // Keeps the connections open until their answers have been read at the end; a client destroyed
    // earlier would take its calls with it.
    std::vector<std::unique_ptr<FrameTest::WsClient>> senders;
    for (int i = 0; i < 12; ++i) {
        auto client = std::make_unique<FrameTest::WsClient>();
        QVERIFY(client->open(m_bed.wsPort()));
        const auto registered = client->call(session, 30000);
        QVERIFY(registered && registered->contains(QStringLiteral("result")));
        senders.push_back(std::move(client));
    }
    for (const auto &client : senders) {
        // Sends without reading in between, so the calls pile up at the server.
        for (int call = 0; call < 3; ++call)
            client->send(large);
    }
    // Opened only after the large calls have been sent, so connecting has to work under the load
    // too.
    FrameTest::WsClient small;
    QVERIFY(small.open(m_bed.wsPort()));
    const auto answer =
        small.call(QStringLiteral(R"({"jsonrpc":"2.0","id":3,"method":"codifier","params":)"
                                  R"({"entity_name":"check_point","id":"%1"}})")
                       .arg(ApiTest::plain(m_ids.value(QStringLiteral("A"))))
                       .toUtf8(),
                   30000);
    QVERIFY(answer);
    // Filtered by the id of check point A, so exactly one row comes back.
    QCOMPARE(answer->value(QStringLiteral("result")).toArray().size(), 1);
    for (const auto &client : senders) {
        // Reads as many answers as were sent. Each must carry a result array; an error answer has
        // none and is printed in full.
        for (int call = 0; call < 3; ++call) {
            const auto journal = client->next(60000);
            QVERIFY(journal);
            QVERIFY2(journal->value(QStringLiteral("result")).isArray(),
                     QJsonDocument(*journal).toJson().constData());
        }
    }
}

// Breaks the journal query by renaming a table it needs. The caller must get the general internal
// error over both transports, with nothing in its text about the table or the database.
void tst_CheckPointJournalApi::missingTableAnswersInternalError()
{
    QVERIFY(m_bed.execLocal(
        QStringLiteral("ALTER TABLE skud_identity_type_real RENAME TO identity_type_away")));
    const QList<ApiTest::Answer> answers = m_bed.call(QStringLiteral("check_point_journal"));
    // Put back straight after the call and before the answers are checked, so that a failed check
    // cannot leave the database without the table.
    QVERIFY(m_bed.execLocal(
        QStringLiteral("ALTER TABLE identity_type_away RENAME TO skud_identity_type_real")));
    for (const ApiTest::Answer &answer : answers) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        // The JSON-RPC code for an internal error, with its standard message; the text for the
        // user is a separate, translated one.
        QCOMPARE(answer.errorCode, -32603);
        QCOMPARE(answer.errorMessage, QStringLiteral("Internal error"));
        QCOMPARE(answer.errorText(), QStringLiteral("Внутренняя ошибка"));
    }
}

// Runs without a GUI application, as nothing here handles images. The moc output is included below
// because the Q_OBJECT class is declared in this .cpp.
TARN_TEST_GUILESS_MAIN(tst_CheckPointJournalApi)
#include "tst_checkpointjournalapi.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// "temporary_card", "remove_guest_temporary_card", "guest_memo" and the guest-group methods on
// a real decision manager with rows saved the way the loader saves them.
#include "guestsite.h"

#include <offline_decision_server/localdbcontroller/guestgroupcontroller.h>
#include <offline_decision_server/localdbcontroller/guestmemocontroller.h>
#include <offline_decision_server/localdbcontroller/guestmemolistcontroller.h>
#include <offline_decision_server/localdbcontroller/temporarycardcontroller.h>
#include <tarncore/tarncard.h>
#include <tarncore/tarncardcache.h>

#include <support/testclasses.h>

#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

// Calls the memo list, temporary card and guest group controllers directly, without a transport,
// and checks their JSON answers, the rows left in the local database and the cards in the cache.
// GuestSite supplies the shared building, people, memos and pool cards, and its call() runs one
// controller for one request. Tests leave rows behind for later ones, and Qt Test runs them in
// declaration order: the exact memo lists must be compared before temporaryCardListAndRemoval
// saves another memo in the child zone. The last test hands the controllers' SQL texts to the
// central database.
class TestGuestListControllers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    // Qt Test pairs a test with its rows by the _data suffix, so the two slots have to be renamed
    // together.
    void memoList_data();
    void memoList();
    void memoListShortNames();

    void temporaryCardRefuses_data();
    void temporaryCardRefuses();
    void temporaryCardListAndRemoval();

    void guestGroupRefuses_data();
    void guestGroupRefuses();
    void busyStartKeepsTheRowAndRetryMergesIt();
    void guestGroupsOfABuilding();

    void statementsRunOnPostgres();

private:
    // Sorted ids of the listed memos, so that the expected lists do not depend on the order of the
    // query.
    QStringList memoIds(const QJsonObject &params);

    GuestSite m_site;
    QUuid m_issuedCard;
};

// The refusal text sits in error.data, while error.message holds the general one. An answer
// without an error gives an empty string.
static QString errorText(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("error"))
        .toObject()
        .value(QStringLiteral("data"))
        .toString();
}

// Gives 0 when the answer has no error, which no refusal row expects, so an unexpected success
// fails the comparison.
static int errorCode(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt();
}

void TestGuestListControllers::initTestCase()
{
    // Runs before the _data slots, which read the ids of m_site to build their rows.
    m_site.start();
}

void TestGuestListControllers::cleanupTestCase()
{
    m_site.stop();
}

QStringList TestGuestListControllers::memoIds(const QJsonObject &params)
{
    // An answer without a result array leaves the list empty.
    const QJsonObject answer =
        m_site.call<GuestMemoListController>(QStringLiteral("guest_memo"), params);
    QStringList ids;
    const QJsonArray list = answer.value(QStringLiteral("result")).toArray();
    for (const QJsonValue &memo : list)
        ids.append(memo.toObject().value(QStringLiteral("id")).toString());
    ids.sort();
    return ids;
}

void TestGuestListControllers::memoList_data()
{
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QStringList>("memos");
    // Writes and sorts the ids the same way as memoIds(), with the braces stripped, so that the
    // two lists can be compared as they are.
    const auto ids = [](std::initializer_list<QUuid> list) {
        QStringList texts;
        for (const QUuid &id : list)
            texts.append(GuestSite::plain(id));
        texts.sort();
        return texts;
    };
    const QString building = GuestSite::plain(m_site.building);
    // A week back, inside the visit of memoPast and before today. Without this date the same memo
    // is not listed, as the rows with memo_id show.
    const QString pastDay = QDate::currentDate().addDays(-7).toString(Qt::ISODate);
    // Leaving out the date means from today on, not all dates: memoPast is missing here. Leaving
    // out the building lifts the building filter, so memoOtherBuilding is listed as well.
    QTest::newRow("no params: from today on, every building")
        << QJsonObject{}
        << ids({m_site.memoToday, m_site.memoChildZone, m_site.memoOtherBuilding,
                m_site.memoEndedClient});
    QTest::newRow("past visit date")
        << QJsonObject{{"date_visit", pastDay}} << ids({m_site.memoPast});
    // The request names just the parent, yet memoChildZone is expected and memoOtherBuilding is
    // not. The filter covers the zone and what lies below it.
    QTest::newRow("building with its child zone")
        << QJsonObject{{"building_id", building}}
        << ids({m_site.memoToday, m_site.memoChildZone, m_site.memoEndedClient});
    // With no child zones to be found in the cache, the id is still used as a filter. The empty
    // result shows that an unknown zone does not fall back to listing every building.
    QTest::newRow("zone unknown to the cache: that id only")
        << QJsonObject{{"building_id", QUuid::createUuid().toString()}} << QStringList();
    // The memo id does not replace the default date: memoPast has ended, so asking for it by id
    // alone finds nothing. The next row adds a day inside the visit and finds it.
    QTest::newRow("memo id without its date: ended memo not listed")
        << QJsonObject{{"memo_id", GuestSite::plain(m_site.memoPast)}} << QStringList();
    QTest::newRow("memo id with a date inside its visit")
        << QJsonObject{{"memo_id", GuestSite::plain(m_site.memoPast)}, {"date_visit", pastDay}}
        << ids({m_site.memoPast});
    // A date that is present but unreadable must not be treated as a missing one, because that
    // would list the memos from today on.
    QTest::newRow("unparsable date matches nothing")
        << QJsonObject{{"date_visit", "yesterday"}} << QStringList();
    // A key with a null value differs from an absent key: the first row without the key lists four
    // memos, this one none.
    QTest::newRow("JSON null date matches nothing")
        << QJsonObject{{"date_visit", QJsonValue()}} << QStringList();
    // The text is not a UUID and contains SQL. It has to match no memo instead of dropping the
    // filter or becoming part of the condition.
    QTest::newRow("memo id that is no UUID matches nothing")
        << QJsonObject{{"memo_id", "' OR 1=1 --"}} << QStringList();
}

void TestGuestListControllers::memoList()
{
    QFETCH(QJsonObject, params);
    QFETCH(QStringList, memos);
    QCOMPARE(memoIds(params), memos);
}

void TestGuestListControllers::memoListShortNames()
{
    // Building and memo id together narrow the list to one memo. memoToday is used because it is
    // listed without a date; first() below needs a list that is not empty.
    const QJsonObject answer = m_site.call<GuestMemoListController>(
        QStringLiteral("guest_memo"), {{"building_id", GuestSite::plain(m_site.building)},
                                       {"memo_id", GuestSite::plain(m_site.memoToday)}});
    const QJsonObject memo = answer.value(QStringLiteral("result")).toArray().first().toObject();
    // Short names are the surname and the initials of name and patronymic, here for the guest and
    // then for the responsible person.
    QCOMPARE(memo.value(QStringLiteral("fio")).toString(), QStringLiteral("Петров П.П."));
    QCOMPARE(memo.value(QStringLiteral("responsible_fio")).toString(),
             QStringLiteral("Ответов Р.И."));
    QCOMPARE(memo.value(QStringLiteral("building")).toString(), QStringLiteral("Главный корпус"));
    // The photo and its id must not travel with the list, under either key.
    QVERIFY(!memo.contains(QStringLiteral("photo")));
    QVERIFY(!memo.contains(QStringLiteral("photo_id")));
    QVERIFY(!memo.contains(QStringLiteral("client_id"))); // null columns are left out
}

void TestGuestListControllers::temporaryCardRefuses_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    const QString security = GuestSite::plain(m_site.security);
    // A pool card that no test here issues. If one did so before these rows run, the last row
    // would no longer be refused.
    const QString card = GuestSite::plain(m_site.poolCards.at(1));
    QTest::newRow("list without building")
        << "temporary_card" << QJsonObject{} << -32602 << "Не указано здание";
    // "13.12" is not an ISO date. In contrast to the memo list, where an unreadable date simply
    // matches nothing, the card list refuses it and repeats the text it received.
    QTest::newRow("unparsable visit date")
        << "temporary_card"
        << QJsonObject{{"building_id", GuestSite::plain(m_site.building)}, {"visit_date", "13.12"}}
        << -32602 << "Не корректная дата 13.12";
    QTest::newRow("unknown method")
        << "temporary_cards" << QJsonObject{} << -32602 << "Не корректный метод: temporary_cards";
    QTest::newRow("removal without security")
        << "remove_guest_temporary_card"
        << QJsonObject{{"temporary_card_id", card}, {"card_uid", "700101"}} << -32602
        << "Не указан охранник";
    // An unknown guard gets the same text as a missing one, so the answer does not tell the two
    // cases apart.
    QTest::newRow("removal by a guard unknown to the caches")
        << "remove_guest_temporary_card"
        << QJsonObject{{"security_id", QUuid::createUuid().toString()},
                       {"temporary_card_id", card},
                       {"card_uid", "700101"}}
        << -32602 << "Не указан охранник";
    // The id of the pool card is not enough: the removal wants the uid as well, even when the id
    // names an existing card.
    QTest::newRow("removal without uid")
        << "remove_guest_temporary_card"
        << QJsonObject{{"security_id", security}, {"temporary_card_id", card}} << -32602
        << "Не указан uid карты";
    // Guard, card id and uid are all given, so the parameter checks are passed and the refusal
    // comes from finding no issued card.
    QTest::newRow("removal of a card nobody holds") << "remove_guest_temporary_card"
                                                    << QJsonObject{{"security_id", security},
                                                                   {"temporary_card_id", card},
                                                                   {"card_uid", "700101"}}
                                                    << -32602 << "Не найдена временная карта";
}

void TestGuestListControllers::temporaryCardRefuses()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, params);
    QFETCH(int, code);
    QFETCH(QString, text);
    const QJsonObject answer = m_site.call<TemporaryCardController>(method, params);
    QCOMPARE(errorCode(answer), code);
    QCOMPARE(errorText(answer), text);
}

void TestGuestListControllers::temporaryCardListAndRemoval()
{
    const QString building = GuestSite::plain(m_site.building);
    // The memo is saved for the child zone while the list below is asked for its parent building.
    // That way the test also covers the step from a building to its zones. Pool card 2 is the one
    // handed out.
    const QJsonObject saved = m_site.call<GuestMemoController>(
        QStringLiteral("save_guest_memo"),
        {{"building_id", GuestSite::plain(m_site.childZone)},
         {"surname", "Картов"},
         {"name", "Иван"},
         {"patromic", "Петрович"},
         {"birthdate", "1985-01-02"},
         {"doc_num", "K-1"},
         {"security_id", GuestSite::plain(m_site.security)},
         {"client_responsible_id", GuestSite::plain(m_site.responsible)},
         {"guest_visit_purpose_id", GuestSite::plain(m_site.purpose)},
         {"private_data_consent_hand_writed", true},
         {"temporary_card_uid", QString::number(GuestSite::poolNumber(2))}});
    QVERIFY2(!saved.contains(QStringLiteral("error")), qPrintable(errorText(saved)));
    // Returns the result array for one zone and day; an answer without one gives an empty array,
    // and the loops over it then do nothing.
    const auto listOf = [this](const QString &zone, const QDate &date) {
        return m_site
            .call<TemporaryCardController>(
                QStringLiteral("temporary_card"),
                {{"building_id", zone}, {"visit_date", date.toString(Qt::ISODate)}})
            .value(QStringLiteral("result"))
            .toArray();
    };
    const QDate today = QDate::currentDate();
    // Stays empty when the pool card is not listed, so the comparisons after the loop fail instead
    // of reading another card's entry.
    QJsonObject entry;
    for (const QJsonValue &value : listOf(building, today)) {
        if (value.toObject().value(QStringLiteral("temporary_card_id")).toString() ==
            GuestSite::plain(m_site.poolCards.at(2)))
            entry = value.toObject();
    }
    QCOMPARE(entry.value(QStringLiteral("fio")).toString(), QStringLiteral("Картов И.П."));
    QCOMPARE(entry.value(QStringLiteral("responsible_fio")).toString(),
             QStringLiteral("Ответов Р.И."));
    QCOMPARE(entry.value(QStringLiteral("is_card_active")).toInt(), 1);
    // The name is that of the zone the memo was saved for, not of the building the list was asked
    // for.
    QCOMPARE(entry.value(QStringLiteral("building")).toString(), QStringLiteral("Второй этаж"));
    // identity_id is the issued card, temporary_card_id the pool card it was made from. The
    // journal, the cache and the skud_cards_real row below are all looked up by the issued card,
    // so the two must not be mixed up.
    const QUuid cardId = QUuid::fromString(entry.value(QStringLiteral("identity_id")).toString());
    QVERIFY(!cardId.isNull());
    // The first confirmed entry and the last confirmed exit with this card from a week before.
    const QUuid clientId = QUuid::fromString(entry.value(QStringLiteral("client_id")).toString());
    // Builds one journal row for the issued card at 09:00 so many days ago. Direction 1 is an
    // entry and 2 an exit, as the checks on first_enter and last_exit show.
    const auto passage = [&](const QUuid &id, int direction, int daysAgo, bool confirmed) {
        QVariantHash row = GuestSite::baseRow(id);
        const QDateTime time(today.addDays(-daysAgo), QTime(9, 0));
        row.insert(QStringLiteral("event_date"), time);
        row.insert(QStringLiteral("event_date_only"), time.date());
        row.insert(QStringLiteral("direction_id"), direction);
        row.insert(QStringLiteral("identity_id"), cardId);
        row.insert(QStringLiteral("client_id"), clientId);
        row.insert(QStringLiteral("zone_id"), m_site.building);
        row.insert(QStringLiteral("is_confirmed"), confirmed);
        return row;
    };
    const QUuid firstEnter = QUuid::createUuid();
    const QUuid lastExit = QUuid::createUuid();
    // Each unnamed row would win if one condition were dropped. The entry 9 days ago is confirmed
    // but older than the week, and the one 4 days ago is earlier than firstEnter but not
    // confirmed, which leaves the entry 3 days ago. The exit 2 days ago is confirmed but not the
    // last, and today's is later but not confirmed, which leaves the exit of yesterday.
    m_site.save(QStringLiteral("check_point_journal"),
                {passage(QUuid::createUuid(), 1, 9, true), passage(firstEnter, 1, 3, true),
                 passage(QUuid::createUuid(), 1, 4, false),
                 passage(QUuid::createUuid(), 2, 2, true), passage(lastExit, 2, 1, true),
                 passage(QUuid::createUuid(), 2, 0, false)});
    // Counts the entries for this card. Six passages are stored for it, and they must not multiply
    // its line in the list; a count of 0 would mean that the comparisons in the loop never ran.
    int seen = 0;
    for (const QJsonValue &value : listOf(building, today)) {
        const QJsonObject listed = value.toObject();
        if (listed.value(QStringLiteral("identity_id")).toString() != GuestSite::plain(cardId))
            continue;
        ++seen;
        const QJsonObject enter = listed.value(QStringLiteral("first_enter")).toObject();
        // Compared as UUIDs and not as text, so braces around the id make no difference here.
        QCOMPARE(QUuid::fromString(enter.value(QStringLiteral("id")).toString()), firstEnter);
        QCOMPARE(enter.value(QStringLiteral("zone")).toString(), QStringLiteral("Главный корпус"));
        QCOMPARE(QUuid::fromString(listed.value(QStringLiteral("last_exit"))
                                       .toObject()
                                       .value(QStringLiteral("id"))
                                       .toString()),
                 lastExit);
    }
    QCOMPARE(seen, 1);

    // The memo's building is not the other building.
    for (const QJsonValue &value : listOf(GuestSite::plain(m_site.otherBuilding), today))
        QVERIFY(value.toObject().value(QStringLiteral("identity_id")).toString() !=
                GuestSite::plain(cardId));

    // The method name decides, not a path parameter: this is a read.
    const QJsonObject bypass = m_site.call<TemporaryCardController>(
        QStringLiteral("temporary_card"),
        {{"building_id", building},
         {"security_id", GuestSite::plain(m_site.security)},
         {"temporary_card_id", GuestSite::plain(m_site.poolCards.at(2))},
         {"card_uid", QString::number(GuestSite::poolNumber(2))}},
        QStringLiteral("remove_guest_temporary_card"));
    // A read answers with an array, whereas a carried out removal answers with null, as checked
    // further down.
    QVERIFY(bypass.value(QStringLiteral("result")).isArray());
    // The request held everything the removal needs, so an active card shows that the path
    // parameter was not acted on. The card also has to be active still for the removal that
    // follows.
    QVERIFY(TarnCardCache::globalInstance()->cardById(cardId)->isActive());

    const QJsonObject removed = m_site.call<TemporaryCardController>(
        QStringLiteral("remove_guest_temporary_card"),
        {{"security_id", GuestSite::plain(m_site.security)},
         {"temporary_card_id", GuestSite::plain(m_site.poolCards.at(2))},
         {"card_uid", QString::number(GuestSite::poolNumber(2))}});
    QVERIFY(!removed.contains(QStringLiteral("error")));
    // isNull() is false for a missing key, so the answer must really contain a result and that
    // result must be JSON null.
    QVERIFY(removed.value(QStringLiteral("result")).isNull());
    const QVariantHash row = m_site.localRow(QStringLiteral("skud_cards_real"), cardId);
    // The card is ended as of the day before, so it is already out of force on the day of the
    // removal. Removed on 10 March, it gets 9 March as its end date.
    QCOMPARE(row.value(QStringLiteral("card_date_end")).toDate(), today.addDays(-1));
    QCOMPARE(QUuid::fromString(row.value(QStringLiteral("card_eraser_id")).toString()),
             m_site.security);
    // The comparison above accepts an id with or without braces. The stored text itself has to be
    // without them.
    QVERIFY(!row.value(QStringLiteral("card_eraser_id")).toString().startsWith(QLatin1Char('{')));
    // Marks the changed row as still to be sent to the main server.
    QCOMPARE(row.value(QStringLiteral("is_need_send_to_main")).toInt(), 1);
    // The removal has to reach the cached card as well as the row, since the two are read
    // separately.
    const auto card = TarnCardCache::globalInstance()->cardById(cardId);
    QVERIFY(!card->isActive());
    QCOMPARE(card->cardEraserId(), m_site.security);

    // Listed today as ended, gone tomorrow.
    bool listedEnded = false;
    // The list for today keeps the card after its removal but reports it as inactive. Asked for
    // tomorrow, the same list no longer contains it.
    for (const QJsonValue &value : listOf(building, today)) {
        if (value.toObject().value(QStringLiteral("identity_id")).toString() ==
            GuestSite::plain(cardId))
            listedEnded = value.toObject().value(QStringLiteral("is_card_active")).toInt() == 0;
    }
    QVERIFY(listedEnded);
    for (const QJsonValue &value : listOf(building, today.addDays(1)))
        QVERIFY(value.toObject().value(QStringLiteral("identity_id")).toString() !=
                GuestSite::plain(cardId));
}

void TestGuestListControllers::guestGroupRefuses_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // A complete start request. Each row below changes one key of it, so that the expected refusal
    // has a single cause. The check point is random and unknown to the site.
    const QJsonObject start{{"id", GuestSite::plain(m_site.guestGroup)},
                            {"building_id", GuestSite::plain(m_site.building)},
                            {"guest_count", 3},
                            {"client_responsible_group_id", GuestSite::plain(m_site.responsible)},
                            {"security_id", GuestSite::plain(m_site.security)},
                            {"guest_visit_purpose_id", GuestSite::plain(m_site.purpose)},
                            {"check_point_id", QUuid::createUuid().toString()}};
    // Works on a copy, so the rows do not affect each other. An undefined value removes the key,
    // which separates a missing parameter from one that is present with a bad value.
    const auto change = [&start](const QString &key, const QJsonValue &value) {
        QJsonObject params = start;
        if (value.isUndefined())
            params.remove(key);
        else
            params.insert(key, value);
        return params;
    };
    // Method names are case sensitive: the same name in lower case is accepted further down.
    QTest::newRow("unknown method")
        << "Guest_Groups" << QJsonObject{} << -32602 << "Не корректный метод: Guest_Groups";
    QTest::newRow("one group without id")
        << "guest_group" << QJsonObject{} << -32602 << "Не указан идентификатор группы";
    // An id that is not a UUID counts as no id, so the request is refused for lacking both instead
    // of searching for "x".
    QTest::newRow("neither group nor building")
        << "guest_groups" << QJsonObject{{"id", "x"}} << -32602
        << "Должны быть заданы хотя бы здание или идентификатор группы";
    QTest::newRow("unknown group")
        << "guest_group" << QJsonObject{{"id", QUuid::createUuid().toString()}} << -32602
        << "Не найдена группа гостей";
    QTest::newRow("start without purpose")
        << "start_enter_guest_group" << change("guest_visit_purpose_id", QJsonValue::Undefined)
        << -32602 << "Не все параметры переданы";
    // Sent with braces by toString(), but expected without them in the message, hence plain() in
    // the expected text. The same id serves for the guard and for the responsible person, since
    // neither cache knows it.
    const QUuid stranger = QUuid::createUuid();
    QTest::newRow("start by a guard unknown to the caches")
        << "start_enter_guest_group" << change("security_id", stranger.toString()) << -32602
        << QStringLiteral("Не найден сотрудник охраны %1").arg(GuestSite::plain(stranger));
    QTest::newRow("exit start for a responsible unknown to the caches")
        << "start_exit_guest_group" << change("client_responsible_group_id", stranger.toString())
        << -32602 << QStringLiteral("Не найден ответственный %1").arg(GuestSite::plain(stranger));
    QTest::newRow("start without check point")
        << "start_enter_guest_group" << change("check_point_id", QJsonValue::Undefined) << -32602
        << "Не указана проходная";
    // A count of 0 and, in the next row, a missing count get the same refusal; one is for entry,
    // the other for exit.
    QTest::newRow("start without guests") << "start_enter_guest_group" << change("guest_count", 0)
                                          << -32602 << "Число гостей в группе должны быть больше 0";
    QTest::newRow("exit start without guest count")
        << "start_exit_guest_group" << change("guest_count", QJsonValue::Undefined) << -32602
        << "Число гостей в группе должны быть больше 0";
    QTest::newRow("stop without id")
        << "stop_enter_guest_group"
        << QJsonObject{{"check_point_id", QUuid::createUuid().toString()}} << -32602
        << "Не все параметры переданы";
    // The id is present though unreadable, and that satisfies the parameter check, unlike the
    // missing id in the row above. The refusal then comes from the check point, and an unknown one
    // is reported as busy.
    QTest::newRow("stop at an unknown check point")
        << "stop_exit_guest_group"
        << QJsonObject{{"id", "not a uuid"}, {"check_point_id", QUuid::createUuid().toString()}}
        << -32602 << "Проходная занята";
}

void TestGuestListControllers::guestGroupRefuses()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, params);
    QFETCH(int, code);
    QFETCH(QString, text);
    const QJsonObject answer = m_site.call<GuestGroupController>(method, params);
    QCOMPARE(errorCode(answer), code);
    QCOMPARE(errorText(answer), text);
    // Without the decision manager the call is a system error, never a bare success.
    if (method.startsWith(QLatin1String("st"))) {
        // The request is put together by hand because the controller is created here directly,
        // with a null decision manager, and not through m_site.
        QJsonObject request{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
        GuestGroupController alone(QUuid::createUuid(), request, nullptr);
        const QJsonObject orphan = alone.makeResponceObject();
        // The same parameters gave -32602 a moment ago. The missing manager therefore outranks
        // every parameter refusal among these rows.
        QCOMPARE(errorCode(orphan), -32400);
        QCOMPARE(orphan.value(QStringLiteral("error"))
                     .toObject()
                     .value(QStringLiteral("message"))
                     .toString(),
                 QStringLiteral("Системная ошибка"));
    }
}

void TestGuestListControllers::busyStartKeepsTheRowAndRetryMergesIt()
{
    // A new id, so the row read below can come from this test alone.
    const QUuid group = QUuid::createUuid();
    // The last two keys do not belong to the caller. They carry values that are easy to recognise,
    // the year 2001 and the type 20, so that it shows if they reach the row.
    QJsonObject params{{"id", GuestSite::plain(group)},
                       {"building_id", GuestSite::plain(m_site.building)},
                       {"guest_count", 4},
                       {"client_responsible_group_id", GuestSite::plain(m_site.responsible)},
                       {"security_id", GuestSite::plain(m_site.security)},
                       {"guest_visit_purpose_id", GuestSite::plain(m_site.purpose)},
                       {"check_point_id", QUuid::createUuid().toString()},
                       {"date_vnes_inf", "2001-01-01T00:00:00"},
                       {"check_point_event_type_id", 20}};
    // No such check point at the passage controller: refused as busy, the row stays.
    const QJsonObject busy =
        m_site.call<GuestGroupController>(QStringLiteral("start_enter_guest_group"), params);
    QCOMPARE(errorText(busy), QStringLiteral("Проходная занята"));
    // The refusal does not undo the save: the group is written before the check point turns it
    // down, so a later attempt finds the row.
    QVariantHash row = m_site.localRow(QStringLiteral("guest_guest_groups_real"), group);
    QCOMPARE(row.value(QStringLiteral("guest_count")).toInt(), 4);
    QCOMPARE(QUuid::fromString(row.value(QStringLiteral("security_id")).toString()),
             m_site.security);
    // Only the request's own keys: the event type and the entry date are the service's.
    QVERIFY(!row.contains(QStringLiteral("check_point_event_type_id")));
    QVERIFY(
        !row.value(QStringLiteral("date_vnes_inf")).toString().startsWith(QLatin1String("2001")));
    QCOMPARE(row.value(QStringLiteral("is_need_send_to_main")).toInt(), 1);

    // The journal's columns stay when the start is tried again with another count.
    QSqlQuery query(QSqlDatabase::database(m_site.connection()));
    // Puts a value into a column that the start request does not supply, standing in for what the
    // journal writes there.
    QVERIFY2(
        query.exec(QStringLiteral("UPDATE guest_guest_groups_real SET check_point_event_type_id = "
                                  "17 WHERE id = '%1'")
                       .arg(GuestSite::plain(group))),
        qPrintable(query.lastError().text()));
    params.insert(QStringLiteral("guest_count"), 5);
    // The answer is not looked at, because the check point is still unknown. What counts is the
    // row the second attempt leaves behind.
    m_site.call<GuestGroupController>(QStringLiteral("start_enter_guest_group"), params);
    row = m_site.localRow(QStringLiteral("guest_guest_groups_real"), group);
    // The retry updates the row and does not replace it: the count goes from 4 to 5, while type
    // 17, which the request did not set, is still there. A plain replacement would lose it.
    QCOMPARE(row.value(QStringLiteral("guest_count")).toInt(), 5);
    QCOMPARE(row.value(QStringLiteral("check_point_event_type_id")).toInt(), 17);
    QCOMPARE(QUuid::fromString(row.value(QStringLiteral("guest_visit_purpose_id")).toString()),
             m_site.purpose);
}

void TestGuestListControllers::guestGroupsOfABuilding()
{
    const QUuid group = QUuid::createUuid();
    // The check point is unknown, so this start is refused as well, but the saved row is all this
    // test needs. It uses the other building because the earlier group tests save theirs in the
    // main one, and the list below must hold exactly one group.
    m_site.call<GuestGroupController>(
        QStringLiteral("start_enter_guest_group"),
        {{"id", GuestSite::plain(group)},
         {"building_id", GuestSite::plain(m_site.otherBuilding)},
         {"guest_count", 2},
         {"client_responsible_group_id", GuestSite::plain(m_site.responsible)},
         {"security_id", GuestSite::plain(m_site.security)},
         {"guest_visit_purpose_id", GuestSite::plain(m_site.purpose)},
         {"check_point_id", QUuid::createUuid().toString()}});
    const QJsonObject list = m_site.call<GuestGroupController>(
        QStringLiteral("guest_groups"), {{"building_id", GuestSite::plain(m_site.otherBuilding)}});
    const QJsonArray groups = list.value(QStringLiteral("result")).toArray();
    QCOMPARE(groups.size(), 1);
    const QJsonObject one = groups.first().toObject();
    // The row stores ids; the list has to resolve them into the names of the responsible person,
    // the guard and the purpose.
    QCOMPARE(one.value(QStringLiteral("responsible_surname")).toString(),
             QStringLiteral("Ответов"));
    QCOMPARE(one.value(QStringLiteral("security_surname")).toString(), QStringLiteral("Охранов"));
    QCOMPARE(one.value(QStringLiteral("guest_visit_purpose")).toString(),
             QStringLiteral("Совещание"));
    QVERIFY(!one.contains(QStringLiteral("responsible_photo")));
    // By id: the object itself, also under "guest_groups".
    const QJsonObject byId = m_site.call<GuestGroupController>(QStringLiteral("guest_groups"),
                                                               {{"id", GuestSite::plain(group)}});
    // With an id the result is an object and not an array with one element. Were it an array,
    // toObject() would be empty and the count 0 instead of 2.
    QCOMPARE(byId.value(QStringLiteral("result"))
                 .toObject()
                 .value(QStringLiteral("guest_count"))
                 .toInt(),
             2);

    // A finished exit leaves the list.
    QSqlQuery query(QSqlDatabase::database(m_site.connection()));
    // Written straight into the table, since with an unknown check point no real passage can bring
    // the group to this state.
    QVERIFY(
        query.exec(QStringLiteral("UPDATE guest_guest_groups_real SET check_point_event_type_id = "
                                  "20 WHERE id = '%1'")
                       .arg(GuestSite::plain(group))));
    const QJsonObject after = m_site.call<GuestGroupController>(
        QStringLiteral("guest_groups"), {{"building_id", GuestSite::plain(m_site.otherBuilding)}});
    QCOMPARE(after.value(QStringLiteral("result")).toArray().size(), 0);
}

// Every statement of the three controllers is valid PostgreSQL as well.
void TestGuestListControllers::statementsRunOnPostgres()
{
    // The texts come from the same static functions the controllers offer, with false as the first
    // argument throughout. The remaining arguments vary the optional parts, for example the memo
    // list once with its filters and once without. A new statement or a new optional part has to
    // be added here to be covered.
    const QStringList texts{GuestMemoListController::listQueryText(false, true, 2, true),
                            GuestMemoListController::listQueryText(false, false, 0, false),
                            TemporaryCardController::listQueryText(false, 3),
                            TemporaryCardController::journalQueryText(false, 1),
                            TemporaryCardController::journalQueryText(false, 2),
                            TemporaryCardController::removalQueryText(false),
                            GuestGroupController::groupsQueryText(false, true),
                            GuestGroupController::groupsQueryText(false, false)};
    for (const QString &text : texts) {
        QString error;
        // On failure the statement is printed together with the database error, because the loop
        // alone would not tell which text was rejected.
        QVERIFY2(m_site.explainOnCentral(text, &error),
                 qPrintable(text + QLatin1Char('\n') + error));
    }
}

// The generated .moc below has to be included after the class, since its Q_OBJECT declaration
// lives in this source file.
TARN_TEST_GUILESS_MAIN(TestGuestListControllers)
#include "tst_guestlistcontrollers.moc"

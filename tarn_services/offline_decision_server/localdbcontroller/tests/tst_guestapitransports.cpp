// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The guest methods over both transports of the decision server (WebSocket and HTTP), as the
// registered peer service: refusals, a save and the lists, and the HTTP path parameter that
// must not turn the card list into a removal.
#include "guestsite.h"

#include <apitestbed/apitestbed.h>
#include <offline_decision_server/localdbcontroller/guestmemocontroller.h>

#include <krcore/settingshandler.h>
#include <tarncore/tarncardcache.h>

#include <support/testclasses.h>

#include <QJsonArray>
#include <QTest>

// Drives the guest methods of the decision server over WebSocket and HTTP and holds both
// transports to the same answers. initTestCase saves one building, a guard, a responsible person,
// a visit purpose and three pool cards into the test bed, and each test then builds its requests
// from those shared ids. Qt Test runs the slots in declaration order and the last two depend on
// it: savedGuestIsListed issues the card with uid 810000, which pathParameterDoesNotRemove later
// reads and ends. Expected texts are compared exactly, so rewording a refusal in a controller
// breaks its row here.
class TestGuestApiTransports : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void refusals_data();
    void refusals();
    void savedGuestIsListed();
    void pathParameterDoesNotRemove();

private:
    // The surname also serves as the document number, so guests with different surnames have
    // different documents although name and birth date are the same. poolIndex must be an index
    // into m_pool, because it becomes the card uid.
    QJsonObject guest(const QString &surname, int poolIndex) const;
    static QString plain(const QUuid &id) { return id.toString(QUuid::WithoutBraces); }

    ApiTest::Bed m_bed;
    QUuid m_building = QUuid::createUuid();
    QUuid m_security = QUuid::createUuid();
    QUuid m_responsible = QUuid::createUuid();
    QUuid m_purpose = QUuid::createUuid();
    // Three cards: index 0 goes to the guest saved over WebSocket, index 1 to the one saved over
    // HTTP, and index 2 appears just in the refused save, so no two saves compete for a card.
    QList<QUuid> m_pool{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};
    // Maps a pool index to a card uid, so index 2 gives 810002. initTestCase stores these numbers
    // and guest() sends them as text; both must go through this method to stay in step.
    static qint64 poolNumber(int index) { return 810000 + index; }
};

static QVariantHash centralRow(const QUuid &id, const QVariantHash &fields)
{
    QVariantHash row = GuestSite::baseRow(id);
    // Inserting a whole hash overwrites keys that are already there, so a value in fields wins
    // over the same key of the base row.
    row.insert(fields);
    return row;
}

void TestGuestApiTransports::initTestCase()
{
    QVERIFY(m_bed.start());
    // The building's ladder holds its own id and nothing else, so it stands alone without a parent
    // zone.
    m_bed.saveCentralRows(
        QStringLiteral("zones"),
        {centralRow(m_building, {{"name", "Корпус"}, {"ladder", QVariantList{m_building}}})});
    m_bed.saveCentralRows(
        QStringLiteral("client"),
        {centralRow(m_security, {{"surname", "Охранов"}, {"users_id", QUuid::createUuid()}}),
         centralRow(m_responsible, {{"surname", "Ответов"}, {"name", "Роман"}})});
    m_bed.saveCentralRows(QStringLiteral("guest_visit_purpose"),
                          {centralRow(m_purpose, {{"name", "Совещание"}})});
    QList<QVariantHash> pool;
    // Card numbers start at 1 while uids start at 810000: the first card has number 1 and uid
    // 810000, the third has number 3 and uid 810002.
    for (int i = 0; i < m_pool.size(); ++i)
        pool.append(
            centralRow(m_pool.at(i), {{"card_uid", poolNumber(i)}, {"card_number", i + 1}}));
    m_bed.saveCentralRows(QStringLiteral("temporary_cards"), pool);
    // Comes after all the rows are saved, so that the caches are refreshed with the complete set.
    m_bed.refreshCaches();
    SettingsHandler *settings = SettingsHandler::getInstance();
    const QString group = QLatin1String(GuestMemoController::settingsGroup);
    // The signer is the same person guest() names as responsible, so m_responsible must already be
    // among the saved client rows.
    settings->setValue(group, QLatin1String(GuestMemoController::signerKey),
                       m_responsible.toString());
    settings->setValue(group, QLatin1String(GuestMemoController::clientTypeKey), 2);
    // Has to follow both setValue calls; parameters reset before them could be taken up again
    // without the new signer and client type.
    GuestMemoController::resetGlobalParams();
    QVERIFY(m_bed.setRegisteredCaller(true));
}

void TestGuestApiTransports::cleanupTestCase()
{
    m_bed.stop();
}

QJsonObject TestGuestApiTransports::guest(const QString &surname, int poolIndex) const
{
    return {{"building_id", plain(m_building)},
            {"surname", surname},
            {"name", "Гость"},
            {"birthdate", "1990-01-01"},
            {"doc_num", surname},
            {"security_id", plain(m_security)},
            {"client_responsible_id", plain(m_responsible)},
            {"guest_visit_purpose_id", plain(m_purpose)},
            {"private_data_consent_printed", true},
            {"temporary_card_uid", QString::number(poolNumber(poolIndex))}};
}

void TestGuestApiTransports::refusals_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Random and never saved, so it names no check point of the site. The row that uses it expects
    // the guard to be refused, which means the guard is looked at before the check point matters.
    const QString checkPoint = QUuid::createUuid().toString();
    QTest::newRow("one group without id") << "guest_group" << QJsonObject{{"building_id", "x"}}
                                          << -32602 << "Не указан идентификатор группы";
    QTest::newRow("groups without building or id")
        << "guest_groups" << QJsonObject{{"other", 1}} << -32602
        << "Должны быть заданы хотя бы здание или идентификатор группы";
    QTest::newRow("group stop without check point")
        << "stop_exit_guest_group" << QJsonObject{{"id", plain(QUuid::createUuid())}} << -32602
        << "Не указана проходная";
    // The responsible person and the building exist, so the guard is the one person here that
    // cannot be found. The id is sent with braces and the expected text has it without them, which
    // pins the formatting of the message too. The visit purpose is left out, and for an exit start
    // that does not displace the guard refusal.
    QTest::newRow("group start by an unknown guard")
        << "start_exit_guest_group"
        << QJsonObject{{"id", plain(QUuid::createUuid())},
                       {"building_id", plain(m_building)},
                       {"client_responsible_group_id", plain(m_responsible)},
                       {"security_id", "{00000000-0000-0000-0000-000000000001}"},
                       {"guest_count", 1},
                       {"check_point_id", checkPoint}}
        << -32602 << "Не найден сотрудник охраны 00000000-0000-0000-0000-000000000001";
    QTest::newRow("card list without building")
        << "temporary_card" << QJsonObject{{"visit_date", "2026-01-01"}} << -32602
        << "Не указано здание";
    QTest::newRow("card removal without guard")
        << "remove_guest_temporary_card" << QJsonObject{{"card_uid", "1"}} << -32602
        << "Не указан охранник";
    QTest::newRow("memo detail without building")
        << "guest_memo_detail" << QJsonObject{{"memo_id", plain(QUuid::createUuid())}} << -32602
        << "Не указано здание";
    // Starts from a complete guest and drops one key, so the refusal can be put down to the guard
    // alone. Since the save is refused, pool card 2 stays unissued and does not show up in the
    // exact card list checked later.
    QJsonObject noGuard = guest(QStringLiteral("Безохранов"), 2);
    noGuard.remove(QStringLiteral("security_id"));
    QTest::newRow("save without guard")
        << "save_guest_memo" << noGuard << -32602 << "Не указан пользователь или охранник";
}

void TestGuestApiTransports::refusals()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, params);
    QFETCH(int, code);
    QFETCH(QString, text);
    const QList<ApiTest::Answer> answers = m_bed.call(method, params);
    // One answer per transport. The count is checked first because a shorter list would let the
    // loop pass without having compared both.
    QCOMPARE(answers.size(), 2);
    for (const ApiTest::Answer &answer : answers) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        QCOMPARE(answer.errorCode, code);
        QCOMPARE(answer.errorText(), text);
    }
}

void TestGuestApiTransports::savedGuestIsListed()
{
    const QStringList surnames{QStringLiteral("Сетев"), QStringLiteral("Веботов")};
    // One guest per transport, each with a card of its own. The lists below are then read over
    // both transports, so a guest saved over one must also be visible through the other.
    const QList<ApiTest::Answer> saved{
        m_bed.callWebSocket(QStringLiteral("save_guest_memo"), guest(surnames.at(0), 0)),
        m_bed.callHttp(QStringLiteral("save_guest_memo"), guest(surnames.at(1), 1))};
    QStringList memoIds;
    for (const ApiTest::Answer &answer : saved) {
        QVERIFY2(answer.isSound() && !answer.hasError, qPrintable(answer.describe()));
        const QJsonObject result = answer.resultObject();
        // The three flags together say that the memo and the client were found and that the card
        // counts as handed out, which the card list further down relies on.
        QVERIFY(result.value(QStringLiteral("is_guest_memo_finded")).toBool());
        QVERIFY(result.value(QStringLiteral("is_client_finded")).toBool());
        QVERIFY(result.value(QStringLiteral("is_temporary_card_in_hand")).toBool());
        memoIds.append(result.value(QStringLiteral("id")).toString());
    }
    for (const ApiTest::Answer &answer :
         m_bed.call(QStringLiteral("guest_memo"), {{"building_id", plain(m_building)}})) {
        QVERIFY2(answer.isSound() && !answer.hasError, qPrintable(answer.describe()));
        QStringList listed;
        for (const QJsonValue &memo : answer.result.toArray())
            listed.append(memo.toObject().value(QStringLiteral("id")).toString());
        // Checks that both ids are contained instead of comparing the whole list, so further memos
        // of the building would not fail the test.
        for (const QString &id : std::as_const(memoIds))
            QVERIFY2(listed.contains(id), qPrintable(answer.describe()));
    }
    for (const ApiTest::Answer &answer :
         m_bed.call(QStringLiteral("temporary_card"), {{"building_id", plain(m_building)}})) {
        QVERIFY2(answer.isSound() && !answer.hasError, qPrintable(answer.describe()));
        QStringList fio;
        for (const QJsonValue &card : answer.result.toArray())
            fio.append(card.toObject().value(QStringLiteral("fio")).toString());
        // The order of the answer is not part of the check, hence the sort. The comparison itself
        // is exact: two cards and no third. The guests have no patronymic, so "Сетев" with the
        // name "Гость" becomes "Сетев Г." with a single initial.
        fio.sort();
        QCOMPARE(fio, (QStringList{QStringLiteral("Веботов Г."), QStringLiteral("Сетев Г.")}));
    }
}

// "temporary_card/remove_guest_temporary_card" over HTTP (and the same path parameter over
// WebSocket) reads the list; the card stays in force.
void TestGuestApiTransports::pathParameterDoesNotRemove()
{
    // This is uid 810000, the card savedGuestIsListed handed to its first guest. Run alone,
    // without that test before it, this one finds no issued card.
    const qint64 number = poolNumber(0);
    // Carries everything a removal asks for as well as the building the list needs. The same
    // object is sent to both methods, so the difference in outcome comes from the method and not
    // from a missing parameter.
    const QJsonObject removal{{"building_id", plain(m_building)},
                              {"security_id", plain(m_security)},
                              {"temporary_card_id", plain(m_pool.at(0))},
                              {"card_uid", QString::number(number)}};
    for (const ApiTest::Answer &answer :
         m_bed.call(QStringLiteral("temporary_card"), removal,
                    {QStringLiteral("remove_guest_temporary_card")})) {
        QVERIFY2(answer.isSound() && !answer.hasError, qPrintable(answer.describe()));
        // The list answers with an array, which shows that the read was carried out and not the
        // removal.
        QVERIFY(answer.result.isArray());
    }
    // The list is kept for the check after the removal. Its card is the cached object itself, so
    // the last line passes just when the removal changes that object in place.
    const auto cards = TarnCardCache::globalInstance()->cardListByCardUid(number);
    QCOMPARE(cards.size(), 1);
    QVERIFY(cards.first()->isActive());
    // The removal itself ends the card.
    const ApiTest::Answer removed =
        m_bed.callHttp(QStringLiteral("remove_guest_temporary_card"), removal);
    QVERIFY2(removed.isSound() && !removed.hasError, qPrintable(removed.describe()));
    QVERIFY(!cards.first()->isActive());
}

// The class with Q_OBJECT is defined in this source file and not in a header, so its .moc has to
// be included here, after the class.
TARN_TEST_GUILESS_MAIN(TestGuestApiTransports)
#include "tst_guestapitransports.moc"

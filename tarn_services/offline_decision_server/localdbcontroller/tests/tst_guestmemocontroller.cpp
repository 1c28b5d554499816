// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// "guest_memo_detail" and "save_guest_memo" on a real decision manager: rows saved the way the
// loader saves them, the saved rows read back from the local database, the caches checked.
#include "guestsite.h"

#include <krcore/settingshandler.h>
#include <offline_decision_server/localdbcontroller/guestmemocontroller.h>
#include <tarncore/tarncard.h>
#include <tarncore/tarncardcache.h>
#include <tarncore/tarnclientpermissions.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnclientskudgroupscache.h>
#include <tarncore/tarnfingercache.h>
#include <tarncore/tarnrowvalues.h>

#include <support/testclasses.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QtConcurrent>

// Calls the two guest memo requests on one shared GuestSite and checks the answers, the stored
// rows and the caches. A test builds JSON parameters, sends them through detail() or save(), then
// reads the outcome with resultOf(), memoErrorText() or the site's row helpers. Qt Test runs the
// slots in declaration order and the site is not reset between them, so rows, cached cards and
// used pool cards carry over. The lookups therefore come before the saves that would change what
// they expect, and each test that takes a pool card uses an index of its own.
class TestGuestMemoController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs initTestCase once before the other slots and cleanupTestCase once after them. A
    // _data slot runs just before the test it feeds, so it can already use the ids the started
    // site has filled in.
    void initTestCase();
    void cleanupTestCase();

    void detailRefuses_data();
    void detailRefuses();
    void detailFindsMemos_data();
    void detailFindsMemos();
    void detailOfEndedClient();
    void wildcardsMatchOnlyThemselves();
    void statementsRunOnPostgres();

    void refusedSavesChangeNothing_data();
    void refusedSavesChangeNothing();
    void newGuestWithPoolCard();
    void cardOfAnotherHolderIsNamed();
    void prolongationClearsRights();
    void templatesFollowTheDetail();
    void oneConsentRowAndRequiredDefaults();
    void memoNumbersFollowTheHighest();
    void parallelSavesGetTwoNumbers();

private:
    QJsonObject detail(const QJsonObject &params);
    QJsonObject save(const QJsonObject &params);
    QJsonObject newGuest(const QString &surname, int poolIndex) const;
    QString tables() const;

    // One site serves the whole run. What a test saves stays visible to the tests after it, so new
    // tests need their own surnames and a free pool card.
    GuestSite m_site;
};

// An answer without a result gives an empty object, and reading from that yields false, 0 or an
// empty string. Tests that expect success therefore check for an error first, or compare with a
// value such a default cannot equal.
static QJsonObject resultOf(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("result")).toObject();
}

// Takes the text from error.data, not from the error's message. For a successful answer it is
// empty, so comparing it with an expected refusal fails when the save went through.
static QString memoErrorText(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("error"))
        .toObject()
        .value(QStringLiteral("data"))
        .toString();
}

// Draws a small picture in memory and encodes it as a real PNG, because a save refuses a document
// photo that does not decode as an image; the refusal test sends plain text in its place.
static QByteArray pngBase64()
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    // The buffer writes straight into bytes, which must outlive it and holds the finished PNG once
    // save() returns.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64();
}

// Brings up the site that the later slots share; its ids, such as building, security and the
// memos, are used from here on.
void TestGuestMemoController::initTestCase()
{
    m_site.start();
}

void TestGuestMemoController::cleanupTestCase()
{
    m_site.stop();
}

// Returns the whole answer, result or error, so that a test can check either side.
QJsonObject TestGuestMemoController::detail(const QJsonObject &params)
{
    return m_site.call<GuestMemoController>(QStringLiteral("guest_memo_detail"), params);
}

// Works like detail() for the saving request. It is also called from two pool threads at once in
// parallelSavesGetTwoNumbers.
QJsonObject TestGuestMemoController::save(const QJsonObject &params)
{
    return m_site.call<GuestMemoController>(QStringLiteral("save_guest_memo"), params);
}

// A guest without a memo, with every consent printed and a card of the pool.
QJsonObject TestGuestMemoController::newGuest(const QString &surname, int poolIndex) const
{
    // The document number is derived from the surname, so "Новиков" gets "Новиков-1". Name and
    // birth date are the same for all these guests, which leaves the surname to tell them apart:
    // reusing one would describe the person an earlier test has saved.
    return {
        {QStringLiteral("building_id"), GuestSite::plain(m_site.building)},
        {QStringLiteral("surname"), surname},
        {QStringLiteral("name"), QStringLiteral("Гость")},
        {QStringLiteral("birthdate"), QStringLiteral("1999-09-09")},
        {QStringLiteral("doc_num"), surname + QStringLiteral("-1")},
        {QStringLiteral("security_id"), GuestSite::plain(m_site.security)},
        {QStringLiteral("client_responsible_id"), GuestSite::plain(m_site.responsible)},
        {QStringLiteral("guest_visit_purpose_id"), GuestSite::plain(m_site.purpose)},
        {QStringLiteral("private_data_consent_printed"), true},
        {QStringLiteral("doc_photo"), QString::fromLatin1(pngBase64())},
        {QStringLiteral("temporary_card_uid"), QString::number(GuestSite::poolNumber(poolIndex))}};
}

// Row counts of every table a save writes.
QString TestGuestMemoController::tables() const
{
    // The text holds row counts only, for example "5,2,7,1,0,3,4". Comparing it before and after a
    // save shows rows added or removed, but not a row updated in place.
    QStringList counts;
    for (const char *table : {"skud_client_real", "skud_photo_real", "skud_cards_real",
                              "skud_client_informed_consent_real", "skud_template_real",
                              "guest_guest_memo_real", "skud_client_skud_groups_real"})
        counts.append(QString::number(m_site.count(QLatin1String(table))));
    return counts.join(QLatin1Char(','));
}

void TestGuestMemoController::detailRefuses_data()
{
    // The building is checked even when a memo id is given, a person without a document number is
    // not enough, and a memo of another building counts as not found. The last row sends an id
    // that cannot be parsed: it is treated as no id, so the answer complains about the missing
    // memo or person instead of an unknown memo.
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QString>("text");
    const QString building = GuestSite::plain(m_site.building);
    QTest::newRow("no building, memo given")
        << QJsonObject{{"memo_id", GuestSite::plain(m_site.memoToday)}} << "Не указано здание";
    QTest::newRow("person without document")
        << QJsonObject{{"building_id", building},
                       {"surname", "Петров"},
                       {"name", "Пётр"},
                       {"birthdate", "1990-05-06"}}
        << "Должна быть указан служебная записка или ФИО с номером документа";
    QTest::newRow("memo of another building")
        << QJsonObject{{"building_id", building},
                       {"memo_id", GuestSite::plain(m_site.memoOtherBuilding)}}
        << "Служебная записка не найдена";
    QTest::newRow("memo id that is no UUID with a person missing")
        << QJsonObject{{"building_id", building}, {"memo_id", "nonsense"}}
        << "Должна быть указан служебная записка или ФИО с номером документа";
}

void TestGuestMemoController::detailRefuses()
{
    QFETCH(QJsonObject, params);
    QFETCH(QString, text);
    const QJsonObject answer = detail(params);
    // In JSON-RPC -32602 means invalid parameters. A save stopped by a bad site setting answers
    // -32000 instead, as oneConsentRowAndRequiredDefaults checks.
    QCOMPARE(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(),
             -32602);
    QCOMPARE(memoErrorText(answer), text);
}

void TestGuestMemoController::detailFindsMemos_data()
{
    // An empty memoId column means that no memo may be found; the other rows name the memo that
    // must come back.
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QString>("memoId");
    const QString building = GuestSite::plain(m_site.building);
    const QString today = GuestSite::plain(m_site.memoToday);
    QTest::newRow("by id") << QJsonObject{{"building_id", building}, {"memo_id", today}} << today;
    QTest::newRow("memo of a child zone")
        << QJsonObject{{"building_id", building},
                       {"memo_id", GuestSite::plain(m_site.memoChildZone)}}
        << GuestSite::plain(m_site.memoChildZone);
    // The lookup has to ignore case and treat "ё" as "е", so "петр" finds the stored spelling with
    // "ё". The document number 000 is not the memo's, which shows that the person alone is enough.
    QTest::newRow("person in other case and with yo as e")
        << QJsonObject{{"building_id", building}, {"surname", "ПЕТРОВ"},       {"name", "петр"},
                       {"patromic", "петрович"},  {"birthdate", "1990-05-06"}, {"doc_num", "000"}}
        << today;
    // The reverse case: name and birth date belong to nobody on the memo, and the series with the
    // number finds it. The number is sent as a JSON number here and as a string elsewhere, so both
    // forms must be accepted.
    QTest::newRow("document alone matches (person OR document)")
        << QJsonObject{{"building_id", building},   {"surname", "Другой"}, {"name", "Некто"},
                       {"birthdate", "2000-01-01"}, {"doc_ser", "4506"},   {"doc_num", 123456}}
        << today;
    // The lookup by person has to leave out memos whose visit is over, so this row expects nothing
    // although a memo for the person exists on the site.
    QTest::newRow("past memo is not found by person") << QJsonObject{{"building_id", building},
                                                                     {"surname", "Былов"},
                                                                     {"name", "Б"},
                                                                     {"birthdate", "2000-01-01"},
                                                                     {"doc_num", "1"}}
                                                      << QString();
}

void TestGuestMemoController::detailFindsMemos()
{
    QFETCH(QJsonObject, params);
    QFETCH(QString, memoId);
    const QJsonObject result = resultOf(detail(params));
    // One set of comparisons serves both outcomes: with nothing found, the id is missing from the
    // result and reads as an empty string, which equals the empty memoId.
    QCOMPARE(result.value(QStringLiteral("is_guest_memo_finded")).toBool(), !memoId.isEmpty());
    QCOMPARE(result.value(QStringLiteral("id")).toString(), memoId);
    QVERIFY(!result.contains(QStringLiteral("memo_image"))); // no image stored
    QVERIFY(!result.contains(QStringLiteral("photo")));
    if (memoId.isEmpty()) {
        // Nobody: what a new guest may get.
        QCOMPARE(result.value(QStringLiteral("is_client_finded")).toBool(), false);
        QCOMPARE(result.value(QStringLiteral("can_create_template")).toBool(), true);
        // With no client known, a template and a temporary card are allowed, but there is no pass
        // to extend. The card count must be left out entirely, not sent as 0, so the test looks
        // for the key itself.
        QCOMPARE(result.value(QStringLiteral("can_create_temporary_card")).toBool(), true);
        QCOMPARE(result.value(QStringLiteral("can_extend_client")).toBool(), false);
        QVERIFY(!result.contains(QStringLiteral("client_cards_count")));
    }
}

void TestGuestMemoController::detailOfEndedClient()
{
    const QJsonObject result =
        resultOf(detail({{"building_id", GuestSite::plain(m_site.building)},
                         {"memo_id", GuestSite::plain(m_site.memoEndedClient)}}));
    // The memo is already linked to a client, so the detail reports that client without any
    // personal data in the request.
    QCOMPARE(result.value(QStringLiteral("memo_client_id")).toString(),
             GuestSite::plain(m_site.endedClient));
    QCOMPARE(result.value(QStringLiteral("is_client_finded")).toBool(), true);
    // The client has one card and none of the temporary kind. Because the pass has ended it may be
    // extended, while a constant card is refused. prolongationClearsRights later extends this same
    // client, so this test has to run before it.
    QCOMPARE(result.value(QStringLiteral("client_cards_count")).toInt(), 1);
    QCOMPARE(result.value(QStringLiteral("client_temporary_cards_count")).toInt(), 0);
    QCOMPARE(result.value(QStringLiteral("can_extend_client")).toBool(), true);
    QCOMPARE(result.value(QStringLiteral("can_create_constant_card")).toBool(), false);
    QCOMPARE(result.value(QStringLiteral("can_create_template")).toBool(), true);
    QCOMPARE(result.value(QStringLiteral("has_private_data_consent")).toBool(), true);
    QCOMPARE(result.value(QStringLiteral("has_biometric_data_consent")).toBool(), false);
}

void TestGuestMemoController::wildcardsMatchOnlyThemselves()
{
    // In a LIKE pattern "%" matches any text and "_" any single character. The birth date is the
    // one that finds today's memo in detailFindsMemos, so if these characters were not escaped,
    // the name fields alone would match that memo and "_%" would match any document number that is
    // not empty.
    const QJsonObject result = resultOf(detail({{"building_id", GuestSite::plain(m_site.building)},
                                                {"surname", "%"},
                                                {"name", "%"},
                                                {"patromic", "%"},
                                                {"birthdate", "1990-05-06"},
                                                {"doc_ser", "%"},
                                                {"doc_num", "_%"}}));
    QCOMPARE(result.value(QStringLiteral("is_guest_memo_finded")).toBool(), false);
    QCOMPARE(result.value(QStringLiteral("is_client_finded")).toBool(), false);
}

// Every statement of the controller is valid PostgreSQL as well.
void TestGuestMemoController::statementsRunOnPostgres()
{
    QSqlDatabase db = m_site.central()->database();
    QStringList texts;
    // The last three arguments are (true, false, false) in the first pass and (false, true, true)
    // in the second. The extra memo query below adds (false, true, false), so three different
    // shapes of that statement are tried.
    for (const bool byId : {true, false}) {
        texts << GuestMemoController::memoQueryText(false, byId, !byId, !byId)
              << GuestMemoController::clientQueryText(false, byId, !byId, !byId);
    }
    texts << GuestMemoController::memoQueryText(false, false, true, false)
          << GuestMemoController::templatesQueryText(false)
          << GuestMemoController::cardsQueryText(false)
          << GuestMemoController::consentsQueryText(false)
          << GuestMemoController::noteNumberQueryText(false)
          << GuestMemoController::rowByIdQueryText(false, "guest", "guest_memo")
          << GuestMemoController::clientGroupLinksQueryText(false);
    for (const QString &text : std::as_const(texts)) {
        QString error;
        // On failure the statement is printed with the server's error, since the loop would
        // otherwise not show which text was rejected.
        QVERIFY2(m_site.explainOnCentral(text, &error),
                 qPrintable(text + QLatin1Char('\n') + error));
    }
}

void TestGuestMemoController::refusedSavesChangeNothing_data()
{
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QString>("text");
    // A complete request that would be accepted as it stands. Most rows below alter one field of
    // it, so the expected text can be put down to that change.
    const QJsonObject guest = newGuest(QStringLiteral("Отказов"), 3);
    // Works on a copy, so the rows do not affect one another. An Undefined value stands for "leave
    // the key out", which differs from sending an empty or null value.
    const auto change = [&guest](const QString &key, const QJsonValue &value) {
        QJsonObject params = guest;
        if (value.isUndefined())
            params.remove(key);
        else
            params.insert(key, value);
        return params;
    };
    // A missing id, one that is no UUID and a well-formed id that belongs to nobody must all give
    // the same refusal.
    QTest::newRow("no security") << change("security_id", QJsonValue::Undefined)
                                 << "Не указан пользователь или охранник";
    QTest::newRow("security not a UUID")
        << change("security_id", "guard") << "Не указан пользователь или охранник";
    QTest::newRow("security unknown to the caches")
        << change("security_id", QUuid::createUuid().toString())
        << "Не указан пользователь или охранник";
    QTest::newRow("new memo without responsible")
        << change("client_responsible_id", QJsonValue::Undefined)
        << "Не указано ответственное лицо";
    QTest::newRow("new memo without purpose")
        << change("guest_visit_purpose_id", QJsonValue::Undefined) << "Не указана цель посещения";
    QTest::newRow("document photo is no image")
        << change("doc_photo", QString::fromLatin1(QByteArray("not an image").toBase64()))
        << "Фото документа не является изображением";
    // The expected texts are built with TarnCard's own formatting functions, so these rows check
    // which card is named and not how its number is written.
    QTest::newRow("temporary number not in the pool")
        << change("temporary_card_uid", "123457")
        << QStringLiteral("Не найдена временная карта с идентификатором %1 (%2)")
               .arg(TarnCard::personalIdLiteral(123457, QStringLiteral(",")),
                    TarnCard::personalIdHEX(123457));
    // A card number can be sent as temporary or as constant. The temporary key has to go first, so
    // that the pool card's number arrives as a constant one only and is refused for being a
    // temporary card.
    QJsonObject constant = change("temporary_card_uid", QJsonValue::Undefined);
    constant.insert(QStringLiteral("constant_card_uid"), QString::number(GuestSite::poolNumber(3)));
    QTest::newRow("constant number of a temporary card")
        << constant
        << QStringLiteral(
               "Карта с идентификатором %1 (%2) заявленая как постоянная, но она является "
               "временным пропуском!")
               .arg(TarnCard::personalIdLiteral(GuestSite::poolNumber(3), QStringLiteral(",")),
                    TarnCard::personalIdHEX(GuestSite::poolNumber(3)));
    // insert() replaces the number from the row above. That row keeps its own copy of the object,
    // so it is not changed.
    constant.insert(QStringLiteral("constant_card_uid"), QStringLiteral("not a number"));
    QTest::newRow("constant number that is none")
        << constant << "Не корректный идентификатор карты not a number";
    // Without a card, a save needs another purpose: templates, saving the client only or extending
    // the pass. None is set here.
    QTest::newRow("no card and nothing else")
        << change("temporary_card_uid", QJsonValue::Undefined)
        << "Не указан идентификатор временного или постоянного пропуска или отпечатки";
    QTest::newRow("no consent") << change("private_data_consent_printed", false)
                                << "Необходимо в начале подписать согласие на обработку "
                                   "персональных данных";
    // The guest has no memo_id, so there is nothing to extend from. The next row gives a memo but
    // no client is found for it, which is refused with a different text.
    QJsonObject extend = change("need_only_extend_client", true);
    QTest::newRow("prolongation without memo")
        << extend << "Продлить действие пропуска можно только при наличии служебной записки!";
    QTest::newRow("prolongation without client")
        << QJsonObject{{"building_id", GuestSite::plain(m_site.building)},
                       {"memo_id", GuestSite::plain(m_site.memoToday)},
                       {"security_id", GuestSite::plain(m_site.security)},
                       {"need_only_extend_client", true}}
        << "Не найден клиент, чтобы продлить ему пропуск";
    // The request carries the document number "Двойников-1", while the two clients that the test
    // stores have "A-1" and "B-2". Both are therefore matched by name and birth date, and the 2 in
    // the text is their count.
    QJsonObject ambiguous = newGuest(QStringLiteral("Двойников"), 3);
    QTest::newRow("person matching two clients")
        << ambiguous << "Найдено несколько клиентов (2) по данным гостя, уточните документ";
}

void TestGuestMemoController::refusedSavesChangeNothing()
{
    QFETCH(QJsonObject, params);
    QFETCH(QString, text);
    // The two clients are added for this row only, and only if they are not there yet. The tag is
    // compared by its text, so renaming the row means changing it here as well.
    if (QByteArray(QTest::currentDataTag()) == "person matching two clients" &&
        m_site.count(QStringLiteral("skud_client_real WHERE surname = 'Двойников'")) == 0) {
        QList<QVariantHash> twins;
        for (const char *doc : {"A-1", "B-2"}) {
            QVariantHash row = GuestSite::baseRow(QUuid::createUuid());
            row.insert(QStringLiteral("surname"), QStringLiteral("Двойников"));
            row.insert(QStringLiteral("name"), QStringLiteral("Гость"));
            row.insert(QStringLiteral("birthdate"), QDate(1999, 9, 9));
            row.insert(QStringLiteral("doc_num"), QLatin1String(doc));
            twins.append(row);
        }
        m_site.save(QStringLiteral("client"), twins);
    }
    // Taken after the two clients are stored, as they would otherwise count as a change made by
    // the refused save.
    const QString before = tables();
    const int cards = TarnCardCache::globalInstance()->count();
    const int links = TarnClientSkudGroupsCache::globalInstance()->count();
    const QJsonObject answer = save(params);
    QCOMPARE(memoErrorText(answer), text);
    QCOMPARE(tables(), before);
    // The caches are compared too, because a card or link put there before the refusal would not
    // show in the tables.
    QCOMPARE(TarnCardCache::globalInstance()->count(), cards);
    QCOMPARE(TarnClientSkudGroupsCache::globalInstance()->count(), links);
}

void TestGuestMemoController::newGuestWithPoolCard()
{
    const int cards = TarnCardCache::globalInstance()->count();
    const QJsonObject answer = save(newGuest(QStringLiteral("Новиков"), 0));
    const QJsonObject result = resultOf(answer);
    // Checked before the fields, so that a refused save prints its reason and not a mismatch on an
    // empty result.
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(memoErrorText(answer)));
    QCOMPARE(result.value(QStringLiteral("is_guest_memo_finded")).toBool(), true);
    QCOMPARE(result.value(QStringLiteral("is_client_finded")).toBool(), true);
    QCOMPARE(result.value(QStringLiteral("is_temporary_card_in_hand")).toBool(), true);
    const QUuid memoId = QUuid::fromString(result.value(QStringLiteral("id")).toString());
    const QUuid clientId =
        QUuid::fromString(result.value(QStringLiteral("skud_client_id")).toString());
    QVERIFY(!memoId.isNull());
    QVERIFY(!clientId.isNull());
    QCOMPARE(result.value(QStringLiteral("memo_image")).toString(),
             QStringLiteral("/guest_memo_image/%1.jpeg").arg(GuestSite::plain(memoId)));

    const QVariantHash memo = m_site.localRow(QStringLiteral("guest_guest_memo_real"), memoId);
    // The memo refers to the pool card by its id, while the guest gets a card row with the same
    // number, checked further down.
    QCOMPARE(memo.value(QStringLiteral("temporary_card_id")).toUuid(), m_site.poolCards.at(0));
    QCOMPARE(memo.value(QStringLiteral("client_id")).toUuid(), clientId);
    // The request names no signer, state, or receive type, so these values have to be filled in by
    // the save.
    QCOMPARE(memo.value(QStringLiteral("client_sing_memo_id")).toUuid(), m_site.signer);
    QCOMPARE(memo.value(QStringLiteral("guest_memo_state_id")).toInt(), 1);
    QCOMPARE(memo.value(QStringLiteral("memo_receive_type_id")).toInt(), 3);
    QCOMPARE(memo.value(QStringLiteral("is_need_send_to_main")).toInt(), 1);
    const QVariantHash client = m_site.localRow(QStringLiteral("skud_client_real"), clientId);
    QCOMPARE(client.value(QStringLiteral("normalize_surname")).toString(),
             QStringLiteral("НОВИКОВ"));
    QCOMPARE(client.value(QStringLiteral("client_type_id")).toInt(), 3);
    QCOMPARE(client.value(QStringLiteral("date_end")).toDate(), QDate::currentDate().addDays(1));
    QCOMPARE(client.value(QStringLiteral("is_need_send_to_main")).toInt(), 1);
    // Begins with a space so that it can follow either a table name given to count() or a whole
    // SELECT.
    const QString ofClient =
        QStringLiteral(" WHERE client_id = '%1'").arg(GuestSite::plain(clientId));
    QCOMPARE(m_site.count(QStringLiteral("skud_photo_real") + ofClient), 1);
    // The photo is put down to the guard's user, which is a different id from the security_id sent
    // in the request.
    QCOMPARE(
        m_site.localValue(QStringLiteral("SELECT photo_creator_id FROM skud_photo_real") + ofClient)
            .toUuid(),
        m_site.securityUser);
    QCOMPARE(m_site
                 .localValue(QStringLiteral("SELECT consent_type_id FROM "
                                            "skud_client_informed_consent_real") +
                             ofClient)
                 .toInt(),
             1);
    // The card is looked up by its client in the database and then by its id in the cache, which
    // ties the two together. The cache must hold exactly one card more than before.
    const QUuid cardId =
        m_site.localValue(QStringLiteral("SELECT id FROM skud_cards_real") + ofClient).toUuid();
    QVERIFY(!cardId.isNull());
    const auto card = TarnCardCache::globalInstance()->cardById(cardId);
    QVERIFY(card);
    QCOMPARE(card->cardUid(), GuestSite::poolNumber(0));
    QVERIFY(card->isActive());
    QCOMPARE(TarnCardCache::globalInstance()->count(), cards + 1);

    // The guest's link to the default group, marked for sending and in the cache at once.
    const QUuid linkId =
        m_site.localValue(QStringLiteral("SELECT id FROM skud_client_skud_groups_real") + ofClient)
            .toUuid();
    const QVariantHash link =
        m_site.localRow(QStringLiteral("skud_client_skud_groups_real"), linkId);
    QCOMPARE(link.value(QStringLiteral("skud_group_id")).toUuid(), m_site.guestsSkudGroup);
    QVERIFY(TarnRowValues::boolean(link, QStringLiteral("is_group_active")));
    QCOMPARE(link.value(QStringLiteral("is_need_send_to_main")).toInt(), 1);
    // Read without waiting: the link has to be in the cache by the time the save answers.
    const auto linked = TarnClientSkudGroupsCache::globalInstance()->clientSkudGroupList(clientId);
    QCOMPARE(linked.size(), 1);
    QCOMPARE(linked.constFirst()->skudGroupId(), m_site.guestsSkudGroup);
    QVERIFY(linked.constFirst()->isGroupActive());

    // Once the client row's change has reached the caches, the pool card passes the
    // building's check point by the access rule the passage controller asks.
    TarnClientPermissionsCache *permissions = TarnClientPermissionsCache::globalInstance();
    // The permissions follow the change of the client row with a delay, so this polls for up to 30
    // seconds and lets events run meanwhile. Reading the pointer once could fail although nothing
    // is wrong.
    QTRY_VERIFY_WITH_TIMEOUT(permissions->clientPermissionsById(clientId), 30000);
    // The number is shared with a pool card, yet the lookup must give a single card, the guest's.
    // Its id is what the access check below is asked about.
    const auto read = TarnCardCache::globalInstance()->cardListByCardUid(GuestSite::poolNumber(0));
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.constFirst()->clientId(), clientId);
    const TarnPermissionCheckResult decision = permissions->checkClientPermissions(
        clientId, Tarn::CardIdentity, read.constFirst()->id(), m_site.checkPoint, QUuid(),
        QDateTime::currentDateTime(), true);
    QVERIFY2(decision.allowed, qPrintable(decision.text));

    // The same pool card again: on an active card of the new guest, who is no known client yet.
    const QJsonObject again = save(newGuest(QStringLiteral("Повторов"), 0));
    QVERIFY(memoErrorText(again).contains(QStringLiteral("у другого")));
}

void TestGuestMemoController::cardOfAnotherHolderIsNamed()
{
    QJsonObject params = newGuest(QStringLiteral("Чужаков"), 3);
    // The pool card is taken out so that the constant number is the one judged. It belongs to an
    // active client, whose full name must appear in the refusal.
    params.remove(QStringLiteral("temporary_card_uid"));
    params.insert(QStringLiteral("constant_card_uid"),
                  QString::number(GuestSite::activeClientCardNumber));
    const QJsonObject answer = save(params);
    QCOMPARE(memoErrorText(answer),
             QStringLiteral("Карта с идентификатором %1 (%2) у другого клиента (Живов Антон "
                            "Антонович)")
                 .arg(TarnCard::personalIdLiteral(GuestSite::activeClientCardNumber,
                                                  QStringLiteral(",")),
                      TarnCard::personalIdHEX(GuestSite::activeClientCardNumber)));
}

void TestGuestMemoController::prolongationClearsRights()
{
    // Fetched before the save and read again after it: the cached object itself has to lose its
    // user, so code that already holds it sees the change.
    const auto permissions =
        TarnClientPermissionsCache::globalInstance()->clientPermissionsById(m_site.endedClient);
    QVERIFY(permissions);
    const QJsonObject answer = save({{"building_id", GuestSite::plain(m_site.building)},
                                     {"memo_id", GuestSite::plain(m_site.memoEndedClient)},
                                     {"security_id", GuestSite::plain(m_site.security)},
                                     {"need_only_extend_client", true}});
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(memoErrorText(answer)));
    const QVariantHash client =
        m_site.localRow(QStringLiteral("skud_client_real"), m_site.endedClient);
    // The request carries no date, so the new end of the pass has to come from what the site
    // already knows.
    QCOMPARE(client.value(QStringLiteral("date_end")).toDate(), QDate::currentDate().addDays(3));
    // A cleared right shows as a key that is missing from the row. The surname checked below must
    // stay, as extending may not wipe the personal data.
    QVERIFY(!client.contains(QStringLiteral("roles_id")));
    QVERIFY(!client.contains(QStringLiteral("users_id")));
    QCOMPARE(TarnRowValues::uuidList(client, QStringLiteral("groups_id")),
             QList<QUuid>{m_site.guestsSkudGroup});
    QCOMPARE(client.value(QStringLiteral("surname")).toString(), QStringLiteral("Старов"));
    QVERIFY(permissions->usersId().isNull());
    // Only the guests' group stays: the staff link ends in the row and the cache.
    const QVariantHash staff = m_site.localRow(QStringLiteral("skud_client_skud_groups_real"),
                                               m_site.endedClientStaffLink);
    QVERIFY(!TarnRowValues::boolean(staff, QStringLiteral("is_group_active")));
    QCOMPARE(staff.value(QStringLiteral("is_need_send_to_main")).toInt(), 1);
    // Collected by group because the order of the cached links does not matter. The staff link is
    // still listed but inactive, so it is ended and not deleted.
    QHash<QUuid, bool> active;
    const auto links =
        TarnClientSkudGroupsCache::globalInstance()->clientSkudGroupList(m_site.endedClient);
    for (const auto &link : links)
        active.insert(link->skudGroupId(), link->isGroupActive());
    QCOMPARE(active,
             (QHash<QUuid, bool>{{m_site.staffSkudGroup, false}, {m_site.guestsSkudGroup, true}}));
    const QVariantHash memo =
        m_site.localRow(QStringLiteral("guest_guest_memo_real"), m_site.memoEndedClient);
    QCOMPARE(memo.value(QStringLiteral("guest_memo_state_id")).toInt(), 2);
    // The memo records the guard who extended the pass, as sent in the request.
    QCOMPARE(memo.value(QStringLiteral("security_id")).toUuid(), m_site.security);
    // A pass that is valid again is not prolonged twice.
    const QJsonObject twice = save({{"building_id", GuestSite::plain(m_site.building)},
                                    {"memo_id", GuestSite::plain(m_site.memoEndedClient)},
                                    {"security_id", GuestSite::plain(m_site.security)},
                                    {"need_only_extend_client", true}});
    QCOMPARE(memoErrorText(twice),
             QStringLiteral("Пропуск клиента и так действует на текущий "
                            "момент.\nПродлить еще только через бюро пропусков."));
}

void TestGuestMemoController::templatesFollowTheDetail()
{
    const QJsonArray templates{
        QJsonObject{{"num_finger", 2},
                    {"template_type_id", 1},
                    {"template_source_id", 1},
                    {"quality", 80},
                    {"template", QString::fromLatin1(QByteArray("finger").toBase64())}}};
    // A new guest may get templates: no card is needed for them.
    QJsonObject params = newGuest(QStringLiteral("Пальцев"), 3);
    // With the card number removed, the templates are the reason for this save, and the pool card
    // at index 3 stays free for parallelSavesGetTwoNumbers.
    params.remove(QStringLiteral("temporary_card_uid"));
    params.insert(QStringLiteral("need_save_template"), true);
    params.insert(QStringLiteral("templates"), templates);
    const QJsonObject result = resultOf(save(params));
    QCOMPARE(result.value(QStringLiteral("client_templates_count")).toInt(), 1);
    QCOMPARE(result.value(QStringLiteral("guest_memo_state_id")).toInt(), 5);
    const QUuid clientId =
        QUuid::fromString(result.value(QStringLiteral("skud_client_id")).toString());
    const QUuid templateId =
        m_site
            .localValue(QStringLiteral("SELECT id FROM skud_template_real WHERE "
                                       "client_id = '%1'")
                            .arg(GuestSite::plain(clientId)))
            .toUuid();
    QVERIFY(!templateId.isNull());
    // The template is looked up by the id of the stored row, so the cache and the table must hold
    // the same one.
    QVERIFY(TarnFingerCache::globalInstance()->containsFingerById(templateId));

    // A client whose pass is still valid gets none, silently.
    const QString before = tables();
    // The document number is "none", so this existing client is found by name and birth date.
    // Templates are sent, but the client must end up with 0 of them while the save as a whole
    // succeeds.
    QJsonObject active{{"building_id", GuestSite::plain(m_site.building)},
                       {"surname", "Живов"},
                       {"name", "Антон"},
                       {"patromic", "Антонович"},
                       {"birthdate", "1975-01-01"},
                       {"doc_num", "none"},
                       {"security_id", GuestSite::plain(m_site.security)},
                       {"client_responsible_id", GuestSite::plain(m_site.responsible)},
                       {"guest_visit_purpose_id", GuestSite::plain(m_site.purpose)},
                       {"need_save_template", true},
                       {"templates", templates}};
    const QJsonObject answer = save(active);
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(memoErrorText(answer)));
    QCOMPARE(m_site.count(QStringLiteral("skud_template_real WHERE client_id = '%1'")
                              .arg(GuestSite::plain(m_site.activeClient))),
             0);
    QVERIFY(tables() != before); // the memo is written
}

void TestGuestMemoController::oneConsentRowAndRequiredDefaults()
{
    QJsonObject params = newGuest(QStringLiteral("Согласов"), 3);
    params.remove(QStringLiteral("temporary_card_uid"));
    // Saving the client only is another purpose that needs no card. The memo of the child zone is
    // given, so an existing memo is used.
    params.insert(QStringLiteral("need_only_save_client"), true);
    params.insert(QStringLiteral("memo_id"), GuestSite::plain(m_site.memoChildZone));
    // Together with the printed flag from newGuest all four consent flags are set. They must still
    // lead to a single consent row, of type 1.
    for (const char *flag :
         {"private_data_consent_hand_writed", "biometric_data_consent_hand_writed",
          "biometric_data_consent_printed"})
        params.insert(QLatin1String(flag), true);

    SettingsHandler *settings = SettingsHandler::getInstance();
    const QString group = QLatin1String(GuestMemoController::settingsGroup);
    // A client type of 0 makes the required default unusable. The reset drops the settings the
    // controller may already hold from earlier saves, so that the next save meets the 0.
    settings->setValue(group, QLatin1String(GuestMemoController::clientTypeKey), 0);
    GuestMemoController::resetGlobalParams();
    const QString before = tables();
    const QJsonObject refused = save(params);
    // The request is in order and the site's setting is not, hence a server error code in place of
    // the one for invalid parameters. Nothing may be written before this is noticed.
    QCOMPARE(
        refused.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(),
        -32000);
    QCOMPARE(tables(), before);
    // Later tests save new guests and need this value back. There is no second reset, so the
    // following save has to pick up the 3 by itself after the refused one.
    settings->setValue(group, QLatin1String(GuestMemoController::clientTypeKey), 3);

    const QJsonObject answer = save(params);
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(memoErrorText(answer)));
    const QUuid clientId =
        QUuid::fromString(resultOf(answer).value(QStringLiteral("skud_client_id")).toString());
    const QString ofClient =
        QStringLiteral(" FROM skud_client_informed_consent_real WHERE client_id = '%1'")
            .arg(GuestSite::plain(clientId));
    QCOMPARE(m_site.localValue(QStringLiteral("SELECT count(*)") + ofClient).toInt(), 1);
    QCOMPARE(m_site.localValue(QStringLiteral("SELECT consent_type_id") + ofClient).toInt(), 1);
}

// Looks at receive type 3, the one a save gives to a new guest's memo. With no such memo max() is
// NULL, which reads as 0.
static int highestNumber(const GuestSite &site)
{
    return site
        .localValue(QStringLiteral("SELECT max(note_num) FROM guest_guest_memo_real WHERE "
                                   "memo_receive_type_id = 3"))
        .toInt();
}

void TestGuestMemoController::memoNumbersFollowTheHighest()
{
    // Numbers 9 and 10 (stored as integers: 10 must not sort before 9).
    QList<QVariantHash> rows;
    // The rows belong to another building and to a day in 2020, yet they count: the next number
    // follows the highest of the whole receive type.
    for (const int number : {9, 10}) {
        QVariantHash row = GuestSite::baseRow(QUuid::createUuid());
        row.insert(QStringLiteral("building_id"), m_site.otherBuilding);
        row.insert(QStringLiteral("memo_receive_type_id"), 3);
        row.insert(QStringLiteral("note_num"), number);
        row.insert(QStringLiteral("date_visit"), QDate(2020, 1, 1));
        row.insert(QStringLiteral("date_visit_end"), QDate(2020, 1, 1));
        rows.append(row);
    }
    m_site.save(QStringLiteral("guest_memo"), rows);
    // If the numbers were compared as text, "9" would come after "10" and the next number would be
    // 10, which is taken. Compared as integers, a highest number of 10 leads to 11.
    QVERIFY(highestNumber(m_site) >= 10);
    // Read before the save, because the new memo raises the highest number itself.
    const int expected = highestNumber(m_site) + 1;
    const QJsonObject answer = save(newGuest(QStringLiteral("Номеров"), 1));
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(memoErrorText(answer)));
    QCOMPARE(resultOf(answer).value(QStringLiteral("note_num")).toInt(), expected);
}

void TestGuestMemoController::parallelSavesGetTwoNumbers()
{
    // Different persons and different pool cards, so the two saves have nothing to compete for
    // except the memo number.
    const QJsonObject first = newGuest(QStringLiteral("Первов"), 2);
    QJsonObject second = newGuest(QStringLiteral("Второв"), 3);
    const auto run = [this](const QJsonObject &params) {
        const QJsonObject answer = save(params);
        return answer;
    };
    // Both saves run on the thread pool and may overlap. If each read the highest number before
    // the other had stored its memo, both would get the same one.
    QFuture<QJsonObject> a = QtConcurrent::run(run, first);
    QFuture<QJsonObject> b = QtConcurrent::run(run, second);
    // result() waits for its save. Both are collected before the first check, since a failed check
    // leaves the function while a running save would still use this object.
    const QJsonObject resultA = resultOf(a.result());
    const QJsonObject resultB = resultOf(b.result());
    // A refused save has no number and would read as 0, which differs from any real one, so the
    // comparison below would pass without these two checks.
    QVERIFY(resultA.contains(QStringLiteral("note_num")));
    QVERIFY(resultB.contains(QStringLiteral("note_num")));
    QVERIFY(resultA.value(QStringLiteral("note_num")).toInt() !=
            resultB.value(QStringLiteral("note_num")).toInt());
}

// The class with Q_OBJECT is declared in this source and not in a header, so its generated moc
// code has to be included here at the end.
TARN_TEST_GUI_MAIN(TestGuestMemoController)
#include "tst_guestmemocontroller.moc"

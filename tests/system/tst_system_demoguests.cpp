// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The demo site's guest office through the real TarnDecisionServer process: a guest registered
// with a card of the pool by "save_guest_memo" as the registered caller, the card opening check
// point 1, listed by "guest_memo" and "temporary_card", the card taken back and then refused, and
// a guest group passing check point 1 journalled.
#include "demositeserver.h"
#include "frametesthelpers.h"

#include <demositeguestrows.h>
#include <demositeids.h>

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

using namespace DemoSiteIds;

// Journal event types: a card read, a passage made, an allowed passage awaited at a check point
// with a pass sensor, and its end when nobody passed.
static const int cardReadEvent = 9;
static const int allowedPassage = 4;
static const int allowedWaitingPass = 10;
static const int passageNotMade = 3;

// Both cases share one server process, and Qt Test runs the slots in the order of their
// declaration, so what the first case saves is still there in the second.
class tst_System_DemoGuests : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void guestWithPoolCard();
    void guestGroupIsJournalled();

private:
    // Over HTTP; as the registered peer service (the demo's service uuid and api key) or not.
    QJsonObject call(const QByteArray &verb, const QString &method, const QJsonObject &params,
                     bool registered = true);
    // The decision on the next card read at a reader: the first journal type that is no read.
    // An awaited passage is waited out, so the check point is free again on return.
    int cardRead(const QUuid &reader, qint64 number);
    static QString plain(const QUuid &id) { return id.toString(QUuid::WithoutBraces); }

    DemoSiteServer m_site;
};

void tst_System_DemoGuests::initTestCase()
{
    QString error;
    QVERIFY2(m_site.start({}, &error), qPrintable(error));
}

// Returns the parsed answer whatever the HTTP status, so a refusal shows as an "error" member.
// Without a reply the object is empty, and a value read from it is its default: false, 0 or an
// empty text.
QJsonObject tst_System_DemoGuests::call(const QByteArray &verb, const QString &method,
                                        const QJsonObject &params, bool registered)
{
    QList<QByteArray> headers;
    // These two headers are the only difference between a registered and an anonymous call; verb,
    // path and parameters stay the same.
    if (registered) {
        headers = {"X-Tarn-Service-Uuid: " + plain(m_site.serviceUuid()).toLatin1(),
                   "X-Tarn-Api-Key: " + plain(m_site.apiKey()).toLatin1()};
    }
    QByteArray path = "/api/1.0/" + method.toLatin1();
    QByteArray body;
    if (verb == "GET") {
        QUrlQuery query;
        // Going through QVariant turns numbers and booleans into text too, 5 into "5" and true
        // into "true"; QJsonValue::toString alone gives an empty text for them. A nested object or
        // array would be lost, so the parameters of a GET must be flat.
        for (auto it = params.constBegin(); it != params.constEnd(); ++it)
            query.addQueryItem(it.key(), it.value().toVariant().toString());
        path += '?' + query.toString(QUrl::FullyEncoded).toLatin1();
    } else {
        body = QJsonDocument(params).toJson();
    }
    const auto reply = FrameTest::httpRequest(m_site.httpPort(), verb, path, body, headers);
    return reply ? reply->json() : QJsonObject();
}

void tst_System_DemoGuests::guestWithPoolCard()
{
    const QString number = QString::number(DemoSiteGuestRows::poolNumber(0));
    const QJsonObject guest{{"building_id", plain(building)},
                            {"surname", "Гостев"},
                            {"name", "Иван"},
                            {"patromic", "Петрович"},
                            {"birthdate", "1991-03-04"},
                            {"doc_num", "770011"},
                            {"security_id", plain(client1)},
                            {"client_responsible_id", plain(client2)},
                            {"guest_visit_purpose_id", plain(DemoSiteGuestRows::visitPurpose)},
                            {"private_data_consent_printed", true},
                            {"temporary_card_uid", number}};
    // The method needs the registered caller.
    const QJsonObject refused = call("POST", QStringLiteral("save_guest_memo"), guest, false);
    // -32600 is the JSON-RPC code for an invalid request. An answer without an error reads as 0
    // here and fails the comparison.
    QCOMPARE(
        refused.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(),
        -32600);
    // The same guest goes out again, now with the headers, so the refusal before was due to the
    // caller and not to the guest's data.
    const QJsonObject saved = call("POST", QStringLiteral("save_guest_memo"), guest);
    QVERIFY2(saved.value(QStringLiteral("is_guest_memo_finded")).toBool(),
             QJsonDocument(saved).toJson().constData());
    QVERIFY(saved.value(QStringLiteral("is_client_finded")).toBool());
    QVERIFY(saved.value(QStringLiteral("is_temporary_card_in_hand")).toBool());
    const QString memoId = saved.value(QStringLiteral("id")).toString();

    // The card opens check point 1 (which then awaits its pass sensor).
    const int allowed = cardRead(entranceReader1, DemoSiteGuestRows::poolNumber(0));
    // Exactly 10 is expected: a plain 4 would mean that no passage was awaited, and 0 that no
    // decision came.
    QVERIFY2(allowed == allowedWaitingPass, qPrintable(m_site.logText()));

    const QJsonObject memos =
        call("GET", QStringLiteral("guest_memo"), {{"building_id", plain(building)}});
    bool listed = false;
    for (const QJsonValue &memo : memos.value(QStringLiteral("result")).toArray()) {
        // The name counts only in the memo just saved. The list gives it as surname and initials,
        // so Гостев, Иван, Петрович must come back as "Гостев И.П.".
        if (memo.toObject().value(QStringLiteral("id")).toString() == memoId)
            listed = memo.toObject().value(QStringLiteral("fio")).toString() == "Гостев И.П.";
    }
    QVERIFY2(listed, QJsonDocument(memos).toJson().constData());

    const QJsonObject cards =
        call("GET", QStringLiteral("temporary_card"), {{"building_id", plain(building)}});
    // An entry carries two ids: temporary_card_id is matched with the pool's card, and identity_id
    // is kept to find the same entry again after the removal.
    QString cardId;
    for (const QJsonValue &card : cards.value(QStringLiteral("result")).toArray()) {
        if (card.toObject().value(QStringLiteral("temporary_card_id")).toString() ==
            plain(DemoSiteGuestRows::poolCard(0)))
            cardId = card.toObject().value(QStringLiteral("identity_id")).toString();
    }
    QVERIFY2(!cardId.isEmpty(), QJsonDocument(cards).toJson().constData());

    const QJsonObject removed = call("POST", QStringLiteral("remove_guest_temporary_card"),
                                     {{"security_id", plain(client1)},
                                      {"temporary_card_id", plain(DemoSiteGuestRows::poolCard(0))},
                                      {"card_uid", number}});
    QVERIFY2(!removed.contains(QStringLiteral("error")),
             QJsonDocument(removed).toJson().constData());
    const QJsonObject after =
        call("GET", QStringLiteral("temporary_card"), {{"building_id", plain(building)}});
    // An entry that has left the list is accepted as well; one that is still listed must have
    // ended and be inactive.
    for (const QJsonValue &card : after.value(QStringLiteral("result")).toArray()) {
        const QJsonObject entry = card.toObject();
        if (entry.value(QStringLiteral("identity_id")).toString() != cardId)
            continue;
        QCOMPARE(entry.value(QStringLiteral("card_date_end")).toString(),
                 QDate::currentDate().addDays(-1).toString(Qt::ISODate));
        // QVariant reads 0, "0", "false" and null as false but the number 1 as true.
        // QJsonValue::toBool gives false for a value that is no boolean, and so would hide an
        // active card sent as 1.
        QVERIFY(!entry.value(QStringLiteral("is_card_active")).toVariant().toBool());
    }
    // The card taken back is refused at the check point.
    const int decision = cardRead(entranceReader1, DemoSiteGuestRows::poolNumber(0));
    // 0 means that no decision came, so silence must not pass for a refusal. Other types than the
    // two allowing ones count as refused.
    QVERIFY2(decision > 0 && decision != allowedPassage && decision != allowedWaitingPass,
             qPrintable(m_site.logText()));
}

// Returns 0 when the subscription, the card file or the wait for an event fails, so callers must
// tell 0 from a decision. The client lives for one read, so frames queued for an earlier read do
// not reach this one.
int tst_System_DemoGuests::cardRead(const QUuid &reader, qint64 number)
{
    FrameTest::WsClient events;
    // The subscription is answered before the card is written; a card presented first could be
    // decided before anyone listens.
    if (!events.open(m_site.wsPort()) ||
        !events.call(
            R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"event":"check_point_journal_event"}})",
            DemoSiteServer::answerMs))
        return 0;
    QFile fifo(m_site.cardsFifo());
    if (!fifo.open(QIODevice::WriteOnly))
        return 0;
    fifo.write(QStringLiteral("card %1 %2\n").arg(plain(reader)).arg(number).toUtf8());
    // Closing flushes what QFile has buffered, so the line has left before the wait begins.
    fifo.close();
    int decision = 0;
    // The 60 s apply to each frame, not to the whole read. If they run out after a 10, the result
    // is 0 and not 10, because the end of the awaited passage was not seen.
    while (const auto frame = events.next(60000)) {
        const int type = frame->value(QStringLiteral("params"))
                             .toObject()
                             .value(QStringLiteral("data"))
                             .toObject()
                             .value(QStringLiteral("check_point_event_type_id"))
                             .toInt();
        if (decision == 0 && type != cardReadEvent)
            decision = type;
        if (decision != 0 && decision != allowedWaitingPass)
            return decision;
        // Events 9, 10, 3 set the decision to 10 at the second frame and return 10 at the third,
        // while 9, 4 return 4 from the check above.
        if (decision != 0 && (type == passageNotMade || type == allowedPassage))
            return decision;
    }
    return 0;
}

void tst_System_DemoGuests::guestGroupIsJournalled()
{
    FrameTest::WsClient events;
    QVERIFY(events.open(m_site.wsPort()));
    const auto subscribed = events.call(
        R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"event":"check_point_journal_event"}})",
        DemoSiteServer::answerMs);
    QVERIFY(subscribed);
    // The caller chooses the group's id; a fresh one lets the loop below tell this group's rows
    // from other journal rows.
    const QUuid group = QUuid::createUuid();
    const QJsonObject start{{"id", plain(group)},
                            {"building_id", plain(building)},
                            {"guest_count", 2},
                            {"client_responsible_group_id", plain(client2)},
                            {"security_id", plain(client1)},
                            {"guest_visit_purpose_id", plain(DemoSiteGuestRows::visitPurpose)},
                            {"check_point_id", plain(checkPoint1)}};
    const QJsonObject started = call("POST", QStringLiteral("start_enter_guest_group"), start);
    QVERIFY2(!started.contains(QStringLiteral("error")),
             QJsonDocument(started).toJson().constData());
    const QJsonObject stopped =
        call("POST", QStringLiteral("stop_enter_guest_group"),
             {{"id", plain(group)}, {"check_point_id", plain(checkPoint1)}});
    QVERIFY2(!stopped.contains(QStringLiteral("error")),
             QJsonDocument(stopped).toJson().constData());
    QList<int> types;
    while (types.size() < 2) {
        const auto frame = events.next(60000);
        QVERIFY2(frame, qPrintable(m_site.logText()));
        const QJsonObject row = frame->value(QStringLiteral("params"))
                                    .toObject()
                                    .value(QStringLiteral("data"))
                                    .toObject();
        // Searching for the bare id accepts it with or without braces.
        if (row.value(QStringLiteral("guest_group_id")).toString().contains(plain(group)))
            types.append(row.value(QStringLiteral("check_point_event_type_id")).toInt());
    }
    // The list keeps the order of arrival, so 19 before 17 fails as well.
    QCOMPARE(types, (QList<int>{17, 19}));
}

QTEST_GUILESS_MAIN(tst_System_DemoGuests)
#include "tst_system_demoguests.moc"

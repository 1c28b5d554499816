// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The access rule as a table of cases over caches filled by notifications, and readers that
// search cards and ask the rule while the application thread replaces the records.
#include "accessrows.h"

#include <tarncore/tarncardcache.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnclientskudgroupscache.h>
#include <tarncore/tarnfingercache.h>
#include <tarncore/tarnschedulecache.h>
#include <tarncore/tarnscheduledetailcache.h>
#include <tarncore/tarnskudgroupscache.h>
#include <tarncore/tarnskudrolescache.h>
#include <tarncore/tarnskudrulescache.h>

#include <support/testclasses.h>

#include <QAtomicInt>
#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

namespace {

// A fixed day keeps the results independent of the clock. The schedule ranges lie on it, and the
// expiry dates are set one day before or after it.
const QDate day(2026, 3, 10);
const QUuid ruleCheckPoint =
    QUuid::fromString(QStringLiteral("{10000000-0000-0000-0000-000000000001}"));
// No rule names this check point, so only a client who needs no rule gets through it.
const QUuid otherCheckPoint =
    QUuid::fromString(QStringLiteral("{10000000-0000-0000-0000-000000000002}"));
const QUuid group = QUuid::fromString(QStringLiteral("{20000000-0000-0000-0000-000000000001}"));
const QUuid role = QUuid::fromString(QStringLiteral("{30000000-0000-0000-0000-000000000001}"));
// The schedule of the group's rule, as opposed to the evening one, which only a client's own group
// link refers to.
const QUuid workHours = QUuid::fromString(QStringLiteral("{40000000-0000-0000-0000-000000000001}"));
const QUuid evening = QUuid::fromString(QStringLiteral("{40000000-0000-0000-0000-000000000002}"));

QUuid ruleIdOf(int kind, int n)
{
    // The kind fills the top byte and n the rest, so ruleIdOf(2, 1) starts with 02000001. Kinds
    // used here: 1 client, 2 card, 3 group link, 4 finger, 5 schedule range, 6 rule, 7 the group
    // without a role. n must stay below 2^24 or it runs into the kind. The final 1 keeps the id
    // from ever being null.
    return QUuid(uint(kind) << 24 | uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
}

// Clients by case, each with card ruleIdOf(2, n) and number 0x1000 + n.
enum Client {
    // The values are part of the test data: CardEndsToday is 10 and CardsLockedByFinger 11, which
    // the card search expects as 100A and 100B. NoPermissions has to stay last, because fillSite()
    // loops up to it.
    Ordinary = 1,
    Blocked,
    Vip,
    VipBlocked,
    Expired,
    EndsToday,
    OtherClientsCard,
    CardExpired,
    CardNotYetValid,
    CardEndsToday,
    CardsLockedByFinger,
    InactiveLink,
    NoGroup,
    EveningLink,
    NoRoleRule,
    NoPermissions,
};

// Fills a cache the way live changes do: each row goes in as a "changed" notification, one after
// the other in the calling thread.
template <class Cache> void feed(const QList<QVariantHash> &rows)
{
    Cache *cache = Cache::globalInstance();
    // Set before the first row, so that the cache works from the notifications fed here and not
    // from a database.
    cache->setIsDatabaseConnection(false);
    for (const QVariantHash &row : rows)
        cache->processNotification(cache->changedNotificationName(), row);
}

void fillSite()
{
    using namespace AccessRows;
    feed<TarnSkudGroupsCache>({named(group, QStringLiteral("Сотрудники"))});
    feed<TarnSkudRolesCache>({named(role, QStringLiteral("Вход"))});
    feed<TarnScheduleCache>(
        {named(workHours, QStringLiteral("День")), named(evening, QStringLiteral("Вечер"))});
    // The working day ends at 18:00:00.999, so 18:00:00.500 is still inside and 18:00:01 is out.
    // The evening range shares no moment with it, which lets a case tell which schedule was
    // applied.
    feed<TarnScheduleDetailCache>(
        {detail(ruleIdOf(5, 1), workHours, day, QTime(9, 0), QTime(18, 0, 0, 999)),
         detail(ruleIdOf(5, 2), evening, day, QTime(19, 0), QTime(22, 0))});
    const QUuid noRoleGroup = ruleIdOf(7, 1);
    feed<TarnSkudGroupsCache>({named(noRoleGroup, QStringLiteral("Без роли"))});
    // The first rule opens the check point to the group during working hours. The second has a
    // null role and no schedule, so a refusal under it cannot be blamed on the time.
    feed<TarnSkudRulesCache>({rule(ruleIdOf(6, 1), group, role, ruleCheckPoint, workHours),
                              rule(ruleIdOf(6, 2), noRoleGroup, QUuid(), ruleCheckPoint)});

    QList<QVariantHash> clients;
    QList<QVariantHash> cards;
    QList<QVariantHash> links;
    // Stops before NoPermissions: that client gets no permissions record and no link, only the
    // card added after the loop.
    for (int n = Ordinary; n < NoPermissions; ++n) {
        const QUuid clientId = ruleIdOf(1, n);
        // The end date is 9 March for Expired and 10 March, the tested day, for EndsToday; the
        // rest get an invalid date and so no end date column.
        clients.append(client(clientId, n == Blocked || n == VipBlocked,
                              n == Vip || n == VipBlocked,
                              n == Expired     ? day.addDays(-1)
                              : n == EndsToday ? day
                                               : QDate(),
                              n == CardsLockedByFinger));
        // This card is owned by Ordinary, who thus has two: 0x1001 and 0x1007. The client of the
        // case has none.
        const QUuid owner = n == OtherClientsCard ? ruleIdOf(1, Ordinary) : clientId;
        // Validity begins on 11 March for CardNotYetValid and a year before the day for the
        // others. It ends on 9 March for CardExpired, on 10 March for CardEndsToday, and is open
        // otherwise.
        cards.append(card(ruleIdOf(2, n), owner, 0x1000 + n,
                          n == CardNotYetValid ? day.addDays(1) : day.addYears(-1),
                          n == CardExpired     ? day.addDays(-1)
                          : n == CardEndsToday ? day
                                               : QDate()));
        // Without a link, the VIP cases show that their result does not come from a group, and
        // NoGroup shows the refusal of a client who is no VIP.
        if (n == Vip || n == VipBlocked || n == NoGroup)
            continue;
        // Each linked client differs from Ordinary in at most one point of the link: the group,
        // the active flag or the schedule.
        links.append(link(ruleIdOf(3, n), clientId, n == NoRoleRule ? noRoleGroup : group,
                          n != InactiveLink, n == EveningLink ? evening : QUuid()));
    }
    // A valid card whose owner is unknown to the permissions cache, so the missing record is the
    // only ground for refusal.
    cards.append(
        card(ruleIdOf(2, NoPermissions), ruleIdOf(1, NoPermissions), 0x1000 + NoPermissions));
    feed<TarnClientPermissionsCache>(clients);
    feed<TarnCardCache>(cards);
    feed<TarnClientSkudGroupsCache>(links);
    // Ordinary has an active finger as well but lacks the lock flag, so its card goes on working;
    // only the flag and an active finger together lock the cards.
    feed<TarnFingerCache>({finger(ruleIdOf(4, 1), ruleIdOf(1, CardsLockedByFinger), true),
                           finger(ruleIdOf(4, 2), ruleIdOf(1, Ordinary), true),
                           finger(ruleIdOf(4, 3), ruleIdOf(1, Ordinary), false)});
}

} // namespace

class tst_TarnAccessRule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. The caches are global, so the tests share these records, and one
    // that changes them affects those after it.
    void initTestCase() { fillSite(); }
    void rule_data();
    void rule();
    void cardSearchFindsTheCardByItsNumberText_data();
    void cardSearchFindsTheCardByItsNumberText();
    void readersDuringUpdates();
};

void tst_TarnAccessRule::rule_data()
{
    QTest::addColumn<int>("client");
    QTest::addColumn<int>("identityType");
    QTest::addColumn<QUuid>("identityId");
    QTest::addColumn<QUuid>("checkPointId");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("useSchedule");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("eventType");
    QTest::addColumn<QString>("text");

    const int card = Tarn::CardIdentity;
    // The defaults describe the common case, a card at the ruled check point with schedules on, so
    // a row spells out only what differs from it.
    const auto row = [&](const char *name, int client, QTime time, bool allowed, int eventType,
                         const QString &text = QString(), int type = Tarn::CardIdentity,
                         QUuid identity = QUuid(), QUuid point = ruleCheckPoint,
                         bool useSchedule = true) {
        // A null identity stands for the client's own card, ruleIdOf(2, client). A row can
        // therefore not ask the rule about a null identity.
        QTest::newRow(name) << client << type
                            << (identity.isNull() ? ruleIdOf(2, client) : identity) << point << time
                            << useSchedule << allowed << eventType << text;
    };
    const QTime noon(12, 0);
    row("in schedule", Ordinary, noon, true, Tarn::NoCheckPointEvent);
    // Both ends of the range belong to it.
    row("range begin", Ordinary, QTime(9, 0), true, Tarn::NoCheckPointEvent);
    row("range end", Ordinary, QTime(18, 0, 0, 500), true, Tarn::NoCheckPointEvent);
    // One millisecond before 9:00, the closest refused moment on that side.
    row("second before begin", Ordinary, QTime(8, 59, 59, 999), false, Tarn::OutOfScheduleEvent,
        QStringLiteral("Проход вне расписания"));
    row("second after end", Ordinary, QTime(18, 0, 1), false, Tarn::OutOfScheduleEvent);
    // 23:00 lies outside both schedules, so the pass can only come from the check being switched
    // off.
    row("schedules off", Ordinary, QTime(23, 0), true, Tarn::NoCheckPointEvent, QString(), card,
        QUuid(), ruleCheckPoint, false);
    row("other check point", Ordinary, noon, false, Tarn::AccessDeniedEvent,
        QStringLiteral("Нет доступа через эту проходную"), card, QUuid(), otherCheckPoint);
    // 20:00 is outside the rule's working hours and inside the link's evening range; the next row
    // turns this round. Together they show that the link's schedule replaces the rule's and is not
    // added to it.
    row("link schedule wins", EveningLink, QTime(20, 0), true, Tarn::NoCheckPointEvent);
    row("link schedule at noon", EveningLink, noon, false, Tarn::OutOfScheduleEvent);
    // The expected text ends with the block_reason of the client row.
    row("blocked", Blocked, noon, false, Tarn::ClientBlockedEvent,
        QStringLiteral("Клиент заблокирован: утерян пропуск"));
    // At 3:00 no schedule is open and the client has no group, yet the pass is allowed. The answer
    // carries a text, which other allowed cases do not.
    row("vip without group", Vip, QTime(3, 0), true, Tarn::NoCheckPointEvent,
        QStringLiteral("VIP-клиент"));
    row("vip at another check point", Vip, noon, true, Tarn::NoCheckPointEvent,
        QStringLiteral("VIP-клиент"), card, QUuid(), otherCheckPoint);
    // The block is stronger than the VIP flag.
    row("vip blocked", VipBlocked, noon, false, Tarn::ClientBlockedEvent,
        QStringLiteral("Клиент заблокирован: утерян пропуск"));
    row("client expired", Expired, noon, false, Tarn::ClientExpiredEvent,
        QStringLiteral("Истёк срок действия пропуска клиента"));
    row("client ends today", EndsToday, noon, true, Tarn::NoCheckPointEvent);
    row("card of another client", OtherClientsCard, noon, false, Tarn::IdentificationFailedEvent,
        QStringLiteral("Карта не принадлежит клиенту"));
    // Number 999 is given to no card. No text is listed, so rule() only demands that some reason
    // is present.
    row("unknown card", Ordinary, noon, false, Tarn::IdentificationFailedEvent, QString(), card,
        ruleIdOf(2, 999));
    row("card expired", CardExpired, noon, false, Tarn::IdentifierExpiredEvent,
        QStringLiteral("Истёк срок действия карты"));
    row("card not yet valid", CardNotYetValid, noon, false, Tarn::IdentifierInactiveEvent,
        QStringLiteral("Карта ещё не действует"));
    row("card ends today", CardEndsToday, noon, true, Tarn::NoCheckPointEvent);
    // The card itself is valid; it is refused because of the client's lock flag and active finger.
    row("cards locked by a finger", CardsLockedByFinger, noon, false,
        Tarn::IdentifierInactiveEvent);
    row("active finger", Ordinary, noon, true, Tarn::NoCheckPointEvent, QString(),
        Tarn::FingerprintIdentity, ruleIdOf(4, 2));
    row("inactive finger", Ordinary, noon, false, Tarn::IdentifierInactiveEvent,
        QStringLiteral("Отпечаток пальца не действует"), Tarn::FingerprintIdentity, ruleIdOf(4, 3));
    // The finger is active but belongs to CardsLockedByFinger, so ownership is what fails here.
    row("finger of another client", Ordinary, noon, false, Tarn::IdentificationFailedEvent,
        QString(), Tarn::FingerprintIdentity, ruleIdOf(4, 1));
    // The id is that of Ordinary's valid card, so only the type can cause the refusal.
    row("unknown identity type", Ordinary, noon, false, Tarn::IdentificationFailedEvent, QString(),
        Tarn::UnknownIdentity);
    row("inactive group link", InactiveLink, noon, false, Tarn::AccessDeniedEvent);
    row("no group", NoGroup, noon, false, Tarn::AccessDeniedEvent);
    // Link and group are in order and the rule names this check point; what it lacks is a role.
    row("rule without role", NoRoleRule, noon, false, Tarn::AccessDeniedEvent);
    row("no permissions record", NoPermissions, noon, false, Tarn::ClientPermissionsNotFoundEvent,
        QStringLiteral("Не найдены права клиента"));
}

void tst_TarnAccessRule::rule()
{
    QFETCH(int, client);
    QFETCH(int, identityType);
    QFETCH(QUuid, identityId);
    QFETCH(QUuid, checkPointId);
    QFETCH(QTime, time);
    QFETCH(bool, useSchedule);
    QFETCH(bool, allowed);
    QFETCH(int, eventType);
    QFETCH(QString, text);

    auto *cache = TarnClientPermissionsCache::globalInstance();
    // The unpacking relies on the member order of the answer: allowed, event type, reason.
    const auto [isAllowed, type, reason] = cache->checkClientPermissions(
        ruleIdOf(1, client), Tarn::IdentityType(identityType), identityId, checkPointId, QUuid(),
        QDateTime(day, time), useSchedule);
    QCOMPARE(isAllowed, allowed);
    QCOMPARE(int(type), eventType);
    // The reason must be empty exactly when the case is allowed and lists no text. A refusal
    // without a listed text must therefore still give a reason, and a plain pass must not.
    QCOMPARE(reason.isEmpty(), allowed && text.isEmpty());
    if (!text.isEmpty())
        QCOMPARE(reason, text);

    const QJsonObject info =
        cache->clientCheckPointInfoJsonObject(ruleIdOf(1, client), day, checkPointId, QUuid());
    // The check point information must find each client with a permissions record, even one who is
    // refused passage.
    QCOMPARE(info.value(QStringLiteral("is_found")).toBool(), client != NoPermissions);
}

void tst_TarnAccessRule::cardSearchFindsTheCardByItsNumberText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QUuid>("cardId");
    // The text is read as hexadecimal: 1001 is 0x1000 + 1, the card of Ordinary. Read as decimal
    // it would find nothing.
    QTest::newRow("lower case") << QStringLiteral("1001") << ruleIdOf(2, Ordinary);
    QTest::newRow("leading zeros")
        << QStringLiteral("0000100b") << ruleIdOf(2, CardsLockedByFinger);
    QTest::newRow("upper case") << QStringLiteral("100A") << ruleIdOf(2, CardEndsToday);
    // A valid number that no card has, unlike the next rows, whose text gives no usable number at
    // all.
    QTest::newRow("unknown number") << QStringLiteral("ffff") << QUuid();
    QTest::newRow("not hexadecimal") << QStringLiteral("10g1") << QUuid();
    // Must find nothing, rather than be cut to 64 bits and matched by what is left.
    QTest::newRow("longer than 64 bits") << QStringLiteral("1ffffffffffffffff") << QUuid();
    QTest::newRow("empty") << QString() << QUuid();
}

void tst_TarnAccessRule::cardSearchFindsTheCardByItsNumberText()
{
    QFETCH(QString, text);
    QFETCH(QUuid, cardId);
    const auto cards = TarnCardCache::globalInstance()->cardsByNumber(text);
    // A null id in the table means that no card is expected.
    if (cardId.isNull()) {
        QVERIFY(cards.isEmpty());
        return;
    }
    QCOMPARE(cards.size(), 1);
    QCOMPARE(cards.constFirst()->id(), cardId);
}

// Readers look up a card and ask the rule while the application thread replaces the card and
// the client again and again; a reader must always see a whole record and a sane answer.
void tst_TarnAccessRule::readersDuringUpdates()
{
    const QUuid clientId = ruleIdOf(1, Ordinary);
    const QUuid cardId = ruleIdOf(2, Ordinary);
    // The readers hold these locals by reference, so the variables have to outlive the threads;
    // the waits at the end see to that.
    std::atomic<bool> stop{false};
    QAtomicInt answers;
    QAtomicInt faults;
    std::vector<std::unique_ptr<QThread>> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back(QThread::create([&] {
            while (!stop.load()) {
                const auto cards =
                    TarnCardCache::globalInstance()->cardsByNumber(QStringLiteral("1001"));
                for (const auto &card : cards) {
                    // Both ids stay the same through all replacements, so any other value means
                    // that a record was seen half written or mixed up.
                    if (card->id() != cardId || card->clientId() != clientId)
                        faults.fetchAndAddRelaxed(1);
                    // The card can be replaced or removed between the search and this call, so the
                    // answer may not fit the card in hand. Allowed, expired and identification
                    // failed are all correct outcomes; anything else counts as a fault.
                    const auto result =
                        TarnClientPermissionsCache::globalInstance()->checkClientPermissions(
                            card->clientId(), Tarn::CardIdentity, card->id(), ruleCheckPoint,
                            QUuid(), QDateTime(day, QTime(12, 0)));
                    // the card is expired every other change and briefly removed now and then
                    if (!result.allowed && result.eventType != Tarn::IdentifierExpiredEvent &&
                        result.eventType != Tarn::IdentificationFailedEvent)
                        faults.fetchAndAddRelaxed(1);
                    // The writer watches this count, to be sure the readers really worked while it
                    // was changing records.
                    answers.fetchAndAddRelaxed(1);
                }
            }
        }));
        readers.back()->start();
    }
    auto *cards = TarnCardCache::globalInstance();
    auto *clients = TarnClientPermissionsCache::globalInstance();
    // At least 3000 passes, and more until 100 answers have come in: on a slow or busy machine the
    // readers might otherwise start only after the last change.
    for (int i = 0; i < 3000 || answers.loadRelaxed() < 100; ++i) {
        // Odd passes give a card that ended the day before, even ones a card without an end, so
        // the right answer keeps switching.
        QVariantHash card = AccessRows::card(cardId, clientId, 0x1001, day.addYears(-1),
                                             i % 2 ? day.addDays(-1) : QDate());
        // One second later with every pass, so each replacement is newer than the one before it;
        // pass 0 is already later than the fixed time of the rows from fillSite().
        card.insert(QStringLiteral("date_time_mod"), QDateTime(day, QTime(0, 0)).addSecs(i));
        cards->processNotification(cards->changedNotificationName(), card);
        QVariantHash client = AccessRows::client(clientId);
        client.insert(QStringLiteral("date_time_mod"), QDateTime(day, QTime(0, 0)).addSecs(i));
        clients->processNotification(clients->changedNotificationName(), client);
        if (i % 100 == 0) {
            // Leaves a short gap without the card, in which a search finds nothing or the rule no
            // longer knows the card it is asked about.
            cards->processNotification(cards->removedNotificationName(), {{"id", cardId}});
            cards->processNotification(cards->changedNotificationName(), card);
        }
    }
    // Ends the loops of the readers. The counters are judged only after the waits, when no thread
    // adds to them any more, so relaxed access is enough.
    stop = true;
    for (auto &reader : readers)
        QVERIFY(reader->wait(10000));
    QCOMPARE(faults.loadRelaxed(), 0);
    QVERIFY(answers.loadRelaxed() >= 100);
    // The loop can end on an odd pass, as with i = 2999, which leaves the card expired in the
    // shared cache; this row has no end date.
    cards->processNotification(cards->changedNotificationName(),
                               AccessRows::card(cardId, clientId, 0x1001, day.addYears(-1)));
}

TARN_TEST_GUILESS_MAIN(tst_TarnAccessRule)

#include "tst_tarnaccessrule.moc"

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The access rule after changes made through the cached records from another thread, and the
// cards and templates autonomous devices are given against what the rule accepts. The caches
// are filled from their own cache files; every client is a VIP, so only the client, card and
// template steps of the rule decide.
#include <tarncore/tarnaccessrule.h>
#include <tarncore/tarncachefile.h>
#include <tarncore/tarncardcache.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnfingercache.h>

#include <support/testclasses.h>

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

namespace {

const QDate day(2026, 3, 10);
const QDateTime noon(day, QTime(12, 0));
const QUuid changeCheckPoint =
    QUuid::fromString(QStringLiteral("{10000000-0000-0000-0000-00000000000c}"));

// Packs kind into the top byte of the first UUID field and n into the lower 24 bits, so ids of
// different kinds can't collide while n stays below 2^24. Kind 2 with n = 100 gives 02000064 as
// the first field.
QUuid changeIdOf(int kind, int n)
{
    return QUuid(uint(kind) << 24 | uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 3);
}
QUuid clientOf(int n)
{
    return changeIdOf(1, n);
}
QUuid cardOf(int n)
{
    return changeIdOf(2, n);
}
// Each client has room for 16 templates: client 100 owns numbers 1600 to 1615, and a k of 16 would
// already be the first template of client 101.
QUuid fingerOf(int n, int k)
{
    return changeIdOf(3, n * 16 + k);
}

QVariantHash baseRow(const QUuid &id)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("date_time_mod"), QDateTime(QDate(2026, 1, 1), QTime(8, 0))}};
}

// The card states and template sets of the clients of the agreement test.
enum CardState { InForce, EndsToday, Ended, Closed, NotYetValid };
struct Template
{
    bool isActive;
    Tarn::TemplateType type;
};
// One row of the agreement test, from which both the cached rows and the expected results are
// derived. The card state turns into dates or an eraser, lockCards goes into the client's row, and
// each template becomes one finger row.
struct ClientCase
{
    const char *name;
    CardState card;
    bool lockCards;
    QList<Template> templates;
};

// A case's position in this list is also its client number, so the cache rows, the data rows and
// the expectations meet by index. The list must stay shorter than firstChangeClient, or its ids
// would run into those of the clients that get changed.
const QList<ClientCase> &clientCases()
{
    static const QList<ClientCase> cases{
        {"card in force", InForce, false, {}},
        {"card ends today", EndsToday, false, {}},
        {"card ended", Ended, false, {}},
        {"card closed", Closed, false, {}},
        {"card not yet valid", NotYetValid, false, {}},
        {"locked, active template", InForce, true, {{true, Tarn::SupremaTemplate}}},
        {"locked, inactive template", InForce, true, {{false, Tarn::SupremaTemplate}}},
        {"locked, active template of another type", InForce, true, {{true, Tarn::IsoTemplate}}},
        {"locked, no template", InForce, true, {}},
        {"not locked, active template", InForce, false, {{true, Tarn::SupremaTemplate}}},
    };
    return cases;
}

// Clients from this number on are left alone for the in-place changes, one each.
constexpr int firstChangeClient = 100;

// Presents the client's own card at noon of the fixed day, so a result depends only on what the
// caches hold at the moment of the call.
TarnPermissionCheckResult decide(int client)
{
    return TarnClientPermissionsCache::globalInstance()->checkClientPermissions(
        clientOf(client), Tarn::CardIdentity, cardOf(client), changeCheckPoint, QUuid(), noon);
}

// Runs the call in a thread of its own and waits for it.
void inOtherThread(const std::function<void()> &call)
{
    // The wait has to come before the pointer goes out of scope, because a QThread must not be
    // destroyed while it runs. It also lets callers capture their locals by reference and read
    // what the call wrote.
    std::unique_ptr<QThread> thread(QThread::create(call));
    thread->start();
    thread->wait();
}

} // namespace

using Change = std::function<void(int)>;
Q_DECLARE_METATYPE(Change)

class tst_TarnAccessRuleChanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void inPlaceChangeFromAnotherThread_data();
    void inPlaceChangeFromAnotherThread();
    void devicesGetWhatTheRuleAccepts_data();
    void devicesGetWhatTheRuleAccepts();

private:
    QTemporaryDir m_dir;
};

void tst_TarnAccessRuleChanges::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TarnAbstractEntityDataCache::setCacheFileDirectory(m_dir.path());
    QList<QVariantHash> clients;
    QList<QVariantHash> cards;
    QList<QVariantHash> fingers;
    // Only collects rows; nothing reaches a cache until the lists are written below. The client_id
    // column ties the card and the templates to their client.
    const auto addClient = [&](int n, const ClientCase &c) {
        QVariantHash client = baseRow(clientOf(n));
        client.insert(QStringLiteral("is_vip_person"), true);
        client.insert(QStringLiteral("lock_cards_if_biometrics_presented"), c.lockCards);
        clients.append(client);
        QVariantHash card = baseRow(cardOf(n));
        card.insert(QStringLiteral("client_id"), clientOf(n));
        card.insert(QStringLiteral("card_uid"), 0x5000 + n);
        // Only NotYetValid starts late, on 11 March 2026; the others began a year before the test
        // day.
        card.insert(QStringLiteral("card_date_begin"),
                    c.card == NotYetValid ? day.addDays(1) : day.addYears(-1));
        // Ended gives 9 March and EndsToday gives 10 March, the day of the decision itself, which
        // pins down that the end date still counts as valid. The other states get no end date.
        if (c.card == EndsToday || c.card == Ended)
            card.insert(QStringLiteral("card_date_end"), c.card == Ended ? day.addDays(-1) : day);
        // The closed card keeps dates that are in force, so the eraser alone has to make the rule
        // refuse it.
        if (c.card == Closed)
            card.insert(QStringLiteral("card_eraser_id"), changeIdOf(9, 1));
        cards.append(card);
        // The index k goes into the template's id, which lets the agreement test rebuild the
        // expected ids from the case list.
        for (int k = 0; k < c.templates.size(); ++k) {
            QVariantHash finger = baseRow(fingerOf(n, k));
            finger.insert(QStringLiteral("client_id"), clientOf(n));
            finger.insert(QStringLiteral("is_active"), c.templates.at(k).isActive);
            finger.insert(QStringLiteral("template_type_id"), int(c.templates.at(k).type));
            finger.insert(QStringLiteral("num_finger"), 1);
            fingers.append(finger);
        }
    };
    for (int n = 0; n < clientCases().size(); ++n)
        addClient(n, clientCases().at(n));
    // Clients 100 to 109 start alike: card in force, no lock, one active template. The seven
    // change rows use 100 to 106, so more than ten rows would need this range extended.
    for (int n = firstChangeClient; n < firstChangeClient + 10; ++n)
        addClient(n, {"", InForce, false, {{true, Tarn::SupremaTemplate}}});

    QString error;
    // Writes the rows to the cache's own file and loads them back from it; a failed write skips
    // the load. The cache directory must already be set, since the path comes from the cache.
    const auto fill = [&](TarnAbstractEntityDataCache *cache, const QList<QVariantHash> &rows) {
        return TarnCacheFile::write(cache->cacheFilePath(), cache->entityName(), rows, &error) &&
               cache->loadFromCacheFile();
    };
    QVERIFY2(fill(TarnClientPermissionsCache::globalInstance(), clients), qPrintable(error));
    QVERIFY2(fill(TarnCardCache::globalInstance(), cards), qPrintable(error));
    QVERIFY2(fill(TarnFingerCache::globalInstance(), fingers), qPrintable(error));
}

void tst_TarnAccessRuleChanges::inPlaceChangeFromAnotherThread_data()
{
    QTest::addColumn<int>("client");
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("eventType");
    QTest::addColumn<QString>("text");

    // These look-ups run when a change is carried out, not when its data row is built, so the
    // setters act on the record the cache holds at that time.
    const auto card = [](int n) { return TarnCardCache::globalInstance()->cardById(cardOf(n)); };
    const auto client = [](int n) {
        return TarnClientPermissionsCache::globalInstance()->clientPermissionsById(clientOf(n));
    };
    const auto finger = [](int n) {
        return TarnFingerCache::globalInstance()->fingerById(fingerOf(n, 0));
    };
    int n = firstChangeClient;
    // Each row takes the next client because a change stays in the shared caches: reusing a client
    // would start the second row from an already altered state.
    const auto row = [&](const char *name, const Change &change, int eventType,
                         const QString &text) {
        QTest::newRow(name) << n++ << change << eventType << text;
    };
    // A card collector keeps the card: its end date and its eraser are set.
    row(
        "card ended yesterday", [=](int c) { card(c)->setCardDateEnd(day.addDays(-1)); },
        Tarn::IdentifierExpiredEvent, QStringLiteral("Истёк срок действия карты"));
    // A closed card is expected to give the same event and text as an ended one.
    row(
        "card closed", [=](int c) { card(c)->setCardEraserId(changeIdOf(9, 2)); },
        Tarn::IdentifierExpiredEvent, QStringLiteral("Истёк срок действия карты"));
    row(
        "card begins tomorrow", [=](int c) { card(c)->setCardDateBegin(day.addDays(1)); },
        Tarn::IdentifierInactiveEvent, QStringLiteral("Карта ещё не действует"));
    // The lock takes effect here because the client was loaded with an active template.
    row(
        "cards locked by fingerprints",
        [=](int c) { client(c)->setLockCardsIfBiometricsPresented(true); },
        Tarn::IdentifierInactiveEvent,
        QStringLiteral("Карты клиента не действуют: у клиента есть отпечатки пальцев"));
    // Both changes are made before the next decision. The lock alone would refuse the card, as in
    // the row above, but with no active template left it is accepted again.
    row(
        "cards locked, the only template deactivated",
        [=](int c) {
            client(c)->setLockCardsIfBiometricsPresented(true);
            finger(c)->setIsActive(false);
        },
        Tarn::NoCheckPointEvent, QStringLiteral("VIP-клиент"));
    // The reason is expected to appear after the colon in the decision's text.
    row(
        "client blocked",
        [=](int c) {
            client(c)->setBlockReason(QStringLiteral("пропуск изъят"));
            client(c)->setIsBlocked(true);
        },
        Tarn::ClientBlockedEvent, QStringLiteral("Клиент заблокирован: пропуск изъят"));
    row(
        "client ended yesterday", [=](int c) { client(c)->setDateEnd(day.addDays(-1)); },
        Tarn::ClientExpiredEvent, QStringLiteral("Истёк срок действия пропуска клиента"));
}

// The change is made through the cached record in one thread; the next decision, in the main
// thread and in another thread, sees it.
void tst_TarnAccessRuleChanges::inPlaceChangeFromAnotherThread()
{
    QFETCH(int, client);
    QFETCH(Change, change);
    QFETCH(int, eventType);
    QFETCH(QString, text);

    // Shows that a later refusal comes from the change and not from the loaded data. It also makes
    // a decision beforehand, so an outdated answer kept from it would fail the checks below.
    QVERIFY(decide(client).allowed);
    inOtherThread([&] { change(client); });
    TarnPermissionCheckResult elsewhere;
    inOtherThread([&] { elsewhere = decide(client); });
    for (const TarnPermissionCheckResult &result : {decide(client), elsewhere}) {
        // Just one row expects NoCheckPointEvent, the one with the deactivated template, so the
        // event type also tells whether entry is allowed.
        QCOMPARE(result.allowed, eventType == Tarn::NoCheckPointEvent);
        QCOMPARE(int(result.eventType), eventType);
        QCOMPARE(result.text, text);
    }
}

void tst_TarnAccessRuleChanges::devicesGetWhatTheRuleAccepts_data()
{
    QTest::addColumn<int>("client");
    for (int n = 0; n < clientCases().size(); ++n)
        QTest::newRow(clientCases().at(n).name) << n;
}

// A card the rule accepts is exactly a card a device is given; the rule refuses the cards for
// fingerprints exactly when the shared definition says so; a device taking one template type
// gets the active templates of that type.
void tst_TarnAccessRuleChanges::devicesGetWhatTheRuleAccepts()
{
    QFETCH(int, client);
    const ClientCase &expected = clientCases().at(client);
    // The in-place changes touch clients from 100 on, so these results don't depend on which test
    // runs first.
    const TarnPermissionCheckResult result = decide(client);
    const bool isGiven = TarnAccessRule::activeCards(clientOf(client), day)
                             .contains(TarnCardCache::globalInstance()->cardById(cardOf(client)));
    // Takes the lock flag from the case, not from the cached client, so it checks the shared
    // definition independently of the client record that the decision reads.
    const bool isLocked = TarnAccessRule::areCardsLocked(expected.lockCards, clientOf(client),
                                                         TarnAccessRule::serviceTemplateTypes());

    QCOMPARE(isGiven, expected.card == InForce || expected.card == EndsToday);
    // For "locked, active template" the card is given but locked, so it must be refused; for "card
    // ended" it isn't given, so it is refused whatever the lock says.
    QCOMPARE(result.allowed, isGiven && !isLocked);
    // The event is checked only when the lock is the sole reason for refusal, as an ended or not
    // yet valid card is refused on its own account.
    if (isGiven && isLocked)
        QCOMPARE(int(result.eventType), int(Tarn::IdentifierInactiveEvent));

    const QSet<Tarn::TemplateType> device{Tarn::SupremaTemplate};
    QList<QUuid> deviceTemplates;
    for (const auto &finger : TarnAccessRule::activeFingers(clientOf(client), device))
        deviceTemplates.append(finger->id());
    QList<QUuid> expectedTemplates;
    for (int k = 0; k < expected.templates.size(); ++k) {
        if (expected.templates.at(k).isActive &&
            expected.templates.at(k).type == Tarn::SupremaTemplate)
            expectedTemplates.append(fingerOf(client, k));
    }
    // Lists are compared, so order would matter too, but no case has more than one template.
    QCOMPARE(deviceTemplates, expectedTemplates);
    // A device taking every type the client's templates have locks as the rule does.
    QSet<Tarn::TemplateType> clientTypes;
    // Inactive templates add their type as well. The "locked, inactive template" case therefore
    // asks about the Suprema type although no active template of it exists.
    for (const Template &t : expected.templates)
        clientTypes.insert(t.type);
    QCOMPARE(TarnAccessRule::areCardsLocked(expected.lockCards, clientOf(client), clientTypes),
             isLocked);
}

TARN_TEST_GUILESS_MAIN(tst_TarnAccessRuleChanges)

#include "tst_tarnaccessrulechanges.moc"

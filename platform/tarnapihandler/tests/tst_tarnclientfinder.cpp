// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnapihandler/tarnclientfinder.h>
#include <tarnapihandler/tarnclientfindersource.h>
#include <tarnapihandler/tarnclientfindinfo.h>
#include <tarncore/tarnclientfindsettings.h>
#include <tarncore/tarntemplatefindsettings.h>

#include <krcore/settingshandler.h>

#include <support/testclasses.h>

#include <QHash>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using Owner = TarnClientFinderSource::Owner;

// Card data of a test: owners by number and the owners allowed at the check point.
class FakeSource : public TarnClientFinderSource
{
public:
    // A number missing from cards gives an empty owner list and true, because QHash::value()
    // returns a default for an unknown key. False is kept for a non-empty failure text, and then
    // owners is left untouched.
    bool findCardOwners(const QString &number, Tarn::TarnCardType, QList<Owner> *owners,
                        QString *error) const override
    {
        // Lookups can come from the finder's own thread, so the recorded numbers and the card data
        // are used under one lock.
        QMutexLocker locker(&mutex);
        // Recorded before the failure check, so a lookup that fails is listed in searched as well.
        searched.append(number);
        if (!failure.isEmpty()) {
            *error = failure;
            return false;
        }
        *owners = cards.value(number);
        return true;
    }
    // Decides by client id alone; identity type, check point and time are ignored. With allowed
    // left empty, every owner is refused.
    bool isAllowed(const Owner &owner, Tarn::IdentityType, const QUuid &,
                   const QDateTime &) const override
    {
        QMutexLocker locker(&mutex);
        return allowed.contains(owner.clientId);
    }

    // Mutable, like searched, because both overrides are const and still have to lock and record.
    mutable QMutex mutex;
    mutable QStringList searched;
    // Keys must be written in the form in which the finder asks for them: lower-case hexadecimal
    // without leading zeros, so a search for "00FF" needs the key "ff".
    QHash<QString, QList<Owner>> cards;
    QSet<QUuid> allowed;
    // Any non-empty text makes findCardOwners() fail with that text, whatever cards holds.
    QString failure;
};

// Drives the finder through its public calls and judges it by the signals it emits, by hasQuery()
// and by queueLength(). Answers arrive asynchronously, so the tests start their spies before the
// search and wait with QTRY_COMPARE.
class tst_TarnClientFinder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init() and cleanup() around each test function and around each row of a data
    // table, so no queue or query id carries over between rows.
    void init();
    void cleanup();
    void answersCardSearchInItsOwnThread();
    // Qt Test pairs a slot ending in _data with the slot of the same name without it: the first
    // fills the table, the second runs once per row.
    void cardSearch_data();
    void cardSearch();
    void ownerAtOnceIsTheSearchsAnswer_data();
    void ownerAtOnceIsTheSearchsAnswer();
    void refusesSearch_data();
    void refusesSearch();
    void externalSearchAcceptedOnlyFromTakingServiceOnce();
    void externalNotAllowedAnswer();
    void breakStopsTheTakingService();
    void longQueueReportedOncePerCrossing();
    void unansweredExternalSearchExpires();
    void fillSearchesTheEntityCaches();

private:
    void useTemplateFind(int longQueueLength = 3);
    // Shared with the finder; the test keeps its own pointer to change the card data and to read
    // what was searched.
    std::shared_ptr<FakeSource> m_source;
    std::unique_ptr<TarnClientFinder> m_finder;
};

// Made once per process, so the ids a _data function puts into its rows are the same ones the test
// function compares with.
static const QUuid clientA = QUuid::createUuid();
static const QUuid clientB = QUuid::createUuid();
static const QUuid cardA = QUuid::createUuid();
static const QUuid cardB = QUuid::createUuid();
static const QUuid checkPoint = QUuid::createUuid();

void tst_TarnClientFinder::init()
{
    m_source = std::make_shared<FakeSource>();
    m_finder = std::make_unique<TarnClientFinder>();
    // The fake is set before fill(), and lookups still reach it afterwards. A finder filled
    // without a source turns to the card cache instead, as fillSearchesTheEntityCaches() shows.
    m_finder->setSource(m_source);
    m_finder->fill();
}

void tst_TarnClientFinder::cleanup()
{
    // The finder goes first, so the source is still held by the test while the finder shuts down.
    m_finder.reset();
    m_source.reset();
}

// Switches template finding on. From then on fingerprint searches are accepted and wait for an
// outside service to take them, while card searches are still answered by the finder itself.
// longQueueLength is the queue length at which longSearchQueueAccumulated is emitted.
void tst_TarnClientFinder::useTemplateFind(int longQueueLength)
{
    auto settings = std::make_shared<TarnClientFindSettings>();
    settings->loadJson({{"use_template_find", true}, {"long_queue_length", longQueueLength}});
    m_finder->setFindSettings(settings);
}

void tst_TarnClientFinder::answersCardSearchInItsOwnThread()
{
    m_source->cards.insert("ff", {{clientA, cardA}});
    QThread *emitter = nullptr;
    // A direct connection runs the lambda in the thread that emits. With the default type the call
    // would be queued to the test's thread, and the lambda would record that one instead.
    connect(
        m_finder.get(), &TarnClientFinder::clientFindFinished, this,
        [&emitter] { emitter = QThread::currentThread(); }, Qt::DirectConnection);
    // Created after the lambda was connected: direct slots run in connection order, so emitter is
    // already set once the spy counts the signal.
    QSignalSpy finished(m_finder.get(), &TarnClientFinder::clientFindFinished);
    const QUuid query = QUuid::createUuid();

    QVERIFY(
        m_finder->findClient("00FF", Tarn::CardIdentity, query, checkPoint, Tarn::DefaultCardType));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.count(), 1);
    // Argument order of clientFindFinished: found flag, client id, card id, identity type, query
    // id, and a JSON object with extra data from an outside service.
    const QList<QVariant> args = finished.takeFirst();
    QCOMPARE(args.at(0).toBool(), true);
    QCOMPARE(args.at(1).toUuid(), clientA);
    QCOMPARE(args.at(2).toUuid(), cardA);
    QCOMPARE(args.at(3).value<Tarn::IdentityType>(), Tarn::CardIdentity);
    QCOMPARE(args.at(4).toUuid(), query);
    QVERIFY(emitter);
    QVERIFY(emitter != QThread::currentThread());
    // One lookup, with the number normalised: "00FF" lost its leading zeros and became lower case.
    QCOMPARE(m_source->searched, QStringList{"ff"});
    // An answered search is forgotten: its query id is no longer known and it no longer counts in
    // the queue.
    QVERIFY(!m_finder->hasQuery(query));
    QCOMPARE(m_finder->queueLength(Tarn::CardIdentity), 0);
}

// Expected outcome of a card search. Found, NotFound and Error all end in clientFindFinished,
// Error with an additional clientFinderError; NotAllowed ends in allowedClientNotFounded instead.
enum class Answer { Found, NotFound, NotAllowed, Error };
Q_DECLARE_METATYPE(Answer)

void tst_TarnClientFinder::cardSearch_data()
{
    QTest::addColumn<QList<Owner>>("owners");
    QTest::addColumn<QList<QUuid>>("allowed");
    QTest::addColumn<QUuid>("checkPointId");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QUuid>("client");

    // Two clients sharing one card number, in a fixed order: which of them is first matters for
    // the rows below.
    const QList<Owner> two{{clientA, cardA}, {clientB, cardB}};
    QTest::newRow("unknown card") << QList<Owner>() << QList<QUuid>() << checkPoint << QString()
                                  << Answer::NotFound << QUuid();
    // A single owner is answered even though the allowed list is empty; the rule is used to choose
    // between several owners, not to hide the only one.
    QTest::newRow("one owner, refused by the rule: the caller learns why")
        << QList<Owner>{{clientA, cardA}} << QList<QUuid>() << checkPoint << QString()
        << Answer::Found << clientA;
    // clientA comes first but is not in the allowed list, so the search moves on to clientB.
    QTest::newRow("two owners, the second allowed")
        << two << QList<QUuid>{clientB} << checkPoint << QString() << Answer::Found << clientB;
    QTest::newRow("two owners, none allowed")
        << two << QList<QUuid>() << checkPoint << QString() << Answer::NotAllowed << QUuid();
    // Without a check point there is nothing to check permission against, so the empty allowed
    // list does not matter and the first owner wins.
    QTest::newRow("two owners, no check point: the first")
        << two << QList<QUuid>() << QUuid() << QString() << Answer::Found << clientA;
    // A failing source gives an error and also a finished signal with false, so a caller waiting
    // for its query id still gets an answer.
    QTest::newRow("data not ready") << QList<Owner>() << QList<QUuid>() << checkPoint
                                    << QString("cards not loaded") << Answer::Error << QUuid();
}

void tst_TarnClientFinder::cardSearch()
{
    QFETCH(QList<Owner>, owners);
    QFETCH(QList<QUuid>, allowed);
    QFETCH(QUuid, checkPointId);
    QFETCH(QString, failure);
    QFETCH(Answer, answer);
    QFETCH(QUuid, client);
    // The card is stored as "1a2b" and searched as "1A2B", so each row depends on the number being
    // normalised too.
    m_source->cards.insert("1a2b", owners);
    m_source->allowed = QSet<QUuid>(allowed.cbegin(), allowed.cend());
    m_source->failure = failure;
    QSignalSpy finished(m_finder.get(), &TarnClientFinder::clientFindFinished);
    QSignalSpy notAllowed(m_finder.get(), &TarnClientFinder::allowedClientNotFounded);
    QSignalSpy errors(m_finder.get(), &TarnClientFinder::clientFinderError);
    const QUuid query = QUuid::createUuid();

    QVERIFY(m_finder->findClient("1A2B", Tarn::CardIdentity, query, checkPointId,
                                 Tarn::DefaultCardType));
    // A search ends in one of two signals. Waiting for the sum to reach 1 covers every row without
    // knowing beforehand which one will come.
    QTRY_COMPARE(finished.count() + notAllowed.count(), 1);
    if (answer == Answer::NotAllowed) {
        // allowedClientNotFounded carries the identity type first, then the query id and the check
        // point.
        QCOMPARE(notAllowed.first().at(1).toUuid(), query);
        QCOMPARE(notAllowed.first().at(2).toUuid(), checkPointId);
        return;
    }
    QCOMPARE(finished.first().at(0).toBool(), answer == Answer::Found);
    QCOMPARE(finished.first().at(1).toUuid(), client);
    QCOMPARE(finished.first().at(4).toUuid(), query);
    // Checked without waiting, so the error has to be emitted before the finished signal that
    // ended the wait above.
    QCOMPARE(errors.count(), answer == Answer::Error ? 1 : 0);
    if (answer == Answer::Error)
        QCOMPARE(errors.first().at(1).toString(), failure);
}

void tst_TarnClientFinder::ownerAtOnceIsTheSearchsAnswer_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<Owner>>("owners");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("outside"); // card searches go to an outside service
    QTest::addColumn<bool>("atOnce");
    const QList<Owner> two{{clientA, cardA}, {clientB, cardB}};
    QTest::newRow("one owner") << QByteArray("1A2B") << QList<Owner>{{clientA, cardA}} << QString()
                               << false << true;
    QTest::newRow("two owners: the first")
        << QByteArray("1a2b") << two << QString() << false << true;
    // Surrounding spaces and leading zeros are dropped and the case is lowered, so " 001A2B "
    // finds the owners stored under "1a2b".
    QTest::newRow("leading zeros") << QByteArray(" 001A2B ") << two << QString() << false << true;
    QTest::newRow("unknown card") << QByteArray("1A2B") << QList<Owner>() << QString() << false
                                  << false;
    // The owners are there, but the source's failure comes first, so none may be given.
    QTest::newRow("data not ready")
        << QByteArray("1A2B") << two << QString("cards not loaded") << false << false;
    // The source knows this card, yet no owner is given at once, because the answer belongs to the
    // outside service.
    QTest::newRow("searched outside") << QByteArray("1A2B") << two << QString() << true << false;
    QTest::newRow("empty") << QByteArray() << two << QString() << false << false;
    QTest::newRow("not hexadecimal") << QByteArray("card?") << two << QString() << false << false;
}

// Without a check point, the owner given at once is the one the search on the finder's thread
// answers; where none is given at once, the search answers with no owner (or waits outside).
void tst_TarnClientFinder::ownerAtOnceIsTheSearchsAnswer()
{
    QFETCH(QByteArray, data);
    QFETCH(QList<Owner>, owners);
    QFETCH(QString, failure);
    QFETCH(bool, outside);
    QFETCH(bool, atOnce);
    m_source->cards.insert("1a2b", owners);
    m_source->failure = failure;
    if (outside)
        m_finder->setHasFindInfoForExternalSearch(Tarn::CardIdentity, true);
    // Filled by findCardOwnerNow() and later compared with the ids in the queued search's answer,
    // so both ways must agree on the client and on the card.
    QUuid client;
    QUuid card;
    QCOMPARE(m_finder->findCardOwnerNow(data, Tarn::DefaultCardType, &client, &card), atOnce);
    // The immediate lookup works outside the queue and leaves no search waiting there.
    QCOMPARE(m_finder->queueLength(Tarn::CardIdentity), 0);
    // A search handed to an outside service would wait for that service, and no service exists
    // here, so there is no finished signal to compare with.
    if (outside)
        return;
    QSignalSpy finished(m_finder.get(), &TarnClientFinder::clientFindFinished);
    const QUuid query = QUuid::createUuid();
    // findClient() may refuse the data outright, as it does with empty data. That is accepted just
    // for rows where no owner was given at once.
    if (!m_finder->findClient(data, Tarn::CardIdentity, query, QUuid(), Tarn::DefaultCardType)) {
        QVERIFY(!atOnce);
        return;
    }
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), atOnce);
    QCOMPARE(finished.first().at(1).toUuid(), client);
    QCOMPARE(finished.first().at(2).toUuid(), card);
}

void tst_TarnClientFinder::refusesSearch_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("identityType");
    QTest::addColumn<bool>("nullQuery");
    QTest::addColumn<bool>("repeatQuery");

    QTest::newRow("null query id") << QByteArray("ff") << int(Tarn::CardIdentity) << true << false;
    QTest::newRow("empty data") << QByteArray() << int(Tarn::CardIdentity) << false << false;
    QTest::newRow("unknown identity type")
        << QByteArray("ff") << int(Tarn::UnknownIdentity) << false << false;
    // init() leaves template finding off, so no one could answer a fingerprint search and it is
    // refused instead of queued.
    QTest::newRow("fingerprint without template finding")
        << QByteArray("tmpl") << int(Tarn::FingerprintIdentity) << false << false;
    // The id belongs to a fingerprint search that is still waiting. The card search is refused
    // although its type differs, so query ids are unique across identity types.
    QTest::newRow("query id still searched")
        << QByteArray("ff") << int(Tarn::CardIdentity) << false << true;
}

void tst_TarnClientFinder::refusesSearch()
{
    QFETCH(QByteArray, data);
    QFETCH(int, identityType);
    QFETCH(bool, nullQuery);
    QFETCH(bool, repeatQuery);
    const QUuid query = nullQuery ? QUuid() : QUuid::createUuid();
    QSignalSpy finished(m_finder.get(), &TarnClientFinder::clientFindFinished);
    // No service takes this fingerprint search, so it stays parked and keeps its query id in use
    // during the whole test.
    if (repeatQuery) {
        useTemplateFind();
        QVERIFY(m_finder->findClient("tmpl", Tarn::FingerprintIdentity, query, checkPoint,
                                     Tarn::DefaultCardType));
    }

    QVERIFY(!m_finder->findClient(data, Tarn::IdentityType(identityType), query, checkPoint,
                                  Tarn::DefaultCardType));
    // A later search is answered alone: the refused one left nothing behind.
    const QUuid barrier = QUuid::createUuid();
    QVERIFY(
        m_finder->findClient("ff", Tarn::CardIdentity, barrier, checkPoint, Tarn::DefaultCardType));
    // Had the refused search been queued, it would have ended in a finished signal as well. The
    // parked fingerprint search of the repeat row stays silent, so the count is 1 in every row.
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(4).toUuid(), barrier);
    // The refusal must not remove the earlier search that owns the id: it is still known in the
    // repeat row, and in the other rows the id was never taken in.
    QCOMPARE(m_finder->hasQuery(query), repeatQuery);
}

void tst_TarnClientFinder::externalSearchAcceptedOnlyFromTakingServiceOnce()
{
    useTemplateFind();
    QVERIFY(m_finder->hasFindInfoForExternalSearch(Tarn::FingerprintIdentity));
    QVERIFY(!m_finder->hasFindInfoForExternalSearch(Tarn::CardIdentity));
    QSignalSpy finished(m_finder.get(), &TarnClientFinder::clientFindFinished);
    const QUuid query = QUuid::createUuid();
    const QUuid serviceA = QUuid::createUuid();
    const QUuid serviceB = QUuid::createUuid();

    QVERIFY(m_finder->findClientByTemplate("template", Tarn::FingerprintIdentity, Tarn::IsoTemplate,
                                           60, query, checkPoint));
    QVERIFY(m_finder->hasQuery(query));
    QCOMPARE(m_finder->queueLength(Tarn::FingerprintIdentity), 1);
    // A null service id and a wrong identity type both get nothing, and neither attempt uses up
    // the waiting search, which serviceA can still take below.
    QVERIFY(!m_finder->takeFindInfoForExternalSearch(Tarn::FingerprintIdentity, QUuid()));
    QVERIFY(!m_finder->takeFindInfoForExternalSearch(Tarn::CardIdentity, serviceA));

    // Taking the search binds it to serviceA: it is not handed to a second service, and answers
    // are accepted from serviceA alone.
    const auto info = m_finder->takeFindInfoForExternalSearch(Tarn::FingerprintIdentity, serviceA);
    QVERIFY(info);
    QCOMPARE(info->queryId(), query);
    QCOMPARE(info->templateData(), QByteArray("template"));
    QCOMPARE(info->templateType(), Tarn::IsoTemplate);
    QCOMPARE(info->templateQuality(), 60);
    QCOMPARE(info->checkPointId(), checkPoint);
    QVERIFY(!m_finder->takeFindInfoForExternalSearch(Tarn::FingerprintIdentity, serviceB));

    // An answer from a service that did not take the search is rejected without ending it, so
    // serviceA can still answer.
    QVERIFY(!m_finder->processClientFindFinishedFromExternalService(serviceB, true, clientB, cardB,
                                                                    query, {}));
    QVERIFY(m_finder->processClientFindFinishedFromExternalService(
        serviceA, true, clientA, cardA, query, {{"external_service_id", "a"}}));
    // The first accepted answer closes the query. A repeat of it, or a "not allowed" answer for
    // the same query, is rejected even from the service that took it.
    QVERIFY(!m_finder->processClientFindFinishedFromExternalService(serviceA, true, clientA, cardA,
                                                                    query, {}));
    QVERIFY(!m_finder->processAllowedClientNotFoundedFromExternalService(serviceA, query,
                                                                         checkPoint, {}));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(1).toUuid(), clientA);
    QCOMPARE(finished.first().at(3).value<Tarn::IdentityType>(), Tarn::FingerprintIdentity);
    // The JSON object handed over with the accepted answer is passed on unchanged in the signal's
    // last argument.
    QCOMPARE(finished.first().at(5).toJsonObject().value("external_service_id").toString(), "a");
    QVERIFY(!m_finder->hasQuery(query));
    QCOMPARE(m_finder->queueLength(Tarn::FingerprintIdentity), 0);
}

void tst_TarnClientFinder::externalNotAllowedAnswer()
{
    useTemplateFind();
    QSignalSpy notAllowed(m_finder.get(), &TarnClientFinder::allowedClientNotFounded);
    const QUuid query = QUuid::createUuid();
    const QUuid service = QUuid::createUuid();
    // findClient() passes the raw data on as identityData(), whereas findClientByTemplate() fills
    // templateData() with a type and a quality.
    QVERIFY(m_finder->findClient("image", Tarn::FingerprintIdentity, query, checkPoint,
                                 Tarn::DefaultCardType));
    const auto info = m_finder->takeFindInfoForExternalSearch(Tarn::FingerprintIdentity, service);
    QVERIFY(info);
    QCOMPARE(info->identityData(), QByteArray("image"));

    // The service gives a null check point here, but the signal must carry the one from the
    // original search, which the finder keeps with the query.
    QVERIFY(
        m_finder->processAllowedClientNotFoundedFromExternalService(service, query, QUuid(), {}));
    QTRY_COMPARE(notAllowed.count(), 1);
    QCOMPARE(notAllowed.first().at(0).value<Tarn::IdentityType>(), Tarn::FingerprintIdentity);
    QCOMPARE(notAllowed.first().at(1).toUuid(), query);
    QCOMPARE(notAllowed.first().at(2).toUuid(), checkPoint);
}

void tst_TarnClientFinder::breakStopsTheTakingService()
{
    useTemplateFind();
    QSignalSpy stop(m_finder.get(), &TarnClientFinder::canStopExternalSearch);
    QSignalSpy finished(m_finder.get(), &TarnClientFinder::clientFindFinished);
    const QUuid waitingQuery = QUuid::createUuid();
    const QUuid takenQuery = QUuid::createUuid();
    const QUuid service = QUuid::createUuid();
    QVERIFY(m_finder->findClientByTemplate("t1", Tarn::FingerprintIdentity, Tarn::IsoTemplate, 50,
                                           takenQuery, checkPoint));
    QVERIFY(m_finder->findClientByTemplate("t2", Tarn::FingerprintIdentity, Tarn::IsoTemplate, 50,
                                           waitingQuery, checkPoint));
    // The oldest waiting search is handed out first, so the service gets "t1", the one behind
    // takenQuery.
    QVERIFY(m_finder->takeFindInfoForExternalSearch(Tarn::FingerprintIdentity, service));

    // No service is working on the waiting search, so breaking it stops nobody. Breaking the taken
    // one tells its service to stop, which makes exactly one signal.
    m_finder->breakClientFind(waitingQuery);
    m_finder->breakClientFind(takenQuery);
    QTRY_COMPARE(stop.count(), 1);
    QCOMPARE(stop.count(), 1);
    QCOMPARE(stop.first().at(0).toUuid(), service);
    QCOMPARE(stop.first().at(1).toUuid(), takenQuery);
    // A broken search is closed for its service too: a late answer is rejected.
    QVERIFY(!m_finder->processClientFindFinishedFromExternalService(service, true, clientA, cardA,
                                                                    takenQuery, {}));
    QVERIFY(!m_finder->takeFindInfoForExternalSearch(Tarn::FingerprintIdentity, service));
    QCOMPARE(m_finder->queueLength(Tarn::FingerprintIdentity), 0);
    // Whoever breaks a search gets no finished signal for it.
    QCOMPARE(finished.count(), 0);
}

void tst_TarnClientFinder::longQueueReportedOncePerCrossing()
{
    useTemplateFind(2);
    QSignalSpy longQueue(m_finder.get(), &TarnClientFinder::longSearchQueueAccumulated);
    const QUuid service = QUuid::createUuid();
    // Queues one more fingerprint search and returns its query id, or a null id if the finder
    // refused it, so the caller can check the result and later break that search.
    auto park = [this] {
        const QUuid query = QUuid::createUuid();
        return m_finder->findClientByTemplate("t", Tarn::FingerprintIdentity, Tarn::IsoTemplate, 50,
                                              query, checkPoint)
                   ? query
                   : QUuid();
    };
    QVERIFY(!park().isNull());
    const QUuid second = park();
    QVERIFY(!second.isNull());
    QVERIFY(!park().isNull());
    // With a limit of 2 the queue grows 1, 2, 3. The signal comes on reaching 2, and the third
    // search does not repeat it.
    QTRY_COMPARE(longQueue.count(), 1);
    QCOMPARE(longQueue.first().at(0).value<Tarn::IdentityType>(), Tarn::FingerprintIdentity);
    QCOMPARE(m_finder->queueLength(Tarn::FingerprintIdentity), 3);

    // Down to one waiting search, then up to the limit again: reported a second time.
    m_finder->breakClientFind(second);
    const auto taken = m_finder->takeFindInfoForExternalSearch(Tarn::FingerprintIdentity, service);
    QVERIFY(taken);
    // An answer of "not found" also takes the search off the queue. Three were parked, one was
    // broken and one is answered here, which leaves 1.
    QVERIFY(m_finder->processClientFindFinishedFromExternalService(service, false, {}, {},
                                                                   taken->queryId(), {}));
    QCOMPARE(m_finder->queueLength(Tarn::FingerprintIdentity), 1);
    // The queue goes from 1 back to 2 and reaches the limit anew, hence the second signal.
    QVERIFY(!park().isNull());
    QTRY_COMPARE(longQueue.count(), 2);
}

void tst_TarnClientFinder::unansweredExternalSearchExpires()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The settings live in a temporary directory that is removed when the test function ends.
    SettingsHandler::initialize(dir.path());
    // Has to run out within the default five-second wait of QTRY_COMPARE below.
    SettingsHandler::getInstance()->setValue("template_find", "external_search_timeout", 300);
    // Setting the value is not enough: the finder's timeout comes from the global template
    // settings, which are read again here, before the search starts.
    QVERIFY(TarnTemplateFindSettings::loadGlobalSettings(QString()));
    QCOMPARE(TarnTemplateFindSettings::globalSettings()->externalSearchTimeout(), 300);
    useTemplateFind();
    QSignalSpy finished(m_finder.get(), &TarnClientFinder::clientFindFinished);
    QSignalSpy stop(m_finder.get(), &TarnClientFinder::canStopExternalSearch);
    const QUuid query = QUuid::createUuid();
    const QUuid service = QUuid::createUuid();
    QVERIFY(m_finder->findClientByTemplate("t", Tarn::FingerprintIdentity, Tarn::IsoTemplate, 50,
                                           query, checkPoint));
    QVERIFY(m_finder->takeFindInfoForExternalSearch(Tarn::FingerprintIdentity, service));

    // The service took the search but stays silent. On expiry the caller gets "not found" for its
    // query id, and by then the service has been told to stop.
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(finished.first().at(4).toUuid(), query);
    QCOMPARE(stop.count(), 1);
    QVERIFY(!m_finder->processClientFindFinishedFromExternalService(service, true, clientA, cardA,
                                                                    query, {}));
    // The global settings outlive this test function, so a longer timeout is loaded again for the
    // tests that follow.
    SettingsHandler::getInstance()->setValue("template_find", "external_search_timeout", 20000);
    QVERIFY(TarnTemplateFindSettings::loadGlobalSettings(QString()));
}

void tst_TarnClientFinder::fillSearchesTheEntityCaches()
{
    // A finder of its own, because the one from init() already has a source. Without source and
    // fill() a search is still accepted, but it ends in an error and a finished signal with false.
    TarnClientFinder finder;
    QSignalSpy errors(&finder, &TarnClientFinder::clientFinderError);
    QSignalSpy finished(&finder, &TarnClientFinder::clientFindFinished);
    QVERIFY(finder.findClient("ff", Tarn::CardIdentity, QUuid::createUuid(), checkPoint,
                              Tarn::DefaultCardType));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(errors.count(), 1);

    // Bound to the card cache, which this process never filled.
    finder.fill();
    QVERIFY(finder.findClient("ff", Tarn::CardIdentity, QUuid::createUuid(), checkPoint,
                              Tarn::DefaultCardType));
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(errors.count(), 2);
    // The counts run on over both searches, so index 1 is the second one. Its text says that the
    // card data is not loaded yet, which shows that the lookup reached the card cache.
    QCOMPARE(errors.at(1).at(1).toString(), QString("Данные карт ещё не загружены"));
    QCOMPARE(finished.at(1).at(0).toBool(), false);
}

TARN_TEST_GUILESS_MAIN(tst_TarnClientFinder)
#include "tst_tarnclientfinder.moc"

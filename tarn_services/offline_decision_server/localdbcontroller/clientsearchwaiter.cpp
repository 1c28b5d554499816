// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "clientsearchwaiter.h"

#include "tarndecisionmanager.h"

#include <tarnapihandler/findclientrequest.h>
#include <tarnapihandler/tarnclientfinder.h>
#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>
#include <tarncore/tarnapisettings.h>
#include <tarncore/tarncard.h>
#include <tarncore/tarndecisionservicesettings.h>

#include <QEventLoop>
#include <QTimer>

// Turns the finder's signal-based client search into a blocking call that returns an answer.
// wait() gives each search a fresh query id, starts it through the caller's functor and, if no
// answer has come yet, runs a local event loop; the two slots recognise their search by that id
// and quit the loop. The id, the answer and the loop pointer are shared by wait() and the slots
// under m_mutex. A waiter handles one search at a time, because wait() overwrites that shared
// state. findAtOnce() bypasses the id, the loop and the signals for a card the finder can answer
// directly.
static int waitLimitOf(const TarnBaseApiController *call)
{
    const auto *manager = qobject_cast<const TarnDecisionManager *>(call->serviceManager());
    const auto settings = manager ? manager->settings() : nullptr;
    // Without a decision manager or its settings, the limit is that of a default-constructed
    // TarnApiSettings.
    return settings ? settings->apiSettings()->clientFindWaitMs()
                    : TarnApiSettings().clientFindWaitMs();
}

// The stop check keeps the raw call pointer, so the call must outlive every search made through
// this waiter.
ClientSearchWaiter::ClientSearchWaiter(const TarnBaseApiController *call)
    : ClientSearchWaiter(TarnClientFinder::instance(), waitLimitOf(call),
                         [call] { return call->isStopped(); })
{
}

ClientSearchWaiter::ClientSearchWaiter(TarnClientFinder *finder, int waitMs,
                                       std::function<bool()> isStopped)
    : m_finder(finder), m_waitMs(waitMs), m_isStopped(std::move(isStopped))
{
    // With no finder nothing is connected, and wait() returns an unfinished answer immediately.
    if (!m_finder)
        return;
    connect(m_finder, &TarnClientFinder::clientFindFinished, this,
            &ClientSearchWaiter::onClientFindFinished);
    connect(m_finder, &TarnClientFinder::allowedClientNotFounded, this,
            &ClientSearchWaiter::onAllowedClientNotFounded);
}

ClientSearchWaiter::~ClientSearchWaiter() = default;

// What a card search of the request looks for.
static QByteArray cardData(const FindClientRequest &request)
{
    // A card uid of 0 counts as not given; any other uid takes precedence over the identity data.
    return request.cardUid() != 0 ? TarnCard::personalIdHEX(request.cardUid()).toLatin1()
                                  : request.identityData();
}

bool ClientSearchWaiter::findAtOnce(TarnClientFinder *finder, const FindClientRequest &request,
                                    Answer *answer)
{
    if (!finder || request.identityType() != Tarn::CardIdentity)
        return false;
    // Filled locally so that *answer stays untouched whenever false is returned.
    Answer found;
    if (!finder->findCardOwnerNow(cardData(request), request.cardType(), &found.clientId,
                                  &found.identityId))
        return false;
    found.isFinished = true;
    found.identityType = Tarn::CardIdentity;
    *answer = found;
    return true;
}

ClientSearchWaiter::Answer ClientSearchWaiter::find(const FindClientRequest &request,
                                                    const QUuid &checkPointId)
{
    const Tarn::IdentityType type = request.identityType();
    // Capturing the request by reference is fine here because wait() calls the functor before it
    // returns.
    return wait(type, [&request, type, checkPointId](TarnClientFinder *finder, const QUuid &id) {
        if (type == Tarn::CardIdentity)
            return finder->findClient(cardData(request), Tarn::CardIdentity, id, checkPointId,
                                      request.cardType());
        // A fingerprint request without a template falls through to the search by identity data
        // below.
        if (type == Tarn::FingerprintIdentity && !request.templateData().isEmpty())
            return finder->findClientByTemplate(request.templateData(), type,
                                                request.templateType(), request.templateQuality(),
                                                id, checkPointId);
        return finder->findClient(request.identityData(), type, id, checkPointId,
                                  request.cardType());
    });
}

ClientSearchWaiter::Answer ClientSearchWaiter::wait(Tarn::IdentityType identityType,
                                                    const Start &start)
{
    if (!m_finder)
        return {};
    QEventLoop loop;
    const QUuid queryId = QUuid::createUuid();
    {
        // The id and the empty answer must be in place before start(): an answer emitted directly
        // in this thread is compared with m_queryId during that call.
        QMutexLocker locker(&m_mutex);
        m_queryId = queryId;
        m_answer = Answer();
        m_answer.identityType = identityType;
    }
    // Called with the mutex released, since a direct answer runs a slot that locks the same
    // non-recursive mutex and would deadlock.
    const bool isTaken = start(m_finder, queryId);
    bool isWaiting = false;
    {
        QMutexLocker locker(&m_mutex);
        // An answer already delivered in this thread ends the search here; one from another
        // thread waits in this thread's queue and quits the loop once it runs.
        isWaiting = isTaken && !m_answer.isFinished;
        if (isWaiting)
            m_loop = &loop;
    }
    if (isWaiting) {
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(m_waitMs);
        QTimer stopPoll;
        // The stop flag is a plain function without a signal, so it is polled; a stop is noticed
        // roughly 50 ms later at worst while the loop is running.
        connect(&stopPoll, &QTimer::timeout, &loop, [this, &loop] {
            if (m_isStopped && m_isStopped())
                loop.quit();
        });
        stopPoll.start(stopPollMs);
        // A stop that is already set skips the loop instead of costing a first poll interval.
        if (!(m_isStopped && m_isStopped()))
            loop.exec();
    }
    QMutexLocker locker(&m_mutex);
    // The loop is a local of this function, so the pointer must not outlive it. The null id then
    // makes late queued answers for this search fall through in the slots.
    m_loop = nullptr;
    m_queryId = QUuid();
    if (isTaken && !m_answer.isFinished) {
        // Nobody waits for this search any more.
        locker.unlock();
        // Unlocked because a signal emitted directly from this call would enter a slot that takes
        // the mutex.
        m_finder->breakClientFind(queryId);
        locker.relock();
    }
    return m_answer;
}

// The caller must hold m_mutex. The null check matters between searches, when m_queryId is null
// and a signal carrying a null id would otherwise match.
bool ClientSearchWaiter::finish(const QUuid &queryId)
{
    if (m_answer.isFinished || queryId != m_queryId || queryId.isNull())
        return false;
    m_answer.isFinished = true;
    if (m_loop)
        m_loop->quit();
    return true;
}

void ClientSearchWaiter::onClientFindFinished(bool isFounded, const QUuid &clientId,
                                              const QUuid &identityId,
                                              Tarn::IdentityType identityType, const QUuid &queryId,
                                              const QJsonObject &additionData)
{
    Q_UNUSED(additionData)
    // Every search of the process is answered to every waiter.
    QMutexLocker locker(&m_mutex);
    if (queryId != m_queryId)
        return;
    // Checked before finish() sets the flag, so a second answer to the same search cannot
    // overwrite the ids of the first.
    const bool isOwnAnswer = !m_answer.isFinished;
    if (isOwnAnswer && isFounded) {
        m_answer.clientId = clientId;
        m_answer.identityId = identityId;
        m_answer.identityType = identityType;
    }
    finish(queryId);
}

void ClientSearchWaiter::onAllowedClientNotFounded(Tarn::IdentityType identityType,
                                                   const QUuid &queryId, const QUuid &checkPointId,
                                                   const QJsonObject &additionData)
{
    Q_UNUSED(identityType)
    Q_UNUSED(checkPointId)
    Q_UNUSED(additionData)
    QMutexLocker locker(&m_mutex);
    // No ids are stored, so the caller gets a finished answer with a null clientId, which differs
    // from an unfinished one after a timeout or a stop.
    finish(queryId);
}

#include "moc_clientsearchwaiter.cpp"

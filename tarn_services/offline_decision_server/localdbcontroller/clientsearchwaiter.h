// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <tarncore/tarn.h>

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QUuid>

#include <functional>

class FindClientRequest;
class QEventLoop;
class TarnBaseApiController;
class TarnClientFinder;

// One client search of an API call, waited for in the calling thread. The waiter lives in
// that thread: the finder's answers reach its slots queued into the thread's loop (or
// directly when emitted in this thread), so an answer given before the wait starts is kept
// in the queue rather than lost. The wait ends at the first answer for the search, after the
// wait limit (the search is then cancelled), or when the call is stopped.
class TARNLOCALDBAPICONTROLLER_EXPORT ClientSearchWaiter : public QObject
{
    Q_OBJECT
public:
    struct Answer
    {
        bool isFinished = false; // the finder answered the search
        QUuid clientId;          // null when not found
        QUuid identityId;
        Tarn::IdentityType identityType = Tarn::UnknownIdentity;
    };
    // Starts a search under the query id; true when the finder took it up.
    using Start = std::function<bool(TarnClientFinder *finder, const QUuid &queryId)>;

    // The process-wide finder, the wait limit of the call's service settings and the call's
    // stop flag.
    explicit ClientSearchWaiter(const TarnBaseApiController *call);
    ClientSearchWaiter(TarnClientFinder *finder, int waitMs, std::function<bool()> isStopped);
    ~ClientSearchWaiter() override;

    // The request's search: a card by its number, a fingerprint by its template, anything
    // else by its identifier data.
    Answer find(const FindClientRequest &request, const QUuid &checkPointId);
    Answer wait(Tarn::IdentityType identityType, const Start &start);
    // The request's card search when the finder answers it at once (a card in its data, no
    // check point): the answer find() would wait for, without a search or a wait. False: ask
    // find().
    static bool findAtOnce(TarnClientFinder *finder, const FindClientRequest &request,
                           Answer *answer);

    // Milliseconds between two looks at the call's stop flag.
    static constexpr int stopPollMs = 50;

private Q_SLOTS:
    void onClientFindFinished(bool isFounded, const QUuid &clientId, const QUuid &identityId,
                              Tarn::IdentityType identityType, const QUuid &queryId,
                              const QJsonObject &additionData);
    void onAllowedClientNotFounded(Tarn::IdentityType identityType, const QUuid &queryId,
                                   const QUuid &checkPointId, const QJsonObject &additionData);

private:
    // Ends the wait for the query; false when it is not this search's or already answered.
    bool finish(const QUuid &queryId);

    TarnClientFinder *const m_finder;
    const int m_waitMs;
    const std::function<bool()> m_isStopped;

    QMutex m_mutex; // protects the members below
    QEventLoop *m_loop = nullptr;
    QUuid m_queryId;
    Answer m_answer;
};

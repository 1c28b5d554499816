// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "supremauserverifier.h"
#include "tarnsupremacontroller_export.h"

#include <QList>

class QObject;

// The device's server-matching requests not known to have ended, by sequence number: when each
// came, the one waiting for the passage controller's decision (with its card), the answer sent
// to each and when. What ends a request: a decision (take), the device's report of its end
// (endReported), its wait running out (a decision then takes nothing), a new connection
// (clear). Every path that starts, answers or ends a request asks here, and each ends the
// request it names: a decision ends the request it takes, in the same step in which it takes
// it, so that a request coming while that answer is under way keeps its place and waits for its
// own decision; the device's report of an end is taken for the request it belongs to. The
// device's lock guards the object, and is never held over a device call.
// Times are milliseconds of the device's monotonic clock.
class TARNSUPREMACONTROLLER_EXPORT SupremaOpenRequests
{
public:
    // How far from the end of a request's matching time-out the device's report of a failed
    // authentication is still taken for that request's give-up, and how long after an answer
    // went out its report is still taken for it.
    static constexpr qint64 GiveUpMarginMs = 1000;
    // The requests kept for the device's reports: a flood's worth within a matching time-out.
    static constexpr int Kept = 1000;

    // The requests a decision answers, taken from the wait (none: both sequences 0).
    struct Taken
    {
        ushort cardSequence = 0;
        ushort fingerprintSequence = 0;
        qint64 requestedAt = 0;
        quint64 cardNumber = 0;
        bool isEmpty() const { return cardSequence == 0 && fingerprintSequence == 0; }
    };
    // What an opening does: answers the waiting request, or (nothing waiting) opens the door,
    // or neither, when the device refused the user itself or the waiting request expired.
    enum Opening { AnswerWaiting, RefusedOnDevice, Expired, OpenDoor };
    // Whom the device's report of an authentication's end belongs to.
    enum ReportedEnd { NoRequest, WaitingRequest, AnotherRequest };

    // A new request from the device (its sequence number by its kind), lifeMs its life there.
    void arrived(ushort cardSequence, ushort fingerprintSequence, qint64 at, qint64 lifeMs);
    // The device's requests so far.
    quint64 count() const { return m_count; }

    // True when a request waits at at and holds the device's decisions (one expired is dropped).
    bool isBlocking(qint64 at);
    bool isWaiting() const { return m_verifier.isVerifying(); }
    // The request starts waiting for its decision, unless another holds it (false).
    bool startCard(ushort sequence, quint64 number, qint64 at);
    bool startFingerprint(ushort sequence, qint64 requestedAt, qint64 at);

    // A decision: the waiting requests end now and are the decision's to answer (empty when
    // none waits, or when its wait has passed).
    Taken take(qint64 at, const QObject *context);
    // An opening's decision, in one step: *taken when it answers the waiting request.
    Opening takeForOpening(qint64 at, const QObject *context, Taken *taken);

    // The answer to these requests goes out (at), then its call has ended (delivered or not).
    void answerStarted(ushort cardSequence, ushort fingerprintSequence, bool accept, qint64 at);
    void answerEnded(ushort cardSequence, ushort fingerprintSequence, bool delivered, qint64 at);

    // The device reports the end of an authentication (success or failure), naming no request:
    // the device's word on an answer under way or just sent, the give-up of an older request
    // whose matching time-out ends then, or else the end of the waiting request, which it ends.
    ReportedEnd endReported(bool success, qint64 at, qint64 lifeMs, const QObject *context);

    // A new connection: nothing waits any more.
    void clear();

    quint64 waitingCard() const { return m_waitingCard; }
    auth::SupremaUserVerifier *verifier() { return &m_verifier; }
    const auth::SupremaUserVerifier *verifier() const { return &m_verifier; }

private:
    struct Request
    {
        qint64 requestedAt = 0;
        ushort cardSequence = 0;
        ushort fingerprintSequence = 0;
        qint64 answeredAt = 0; // when its answer's call ended delivered (0: none did)
        bool answerUnderWay = false;
        bool accepted = false;
    };
    bool names(const Request &request, ushort cardSequence, ushort fingerprintSequence) const;
    // The requests of these sequence numbers have ended on the device: none of theirs comes again.
    void close(ushort cardSequence, ushort fingerprintSequence);

    auth::SupremaUserVerifier m_verifier;
    quint64 m_waitingCard = 0; // the number of the card whose request waits
    quint64 m_count = 0;
    QList<Request> m_requests; // oldest first
};

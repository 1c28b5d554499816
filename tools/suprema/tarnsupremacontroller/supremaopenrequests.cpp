// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremaopenrequests.h"

#include <algorithm>

// Keeps two records joined by sequence numbers: m_requests remembers arrivals and their answers,
// while m_verifier holds the wait now being decided. A request passes through arrived, then
// startCard or startFingerprint, then take or takeForOpening. The caller brackets the answer's
// call with answerStarted and answerEnded, and endReported uses those marks to match a device
// report by outcome and time. Times passed in must come from one clock, since they are subtracted
// from each other.
void SupremaOpenRequests::arrived(ushort cardSequence, ushort fingerprintSequence, qint64 at,
                                  qint64 lifeMs)
{
    ++m_count;
    // Trimming from the front relies on arrival order. With lifeMs 10000 and at 50000, requests
    // from before 39000 go; at 1000 entries the oldest goes regardless of age.
    while (!m_requests.isEmpty() && (m_requests.size() >= Kept ||
                                     m_requests.first().requestedAt < at - lifeMs - GiveUpMarginMs))
        m_requests.removeFirst();
    Request request;
    request.requestedAt = at;
    request.cardSequence = cardSequence;
    request.fingerprintSequence = fingerprintSequence;
    m_requests.append(request);
}

bool SupremaOpenRequests::isBlocking(qint64 at)
{
    // An expired wait is dropped first, so it cannot keep a new request from starting.
    m_verifier.dropExpired(at);
    return m_verifier.isBlocking(at);
}

bool SupremaOpenRequests::startCard(ushort sequence, quint64 number, qint64 at)
{
    if (isBlocking(at))
        return false;
    m_verifier.startCardVerification(sequence, at);
    m_waitingCard = number;
    return true;
}

bool SupremaOpenRequests::startFingerprint(ushort sequence, qint64 requestedAt, qint64 at)
{
    if (isBlocking(at))
        return false;
    // The verifier gets the request's arrival time, not at, so time spent before this call is not
    // added to the wait.
    m_verifier.startFingerprintVerification(sequence, requestedAt);
    return true;
}

SupremaOpenRequests::Taken SupremaOpenRequests::take(qint64 at, const QObject *context)
{
    // A decision that comes after its request's wait ended answers nothing.
    if (m_verifier.dropExpired(at) || !m_verifier.isVerifying())
        return {};
    Taken taken;
    // m_waitingCard keeps its number after a card's wait ends, so it is read only while a card is
    // waiting; otherwise a fingerprint decision would carry an old card.
    if (m_verifier.cardState == auth::SupremaUserVerifier::Waiting) {
        taken.cardSequence = m_verifier.cardSequence;
        taken.cardNumber = m_waitingCard;
    }
    if (m_verifier.fingerprintState == auth::SupremaUserVerifier::Waiting)
        taken.fingerprintSequence = m_verifier.fingerprintSequence;
    taken.requestedAt = m_verifier.waitingSince();
    // Comes after the copying above, because it ends the wait whose details the caller needs for
    // the answer.
    m_verifier.stopVerifications(true, context);
    return taken;
}

SupremaOpenRequests::Opening SupremaOpenRequests::takeForOpening(qint64 at, const QObject *context,
                                                                 Taken *taken)
{
    if (m_verifier.isVerifying()) {
        *taken = take(at, context);
        // Something was waiting a moment ago, so an empty result means that its time ran out.
        if (taken->isEmpty()) {
            m_verifier.stopVerifications(true, context);
            return Expired;
        }
        return AnswerWaiting;
    }
    // Read before stopVerifications clears the refusal; otherwise a user refused by the device
    // would be reported as OpenDoor.
    const bool refused = m_verifier.cardState == auth::SupremaUserVerifier::RejectedOnDevice ||
                         m_verifier.fingerprintState == auth::SupremaUserVerifier::RejectedOnDevice;
    // Nothing waits: the device's refusal is cleared, and its door's opening is no exit button.
    m_verifier.stopVerifications(true, context);
    return refused ? RefusedOnDevice : OpenDoor;
}

bool SupremaOpenRequests::names(const Request &request, ushort cardSequence,
                                ushort fingerprintSequence) const
{
    // Sequence 0 means no request of that kind. Without the zero checks, a card's answer, passed
    // with fingerprint 0, would match every other card request as well.
    return (cardSequence != 0 && request.cardSequence == cardSequence) ||
           (fingerprintSequence != 0 && request.fingerprintSequence == fingerprintSequence);
}

void SupremaOpenRequests::answerStarted(ushort cardSequence, ushort fingerprintSequence,
                                        bool accept, qint64 at)
{
    for (Request &request : m_requests) {
        if (names(request, cardSequence, fingerprintSequence)) {
            request.answerUnderWay = true;
            request.answeredAt = at;
            request.accepted = accept;
        }
    }
}

void SupremaOpenRequests::answerEnded(ushort cardSequence, ushort fingerprintSequence,
                                      bool delivered, qint64 at)
{
    for (Request &request : m_requests) {
        if (names(request, cardSequence, fingerprintSequence) && request.answerUnderWay) {
            request.answerUnderWay = false;
            // An undelivered answer resets the time to 0, so the request counts as unanswered
            // again and a later failure can be taken for its time-out.
            request.answeredAt = delivered ? at : 0;
        }
    }
}

void SupremaOpenRequests::close(ushort cardSequence, ushort fingerprintSequence)
{
    m_requests.removeIf(
        [&](const Request &request) { return names(request, cardSequence, fingerprintSequence); });
}

SupremaOpenRequests::ReportedEnd
SupremaOpenRequests::endReported(bool success, qint64 at, qint64 lifeMs, const QObject *context)
{
    // The device's word on an answer under way or just sent, taken whether or not a request
    // waits: however long that answer's call took, its report is its request's.
    const auto answered =
        std::find_if(m_requests.begin(), m_requests.end(), [&](const Request &request) {
            // An answer under way matches at any age, a delivered one for 1000 ms after its call
            // ended, and both only if the reported outcome equals the answer sent. The oldest
            // match wins.
            return (request.answerUnderWay || request.answeredAt != 0) &&
                   request.accepted == success &&
                   (request.answerUnderWay || at - request.answeredAt <= GiveUpMarginMs);
        });
    if (answered != m_requests.end()) {
        m_requests.erase(answered);
        return m_verifier.isVerifying() ? AnotherRequest : NoRequest;
    }
    if (!m_verifier.isVerifying())
        return NoRequest;
    // With lifeMs 10000, an unanswered request from 0 and a wait since 4000, a failure at 10200 is
    // the older one's: 6200 is below 9000 and 10200 is 200 off its time-out. Had the wait begun at
    // 1000, 9200 would fail the first test and the failure would end the waiting request.
    const qint64 waitingSince = m_verifier.waitingSince();
    // A failure near an older unanswered request's time-out is that request's give-up, unless
    // the waiting request's own time-out ends about then.
    if (!success && at - waitingSince < lifeMs - GiveUpMarginMs &&
        std::any_of(m_requests.cbegin(), m_requests.cend(), [&](const Request &request) {
            return request.answeredAt == 0 && !request.answerUnderWay &&
                   request.requestedAt < waitingSince &&
                   qAbs(at - request.requestedAt - lifeMs) <= GiveUpMarginMs;
        }))
        return AnotherRequest;
    const ushort card = m_verifier.cardSequence;
    const ushort fingerprint = m_verifier.fingerprintSequence;
    m_verifier.stopVerifications(success, context);
    close(card, fingerprint);
    return WaitingRequest;
}

void SupremaOpenRequests::clear()
{
    m_verifier.clear();
    m_waitingCard = 0;
}

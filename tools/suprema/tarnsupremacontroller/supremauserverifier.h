// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <QtGlobal>

#include <memory>

class QObject;

namespace auth {

// The device's server-matching requests waiting for the passage controller's decision.
// One request at a time: while one waits, a new one is refused, so that each decision
// answers the request it was made for. A request left without decision for
// PendingLimitMs stops blocking (the passage controller's searches end well before).
// Times are milliseconds of a monotonic clock, given by the caller.
struct TARNSUPREMACONTROLLER_EXPORT SupremaUserVerifier
{
    enum State : qint32 { Idle = 0, Waiting = 1, RejectedOnDevice = 2 };
    static constexpr qint64 PendingLimitMs = 30000;
    static constexpr int JustVerifiedMs = 150;

    SupremaUserVerifier();

    // True when a waiting request still holds the device's decisions at now.
    bool isBlocking(qint64 now) const;
    void startCardVerification(quint16 sequence, qint64 now);
    void startFingerprintVerification(quint16 sequence, qint64 now);
    bool isVerifying() const { return cardState == Waiting || fingerprintState == Waiting; }
    // Both requests end; with success the device may unlock its door at once, which the
    // justVerified flag tells apart from an exit button for JustVerifiedMs (timer in
    // context's thread).
    void stopVerifications(bool success, const QObject *context);
    // A new connection: nothing waits any more.
    void clear();
    // A waiting request whose PendingLimitMs has passed at now is dropped (true): its late
    // decision must not answer a newer request, and it no longer holds the device.
    bool dropExpired(qint64 now);
    bool justVerified() const { return *m_justVerified; }
    // When the waiting requests came (0: none waits).
    qint64 waitingSince() const { return m_waitingSince; }

    quint16 cardSequence = 0;
    qint32 cardState = Idle;
    quint16 fingerprintSequence = 0;
    qint32 fingerprintState = Idle;

private:
    qint64 m_waitingSince = 0;
    // Shared with the clearing timers, which may outlive a copy of the record.
    std::shared_ptr<bool> m_justVerified;
};

} // namespace auth

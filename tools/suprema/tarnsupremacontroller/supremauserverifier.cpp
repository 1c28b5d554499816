// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremauserverifier.h"

#include <QMetaObject>
#include <QTimer>

namespace auth {

// Tracks the card and fingerprint requests that wait for a decision, and the short mark left after
// a success. A start call records the sequence number and the time, stopVerifications ends both
// kinds together, and dropExpired clears a wait that has lasted too long. Both kinds share
// m_waitingSince, so the later start sets the time for both.
SupremaUserVerifier::SupremaUserVerifier() : m_justVerified(std::make_shared<bool>(false)) {}

bool SupremaUserVerifier::isBlocking(qint64 now) const
{
    // With a start at 1000, the request blocks up to 30999 and stops blocking at 31000, though
    // isVerifying stays true until it is ended or dropped.
    return isVerifying() && now - m_waitingSince < PendingLimitMs;
}

void SupremaUserVerifier::startCardVerification(quint16 sequence, qint64 now)
{
    cardSequence = sequence;
    cardState = Waiting;
    // A new request removes the other kind's rejection mark, but a request of the other kind that
    // is still Waiting is kept.
    if (fingerprintState == RejectedOnDevice)
        fingerprintState = Idle;
    m_waitingSince = now;
}

void SupremaUserVerifier::startFingerprintVerification(quint16 sequence, qint64 now)
{
    fingerprintSequence = sequence;
    fingerprintState = Waiting;
    if (cardState == RejectedOnDevice)
        cardState = Idle;
    m_waitingSince = now;
}

void SupremaUserVerifier::stopVerifications(bool success, const QObject *context)
{
    cardSequence = 0;
    fingerprintSequence = 0;
    if (!success) {
        cardState = RejectedOnDevice;
        fingerprintState = RejectedOnDevice;
        return;
    }
    cardState = Idle;
    fingerprintState = Idle;
    *m_justVerified = true;
    // The timer's lambda owns a share of the flag, so it can write to it even after this record is
    // gone.
    const std::shared_ptr<bool> flag = m_justVerified;
    // Called from the library's threads too, where Qt cannot start timers: the timer starts
    // in the context's thread.
    auto *receiver = const_cast<QObject *>(context);
    QMetaObject::invokeMethod(
        receiver,
        [flag, receiver] {
            QTimer::singleShot(JustVerifiedMs, Qt::PreciseTimer, receiver,
                               [flag] { *flag = false; });
        },
        Qt::QueuedConnection);
}

bool SupremaUserVerifier::dropExpired(qint64 now)
{
    if (!isVerifying() || isBlocking(now))
        return false;
    clear();
    return true;
}

void SupremaUserVerifier::clear()
{
    cardSequence = 0;
    fingerprintSequence = 0;
    cardState = Idle;
    fingerprintState = Idle;
    m_waitingSince = 0;
}

} // namespace auth

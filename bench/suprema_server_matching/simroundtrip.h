// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

#include <cstdint>

class Bs2SimProcess;

// Round trips of card requests of a simulated device, timed on the simulator's lines, so that
// the pipes to and from the simulator weigh on every kind alike.
namespace SimRoundTrip {

// Milliseconds from showing the card to the device's line of an accepting answer; -1 on
// time-out.
double timedAcceptance(Bs2SimProcess *sim, uint32_t deviceId, const QString &cardHex);

// The ceiling: a second SDK context of its own whose server-matching callback accepts every
// card request at once with BS2_VerifyUserSmall.
class BareAcceptor
{
public:
    BareAcceptor();
    ~BareAcceptor();
    BareAcceptor(const BareAcceptor &) = delete;
    BareAcceptor &operator=(const BareAcceptor &) = delete;

    bool connect(uint16_t port);

private:
    void *m_context = nullptr;
    uint32_t m_device = 0;
};

} // namespace SimRoundTrip

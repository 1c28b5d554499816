// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "simroundtrip.h"

#include <bs2-device-sim/bs2simprocess.h>

#include <bs2sdk.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstring>

namespace SimRoundTrip {

namespace {

// The callbacks are plain functions: one bare context at a time.
void *g_bareContext = nullptr;
// Shared by every bareVerify answer. The constructor fills it once, all zero except the user id,
// so the callback has nothing to prepare before it answers.
BS2UserSmallBlob g_defaultUser;

void bareVerify(uint32_t deviceId, uint16_t seq, uint8_t, uint8_t, const uint8_t *, uint32_t)
{
    BS2_VerifyUserSmall(g_bareContext, deviceId, seq, BS_SDK_SUCCESS, &g_defaultUser);
}

void bareIdentify(uint32_t, uint16_t, uint8_t, const uint8_t *, uint32_t) {}

} // namespace

double timedAcceptance(Bs2SimProcess *sim, uint32_t deviceId, const QString &cardHex)
{
    // Taken before the card is sent, so that an accepting answer to an earlier request on the same
    // device is not counted as this one's.
    const int from = int(sim->lines().size());
    QElapsedTimer timer;
    timer.start();
    sim->send(QStringLiteral("card %1 %2").arg(deviceId).arg(cardHex));
    const QRegularExpression answered(
        QStringLiteral("^call VerifyUserSmall %1 result=1 seq=\\d+ answer=1 ").arg(deviceId));
    while (sim->count(answered, from) == 0) {
        if (timer.elapsed() > 10000)
            return -1;
        // The event loop must run during the wait: the benchmark's own device object accepts the
        // card in this thread, and its request would otherwise end in the time-out.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

BareAcceptor::BareAcceptor()
{
    m_context = BS2_AllocateContext();
    BS2_Initialize(m_context);
    g_bareContext = m_context;
    std::memset(&g_defaultUser, 0, sizeof g_defaultUser);
    std::strcpy(g_defaultUser.user.userID, "2");
    BS2_SetServerMatchingHandler(m_context, bareVerify, bareIdentify);
}

BareAcceptor::~BareAcceptor()
{
    // The device is disconnected while its context still exists; an id still 0 means there is no
    // connection to close.
    if (m_device != 0)
        BS2_DisconnectDevice(m_context, m_device);
    BS2_ReleaseContext(m_context);
    g_bareContext = nullptr;
}

bool BareAcceptor::connect(uint16_t port)
{
    return BS2_ConnectDeviceViaIP(m_context, "127.0.0.1", port, &m_device) == BS_SDK_SUCCESS;
}

} // namespace SimRoundTrip

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "unixsignalbridge.h"

#include <QSocketNotifier>

#include <array>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// Carries Unix signals into the Qt event loop through a socket pair. The handler writes the signal
// number as one byte to the first socket; the notifier on the second wakes the loop, and
// readSignals() emits signalReceived() for each byte. The descriptors and saved actions are
// file-level because a signal handler receives no object pointer.
static int signalFds[2] = {-1, -1};

static constexpr std::array<int, 4> handledSignals = {SIGTERM, SIGINT, SIGUSR1, SIGUSR2};
static struct sigaction previousActions[handledSignals.size()];

// Async-signal-safe: only write() and errno.
static void onUnixSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalFds[0], &byte, 1);
    errno = savedErrno;
}

UnixSignalBridge::UnixSignalBridge(QObject *parent) : QObject(parent)
{
    // Non-blocking, so that the handler cannot hang on a full socket and the loop in readSignals()
    // ends once the socket is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalFds) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(signalFds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &UnixSignalBridge::readSignals);

    struct sigaction action = {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < handledSignals.size(); ++i)
        ::sigaction(handledSignals[i], &action, &previousActions[i]);
    m_valid = true;
}

UnixSignalBridge::~UnixSignalBridge()
{
    if (!m_valid)
        return;
    // The previous actions return before the sockets close, so that a late signal does not write
    // to a closed descriptor.
    for (size_t i = 0; i < handledSignals.size(); ++i)
        ::sigaction(handledSignals[i], &previousActions[i], nullptr);
    m_notifier.reset();
    ::close(signalFds[0]);
    ::close(signalFds[1]);
    signalFds[0] = signalFds[1] = -1;
}

bool UnixSignalBridge::isValid() const
{
    return m_valid;
}

void UnixSignalBridge::readSignals()
{
    unsigned char buffer[16];
    ssize_t count = 0;
    while ((count = ::read(signalFds[1], buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT signalReceived(buffer[i]);
    }
}

#include "moc_unixsignalbridge.cpp"

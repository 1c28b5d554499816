// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <QMutex>
#include <QString>

#include <atomic>

namespace bs2 {

// The process-wide SDK context: server ports, debug log and automatic reconnection.
class TARNSUPREMACONTROLLER_EXPORT SupremaBS2Context
{
public:
    enum Error : qint32 {
        NoError = 0,
        AllocationFailed = 1,
        InitializationFailed = 2,
        NotInitialized = 3,
        PortNotSet = 4,
        ApplicationClosing = 5,
    };

    // Null (with the reason in lastError) before a successful init and while closing down.
    static SupremaBS2Context *getInstance();
    // Creates the SDK context, or re-creates it for another server port.
    static bool init(quint16 port);
    static Error lastError();

    ~SupremaBS2Context();
    SupremaBS2Context(const SupremaBS2Context &) = delete;
    SupremaBS2Context &operator=(const SupremaBS2Context &) = delete;

    // Sets the server port and the SSL server port (port + 1); called by init under the lock.
    bool changePort(quint16 port);
    void release();
    void *context() const { return m_context.load(); }
    quint16 serverPort() const { return m_serverPort.load(); }

    // Tests only: how long a caller waits for a hanging SDK release (3000 ms otherwise).
    static void setReleaseWaitForTesting(int milliseconds);

private:
    SupremaBS2Context() = default;
    static SupremaBS2Context &instance();
    bool initLocked(quint16 port);
    void releaseLocked();

    std::atomic<quint16> m_serverPort{0};
    std::atomic<void *> m_context{nullptr};
    std::atomic<bool> m_initialized{false};
    QMutex m_lock; // serialises init, release and destruction
};

// The SDK handle of the initialised context; null when there is none.
TARNSUPREMACONTROLLER_EXPORT void *getContext();
TARNSUPREMACONTROLLER_EXPORT QString processContextError(SupremaBS2Context::Error error);

} // namespace bs2

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

namespace TestSupport {

class RelayWorker;

// A TCP relay on 127.0.0.1 in front of a server, working in a thread of its own so that a
// test waiting in a blocking call never holds the traffic up. cut() makes the server look
// gone (new connections refused, open ones reset); restore() brings it back on the same port.
class TcpRelay
{
public:
    TcpRelay(const QString &targetHost, quint16 targetPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    // Listens on a free port; false when it cannot.
    bool start();
    quint16 port() const { return m_port; }
    void cut();
    // Once the server's answer holds the marker, that answer is dropped and the server cut:
    // the client never hears of what the server did (a commit whose answer was lost).
    void cutAtAnswer(const QByteArray &marker);
    // Answers dropped so since the start.
    int droppedAnswers() const;
    // PostgreSQL sessions begun from now on log in, and then their first statement is held
    // back: the client stays in its connection set-up (or its first query) with no time-out of
    // its own, until cut(). Encryption requests are declined by the relay, so that it can
    // read where the log-in ends.
    void holdNewSessionsAtFirstStatement();
    // Sessions held so since the start.
    int heldSessions() const;
    // False when the port cannot be taken again.
    bool restore();
    // Connections relayed since the start.
    int acceptedCount() const;

private:
    QThread m_thread;
    RelayWorker *m_worker; // lives and ends in m_thread
    quint16 m_port = 0;
};

} // namespace TestSupport

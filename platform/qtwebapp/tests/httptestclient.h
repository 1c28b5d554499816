// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>
#include <QMultiMap>
#include <QTcpSocket>

// One HTTP answer as read off the wire; header names in lower case.
struct RawResponse
{
    bool complete = false;
    int status = 0;
    QByteArray reason;
    QMultiMap<QByteArray, QByteArray> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name); }
};

// A raw HTTP client on a real socket. It spins the event loop while it waits, so that a
// listener in the same (main) thread keeps accepting.
class HttpTestClient
{
public:
    bool connectTo(quint16 port);
    void send(const QByteArray &bytes);
    // Reads the next answer; incomplete when none arrived in time.
    RawResponse readResponse(bool headRequest = false, int timeoutMs = 5000);
    // True when the server closed the connection (after all data was read).
    bool waitForClosed(int timeoutMs = 5000);
    QTcpSocket &socket() { return m_socket; }

private:
    bool waitForBytes(qsizetype count, int timeoutMs);
    bool waitForLine(qsizetype from, QByteArray *line, int timeoutMs);

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// Sends one request on a fresh connection and reads the answer.
RawResponse httpExchange(quint16 port, const QByteArray &request);

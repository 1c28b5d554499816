// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QDeadlineTimer>
#include <QString>

// One central connection of a worker, kept open across the worker's passes rather than opened
// per pass: each new session costs the central server a process and its start-up statements,
// and with many sites that was most of its work. Opened at the first use (in the worker's
// thread: a connection belongs to the thread that makes it), made anew after a failure or a
// long idle, closed by close() or the destructor. The server also ends it itself after
// idleLimitMs without a statement, so an idle site holds no server process for long.
class TARNLOCALDATABASE_EXPORT TarnCentralSession
{
public:
    // `role` names the connection and the server's application_name ("tarn_" + role).
    explicit TarnCentralSession(const QString &role);
    ~TarnCentralSession();

    TarnCentralSession(const TarnCentralSession &) = delete;
    TarnCentralSession &operator=(const TarnCentralSession &) = delete;

    // Opens the connection unless it is open and fresh; false with the driver's text when the
    // server cannot be reached.
    bool open(QString *error = nullptr);
    // Whether the connection was already open before the last open(): a failure on it may be
    // a session the server ended, worth one more try on a new one.
    bool isReused() const { return m_reused; }
    QString connectionName() const { return m_name; }
    // The next open() makes a new connection.
    void drop();
    // Closes the connection and forgets it.
    void close();

    static constexpr int idleLimitMs = 600000;

private:
    const QString m_role;
    const QString m_name;
    bool m_reused = false;
    bool m_dropped = false;
    QDeadlineTimer m_idleDeadline;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "httpsession.h"
#include "qtwebapp_export.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QTimer>

class HttpRequest;
class HttpResponse;
class QSettings;

// Keeps sessions, found by the session cookie of a request, and drops those unused for longer
// than "expirationTime" (ms, default one hour). Settings: "expirationTime", "cookieName",
// "cookiePath", "cookieDomain". Create it in the main thread; its getters are thread-safe.
class QTWEBAPP_EXPORT HttpSessionStore : public QObject
{
    Q_OBJECT
public:
    explicit HttpSessionStore(const QSettings *settings, QObject *parent = nullptr);
    ~HttpSessionStore() override;

    // The id of the request's (or the response's new) session, empty when there is none.
    QByteArray getSessionId(HttpRequest &request, HttpResponse &response);
    // The request's session, refreshed; a new one (with its cookie set on the response) when
    // there is none and allowCreate is true, else a null session.
    HttpSession getSession(HttpRequest &request, HttpResponse &response, bool allowCreate = true);
    // The session with this id, or a null session.
    HttpSession getSession(const QByteArray &id);
    void removeSession(const HttpSession &session);

    // Drops expired sessions; also run by a timer.
    void removeExpiredSessions();

private:
    void setSessionCookie(const HttpSession &session, HttpResponse &response) const;

    qint64 m_expirationTime = 0;
    QByteArray m_cookieName;
    QByteArray m_cookiePath;
    QByteArray m_cookieDomain;
    QMutex m_mutex; // protects m_sessions
    QMap<QByteArray, HttpSession> m_sessions;
    QTimer m_cleanupTimer;
};

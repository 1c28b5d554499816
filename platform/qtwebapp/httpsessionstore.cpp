// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httpsessionstore.h"
#include "httpcookie.h"
#include "httprequest.h"
#include "httpresponse.h"
#include "qtwebapplogging.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QSettings>

#include <chrono>

namespace {

// Maps the id in a request's cookie to a shared session handle and sweeps out idle sessions with a
// timer. A request is resolved to a known id, the id to a handle whose access time is renewed, and
// the cookie is then sent again. The map has its own mutex, taken before that of a session. As the
// sweep runs once a minute, a session can outlive its expiry by about that long.
constexpr std::chrono::milliseconds cleanupInterval{60000};

} // namespace

HttpSessionStore::HttpSessionStore(const QSettings *settings, QObject *parent)
    : QObject(parent), m_cleanupTimer(this)
{
    auto value = [settings](const char *key, const QVariant &fallback) {
        return settings ? settings->value(QLatin1String(key), fallback) : fallback;
    };
    m_expirationTime = value("expirationTime", 3600000).toLongLong();
    m_cookieName = value("cookieName", QStringLiteral("sessionid")).toString().toUtf8();
    m_cookiePath = value("cookiePath", QStringLiteral("/")).toString().toUtf8();
    m_cookieDomain = value("cookieDomain", QString()).toString().toUtf8();
    connect(&m_cleanupTimer, &QTimer::timeout, this, &HttpSessionStore::removeExpiredSessions);
    m_cleanupTimer.start(cleanupInterval);
}

HttpSessionStore::~HttpSessionStore() = default;

// Looks at the response first, so that a second call while serving one request finds the session
// the first call created. An id not in the map counts as none, so a client cannot choose the id of
// a new session.
QByteArray HttpSessionStore::getSessionId(HttpRequest &request, HttpResponse &response)
{
    QByteArray id = response.getCookies().value(m_cookieName).getValue();
    if (id.isEmpty())
        id = request.getCookie(m_cookieName);
    QMutexLocker locker(&m_mutex);
    return m_sessions.contains(id) ? id : QByteArray();
}

HttpSession HttpSessionStore::getSession(HttpRequest &request, HttpResponse &response,
                                         bool allowCreate)
{
    const QByteArray id = getSessionId(request, response);
    HttpSession session = getSession(id);
    if (session.isNull() && allowCreate) {
        session = HttpSession(true);
        QMutexLocker locker(&m_mutex);
        m_sessions.insert(session.getId(), session);
        qCDebug(lcQtWebApp) << "HttpSessionStore: sessions now" << m_sessions.size();
    }
    // The cookie is sent for existing sessions too, which moves its lifetime in the browser along
    // with the last access.
    if (!session.isNull())
        setSessionCookie(session, response);
    return session;
}

HttpSession HttpSessionStore::getSession(const QByteArray &id)
{
    QMutexLocker locker(&m_mutex);
    HttpSession session = m_sessions.value(id);
    // Renewed under the store's lock, so the sweep cannot drop the session between lookup and
    // renewal. On a null handle this does nothing.
    session.setLastAccess();
    return session;
}

// Handles still held elsewhere keep the data alive; the id just stops being found.
void HttpSessionStore::removeSession(const HttpSession &session)
{
    QMutexLocker locker(&m_mutex);
    m_sessions.remove(session.getId());
}

void HttpSessionStore::removeExpiredSessions()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QMutexLocker locker(&m_mutex);
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (now - it.value().getLastAccess() > m_expirationTime)
            it = m_sessions.erase(it);
        else
            ++it;
    }
}

void HttpSessionStore::setSessionCookie(const HttpSession &session, HttpResponse &response) const
{
    // The cookie's lifetime is in seconds: the default 3600000 ms becomes 3600.
    response.setCookie(HttpCookie(m_cookieName, session.getId(), int(m_expirationTime / 1000),
                                  m_cookiePath, m_cookieDomain, false, true));
}

#include "moc_httpsessionstore.cpp"

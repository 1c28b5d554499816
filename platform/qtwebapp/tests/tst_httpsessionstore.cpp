// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httptestclient.h"

#include <qtwebapp/httplistener.h>
#include <qtwebapp/httprequest.h>
#include <qtwebapp/httprequesthandler.h>
#include <qtwebapp/httpresponse.h>
#include <qtwebapp/httpsessionstore.h>

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// "/session" gets or creates the session and counts visits in it; "/peek" only reports the id.
class SessionHandler : public HttpRequestHandler
{
public:
    explicit SessionHandler(HttpSessionStore *store) : m_store(store) {}

    void service(HttpRequest &request, HttpResponse &response) override
    {
        // Asking through getSession() here would start a new session for a dropped id, and
        // dropsExpiredSessions() could then never see an empty answer.
        if (request.getPath() == "/peek") {
            response.write(m_store->getSessionId(request, response), true);
            return;
        }
        HttpSession session = m_store->getSession(request, response);
        // A new session has no "visits" value, and an invalid QVariant converts to 0, so the first
        // answer counts 1.
        const int visits = session.get("visits").toInt() + 1;
        session.set("visits", visits);
        response.write(session.getId() + ' ' + QByteArray::number(visits), true);
    }

private:
    HttpSessionStore *m_store;
};

} // namespace

// Each test calls start() with its own expiration time, which builds the temporary folder,
// settings, store, handler and listener, and then talks to the listener through get(). cleanup()
// takes the set down again, so no session carries over from one test to the next. QCOMPARE on the
// body works because the handler answers "<id> <visits>".
class tst_HttpSessionStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void keepsSessionAcrossRequests();
    void startsNewSessionForUnknownCookie();
    void dropsExpiredSessions();

private:
    void start(int expirationTime);
    RawResponse get(const QByteArray &path, const QByteArray &cookie = QByteArray());

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<HttpSessionStore> m_store;
    std::unique_ptr<SessionHandler> m_handler;
    std::unique_ptr<HttpListener> m_listener;
};

void tst_HttpSessionStore::init()
{
    // The pattern matches any text, so an unexpected warning fails the running test.
    QTest::failOnWarning(QRegularExpression(".*"));
}

void tst_HttpSessionStore::cleanup()
{
    // Reverse order of start(): the listener points to the handler, the handler to the store, and
    // the store was given the settings.
    m_listener.reset();
    m_handler.reset();
    m_store.reset();
    m_settings.reset();
    m_dir.reset();
}

void tst_HttpSessionStore::start(int expirationTime)
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = std::make_unique<QSettings>(m_dir->filePath("config.ini"), QSettings::IniFormat);
    m_settings->setValue("http_sessions/expirationTime", expirationTime);
    m_settings->setValue("http/host", "127.0.0.1");
    // Port 0 lets the system choose a free port; get() asks the listener which one it became.
    m_settings->setValue("http/port", 0);
    m_settings->beginGroup("http_sessions");
    m_store = std::make_unique<HttpSessionStore>(m_settings.get());
    // Without this the next beginGroup() would nest, and the listener would look below
    // "http_sessions/http".
    m_settings->endGroup();
    m_handler = std::make_unique<SessionHandler>(m_store.get());
    m_settings->beginGroup("http");
    m_listener = std::make_unique<HttpListener>(m_settings.get(), m_handler.get());
    QVERIFY(m_listener->isListening());
}

RawResponse tst_HttpSessionStore::get(const QByteArray &path, const QByteArray &cookie)
{
    QByteArray request = "GET " + path + " HTTP/1.1\r\n";
    if (!cookie.isEmpty())
        request += "Cookie: sessionid=" + cookie + "\r\n";
    return httpExchange(m_listener->serverPort(), request + "\r\n");
}

void tst_HttpSessionStore::keepsSessionAcrossRequests()
{
    start(3600000);
    const RawResponse first = get("/session");
    const QByteArray id = first.body.split(' ').first();
    QCOMPARE(id.size(), 32);
    QCOMPARE(first.body.split(' ').last(), QByteArray("1"));
    // The setting is in milliseconds and the cookie in seconds: 3600000 / 1000 = 3600.
    QVERIFY(first.header("set-cookie").startsWith("sessionid=" + id + "; Max-Age=3600; Path=/"));
    QVERIFY(first.header("set-cookie").contains("HttpOnly"));

    const RawResponse second = get("/session", id);
    QCOMPARE(second.body, id + " 2");
    QCOMPARE(get("/peek", id).body, id);
}

void tst_HttpSessionStore::startsNewSessionForUnknownCookie()
{
    start(3600000);
    const QByteArray id = get("/session").body.split(' ').first();
    // Has the length of a real id but was not issued by this store, so it must be neither accepted
    // nor adopted.
    const RawResponse other = get("/session", "0123456789abcdef0123456789abcdef");
    const QByteArray otherId = other.body.split(' ').first();
    QVERIFY(otherId != id);
    QVERIFY(otherId != "0123456789abcdef0123456789abcdef");
    QCOMPARE(other.body.split(' ').last(), QByteArray("1"));
}

void tst_HttpSessionStore::dropsExpiredSessions()
{
    start(1);
    const QByteArray id = get("/session").body.split(' ').first();
    QVERIFY(!id.isEmpty());
    // qWaitFor() repeats the check until it holds or its timeout ends, so the test needs no fixed
    // sleep for the 1 ms lifetime.
    QVERIFY(QTest::qWaitFor([this, &id] {
        m_store->removeExpiredSessions();
        return get("/peek", id).body.isEmpty();
    }));
    QVERIFY(m_store->getSession(id).isNull());
}

QTEST_GUILESS_MAIN(tst_HttpSessionStore)
#include "tst_httpsessionstore.moc"

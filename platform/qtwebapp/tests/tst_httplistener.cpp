// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httptestclient.h"

#include <qtwebapp/httplistener.h>
#include <qtwebapp/httprequest.h>
#include <qtwebapp/httprequesthandler.h>
#include <qtwebapp/httpresponse.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <stdexcept>

namespace {

// Answers with what it saw, one "key=value" line each, so tests can check the parsing.
class EchoHandler : public HttpRequestHandler
{
public:
    // The path selects a canned behaviour that drives the listener into one special case; other
    // paths get the text dump. The object holds no state, so connections served in different
    // threads can share it. In each branch that answers, a write with true as second argument ends
    // the response.
    void service(HttpRequest &request, HttpResponse &response) override
    {
        const QByteArray path = request.getPath();
        if (path == "/chunked") {
            // Several writes without a Content-Length: the total is unknown when the headers go
            // out, so the listener has to choose between chunked coding and ending the body by
            // closing.
            response.write("part1");
            response.write("part2");
            response.write("", true);
            return;
        }
        if (path == "/throw")
            throw std::runtime_error("handler fault");
        if (path == "/short") {
            response.setHeader("Content-Length", 10);
            // Three bytes against a declared ten, for closesWhenBodyMissesItsLength.
            response.write("abc", true);
            return;
        }
        if (path == "/large") {
            // Far more than socket buffers hold: a peer that does not read blocks the writer.
            const QByteArray part(1024 * 1024, 'L');
            response.setHeader("Content-Length", 64 * part.size());
            // The isConnected() check ends the loop once the connection is aborted; otherwise part
            // 63 is the last of 64 MiB.
            for (int i = 0; i < 64 && response.isConnected(); ++i)
                response.write(part, i == 63);
            return;
        }
        if (path == "/inject") {
            // The parameter arrives percent-decoded, so "%0d%0a" in the query becomes a real line
            // break in the header value.
            response.setHeader("X-Name", request.getParameter("v"));
            response.write("ok", true);
            return;
        }
        QByteArray text;
        text += "method=" + request.getMethod() + '\n';
        // The line end lets a test pin a whole value: "path=/echo\n" does not match a longer path.
        text += "path=" + path + '\n';
        text += "rawPath=" + request.getRawPath() + '\n';
        text += "version=" + request.getVersion() + '\n';
        const QMultiMap<QByteArray, QByteArray> parameters = request.getParameterMap();
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            text += "param:" + it.key() + '=' + it.value() + '\n';
        text += "body=" + request.getBody() + '\n';
        text += "x-test=" + request.getHeader("X-Test") + '\n';
        text += "cookie=" + request.getCookie("c") + '\n';
        text += "peer=" + request.getPeerAddress().toString().toUtf8() + '\n';
        // Tells whether the handler runs outside the thread that holds the application and the
        // listener.
        text += QByteArray("mainThread=") +
                (QThread::currentThread() == qApp->thread() ? "yes" : "no") + '\n';
        response.setHeader("Content-Type", "text/plain");
        response.write(text, true);
    }
};

// Lets the library's debug lines through while alive, whatever the environment's logging rules.
class QtWebAppDebugLines
{
public:
    // installFilter passes the categories already registered through the new filter at once, so
    // the debug lines are on when the constructor returns. Only one object may be alive at a time:
    // a second would store filter itself in s_previous, and filter would then call itself without
    // end.
    QtWebAppDebugLines() { s_previous = QLoggingCategory::installFilter(&filter); }
    ~QtWebAppDebugLines() { QLoggingCategory::installFilter(s_previous); }
    QtWebAppDebugLines(const QtWebAppDebugLines &) = delete;
    QtWebAppDebugLines &operator=(const QtWebAppDebugLines &) = delete;

private:
    // Static because installFilter takes a plain function pointer. The previous filter runs first,
    // so that its rules hold for other categories and cannot switch this one off again.
    static void filter(QLoggingCategory *category)
    {
        if (s_previous) // null while installFilter runs this over the categories
            s_previous(category);
        if (qstrcmp(category->categoryName(), "platform.qtwebapp") == 0)
            category->setEnabled(QtDebugMsg, true);
    }
    static inline QLoggingCategory::CategoryFilter s_previous = nullptr;
};

// Keeps embedded NUL bytes of a literal.
template <qsizetype N> QByteArray withNul(const char (&text)[N])
{
    // N counts the literal's terminating NUL, hence N - 1. Constructing a QByteArray from the bare
    // pointer would stop at the first NUL inside the text.
    return QByteArray(text, N - 1);
}

} // namespace

// Sends raw bytes over real sockets and checks the answers, the logged messages and whether the
// connection stays open. Most tests share m_listener; those that need other settings, or that
// close the listener, build their own with makeSettings. The listeners live in the test's thread,
// so waiting for an answer must keep the event loop running. Functions ending in _data supply the
// rows for the test of the same name.
class tst_HttpListener : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void servesRequests_data();
    void servesRequests();
    void keepsConnectionAliveAcrossRequests();
    void sendsChunkedResponse_data();
    void sendsChunkedResponse();
    void answersHeadWithoutBody();
    void answersExpectContinue();
    void refusesBadRequests_data();
    void refusesBadRequests();
    void survivesRandomInput();
    void closesOnReadTimeout_data();
    void closesOnReadTimeout();
    void answers503WhenPoolIsFull();
    void handlerFaultAnswers500();
    void closesWhenBodyMissesItsLength();
    void dropsHeaderWithLineBreak();
    void baseHandlerAnswers501();
    void closeAndListenAgain();
    void closeAbortsWriteToSlowReader();
    void reportsPortInUse();
    void checksHostAndPort_data();
    void checksHostAndPort();

private:
    std::unique_ptr<QSettings> makeSettings(const QString &name,
                                            const QMap<QString, QVariant> &values);

    // Holds one ini file per name given to makeSettings and is deleted with this object.
    QTemporaryDir m_dir;
    // Shared by nearly all listeners here. Declared before m_listener, so it is destroyed after
    // it.
    EchoHandler m_handler;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<HttpListener> m_listener;
    // The port the system chose for m_listener, set in initTestCase; reportsPortInUse tries to
    // bind it a second time.
    quint16 m_port = 0;
};

// Writes the defaults first and the given values over them, so a test can replace host and port
// too. Callers keep the returned object alive for as long as the listener built from it.
std::unique_ptr<QSettings> tst_HttpListener::makeSettings(const QString &name,
                                                          const QMap<QString, QVariant> &values)
{
    auto settings =
        std::make_unique<QSettings>(m_dir.filePath(name + ".ini"), QSettings::IniFormat);
    // The group stays open on purpose: the keys the listener reads are then relative to it, and
    // "port" means "http/port".
    settings->beginGroup("http");
    settings->setValue("host", "127.0.0.1");
    // Port 0 lets the system pick a free one, so several listeners can run side by side;
    // serverPort() tells which.
    settings->setValue("port", 0);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings->setValue(it.key(), it.value());
    return settings;
}

void tst_HttpListener::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The size limit lies above the ordinary requests in this file and below the 3000-byte values
    // of refusesBadRequests_data, which must be refused.
    m_settings = makeSettings("main", {{"maxRequestSize", 2000}, {"readTimeout", 5000}});
    m_listener = std::make_unique<HttpListener>(m_settings.get(), &m_handler);
    QVERIFY(m_listener->isListening());
    m_port = m_listener->serverPort();
    QVERIFY(m_port != 0);
}

// Ends the shared listener after the last test, while its handler and settings still exist.
void tst_HttpListener::cleanupTestCase()
{
    m_listener.reset();
}

// Runs before each test function and each data row, because Qt Test forgets the pattern
// afterwards. From here a warning fails the test unless ignoreMessage announced it.
void tst_HttpListener::init()
{
    QTest::failOnWarning(QRegularExpression(".*"));
}

// "expected" lists fragments that must occur in EchoHandler's text, in no fixed order; "closes"
// says whether the server ends the connection after the answer.
void tst_HttpListener::servesRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<bool>("closes");

    QTest::addRow("plain get") << QByteArray("GET /echo HTTP/1.1\r\nHost: x\r\nX-Test: 42\r\n\r\n")
                               << QByteArrayList{"method=GET", "path=/echo",     "version=HTTP/1.1",
                                                 "x-test=42",  "peer=127.0.0.1", "mainThread=no"}
                               << false;
    // In a path "+" stays a plus sign; in the query of the next row it becomes a space.
    QTest::addRow("percent-decoded path")
        << QByteArray("GET /echo/a%20b%2Fc+d HTTP/1.1\r\nHost: x\r\n\r\n")
        << QByteArrayList{"path=/echo/a b/c+d", "rawPath=/echo/a%20b%2Fc+d"} << false;
    // Both values of the repeated "a" must survive, and "flag" without "=" counts as a parameter
    // with an empty value.
    QTest::addRow("query parameters")
        << QByteArray("GET /echo?a=1&b=x+y%21&a=2&flag HTTP/1.1\r\nHost: x\r\n\r\n")
        << QByteArrayList{"path=/echo\n", "param:a=2", "param:a=1", "param:b=x y!", "param:flag="}
        << false;
    // The length of 15 counts the encoded bytes of "name=J%C3%B6rg+". Parameters from the query
    // and from the form end up in the same map.
    QTest::addRow("form body") << QByteArray("POST /echo?q=1 HTTP/1.1\r\nHost: x\r\n"
                                             "Content-Type: application/x-www-form-urlencoded\r\n"
                                             "Content-Length: 15\r\n\r\nname=J%C3%B6rg+")
                               << QByteArrayList{"method=POST", "param:q=1",
                                                 "param:name=J\xc3\xb6rg "}
                               << false;
    QTest::addRow("json body is not parsed as parameters")
        << QByteArray("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                      "Content-Length: 7\r\n\r\n{\"a\":1}")
        << QByteArrayList{"body={\"a\":1}"} << false;
    // Chunks of 5 and 6 bytes join to "hello world"; the extension after the semicolon must not
    // disturb the size.
    QTest::addRow("chunked body")
        << QByteArray("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n")
        << QByteArrayList{"body=hello world"} << false;
    // The target may be a full URL; only its path and query must reach the handler.
    QTest::addRow("absolute target")
        << QByteArray("GET http://example.org/echo?z=9 HTTP/1.1\r\nHost: x\r\n\r\n")
        << QByteArrayList{"path=/echo", "param:z=9"} << false;
    QTest::addRow("cookie") << QByteArray(
                                   "GET /echo HTTP/1.1\r\nHost: x\r\nCookie: a=1; c=three\r\n\r\n")
                            << QByteArrayList{"cookie=three"} << false;
    QTest::addRow("connection close")
        << QByteArray("GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        << QByteArrayList{"path=/echo"} << true;
    // HTTP/1.0 closes by default and HTTP/1.1 does not; the next row shows that a 1.0 client can
    // ask for the opposite.
    QTest::addRow("http 1.0") << QByteArray("GET /echo HTTP/1.0\r\n\r\n")
                              << QByteArrayList{"version=HTTP/1.0"} << true;
    QTest::addRow("http 1.0 keep-alive")
        << QByteArray("GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
        << QByteArrayList{"version=HTTP/1.0"} << false;
}

// Checks the answer first and then what becomes of the connection, since a request that is parsed
// wrongly can still yield a good first answer.
void tst_HttpListener::servesRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArrayList, expected);
    QFETCH(bool, closes);

    HttpTestClient client;
    QVERIFY(client.connectTo(m_port));
    client.send(request);
    const RawResponse response = client.readResponse();
    QVERIFY(response.complete);
    QCOMPARE(response.status, 200);
    for (const QByteArray &line : expected)
        QVERIFY2(response.body.contains(line), (line + " not in:\n" + response.body).constData());
    if (closes) {
        // The server has to announce the close as well as carry it out.
        QCOMPARE(response.header("connection"), QByteArray("close"));
        QVERIFY(client.waitForClosed());
    } else {
        // The connection stays usable.
        client.send("GET /echo?again=1 HTTP/1.1\r\nHost: x\r\n\r\n");
        // Bytes of the first request left unread in the server would be taken for the start of
        // this one and spoil its answer.
        QVERIFY(client.readResponse().body.contains("param:again=1"));
    }
}

void tst_HttpListener::keepsConnectionAliveAcrossRequests()
{
    HttpTestClient client;
    QVERIFY(client.connectTo(m_port));
    client.send("GET /echo?n=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    QVERIFY(client.readResponse().body.contains("param:n=1"));
    // Two pipelined requests in one write are answered in order.
    client.send("POST /echo?n=2 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
                "GET /echo?n=3 HTTP/1.1\r\nHost: x\r\n\r\n");
    // The body "abc" runs straight into the next "GET", so the server must take exactly the three
    // declared bytes. The third answer may already be in the client's buffer after this read.
    const RawResponse second = client.readResponse();
    QVERIFY(second.body.contains("param:n=2"));
    QVERIFY(second.body.contains("body=abc"));
    QVERIFY(client.readResponse().body.contains("param:n=3"));
    QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
}

// HTTP/1.0 has no chunked coding, so there the close marks the end of the body.
void tst_HttpListener::sendsChunkedResponse_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("transferEncoding");
    QTest::addColumn<bool>("closes");
    QTest::addRow("http 1.1 chunked") << QByteArray("HTTP/1.1") << QByteArray("chunked") << false;
    QTest::addRow("http 1.0 until close") << QByteArray("HTTP/1.0") << QByteArray() << true;
}

void tst_HttpListener::sendsChunkedResponse()
{
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, transferEncoding);
    QFETCH(bool, closes);

    HttpTestClient client;
    QVERIFY(client.connectTo(m_port));
    // Both rows ask for keep-alive, so the close in the 1.0 row comes from the unknown length and
    // not from the version's default.
    client.send("GET /chunked " + version + "\r\nHost: x\r\nConnection: keep-alive\r\n\r\n");
    const RawResponse response = client.readResponse();
    QVERIFY(response.complete);
    // A missing header reads as an empty array, which equals the empty value of the 1.0 row.
    QCOMPARE(response.header("transfer-encoding"), transferEncoding);
    QVERIFY(!response.headers.contains("content-length"));
    QCOMPARE(response.body, QByteArray("part1part2"));
    if (closes)
        QVERIFY(client.waitForClosed());
    else
        QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
}

void tst_HttpListener::answersHeadWithoutBody()
{
    HttpTestClient client;
    QVERIFY(client.connectTo(m_port));
    client.send("HEAD /echo HTTP/1.1\r\nHost: x\r\n\r\nGET /echo?after=head HTTP/1.1\r\n\r\n");
    // Passing true is essential: the answer announces a length, and the reader would otherwise
    // take the next answer's bytes for the body.
    const RawResponse head = client.readResponse(true);
    QCOMPARE(head.status, 200);
    QVERIFY(head.header("content-length").toInt() > 0);
    // Had a body been sent, it would be read as the next answer.
    const RawResponse next = client.readResponse();
    QCOMPARE(next.status, 200);
    QVERIFY(next.body.startsWith("method=GET"));
}

// The client holds its body back until the interim answer arrives. A server that silently waited
// for the body would leave both sides waiting.
void tst_HttpListener::answersExpectContinue()
{
    HttpTestClient client;
    QVERIFY(client.connectTo(m_port));
    client.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                "Content-Length: 4\r\n\r\n");
    // readResponse treats a 1xx answer as bodiless and removes it, so the next call returns the
    // final one.
    QCOMPARE(client.readResponse().status, 100);
    client.send("data");
    const RawResponse response = client.readResponse();
    QCOMPARE(response.status, 200);
    QVERIFY(response.body.contains("body=data"));
}

// Malformed input must give 400; well-formed input beyond the maxRequestSize of 2000 set in
// initTestCase must give 413.
void tst_HttpListener::refusesBadRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    // Long enough to pass the limit on its own, wherever a row puts it.
    const QByteArray longValue(3000, 'v');
    QTest::addRow("garbage") << withNul("\x01\x02\x03 garbage\r\n\r\n") << 400;
    QTest::addRow("unknown method") << QByteArray("FETCHIT / HTTP/1.1\r\n\r\n") << 400;
    QTest::addRow("bad version") << QByteArray("GET / HTTP/x.y\r\n\r\n") << 400;
    QTest::addRow("space in target") << QByteArray("GET /a b c HTTP/1.1\r\n\r\n") << 400;
    QTest::addRow("header without colon") << QByteArray("GET / HTTP/1.1\r\nHost\r\n\r\n") << 400;
    // withNul is needed here; otherwise the request would end at "GET /".
    QTest::addRow("nul in request line") << withNul("GET /\0x HTTP/1.1\r\n\r\n") << 400;
    QTest::addRow("control character in header")
        << QByteArray("GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n") << 400;
    // The number must be refused as a whole, not read as 12.
    QTest::addRow("content length not a number")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n") << 400;
    QTest::addRow("negative content length")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << 400;
    // Two different lengths leave open where the body ends and the next request starts; the same
    // goes for a length together with chunked coding in the next row.
    QTest::addRow("two content lengths")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab") << 400;
    QTest::addRow("content length and chunked")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "0\r\n\r\n")
        << 400;
    QTest::addRow("bad chunk size")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n") << 400;
    // Eighteen hex digits are 72 bits, more than a 64-bit size holds. The overflow counts as
    // malformed, hence 400 and not 413.
    QTest::addRow("huge chunk size")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "ffffffffffffffffff\r\nab\r\n")
        << 400;
    QTest::addRow("header too large")
        << QByteArray("GET / HTTP/1.1\r\nX-Long: " + longValue + "\r\n\r\n") << 413;
    QTest::addRow("target too large")
        << QByteArray("GET /" + longValue + " HTTP/1.1\r\n\r\n") << 413;
    // No body is sent, so the refusal has to come from the declared length alone.
    QTest::addRow("declared body too large")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n") << 413;
    // Hex bb8 is 3000, the size of longValue, so the chunk itself is well formed and only the
    // limit is broken.
    QTest::addRow("chunked body too large")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "bb8\r\n" +
                      longValue + "\r\n0\r\n\r\n")
        << 413;
}

// After a refusal the server cannot know where a next request would begin, so each row also
// demands the announced and completed close.
void tst_HttpListener::refusesBadRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);

    HttpTestClient client;
    QVERIFY(client.connectTo(m_port));
    client.send(request);
    const RawResponse response = client.readResponse();
    QVERIFY(response.complete);
    QCOMPARE(response.status, status);
    QCOMPARE(response.header("connection"), QByteArray("close"));
    QVERIFY(client.waitForClosed());
}

void tst_HttpListener::survivesRandomInput()
{
    // A fixed seed repeats the same bytes on each run, so a failing round can be reproduced by its
    // number.
    QRandomGenerator random(20261212);
    for (int round = 0; round < 40; ++round) {
        // bounded excludes its upper end: 1 to 399 bytes.
        QByteArray bytes(int(random.bounded(1, 400)), Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random.bounded(256));
        // Odd rounds start with a valid request line, so the noise gets past it to the header
        // parsing.
        if (round % 2)
            bytes.prepend("POST /echo HTTP/1.1\r\n");
        HttpTestClient client;
        QVERIFY(client.connectTo(m_port));
        // The empty line gives the parser an end of the headers to act on, instead of leaving it
        // to wait for more until the read timeout.
        client.send(bytes + "\r\n\r\n");
        const RawResponse response = client.readResponse();
        QVERIFY2(response.complete, QByteArray::number(round).constData());
        // Noise may happen to form an acceptable request, so 200 is allowed; a timeout's 408 is
        // not.
        QVERIFY(response.status == 400 || response.status == 413 || response.status == 200);
    }
    // The server still answers.
    QCOMPARE(httpExchange(m_port, "GET /echo HTTP/1.1\r\n\r\n").status, 200);
}

// Status 0 tells the test to expect just the close. A request that was begun must get 408, while a
// connection idle after a complete answer is closed once that 200 has been read.
void tst_HttpListener::closesOnReadTimeout_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addRow("idle connection") << QByteArray() << 0;
    QTest::addRow("partial request line") << QByteArray("GET /ec") << 408;
    QTest::addRow("partial headers") << QByteArray("GET /echo HTTP/1.1\r\nHost: x\r\n") << 408;
    QTest::addRow("partial body") << QByteArray(
                                         "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc")
                                  << 408;
    QTest::addRow("idle after an answer") << QByteArray("GET /echo HTTP/1.1\r\n\r\n") << 200;
}

void tst_HttpListener::closesOnReadTimeout()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);

    // 200 ms is far below the client's 5000 ms waits, so the server's timeout is what ends the
    // connection.
    auto settings = makeSettings("timeout", {{"readTimeout", 200}});
    HttpListener listener(settings.get(), &m_handler);
    QVERIFY(listener.isListening());
    HttpTestClient client;
    QVERIFY(client.connectTo(listener.serverPort()));
    client.send(request);
    if (status != 0) {
        const RawResponse response = client.readResponse();
        QVERIFY(response.complete);
        QCOMPARE(response.status, status);
    }
    QVERIFY(client.waitForClosed());
}

// One connection occupies the whole pool, a second is turned away, and after the first is gone a
// new one gets through.
void tst_HttpListener::answers503WhenPoolIsFull()
{
    // With a single thread one open connection is enough to fill the pool.
    auto settings = makeSettings("small", {{"maxThreads", 1}, {"minThreads", 1}});
    HttpListener listener(settings.get(), &m_handler);
    QVERIFY(listener.isListening());
    const quint16 port = listener.serverPort();

    // The only handler is taken by a kept-alive connection.
    auto first = std::make_unique<HttpTestClient>();
    QVERIFY(first->connectTo(port));
    first->send("GET /echo HTTP/1.1\r\n\r\n");
    QCOMPARE(first->readResponse().status, 200);

    // Must come before the request. It exempts this one warning from the ban set in init, and it
    // also fails the test if the warning is never logged.
    QTest::ignoreMessage(QtWarningMsg, "HttpListener: Too many incoming connections");
    const RawResponse refused = httpExchange(port, "GET /echo HTTP/1.1\r\n\r\n");
    QVERIFY(refused.complete);
    QCOMPARE(refused.status, 503);

    // Once it is free again, the next client is served.
    first.reset();
    QVERIFY(QTest::qWaitFor(
        [port] { return httpExchange(port, "GET /echo HTTP/1.1\r\n\r\n").status == 200; }));
}

// The exception leaves service() in a connection's thread, where it must be caught: one that
// escaped a thread would end the whole test process.
void tst_HttpListener::handlerFaultAnswers500()
{
    HttpTestClient client;
    QVERIFY(client.connectTo(m_port));
    // The pattern contains the text of the thrown exception, so the log has to carry what().
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("request handler failed: handler fault"));
    client.send("GET /throw HTTP/1.1\r\n\r\n");
    const RawResponse response = client.readResponse();
    QCOMPARE(response.status, 500);
    QVERIFY(client.waitForClosed());
}

void tst_HttpListener::closesWhenBodyMissesItsLength()
{
    HttpTestClient client;
    QVERIFY(client.connectTo(m_port));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not match Content-Length"));
    client.send("GET /short HTTP/1.1\r\n\r\n");
    // The peer would wait for the missing bytes; closing is the only clear end.
    QVERIFY(client.waitForClosed());
}

void tst_HttpListener::dropsHeaderWithLineBreak()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("dropped header with a line break"));
    // Decoded, the value is "a", a line break and "X-Evil: 1". Written out unchanged it would add
    // a header line of its own.
    const RawResponse response =
        httpExchange(m_port, "GET /inject?v=a%0d%0aX-Evil:%201 HTTP/1.1\r\n\r\n");
    QCOMPARE(response.status, 200);
    QVERIFY(!response.headers.contains("x-evil"));
    // The header must vanish as a whole, not be cut at the line break; the body still arrives.
    // readResponse stores names in lower case, hence the spelling.
    QVERIFY(!response.headers.contains("x-name"));
    QCOMPARE(response.body, QByteArray("ok"));
}

void tst_HttpListener::baseHandlerAnswers501()
{
    auto settings = makeSettings("base", {});
    // The base class itself, with service() not overridden. It is declared before the listener so
    // that it outlives it.
    HttpRequestHandler handler;
    HttpListener listener(settings.get(), &handler);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("HttpRequestHandler: no service"));
    QCOMPARE(httpExchange(listener.serverPort(), "GET /x HTTP/1.1\r\n\r\n").status, 501);
}

// close() must also end connections already open, and the same object must be able to listen
// again.
void tst_HttpListener::closeAndListenAgain()
{
    auto settings = makeSettings("restart", {});
    HttpListener listener(settings.get(), &m_handler);
    HttpTestClient open;
    QVERIFY(open.connectTo(listener.serverPort()));

    listener.close();
    QVERIFY(!listener.isListening());
    // Open connections end with the listener.
    QVERIFY(open.waitForClosed());

    listener.listen();
    QVERIFY(listener.isListening());
    // The setting is still port 0, so the system may pick another port the second time; it has to
    // be asked for again.
    QCOMPARE(httpExchange(listener.serverPort(), "GET /echo HTTP/1.1\r\n\r\n").status, 200);
}

void tst_HttpListener::closeAbortsWriteToSlowReader()
{
    auto settings = makeSettings("slow", {});
    HttpListener listener(settings.get(), &m_handler);
    // A bare socket, because HttpTestClient keeps reading into its own buffer and would drain the
    // answer.
    QTcpSocket reader;
    reader.setReadBufferSize(1024); // takes almost nothing off the connection
    reader.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    // This blocks without running the event loop, which is enough here: the system completes the
    // connection before the listener accepts it.
    QVERIFY(reader.waitForConnected(5000));
    reader.write("GET /large HTTP/1.1\r\n\r\n");
    // The listener accepts in this thread: wait with the event loop running. Once the answer
    // begins the handler is in its write, which holds far more than the socket buffers take.
    QTRY_VERIFY_WITH_TIMEOUT(reader.bytesAvailable() > 0, 10000);

    // Only the close's abort ends the write so; without it the handler's thread would wait for
    // its write time-out and end the write with "peer does not read".
    const QtWebAppDebugLines debugLines;
    // The message is a debug line that logging rules could hide, hence debugLines; if it does not
    // appear, ignoreMessage fails the test.
    QTest::ignoreMessage(
        QtDebugMsg, QRegularExpression("^HttpResponse: listener closing, aborting the write$"));
    listener.close();
    QVERIFY(!listener.isListening());
}

// An empty "critical" means the listener must start and be bound to "bound"; otherwise it is the
// beginning of the message to be logged, and "bound" is not used.
void tst_HttpListener::checksHostAndPort_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("critical");
    QTest::addColumn<QHostAddress>("bound");
    QTest::addRow("IPv4 address") << "127.0.0.1"
                                  << "0" << QString() << QHostAddress(QHostAddress::LocalHost);
    QTest::addRow("host name") << "localhost"
                               << "0" << QString() << QHostAddress(QHostAddress::LocalHost);
    // Empty host and port are valid: all interfaces, and a port to be read from serverPort().
    QTest::addRow("empty host") << ""
                                << "" << QString() << QHostAddress(QHostAddress::Any);
    QTest::addRow("garbage host") << "no such host!"
                                  << "0"
                                  << "HttpListener: invalid host no such host!: " << QHostAddress();
    // Cut to 16 bits, 70001 would become 4465 and the listener would quietly open the wrong port.
    QTest::addRow("port above 65535") << "127.0.0.1"
                                      << "70001"
                                      << "HttpListener: invalid port 70001" << QHostAddress();
    // A lenient conversion could take the leading 80.
    QTest::addRow("port not a number") << "127.0.0.1"
                                       << "80a"
                                       << "HttpListener: invalid port 80a" << QHostAddress();
    // Cut to 16 bits, -1 would turn into 65535.
    QTest::addRow("negative port") << "127.0.0.1"
                                   << "-1"
                                   << "HttpListener: invalid port -1" << QHostAddress();
}

void tst_HttpListener::checksHostAndPort()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, critical);
    QFETCH(QHostAddress, bound);
    auto settings = makeSettings("hostport", {{"host", host}, {"port", port}});
    // Anchored at the start but open at the end, so that text following the fixed part does not
    // matter; escape() keeps characters of the message from acting as pattern syntax.
    if (!critical.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^" + QRegularExpression::escape(critical)));
    HttpListener listener(settings.get(), &m_handler);
    QCOMPARE(listener.isListening(), critical.isEmpty());
    // A refused setting leaves nothing bound to check.
    if (!critical.isEmpty())
        return;
    // Bound where the setting says, and served there.
    QCOMPARE(listener.serverAddress(), bound);
    QCOMPARE(httpExchange(listener.serverPort(), "GET /echo HTTP/1.1\r\n\r\n").status, 200);
}

// The shared listener still holds m_port on the same address, so the second bind must fail. The
// constructor does not throw; the failure shows in the log and in isListening().
void tst_HttpListener::reportsPortInUse()
{
    auto settings = makeSettings("busy", {});
    // Replaces the default 0. The settings object is still inside its group, so the plain key is
    // the right one.
    settings->setValue("port", m_port);
    QTest::ignoreMessage(
        QtCriticalMsg,
        QRegularExpression(QString("^HttpListener: Cannot bind on port %1: ").arg(m_port)));
    HttpListener listener(settings.get(), &m_handler);
    QVERIFY(!listener.isListening());
}

// Creates a QCoreApplication without any GUI; the listener's event loop and the qApp used in
// EchoHandler depend on it.
QTEST_GUILESS_MAIN(tst_HttpListener)
#include "tst_httplistener.moc"

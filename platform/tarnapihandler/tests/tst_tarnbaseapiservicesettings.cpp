// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnapihandler/tarnbaseapiservicesettings.h>
#include <tarnapihandler/tarnwebsocketconnection.h>

#include <support/testclasses.h>
#include <support/testfiles.h>

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace std::chrono_literals;

// Accepts every session and answers "get_service_settings" with `settings` (an error when
// it is empty).
class SettingsServer : public QObject
{
    Q_OBJECT
public:
    SettingsServer() : m_server("settings", QWebSocketServer::NonSecureMode)
    {
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            // Takes connections until the queue returns null, since more than one may be waiting
            // when the signal is handled.
            while (QWebSocket *socket = m_server.nextPendingConnection()) {
                // A pending socket is a child of the QWebSocketServer. Moving it here ties its
                // life to this object, which also receives its messages.
                socket->setParent(this);
                connect(socket, &QWebSocket::textMessageReceived, this,
                        [this, socket](const QString &text) { answer(socket, text); });
            }
        });
    }
    // Port 0 lets the system pick a free port, so url() gives a usable address only after listen()
    // has succeeded.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QUrl url() const { return QUrl(QString("ws://127.0.0.1:%1").arg(m_server.serverPort())); }

    QJsonObject settings;
    QStringList askedServices;

private:
    // Handles one request text. A session is registered without any check and under a new random
    // id; methods other than the two handled here get no reply at all.
    void answer(QWebSocket *socket, const QString &text)
    {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString method = message.value("method").toString();
        // The id goes back unchanged, because a JSON-RPC caller matches the reply to its request
        // by it.
        QJsonObject reply{{"jsonrpc", "2.0"}, {"id", message.value("id")}};
        if (method == "register_session") {
            reply.insert("result", QJsonObject{{"is_session_registered", true},
                                               {"session_id", QUuid::createUuid().toString()}});
        } else if (method == "get_service_settings") {
            // Noted before the reply is chosen, so a request that ends in an error is recorded
            // too.
            askedServices.append(
                message.value("params").toObject().value("service_uuid").toString());
            if (settings.isEmpty())
                reply.insert("error",
                             QJsonObject{{"code", -32000}, {"message", "unknown service"}});
            else
                reply.insert("result", settings);
        } else {
            return;
        }
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(reply).toJson()));
    }

    QWebSocketServer m_server;
};

// A service's settings: an object without "name" is refused.
class NamedSettings : public TarnBaseApiServiceSettings
{
protected:
    // Keeps nothing from the object. The tests read the values back through jsonSettings(), and
    // this result only decides whether the object is accepted.
    bool loadJson(const QJsonObject &json) override { return json.contains("name"); }
};

// init() and cleanup() run around each test and each data row, so server, connection and settings
// are new every time. The directory is shared by the whole run, and files written there stay until
// the end; a new service id is drawn for each run of init().
class tst_TarnBaseApiServiceSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void cacheFile_data();
    void cacheFile();
    void fillAsksTheServerAndKeepsTheAnswer();
    void fillWithoutConnectionFails();
    void serverErrorEndsTheWaitAndKeepsTheSettings();

private:
    void connectToServer();
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsServer> m_server;
    std::unique_ptr<TarnWebSocketConnection> m_connection;
    std::unique_ptr<NamedSettings> m_settings;
    QUuid m_service;
};

void tst_TarnBaseApiServiceSettings::init()
{
    QVERIFY(m_dir.isValid());
    m_service = QUuid::createUuid();
    m_server = std::make_unique<SettingsServer>();
    QVERIFY(m_server->listen());
    m_connection = std::make_unique<TarnWebSocketConnection>();
    // The connection is configured here but not started. Tests that need a session call
    // connectToServer(), the others work without one.
    m_connection->setUrl(m_server->url());
    m_connection->setServiceUuid(m_service);
    m_connection->setApiKey(QUuid::createUuid());
    // A short interval leaves room for several attempts within the time QTRY_VERIFY waits in
    // connectToServer().
    m_connection->setReconnectInterval(100ms);
    m_settings = std::make_unique<NamedSettings>();
    m_settings->setServiceUuid(m_service);
    m_settings->setCacheDirectory(m_dir.filePath("cache"));
    // Passes a raw pointer while m_connection keeps the ownership, so the connection has to
    // outlive the settings.
    m_settings->setConnection(m_connection.get());
}

void tst_TarnBaseApiServiceSettings::cleanup()
{
    // Takes things down against the order of use: the connection stops first, then the settings
    // that point to it go, then the connection itself, and the server last.
    m_connection->stop();
    m_settings.reset();
    m_connection.reset();
    m_server.reset();
}

void tst_TarnBaseApiServiceSettings::connectToServer()
{
    m_connection->start();
    // The server lives in this same thread, so it can accept and register the session only while
    // the event loop runs. QTRY_VERIFY keeps it running between checks.
    QTRY_VERIFY(m_connection->isConnected());
}

void tst_TarnBaseApiServiceSettings::cacheFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("settings") << QByteArray(R"({"name": "kiosk", "port": 1})") << true;
    // Valid JSON, but NamedSettings::loadJson() returns false for it because "name" is missing.
    QTest::newRow("refused by the service") << QByteArray(R"({"port": 1})") << false;
    QTest::newRow("not json") << QByteArray("{\"name\": ") << false;
    // Also valid JSON, yet its top level is an array and not the object that settings need.
    QTest::newRow("array") << QByteArray("[1]") << false;
    // Empty content tells cacheFile() to write nothing, so this row stands for a missing file and
    // not for an empty one.
    QTest::newRow("no file") << QByteArray() << false;
}

void tst_TarnBaseApiServiceSettings::cacheFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, loaded);
    // The file name is taken from cacheFilePath(), so the content lands where
    // loadLastJsonSettings() looks for it.
    if (!content.isEmpty())
        QVERIFY(TestSupport::writeFiles(
            m_dir.filePath("cache"),
            {{QFileInfo(m_settings->cacheFilePath()).fileName(), content}}));
    QSignalSpy changed(m_settings.get(), &TarnBaseApiServiceSettings::settingsChanged);
    QCOMPARE(m_settings->loadLastJsonSettings(), loaded);
    // A failed load must be silent: no settingsChanged, and no "name" left in the settings, which
    // the next line reads as an empty string.
    QCOMPARE(changed.count(), loaded ? 1 : 0);
    QCOMPARE(m_settings->jsonSettings().value("name").toString(), loaded ? "kiosk" : "");
}

void tst_TarnBaseApiServiceSettings::fillAsksTheServerAndKeepsTheAnswer()
{
    // Set before fill(), because the server answers with whatever this holds when the request
    // arrives, and an empty object would bring an error.
    m_server->settings = {{"name", "kiosk"}, {"port", 8080}};
    connectToServer();
    QSignalSpy changed(m_settings.get(), &TarnBaseApiServiceSettings::settingsChanged);

    // A true result only means that the request went out. The answer arrives during the wait
    // below.
    QVERIFY(m_settings->fill());
    QVERIFY(m_settings->waitForRequestFinished(5000));
    // Comparing the whole list also proves that the server was asked exactly once, with the
    // service id written without braces.
    QCOMPARE(m_server->askedServices, QStringList{m_service.toString(QUuid::WithoutBraces)});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_settings->jsonSettings().value("port").toInt(), 8080);

    // The next start reads the answer from the cache file.
    NamedSettings restarted;
    // Takes the same service id and cache directory but no connection, so the settings can only
    // come from the file.
    restarted.setServiceUuid(m_service);
    restarted.setCacheDirectory(m_dir.filePath("cache"));
    QVERIFY(restarted.loadLastJsonSettings());
    QCOMPARE(restarted.jsonSettings(), m_settings->jsonSettings());
}

void tst_TarnBaseApiServiceSettings::fillWithoutConnectionFails()
{
    // init() has set a service id and a connection, but there is no session yet. The refused call
    // must not leave a request marked as running.
    QVERIFY(!m_settings->fill()); // connection not started
    QVERIFY(!m_settings->isRequestRunning());
    NamedSettings noService;
    noService.setConnection(m_connection.get());
    QVERIFY(!noService.fill());
}

void tst_TarnBaseApiServiceSettings::serverErrorEndsTheWaitAndKeepsTheSettings()
{
    // Gives the settings a value that could be lost. The server's own settings stay empty, so it
    // answers the request with an error.
    QVERIFY(TestSupport::writeFiles(
        m_dir.filePath("cache"),
        {{QFileInfo(m_settings->cacheFilePath()).fileName(), R"({"name": "cached"})"}}));
    QVERIFY(m_settings->loadLastJsonSettings());
    connectToServer();
    QVERIFY(m_settings->fill());
    // The wait succeeds although the server reports an error: it tells that the request is over,
    // not that it brought settings.
    QVERIFY(m_settings->waitForRequestFinished(5000));
    QCOMPARE(m_settings->jsonSettings().value("name").toString(), "cached");
}

TARN_TEST_GUILESS_MAIN(tst_TarnBaseApiServiceSettings)
#include "tst_tarnbaseapiservicesettings.moc"

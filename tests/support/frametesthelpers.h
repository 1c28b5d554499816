// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarnbaseservice/tarnabstractservicemanager.h>

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QTcpSocket>
#include <QVariant>
#include <QVariantHash>
#include <QWebSocket>

#include <memory>
#include <optional>

namespace FrameTest {

// A port that was free a moment ago on 127.0.0.1 (for configurations that need a number),
// outside the ephemeral range that client sockets take.
quint16 freePort();

// Writes config.ini ("group/key" -> value) into folder.
bool writeConfig(const QString &folder, const QMap<QString, QVariant> &values);

struct HttpReply
{
    int status = 0;
    QByteArray reason;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QJsonObject json() const;
};

// One request on a fresh connection to 127.0.0.1:port, waiting while the event loop runs.
// Extra headers are "Name: value" lines.
std::optional<HttpReply> httpRequest(quint16 port, const QByteArray &verb, const QByteArray &path,
                                     const QByteArray &body = QByteArray(),
                                     const QList<QByteArray> &headers = {}, int timeoutMs = 60000);
// The same from another loopback address (127.0.0.2 ...), as a second peer on this host.
std::optional<HttpReply> httpRequestFrom(const QHostAddress &source, quint16 port,
                                         const QByteArray &verb, const QByteArray &path,
                                         const QByteArray &body = QByteArray(),
                                         const QList<QByteArray> &headers = {},
                                         int timeoutMs = 60000);

// A client on 127.0.0.1:port that asks for path and then reads next to nothing, so that the
// server's writer blocks once the connection's buffers are full.
std::unique_ptr<QTcpSocket> startSlowReader(quint16 port, const QByteArray &path);

// A WebSocket client on a bare TCP socket of the given read buffer size (0: unbounded), past
// the server's answer to the upgrade, for clients that send what QWebSocket would not.
std::unique_ptr<QTcpSocket> openRawWebSocket(quint16 port, qint64 readBufferSize = 0);
// The header of one masked text frame with a zero mask, so the payload goes as it is.
QByteArray textFrameHeader(quint64 payloadBytes);
// The close frame code and reason a bare client received, once its bytes are all there;
// code 0 when they are not a close frame.
struct CloseFrame
{
    int code = 0;
    QByteArray reason;
};
CloseFrame readCloseFrame(QTcpSocket *socket, int timeoutMs);

// Puts a row of "skud_services" into the process-wide services cache as a change
// notification does, and empties the cache again through removal notifications.
void putServiceRecord(const QVariantHash &row);
void clearServiceRecords();

// A WebSocket client that queues every text frame it receives.
class WsClient : public QObject
{
    Q_OBJECT
public:
    WsClient();
    bool open(quint16 port);
    void send(const QByteArray &text);
    // The next frame as JSON, or nullopt after the time-out.
    std::optional<QJsonObject> next(int timeoutMs = 60000);
    // The next frame's text, or nullopt after the time-out.
    std::optional<QString> nextText(int timeoutMs = 60000);
    // Sends text and returns the next frame.
    std::optional<QJsonObject> call(const QByteArray &text, int timeoutMs = 60000);
    bool hasPending() const { return !m_frames.isEmpty(); }
    QWebSocket &socket() { return m_socket; }

private:
    QWebSocket m_socket;
    QStringList m_frames;
};

// A concrete manager with the frame's own mapper and WebSocket server.
class TestServiceManager : public TarnAbstractServiceManager
{
    Q_OBJECT
public:
    using TarnAbstractServiceManager::TarnAbstractServiceManager;
    QStringList subscribed;

protected:
    TarnBaseRequestMapper *createRequestMapper(const QString &iniFile, QObject *parent) override;
    TarnBaseWebSocketServer *createWebSocketServer(const QString &name,
                                                   QWebSocketServer::SslMode mode,
                                                   QObject *parent) override;
    void processSubscribeRequest(const QString &event) override { subscribed << event; }
    void processApplicationServiceNotification(const QString &, const QJsonObject &) override {}
    void fillDataCacheCollection() override {}
};

} // namespace FrameTest

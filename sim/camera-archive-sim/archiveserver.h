// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSize>
#include <QSslServer>
#include <QTcpServer>

class QTcpSocket;

// A camera video archive on 127.0.0.1: GET ...?channel=C&time=T answers a JPEG of the
// configured size whose comment names the channel and the time, and whose colour follows the
// channel. Modes set by script: notfound (404), html (an error page with status 200), empty
// (200 without a body), hang (never answers), large (a "JPEG" body of 33 MiB, larger than
// any frame); a delay holds every answer. Each request is
// reported as a line "get channel=C time=T".
class ArchiveServer : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Frame, NotFound, Html, Empty, Hang, Large };

    explicit ArchiveServer(QObject *parent = nullptr);

    // HTTP on the port (0: any free one); the port, 0 on failure.
    quint16 listenHttp(QString *error, quint16 port = 0);
    // HTTPS with the certificate and key (PEM files); the port, 0 on failure.
    quint16 listenHttps(const QString &certificateFile, const QString &keyFile, QString *error);
    void setMode(Mode mode) { m_mode = mode; }
    void setDelay(int delayMs) { m_delayMs = delayMs; }
    void setFrameSize(const QSize &size) { m_size = size; }

    static QByteArray frame(const QSize &size, const QString &channel, const QString &time);

Q_SIGNALS:
    void reported(const QString &line);

private:
    void onConnection(QTcpServer *server);
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &target);

    QTcpServer m_http;
    QSslServer m_https;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QList<QTcpSocket *> m_held; // hung requests: kept open, never answered
    Mode m_mode = Mode::Frame;
    int m_delayMs = 0;
    QSize m_size = QSize(64, 48);
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A camera's live-frame address on 127.0.0.1: answers every GET with a small JPEG, or as a
// failing camera does (an error status, an HTML page, no answer at all, or a body cut short).
// Lives in the thread that runs the test's event loop.
class FakeCameraServer : public QObject
{
    Q_OBJECT
public:
    enum Mode { Jpeg, Fail, Html, Hang, Partial };

    explicit FakeCameraServer(QObject *parent = nullptr);
    ~FakeCameraServer() override;

    bool listen();
    void setMode(Mode mode) { m_mode = mode; }
    // The address a camera record names as its image folder.
    QUrl url() const;
    static QByteArray jpeg();
    // The request lines received so far ("GET /live?channel=... HTTP/1.1").
    QList<QByteArray> requests() const { return m_requests; }
    int requestCount(const QByteArray &channel) const;

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket);

    QTcpServer m_server;
    Mode m_mode = Jpeg;
    QList<QByteArray> m_requests;
};

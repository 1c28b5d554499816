// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSslServer>
#include <QString>

class QTcpSocket;

// The TRASSIR web interface over HTTPS: GET /objects/?password=... answers the channels as
// {"class", "guid", "name"} objects when the password matches, 403 otherwise. A failure mode
// set by script changes the answers: error (500), garbage (a body that is no JSON), slow (the
// answer after a delay), close (the connection closed unanswered). Each request is reported
// as a line with the path and "password ok|bad", never the password.
class ObjectsServer : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Normal, Error, Garbage, Slow, Close };

    ObjectsServer(const QString &password, const QList<QPair<QString, QString>> &channels,
                  QObject *parent = nullptr);

    // Listens on 127.0.0.1 with the certificate and key (PEM files); the port, 0 on failure.
    quint16 listen(const QString &certificateFile, const QString &keyFile, QString *error);
    void setMode(Mode mode, int delayMs = 0);

Q_SIGNALS:
    void reported(const QString &line);

private:
    void onConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &target);
    QByteArray objectList() const;

    QSslServer m_server;
    QString m_password;
    QList<QPair<QString, QString>> m_channels;
    QHash<QTcpSocket *, QByteArray> m_pending;
    Mode m_mode = Mode::Normal;
    int m_delayMs = 0;
};

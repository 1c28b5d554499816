// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>

#include <QObject>
#include <QProcess>
#include <QWebSocket>

// One demo site on the central database, as run.sh --central starts it: its OSDP bus on a
// socat pty pair with osdp-pd-sim at the other end, the site written centrally by
// tarn-demo-site (with its own site index) and the real TarnDecisionServer on it, whose
// journal events the benchmark hears over the service's WebSocket.
class CentralSite : public QObject
{
    Q_OBJECT
public:
    struct Decision
    {
        QString rowId;
        int type = 0;
        int direction = 0;
        qint64 nanos = 0;
    };

    CentralSite(int index, const QString &folder);
    ~CentralSite() override;

    // The bus and its simulator, and the site's rows in the central database.
    bool prepare(const QString &central, const QString &password);
    bool startServer();
    // True once the bus has started (the door's start-up close) and the journal is subscribed;
    // false when the server has ended.
    bool isReady();
    bool hasEnded() const { return m_server.state() == QProcess::NotRunning; }
    // Client 1's card at check point 2: address 3 (entrance) or 4 (exit).
    void presentCard(int address);
    const QList<Decision> &decisions() const { return m_decisions; }
    // Steady-clock times of the cards presented, by direction (1 entrance, 2 exit).
    const QList<qint64> &cardsAt(int direction) const;
    // Processor time (ms) of the server process so far.
    double cpuMs() const;
    QString errorString() const { return m_error; }

private:
    void subscribe();
    void onMessage(const QString &text);

    int m_index = 0;
    QString m_folder;
    PtyPair m_pty;
    SimulatorProcess m_sim;
    QProcess m_server;
    QWebSocket m_socket;
    quint16 m_wsPort = 0;
    bool m_busStarted = false;
    bool m_subscribed = false;
    QList<Decision> m_decisions;
    QList<qint64> m_cards[2];
    QString m_error;
};

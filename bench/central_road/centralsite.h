// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QWebSocket>

// Journal event types that carry a card's decision: not the search for the card's owner, not
// the end of a wait for a passage that nobody made.
bool isDecision(int eventType);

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
        QString identityId; // the card's id once the owner is found
        int type = 0;
        int direction = 0;
        qint64 nanos = 0;
    };
    struct Card
    {
        qint64 number = 0;
        qint64 nanos = 0;
    };
    // Client 1's cards written centrally for the benchmark, one per numbered read, so that a
    // journal row names the very read it is of.
    static constexpr qint64 firstNumberedCard = 2000000;

    CentralSite(int index, const QString &folder);
    ~CentralSite() override;

    // The bus and its simulator, and the site's rows in the central database. The demo tool
    // picks the service's ports at random when it writes a site: one that another site of the
    // run already has (in taken) is moved, since the later service could not listen on it.
    bool prepare(const QString &central, const QString &password, QSet<quint16> *taken);
    bool startServer();
    // True once the controller polls every reader of the bus (it polls a reader only once the
    // reader is online), the service has subscribed the benchmark to its journal and has
    // decided a warm-up card; false when the server has ended.
    bool isReady();
    // What isReady() still waits for.
    QString waitingFor() const;
    void stopServer();
    // The server killed (SIGKILL), as a power cut would end it; cards given meanwhile are
    // not presented.
    void killServer();
    // The server started again after killServer(); isReady() then waits for the journal
    // subscription and a warm-up card decided again, and the cards presented before count as
    // settled.
    bool restartServer();
    int index() const { return m_index; }
    bool hasEnded() const { return m_server.state() == QProcess::NotRunning; }
    // The demo's card of client 1.
    static constexpr qint64 demoCard = 1000001;
    // For presentCard(): the next of the site's numbered cards (five to a client).
    static constexpr qint64 numberedCard = 0;
    // A card at check point 2: address 3 (entrance) or 4 (exit). None while the server is down
    // or, restarted, not ready again.
    void presentCard(int address, qint64 number);
    const QList<Decision> &decisions() const { return m_decisions; }
    const QList<Card> &cards() const { return m_cards; }
    // Reads the check point did not take because it was still deciding the read before: the
    // service logs each one.
    int readsNotTaken();
    // Every card presented so far is decided or was not taken.
    bool isSettled();
    // Processor time (ms) of the server process so far.
    double cpuMs() const;
    // The service's data folder (config.ini's main/config_path).
    QString dataFolder() const;
    QString errorString() const { return m_error; }

private:
    bool readersOnline();
    // Opens the journal's WebSocket and subscribes; a socket that has not subscribed within
    // subscribeTimeoutMs is closed and opened again, and the reason kept for waitingFor().
    void subscribeJournal();
    void sendCard(int address, qint64 number);
    void onMessage(const QString &text);

    int m_index = 0;
    QString m_folder;
    PtyPair m_pty;
    SimulatorProcess m_sim;
    QProcess m_server;
    QWebSocket m_socket;
    quint16 m_wsPort = 0;
    QSet<int> m_onlineReaders;
    qsizetype m_simLinesSeen = 0;
    QElapsedTimer m_lookedAtReadiness;
    QElapsedTimer m_warmUp;
    int m_warmUpOutcomes = 0; // warm-up rows and reads not taken, not the benchmark's cards
    bool m_ready = false;
    bool m_restarted = false;
    qint64 m_restartedAt = 0;
    qint64 m_lastDecided = 0;
    bool m_subscribed = false;
    QElapsedTimer m_subscribing; // since the socket was opened or the request sent
    int m_subscribeAttempts = 0;
    QString m_subscribeProblem;     // why the current attempt did not subscribe
    QString m_lastSubscribeProblem; // and the last attempt that said why
    bool m_refused = false;         // the current attempt's connection was refused
    QElapsedTimer m_refusedSince;   // refused at every attempt since, or since last said
    static constexpr int subscribeTimeoutMs = 10000;
    QList<Decision> m_decisions;
    QSet<QString> m_decidedRows;
    QList<Card> m_cards;
    qint64 m_nextNumbered = firstNumberedCard;
    QHash<QString, qint64> m_logRead; // how far each log file was read
    int m_notTaken = 0;
    QString m_error;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "journalcrosscheck.h"

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

// A client of the numbered cards and the first of its cards.
struct NumberedClient
{
    QString id;
    qint64 card = 0;
};

// Cumulative counters of the central database (deltas give a part's cost).
struct CentreCounters
{
    qint64 sessions = 0;     // sessions opened on the database
    qint64 commits = 0;      // transactions committed
    qint64 rowsScanned = 0;  // rows read by scans (pg_stat_database's tup_returned)
    qint64 statements = 0;   // statements the sites' role ran (pg_stat_statements)
    qint64 rowsReturned = 0; // rows those statements returned or changed
};

// The benchmark's central database: a throwaway PostgreSQL 15 of its own (as scripts/run.sh
// --central starts one), so that the server's processor time is the sites' alone. The sites
// work on an ordinary login role that owns the database and is a member of
// pg_read_all_stats, as docs/central-database.md sets a database of one's own up; the
// benchmark itself watches as the superuser. It hears of every journal row the moment it is
// committed, through a trigger of the benchmark's own.
class CentralDatabase : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *siteRole = "tarn_site";

    CentralDatabase();
    ~CentralDatabase() override;

    bool start();
    void stop();
    // The server stopped (fast shutdown) and started again on the same port and files; the
    // benchmark's own sessions are opened again afterwards.
    bool stopServer();
    bool startServer();
    // "postgresql://tarn_site@127.0.0.1:PORT/tarn_central"; the password is password().
    QString address() const;
    QString password() const { return m_sitePassword; }
    // After the first site is written: the server functions and the change announcements (as
    // the sites' role), the statement statistics, the journal trigger and the floor's table;
    // then listening.
    bool finishSetUp();
    bool exec(const QString &sql);
    // One value of a query, invalid on failure.
    QVariant value(const QString &sql);
    // A bare INSERT and NOTIFY in one statement, to its notification here: the floor.
    double roundTripMs();
    // Steady-clock time (ns) at which the row's decided version was committed centrally, 0
    // while it is not.
    qint64 decidedArrival(const QString &rowId) const { return m_decided.value(rowId); }
    // Writes the numbered cards (count from CentralSite::firstNumberedCard), five to a client:
    // clients of their own, copies of the given one with its groups and roles. The id of each
    // card with its number, empty on failure.
    QHash<QString, qint64> addNumberedCards(const QString &templateClientId, int count);
    // The clients of the numbered cards from `first` to `last`, in the order of their cards.
    QList<NumberedClient> numberedClients(qint64 first, qint64 last);
    // The central journal's rows, a row as often as it is there.
    QList<JournalRow> journalRows();
    // Looks every intervalMs at the statements the sites' sessions are running, until
    // stopSampling(); busiestStatements() names the ones most often seen running.
    void startSampling(int intervalMs);
    void stopSampling();
    QString busiestStatements(int count) const;
    // Sessions opened on the central database so far (as the server's statistics have them).
    qint64 sessions();
    CentreCounters counters();
    // Forgets the statement statistics gathered so far.
    void resetStatements();
    // The sites' role's statements that took the most server time since resetStatements(),
    // with their calls, rows per call and time per call.
    QString costliestStatements(int count);
    // The sites' role's sessions at the looks of the sampling: on average and at most.
    double heldSessionsAverage() const;
    int heldSessionsMost() const { return m_heldMost; }
    // Processor time (ms) of the server and every backend so far.
    double cpuMs() const;
    QString errorString() const { return m_error; }

private:
    bool psql(const QStringList &arguments, const QByteArray &input = QByteArray(),
              bool asSite = false);
    bool openSessions();
    bool serverCommand(const QString &line);
    void onNotification(const QString &name, const QVariant &payload);

    QTemporaryDir m_folder;
    QString m_password;
    QString m_sitePassword;
    int m_port = 0;
    qint64 m_pid = 0;
    QSqlDatabase m_db;
    QSqlDatabase m_listener;
    QHash<QString, qint64> m_decided;
    QTimer m_sampling;
    QHash<QString, int> m_running; // a statement's beginning: looks that found it running
    int m_looks = 0;
    qint64 m_heldTotal = 0;
    int m_heldMost = 0;
    qint64 m_floorArrival = 0;
    QString m_error;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "journalcrosscheck.h"

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

// The benchmark's central database: a throwaway PostgreSQL 15 of its own (as scripts/run.sh
// --central starts one), so that the server's processor time is the sites' alone. It hears
// of every journal row the moment it is committed, through a trigger of the benchmark's own.
class CentralDatabase : public QObject
{
    Q_OBJECT
public:
    CentralDatabase();
    ~CentralDatabase() override;

    bool start();
    void stop();
    // "postgresql://postgres@127.0.0.1:PORT/tarn_central"; the password is password().
    QString address() const;
    QString password() const { return m_password; }
    // After the first site is written: the server functions, the change announcements, the
    // journal trigger and the floor's table; then listening.
    bool finishSetUp();
    bool exec(const QString &sql);
    // One value of a query, invalid on failure.
    QVariant value(const QString &sql);
    // A bare INSERT and NOTIFY in one statement, to its notification here: the floor.
    double roundTripMs();
    // Steady-clock time (ns) at which the row's decided version was committed centrally, 0
    // while it is not.
    qint64 decidedArrival(const QString &rowId) const { return m_decided.value(rowId); }
    // Writes client 1's numbered cards (count from CentralSite::firstNumberedCard); the id of
    // each with its number, empty on failure.
    QHash<QString, qint64> addNumberedCards(const QString &clientId, int count);
    // The central journal's rows, a row as often as it is there.
    QList<JournalRow> journalRows();
    // Looks every intervalMs at the statements the sites' sessions are running, until
    // stopSampling(); busiestStatements() names the ones most often seen running.
    void startSampling(int intervalMs);
    void stopSampling();
    QString busiestStatements(int count) const;
    // Sessions opened on the central database so far (as the server's statistics have them).
    qint64 sessions();
    // Processor time (ms) of the server and every backend so far.
    double cpuMs() const;
    QString errorString() const { return m_error; }

private:
    bool psql(const QStringList &arguments, const QByteArray &input = QByteArray());
    void onNotification(const QString &name, const QVariant &payload);

    QTemporaryDir m_folder;
    QString m_password;
    int m_port = 0;
    qint64 m_pid = 0;
    QSqlDatabase m_db;
    QSqlDatabase m_listener;
    QHash<QString, qint64> m_decided;
    QTimer m_sampling;
    QHash<QString, int> m_running; // a statement's beginning: looks that found it running
    int m_looks = 0;
    qint64 m_floorArrival = 0;
    QString m_error;
};

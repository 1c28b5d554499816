// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <support/postgresaddress.h>

#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// trassir-sim as a child process: script lines in, output lines collected as they come (also
// while the test runs the event loop).
class TrassirSimProcess
{
public:
    struct Options
    {
        QString database;     // created on the test PostgreSQL server; none when empty
        QStringList channels; // "guid=name" entries of the object list
        QString webPassword;
        QString certificateFile; // the HTTPS server runs when given
        QString keyFile;
        QString gate = QStringLiteral("gate");
    };

    TrassirSimProcess();
    ~TrassirSimProcess();
    TrassirSimProcess(const TrassirSimProcess &) = delete;
    TrassirSimProcess &operator=(const TrassirSimProcess &) = delete;

    // Starts the program next to the running executable and waits for its ready line.
    bool start(const TestSupport::PostgresAddress &address, const Options &options);
    // Sends a script line and returns the simulator's answer ("ok ..." or "error ...").
    QString command(const QString &line);
    QStringList lines() const { return m_lines; }
    // Waits (running the event loop) for a line at or after index from that matches.
    bool waitForLine(const QRegularExpression &pattern, int from = 0, int timeoutMs = 30000);
    QString errorString() const { return m_errorString; }
    quint16 webPort() const { return m_webPort; }
    quint16 tarpitPort() const { return m_tarpitPort; }

    // A TRASSIR service record's configuration pointing at this simulator: its database on
    // the test server and its web interface.
    QJsonObject serviceConfig() const;

private:
    void collect();
    int indexOf(const QRegularExpression &pattern, int from) const;

    QProcess m_process;
    QByteArray m_partial;
    QStringList m_lines;
    QString m_errorString;
    TestSupport::PostgresAddress m_address;
    Options m_options;
    quint16 m_webPort = 0;
    quint16 m_tarpitPort = 0;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// osdp-pd-sim as a child process: control lines in, record lines collected as they come
// (collection needs the Qt event loop to run, e.g. inside LinePanel::runUntil).
class SimulatorProcess
{
public:
    SimulatorProcess();
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // Starts the program next to the running executable and waits for its ready line.
    bool start(const QString &port, int baudRate, const QString &addresses);
    void send(const QString &line);
    QStringList lines() const { return m_lines; }
    qint64 processId() const { return m_process.processId(); }
    // The first collected line matching pattern at or after index from, or an invalid match.
    QRegularExpressionMatch find(const QRegularExpression &pattern, int from = 0) const;
    // Waits for a line matching pattern at or after index from on the simulator's output alone,
    // without running the event loop; false when none came in timeoutMs or the simulator ended.
    bool waitForLine(const QRegularExpression &pattern, int from, int timeoutMs);
    QString errorString() const { return m_errorString; }

private:
    void collect();

    QProcess m_process;
    QByteArray m_partial;
    QStringList m_lines;
    QString m_errorString;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "simulatorprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

// Starts the simulator program, passes it control lines on standard input and keeps its standard
// output as a list of whole lines. collect() alone fills that list, called by the process's signal
// and by waitForLine() between its waits. Lines are never removed, so an index taken earlier still
// marks the same place and can be given as from.
SimulatorProcess::SimulatorProcess()
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                     [this] { collect(); });
}

SimulatorProcess::~SimulatorProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // end of input makes the simulator quit
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool SimulatorProcess::start(const QString &port, int baudRate, const QString &addresses)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/osdp-pd-sim");
    m_process.start(program, {QStringLiteral("--port"), port, QStringLiteral("--baud"),
                              QString::number(baudRate), QStringLiteral("--address"), addresses});
    if (!m_process.waitForStarted(60000)) {
        m_errorString = QStringLiteral("cannot start ") + program + QStringLiteral(": ") +
                        m_process.errorString();
        return false;
    }
    if (!waitForLine(QRegularExpression(QStringLiteral("^ready ")), 0, 120000)) {
        // Standard error is kept apart from the record lines and read only here, so the message
        // shows what the simulator complained about.
        m_errorString = QStringLiteral("simulator not ready: ") +
                        QString::fromLocal8Bit(m_process.readAllStandardError());
        return false;
    }
    return true;
}

bool SimulatorProcess::waitForLine(const QRegularExpression &pattern, int from, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Looks at the lines already collected before the time and the process state, so a line that
    // came earlier, or last before the simulator ended, still counts.
    while (!find(pattern, from).hasMatch()) {
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return false;
        m_process.waitForReadyRead(100);
        collect();
    }
    return true;
}

void SimulatorProcess::send(const QString &line)
{
    m_process.write(line.toUtf8() + '\n');
    // Pushes the line out now, without needing the event loop.
    m_process.waitForBytesWritten(1000);
}

QRegularExpressionMatch SimulatorProcess::find(const QRegularExpression &pattern, int from) const
{
    for (int i = from; i < m_lines.size(); ++i) {
        const QRegularExpressionMatch match = pattern.match(m_lines[i]);
        if (match.hasMatch())
            return match;
    }
    return QRegularExpressionMatch();
}

void SimulatorProcess::collect()
{
    // A read can end in the middle of a line. From "ok a\nOU" the line "ok a" is added and "OU"
    // waits here for its rest; decoding whole lines only also keeps UTF-8 characters in one piece.
    m_partial.append(m_process.readAllStandardOutput());
    int end = 0;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_partial.left(end)));
        m_partial.remove(0, end + 1);
    }
}

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "bs2simprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

// Runs the simulator as a child process and collects its standard output as lines that callers
// search by pattern. start() comes first: it passes the devices as arguments, waits for "ready"
// and reads the port numbers from the lines printed before it. After that, commands go to standard
// input and the answers are looked up in m_lines. That list only grows, so an index into it
// remains a valid starting point for later searches.
Bs2SimProcess::Bs2SimProcess()
{
    m_process.setReadChannel(QProcess::StandardOutput);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                     [this] { readLines(); });
}

Bs2SimProcess::~Bs2SimProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Either the command or the closed input ends the simulator; it is killed only if it has not
    // finished after five seconds.
    m_process.write("quit\n");
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool Bs2SimProcess::start(const QStringList &devices)
{
    QStringList arguments;
    for (const QString &device : devices)
        arguments << QStringLiteral("--device") << device;
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/bs2-device-sim");
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(60000)) {
        m_errorString = program + QStringLiteral(": ") + m_process.errorString();
        return false;
    }
    if (!waitFor(QRegularExpression(QStringLiteral("^ready$")), 120000).hasMatch()) {
        m_errorString = QStringLiteral("simulator not ready: ") +
                        QString::fromLocal8Bit(m_process.readAllStandardError());
        return false;
    }
    const QRegularExpression device(QStringLiteral("^device (\\d+) (\\d+)$"));
    // The line "device 7 40000" stores port 40000 for id 7. The device lines come before "ready",
    // so all of them have been read by now.
    for (const QString &line : std::as_const(m_lines)) {
        const QRegularExpressionMatch match = device.match(line);
        if (match.hasMatch())
            m_ports.insert(match.captured(1).toUInt(), quint16(match.captured(2).toUInt()));
    }
    return true;
}

void Bs2SimProcess::send(const QString &line)
{
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(2000);
}

bool Bs2SimProcess::command(const QString &line, int timeoutMs)
{
    // The search starts behind the lines already there, so an earlier "ok" for the same command is
    // not taken for the new one.
    const int from = int(lines().size());
    send(line);
    return waitFor(QRegularExpression(QLatin1String("^ok ") + QRegularExpression::escape(line) +
                                      QLatin1Char('$')),
                   timeoutMs, from)
        .hasMatch();
}

QRegularExpressionMatch Bs2SimProcess::waitFor(const QRegularExpression &pattern, int timeoutMs,
                                               int from)
{
    const QDeadlineTimer deadline(timeoutMs);
    int checked = from;
    for (;;) {
        readLines();
        for (; checked < m_lines.size(); ++checked) {
            const QRegularExpressionMatch match = pattern.match(m_lines[checked]);
            if (match.hasMatch())
                return match;
        }
        // This test comes after the search, so lines already collected are checked even with a
        // time-out of 0.
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return QRegularExpressionMatch();
        m_process.waitForReadyRead(50);
    }
}

int Bs2SimProcess::count(const QRegularExpression &pattern, int from)
{
    readLines();
    int found = 0;
    for (int i = from; i < m_lines.size(); ++i)
        found += pattern.match(m_lines[i]).hasMatch() ? 1 : 0;
    return found;
}

QStringList Bs2SimProcess::lines()
{
    readLines();
    return m_lines;
}

void Bs2SimProcess::readLines()
{
    // An unfinished line stays in the process's buffer until its newline arrives, and chopped(1)
    // then removes that newline.
    while (m_process.canReadLine())
        m_lines.append(QString::fromUtf8(m_process.readLine()).chopped(1));
}

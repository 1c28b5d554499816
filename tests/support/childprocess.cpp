// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "childprocess.h"

#include <QDeadlineTimer>

namespace TestSupport {

// Drives child processes for tests with blocking calls: one function runs a program to its end and
// collects its output, the other follows a process its caller has started, line by line, until a
// pattern matches. Both rely on QProcess's own wait functions, so neither needs a running event
// loop.
ProcessResult runProcess(const QString &program, const QStringList &arguments,
                         const QString &workingDirectory, int timeoutMs,
                         const QProcessEnvironment &environment)
{
    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start();
    // Start and run each get the full timeoutMs, so a call may last about twice that.
    result.started = process.waitForStarted(timeoutMs);
    if (!result.started)
        return result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        // The second wait lets the killed process be reaped before its exit code and remaining
        // output are read; finished stays false.
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

QRegularExpressionMatch waitForLine(QProcess &process, const QRegularExpression &pattern,
                                    int timeoutMs, QByteArray *seen)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray pending;
    while (!deadline.hasExpired()) {
        // Wait only when no whole line is buffered. The floor of 1 ms covers a deadline that
        // lapsed since the loop test (0) and an unlimited one (-1).
        if (!process.canReadLine() &&
            !process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (process.state() == QProcess::NotRunning)
                break;
            continue;
        }
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            if (seen)
                seen->append(line);
            const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(line).trimmed());
            if (match.hasMatch())
                return match;
        }
    }
    return QRegularExpressionMatch();
}

} // namespace TestSupport

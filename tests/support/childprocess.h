// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

namespace TestSupport {

struct ProcessResult
{
    bool started = false;
    bool finished = false; // false: killed after the time-out
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs a program to its end (killed after timeoutMs) and returns what it printed.
ProcessResult
runProcess(const QString &program, const QStringList &arguments,
           const QString &workingDirectory = QString(), int timeoutMs = 120000,
           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Reads the merged output of a running process until a line matches; returns the match
// (an invalid match after the time-out or when the process ends). Lines read so far are
// appended to *seen when given.
QRegularExpressionMatch waitForLine(QProcess &process, const QRegularExpression &pattern,
                                    int timeoutMs = 120000, QByteArray *seen = nullptr);

} // namespace TestSupport

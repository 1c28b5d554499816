// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "benchmeasures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace BenchMeasures {

// Gives benchmarks their clock, statistics, process figures and output. Times come from
// steadyNanos, and lists of samples go through quantiles, which asks percentile for each figure
// and takes the maximum as p = 1. An empty list prints zeros with n=0. The log functions change
// settings of the whole process, so they also affect code outside the benchmark.
QString quantiles(const QList<double> &samplesMs)
{
    return QStringLiteral("p50 %1 ms  p99 %2 ms  max %3 ms  (n=%4)")
        .arg(percentile(samplesMs, 0.5), 0, 'f', 2)
        .arg(percentile(samplesMs, 0.99), 0, 'f', 2)
        .arg(percentile(samplesMs, 1.0), 0, 'f', 2)
        .arg(samplesMs.size());
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    // The first three fields are the averages over 1, 5 and 15 minutes.
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

double residentMiB(qint64 pid)
{
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid)
                         : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // The kernel gives this value in kB, so 20480 becomes 20 MiB. A result of 0 means the
        // process or the line was not found.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').constFirst().toDouble() / 1024.0;
    }
    return 0;
}

void keepOnlyCriticalLogs()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    // The filter rules let warnings through, and this handler then drops them.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
}

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

qint64 steadyNanos()
{
    // The starting point is arbitrary, so only differences between two readings have a meaning.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double percentile(QList<double> samples, double p)
{
    if (samples.isEmpty())
        return 0;
    // Sorts the function's own copy; the caller's list keeps its order.
    std::sort(samples.begin(), samples.end());
    // Adding 0.5 rounds to the nearest rank: 100 samples at p = 0.99 give 98.51, so index 98.
    const auto index = qsizetype(p * double(samples.size() - 1) + 0.5);
    return samples.at(std::min(index, samples.size() - 1));
}

void printCriticalOnly()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
}

void waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Nothing tells the caller whether done or the timeout ended the loop, so it has to test the
    // condition again.
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace BenchMeasures

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QString>

#include <functional>

// Printing and timing helpers shared by the passage controller's benchmarks.
namespace BenchMeasures {

// Only critical lines reach the terminal (on standard error), so printing does not time the
// code measured.
void keepOnlyCriticalLogs();
// One line on standard output, flushed at once.
void print(const QString &line);
// A monotonic clock in nanoseconds.
qint64 steadyNanos();
// The p-th quantile (0..1) of the samples, 0 without samples.
double percentile(QList<double> samples, double p);
// Prints only critical lines, so that the terminal does not time what is measured.
void printCriticalOnly();
// "p50 … ms  p99 … ms  max … ms  (n=…)" of the samples in milliseconds.
QString quantiles(const QList<double> &samplesMs);
// The 1-, 5- and 15-minute load averages of the machine, "?" where unknown.
QString loadAverage();
// The resident memory of the process (this one when 0) in MiB, 0 when unknown.
double residentMiB(qint64 pid = 0);
// Runs the event loop until done() or the time-out.
void waitFor(const std::function<bool()> &done, int timeoutMs);

} // namespace BenchMeasures

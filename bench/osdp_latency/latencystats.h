// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QString>

// Samples in milliseconds and their percentiles.
class LatencyStats
{
public:
    void add(double ms) { m_samples.append(ms); }
    int count() const { return static_cast<int>(m_samples.size()); }
    double percentile(double p) const;
    double mean() const;
    // "p50 1.234 ms  p99 5.678 ms  (n=100)"
    QString summary() const;

private:
    QList<double> m_samples;
};

// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "latencystats.h"

#include <algorithm>
#include <cmath>

// Takes percentiles by nearest rank from a sorted copy, so the stored samples keep their order; an
// empty set gives 0.
double LatencyStats::percentile(double p) const
{
    if (m_samples.isEmpty())
        return 0;
    QList<double> sorted = m_samples;
    std::sort(sorted.begin(), sorted.end());
    // With 200 samples, p 99 gives rank 198, index 197; p 0 gives rank 0, which the clamp lifts to
    // index 0.
    const auto rank = static_cast<qsizetype>(std::ceil(p / 100.0 * double(sorted.size())));
    return sorted[std::clamp<qsizetype>(rank - 1, 0, sorted.size() - 1)];
}

double LatencyStats::mean() const
{
    if (m_samples.isEmpty())
        return 0;
    double sum = 0;
    for (double v : m_samples)
        sum += v;
    return sum / double(m_samples.size());
}

QString LatencyStats::summary() const
{
    return QStringLiteral("p50 %1 ms  p99 %2 ms  (n=%3)")
        .arg(percentile(50), 0, 'f', 3)
        .arg(percentile(99), 0, 'f', 3)
        .arg(count());
}

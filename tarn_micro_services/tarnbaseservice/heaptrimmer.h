// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <QObject>
#include <QTimer>

#include <functional>

// Hands the allocator's free memory back to the system at quiet moments: on a timer of the
// thread it lives in, so the trim runs when that thread's event loop comes to it. glibc keeps
// the pages a thread's heap frees between blocks still in use; under a steady load the
// service's resident size crept up by half a MiB a minute while its live heap stayed level.
class TARNBASESERVICE_EXPORT HeapTrimmer : public QObject
{
    Q_OBJECT
public:
    using Trim = std::function<void()>;
    static constexpr int defaultIntervalMs = 60 * 1000;

    // The service's allocator settings; called first thing in main, before any thread.
    static void configureAllocator();
    // Gives every heap's free pages back now (malloc_trim).
    static void trimNow();

    // Calls trim (trimNow() when empty) every intervalMs.
    explicit HeapTrimmer(int intervalMs = defaultIntervalMs, Trim trim = Trim(),
                         QObject *parent = nullptr);

private:
    Trim m_trim;
    QTimer m_timer;
};

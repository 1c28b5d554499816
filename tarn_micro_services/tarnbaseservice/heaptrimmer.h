// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <QObject>
#include <QTimer>

#include <functional>

// The service's allocator, and its free memory handed back to the system at quiet moments: on
// a timer of the thread the trimmer lives in, so the trim runs when that thread's event loop
// comes to it. The build chooses the service's malloc (TARN_SERVICE_ALLOCATOR: glibc's or
// mimalloc, linked by tarn_link_service_allocator); other programs and the sanitizers' builds
// keep glibc's malloc (or the sanitizer's), so both allocators are set and trimmed where the
// build has mimalloc.
class TARNBASESERVICE_EXPORT HeapTrimmer : public QObject
{
    Q_OBJECT
public:
    using Trim = std::function<void()>;
    static constexpr int defaultIntervalMs = 60 * 1000;

    // The service's allocator settings; called first thing in main, before any thread.
    static void configureAllocator();
    // Gives mimalloc's emptied segments and every glibc heap's free pages back now.
    static void trimNow();
    // The allocator that serves malloc in this process: "mimalloc" or "glibc".
    static QString allocatorName();

    // Calls trim (trimNow() when empty) every intervalMs.
    explicit HeapTrimmer(int intervalMs = defaultIntervalMs, Trim trim = Trim(),
                         QObject *parent = nullptr);

private:
    Trim m_trim;
    QTimer m_timer;
};

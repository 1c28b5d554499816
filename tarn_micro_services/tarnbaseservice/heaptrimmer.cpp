// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "heaptrimmer.h"

#include <malloc.h>
#ifdef TARN_WITH_MIMALLOC
#include <mimalloc.h>
#endif

#include <cstdlib>

#ifdef TARN_WITH_MIMALLOC
namespace {

// mimalloc's own variable, where a site sets one, wins over the service's setting.
void setUnlessInEnvironment(mi_option_t option, const char *variable, long value)
{
    if (!std::getenv(variable))
        mi_option_set(option, value);
}

} // namespace
#endif

void HeapTrimmer::configureAllocator()
{
#ifdef TARN_WITH_MIMALLOC
    // mimalloc gives a page back when it is freed, not after 25 ms and only at the thread's
    // next work there: under that default a page freed between pages still in use stayed
    // resident (a steady load's crept up, the bursts' left 10 MiB more for minutes).
    setUnlessInEnvironment(mi_option_decommit_delay, "MIMALLOC_DECOMMIT_DELAY", 0);
    // The pages a thread still holds when it ends (a burst's answer threads, up to 140 at
    // once) go back then, not when another thread takes its segments over.
    setUnlessInEnvironment(mi_option_abandoned_page_decommit, "MIMALLOC_ABANDONED_PAGE_DECOMMIT",
                           1);
#endif

    // glibc's, where it serves malloc (a program or build without mimalloc as its malloc).
    // Large WebSocket messages (up to 32 MiB) are built and freed on several network threads;
    // under glibc's sliding mmap threshold they stay in per-thread heaps after the first one
    // is freed, and the resident size with them. A fixed threshold maps them and gives them
    // back.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // The fixed threshold also fixes the trim threshold at 128 KiB: a thread's heap was then
    // given back and taken again at nearly every pass of the central loader, each time a
    // system call and a flush of every thread's address translations. The timer's trim gives
    // back what stays free.
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    // glibc gives a thread that finds the heaps busy one of its own, up to eight a core, each
    // keeping the free pages between its blocks in use. With two, the trimmed resident size
    // of a steady load stayed level, and about 7 MiB lower.
    mallopt(M_ARENA_MAX, 2);
}

QString HeapTrimmer::allocatorName()
{
#ifdef TARN_WITH_MIMALLOC
    void *probe = std::calloc(1, 16);
    const bool mimalloc = mi_is_in_heap_region(probe);
    std::free(probe);
    if (mimalloc)
        return QStringLiteral("mimalloc");
#endif
    return QStringLiteral("glibc");
}

void HeapTrimmer::trimNow()
{
    // mimalloc keeps the segments its threads emptied cached for reuse, committed: a burst's
    // worth (the central loader's, a site written) until the next trim, from any thread.
#ifdef TARN_WITH_MIMALLOC
    mi_collect(true);
#endif
    malloc_trim(0);
}

HeapTrimmer::HeapTrimmer(int intervalMs, Trim trim, QObject *parent)
    : QObject(parent), m_trim(trim ? std::move(trim) : Trim(&HeapTrimmer::trimNow)), m_timer(this)
{
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_trim(); });
    m_timer.start(intervalMs);
}

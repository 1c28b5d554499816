// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The service's allocator in a process of its own, as the service runs it: mimalloc as malloc,
// no sanitizer. Prints the allocator, then the resident MiB with a thread's blocks in use and
// after it gave them back: when it freed all but one block in 128 (kept), and when a thread that
// lives on freed a burst's blocks and another thread trimmed (trimmed):
//   allocator mimalloc
//   kept 39 15
//   trimmed 136 8
#include <tarnbaseservice/heaptrimmer.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t blockBytes = 2048;
// A kept block every 256 KiB: the pages between hold nothing.
constexpr std::size_t keptEvery = 128;

long residentMiB()
{
    char text[128] = {};
    const int file = ::open("/proc/self/statm", O_RDONLY);
    if (file < 0)
        return -1;
    const ssize_t read = ::read(file, text, sizeof(text) - 1);
    ::close(file);
    if (read <= 0)
        return -1;
    const long pages = std::strtol(std::strchr(text, ' ') + 1, nullptr, 10);
    return pages * sysconf(_SC_PAGESIZE) >> 20;
}

std::vector<void *> fill(std::size_t total)
{
    std::vector<void *> blocks(total / blockBytes);
    for (void *&block : blocks) {
        block = std::malloc(blockBytes);
        std::memset(block, 1, blockBytes);
    }
    return blocks;
}

void release(std::vector<void *> &blocks, std::size_t keepEvery)
{
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (keepEvery == 0 || i % keepEvery != 0) {
            std::free(blocks[i]);
            blocks[i] = nullptr;
        }
    }
}

} // namespace

int main()
{
    HeapTrimmer::configureAllocator();
    std::printf("allocator %s\n", qPrintable(HeapTrimmer::allocatorName()));

    std::vector<void *> kept;
    std::thread([&] {
        kept = fill(32 << 20);
        const long filled = residentMiB();
        release(kept, keptEvery);
        std::printf("kept %ld %ld\n", filled, residentMiB());
    }).join();
    release(kept, 0);

    // Larger: mimalloc's first segments of a thread stay with it.
    std::mutex mutex;
    std::condition_variable changed;
    long filled = -1;
    bool trimmed = false;
    std::thread living([&] {
        std::vector<void *> blocks = fill(128 << 20);
        const long burst = residentMiB();
        release(blocks, 0);
        std::unique_lock lock(mutex);
        filled = burst;
        changed.notify_all();
        changed.wait(lock, [&] { return trimmed; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return filled >= 0; });
        HeapTrimmer::trimNow();
        std::printf("trimmed %ld %ld\n", filled, residentMiB());
        trimmed = true;
        changed.notify_all();
    }
    living.join();
    return 0;
}

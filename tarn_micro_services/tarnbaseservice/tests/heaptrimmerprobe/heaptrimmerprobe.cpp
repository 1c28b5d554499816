// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The service's allocator in a process of its own, as the service runs it: mimalloc as malloc,
// no sanitizer. Prints the allocator, then the resident MiB after a thread freed most of its
// blocks and after it ended, then after a thread that lives on freed all of its blocks and
// after the main thread's trim:
//   allocator mimalloc
//   ended 39 15
//   trimmed 130 2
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

// Allocates total bytes in blocks, then frees all but the kept ones; returns the resident MiB
// after.
long fillAndFree(std::size_t total, std::vector<void *> &blocks)
{
    blocks.assign(total / blockBytes, nullptr);
    for (void *&block : blocks) {
        block = std::malloc(blockBytes);
        std::memset(block, 1, blockBytes);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i % keptEvery != 0) {
            std::free(blocks[i]);
            blocks[i] = nullptr;
        }
    }
    return residentMiB();
}

} // namespace

int main()
{
    HeapTrimmer::configureAllocator();
    std::printf("allocator %s\n", qPrintable(HeapTrimmer::allocatorName()));

    std::vector<void *> endedBlocks;
    long endedFreed = 0;
    std::thread([&] { endedFreed = fillAndFree(32 << 20, endedBlocks); }).join();
    std::printf("ended %ld %ld\n", endedFreed, residentMiB());
    for (void *block : endedBlocks)
        std::free(block);

    std::mutex mutex;
    std::condition_variable changed;
    long livingFreed = -1;
    bool trimmed = false;
    std::thread living([&] {
        std::vector<void *> blocks;
        // Larger: mimalloc's first segments of a thread stay with it.
        const long freed = fillAndFree(128 << 20, blocks);
        for (void *block : blocks)
            std::free(block);
        std::unique_lock lock(mutex);
        livingFreed = freed;
        changed.notify_all();
        changed.wait(lock, [&] { return trimmed; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return livingFreed >= 0; });
        HeapTrimmer::trimNow();
        std::printf("trimmed %ld %ld\n", livingFreed, residentMiB());
        trimmed = true;
        changed.notify_all();
    }
    living.join();
    return 0;
}

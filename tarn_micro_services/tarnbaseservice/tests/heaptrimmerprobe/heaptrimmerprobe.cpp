// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The service's allocator in a process of its own, as the service runs it: mimalloc as malloc,
// no sanitizer. Prints the allocator, then the resident MiB after a thread freed most of its
// blocks and after it ended:
//   allocator mimalloc
//   thread 39 15
#include <tarnbaseservice/heaptrimmer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t total = 32 << 20;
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

// Allocates the blocks, then frees all but the kept ones; returns the resident MiB after.
long fillAndFree(std::vector<void *> &blocks)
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

    std::vector<void *> threadBlocks;
    long threadFreed = 0;
    std::thread([&] { threadFreed = fillAndFree(threadBlocks); }).join();
    std::printf("thread %ld %ld\n", threadFreed, residentMiB());

    for (void *block : threadBlocks)
        std::free(block);
    return 0;
}

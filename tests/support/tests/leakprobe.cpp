// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Leaks on purpose: the leak check must report it with the options every test runs with.
#include <cstdio>
#include <cstring>

// Kept out of line, so that no pointer to the block stays in main's frame.
[[gnu::noinline]] static void leak()
{
    char *volatile block = new char[4096];
    std::memset(block, 1, 4096);
    std::printf("leaked 4096 bytes at %p\n", static_cast<void *>(block));
    block = nullptr;
}

// Overwrites the stack leak() used, where a stale copy of the pointer could still be found.
[[gnu::noinline]] static void scrub()
{
    volatile char stack[8192];
    for (volatile char &c : stack)
        c = 0;
}

int main()
{
    leak();
    scrub();
    return 0;
}

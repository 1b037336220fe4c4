#pragma once
// What the process holds now, for tests that bound what a piece of work keeps.
#include <dirent.h>
#include <malloc.h>

#include <cstddef>

namespace kxtest {

// Bytes the heap holds: the main arena (the calling thread's when it is the program's
// first) and the blocks mapped on their own (large arrays, a folder listing's buffer).
inline std::size_t HeapInUseBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// File descriptors open in the process now (the count's own listing left out).
inline int OpenDescriptorCount() {
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return -1;
    int count = 0;
    while (const dirent* item = ::readdir(fds))
        if (item->d_name[0] != '.')
            ++count;
    ::closedir(fds);
    return count - 1;
}

} // namespace kxtest

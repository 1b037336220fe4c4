/*
 * The replaceable pause lives in a function-local static guarded by a mutex.
 */
#include "kestrix_manager/manage/PagePause.h"

#include "Util/Stopwatch.h"

#include <mutex>

namespace {
std::mutex& PauseMutex() {
    static std::mutex m;
    return m;
}
PagePauseFunction& Replacement() {
    static PagePauseFunction f;
    return f;
}
} // namespace

void PagePause(std::chrono::milliseconds duration) {
    PagePauseFunction pause;
    {
        std::lock_guard<std::mutex> lock(PauseMutex());
        // It is copied under the lock and called outside it, so a slow replacement never blocks
        // SetPagePause.
        pause = Replacement();
    }
    if (pause) {
        pause(duration);
        return;
    }
    const auto ms = duration.count();
    // 2500 ms splits into 2 s and 500 ms.
    SleepFor(static_cast<int>(ms / 1000), static_cast<int>(ms % 1000));
}

PagePauseFunction SetPagePause(PagePauseFunction pause) {
    std::lock_guard<std::mutex> lock(PauseMutex());
    std::swap(Replacement(), pause);
    return pause;
}

#pragma once
// The Manage page's pauses (a failed transfer's text left on the screen for 2 s, 0.5 s
// after a save, ...). Tests replace the pause so they need not wait for it.
#include <chrono>
#include <functional>

// Blocks the calling thread for `duration`, or does what the test pause does.
void PagePause(std::chrono::milliseconds duration);

// Replaces the pause; null restores the real one. Returns the previous replacement.
using PagePauseFunction = std::function<void(std::chrono::milliseconds)>;
PagePauseFunction SetPagePause(PagePauseFunction pause);

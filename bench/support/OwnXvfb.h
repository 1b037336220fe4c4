#pragma once
// An Xvfb of the bench's own that lives as long as this object (or the bench's process):
// DISPLAY names it once it accepts clients. Even when DISPLAY is set, as on a desktop,
// so that no bench window shows on the user's screen, takes the keyboard the user types
// into, or is measured on the user's display. KX_GUI_SHARED_DISPLAY keeps the
// environment's display, as for the GUI tests; without it, a bench whose server could
// not start finds no display and skips its windows.
#include "tests/support/OwnDisplay.h"

#include <cstdlib>
#include <sys/types.h>

namespace kxbench {

class OwnXvfb {
public:
    OwnXvfb() : pid_(kxtest::StartOwnDisplay()) {
        if (pid_ <= 0 && !std::getenv("KX_GUI_SHARED_DISPLAY"))
            unsetenv("DISPLAY");
    }
    ~OwnXvfb() { kxtest::StopOwnDisplay(pid_); }
    OwnXvfb(const OwnXvfb&) = delete;
    OwnXvfb& operator=(const OwnXvfb&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

} // namespace kxbench

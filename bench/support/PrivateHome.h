#pragma once
// What a bench that drives the program's windows owns for its whole run, ended at exit
// (the toolkit's windows go with the process, but the X server and the folders must go
// too): the X display (an Xvfb of its own), a private home, so
// nothing of the real user's is read or written, and a folder for its files.
#include "bench/support/OwnXvfb.h"
#include "bench/support/PageCacheFolder.h"
#include "tests/support/TempDir.h"

#include <cstdlib>

namespace kxbench {

struct GuiBenchPlace {
    OwnXvfb display;
    kxtest::TempDir home;
    PageCacheFolder store;
};

// Made once, at the first call; HOME and the XDG folders point into its home, and the
// toolkit draws on X without the accessibility bus.
inline GuiBenchPlace& ThePrivatePlace() {
    static GuiBenchPlace place;
    static const bool set = [] {
        setenv("HOME", place.home.str().c_str(), 1);
        setenv("XDG_DATA_HOME", (place.home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (place.home / "config").c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        return true;
    }();
    (void)set;
    return place;
}

} // namespace kxbench

// Two pieces of the toolkit's first-use work, started beside the main window's
// construction instead of inside it: the font configuration (read when the first text
// is measured) and the SVG image loader (the theme draws its arrows from SVG icons).
// Both would otherwise run on the main thread before the window shows.
#pragma once

#include <thread>

class KXMToolkitWarmUp {
public:
    // On the main thread, once the toolkit has started.
    KXMToolkitWarmUp();
    // Waits for the image loader's thread (long done by then).
    ~KXMToolkitWarmUp();

    KXMToolkitWarmUp(const KXMToolkitWarmUp&) = delete;
    KXMToolkitWarmUp& operator=(const KXMToolkitWarmUp&) = delete;

private:
    std::thread imageLoader_;
};

// A GUI bench's start, and no more: the place every GUI bench makes (its X server, its
// home), the toolkit started as the benches start it, and a frame shown. Once the frame
// is on its screen the probe prints the display it is on and stays until its input
// ends, so that a test can look at the other displays meanwhile.
#include "bench/support/PrivateHome.h"
#include "bench/support/StartToolkit.h"

#include <wx/frame.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main() {
    kxbench::ThePrivatePlace();
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !kxbench::StartToolkit("bench_display_probe")) {
        std::printf("no display\n");
        return 1;
    }
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench");
    frame->Show();
    if (!kxbench::PumpUntil([&] { return frame->IsShownOnScreen(); }, std::chrono::seconds(60))) {
        std::printf("not shown\n");
        return 1;
    }
    std::printf("shown on %s\n", std::getenv("DISPLAY"));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    frame->Destroy();
    kxbench::PumpOnce();
    return 0;
}

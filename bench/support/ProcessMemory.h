#pragma once
// Resident memory of this process, for benches that bound how much memory work needs.
#include <cstring>
#include <fstream>
#include <string>

namespace kxbench {

// A value of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when missing.
inline long StatusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    return -1;
}

// Starts a new peak: VmHWM falls back to the resident memory now.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace kxbench

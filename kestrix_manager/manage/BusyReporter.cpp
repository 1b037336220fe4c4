#include "kestrix_manager/manage/BusyReporter.h"

#include "kestrix_manager/manage/PagePause.h"

#include <chrono>

namespace manage {

// The page's one pause, so a test that replaces it replaces every worker's.
Pause DefaultPause() {
    return [](int seconds, int milliseconds) {
        PagePause(std::chrono::seconds(seconds) + std::chrono::milliseconds(milliseconds));
    };
}

} // namespace manage

#pragma once
// The end of one worker slot's work held past the bound only a fault reaches (after the
// work has returned, before what it captured goes), for as long as this lives: a window
// that waits for that worker's end holds the GUI thread that long, which a
// MainLoopProbe sees.
#include "kestrix_manager/manage/WorkerSlot.h"
#include "tests/support/gui/GuiTest.h"

#include <chrono>
#include <string>
#include <thread>

namespace kxtest {

class HeldWorkerEnd {
public:
    explicit HeldWorkerEnd(std::string slot) {
        worker_test::SetTail([slot = std::move(slot)](const std::string& name) {
            if (name == slot)
                std::this_thread::sleep_for(kFaultHold + std::chrono::milliseconds(500));
        });
    }
    ~HeldWorkerEnd() { worker_test::SetTail(nullptr); }
    HeldWorkerEnd(const HeldWorkerEnd&) = delete;
    HeldWorkerEnd& operator=(const HeldWorkerEnd&) = delete;
};

} // namespace kxtest

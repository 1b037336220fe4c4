#include "kestrix_manager/KXMWorkerResult.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/frame.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class WorkerResultTest : public kxtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        target = new wxFrame(nullptr, wxID_ANY, "target");
    }
    void TearDown() override {
        worker_test::SetTail(nullptr);
        GuiTest::TearDown();
    }
    // Everything queued on the target so far has been handled.
    void Drain() {
        bool reached = false;
        target->CallAfter([&reached] { reached = true; });
        ASSERT_TRUE(PumpUntil([&] { return reached; }));
    }
    wxFrame* target = nullptr;
};

// The slot's end is held until the GUI thread has handled everything queued before it: a
// result handed over before the worker ended reaches its handler while the slot still runs.
TEST_F(WorkerResultTest, AResultReachesTheWindowOnItsOwnThreadOnlyOnceItsWorkerHasEnded) {
    WorkerSlot slot{"result"};
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool drained = false;
    };
    auto gate = std::make_shared<Gate>();
    wxFrame* window = target;
    worker_test::SetTail([gate, window](const std::string& name) {
        if (name != "result")
            return;
        window->CallAfter([gate] {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->drained = true;
            gate->changed.notify_all();
        });
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->drained; });
    });
    std::vector<std::string> seen;
    target->Bind(EVT_MAIN_DIAG_FILE_RESULT, [&](wxCommandEvent& event) {
        EXPECT_TRUE(wxThread::IsMain());
        EXPECT_FALSE(slot.IsRunning()) << "the result came before its worker's end";
        seen.push_back(event.GetString().utf8_string() + " " + std::to_string(event.GetInt()));
    });
    RequestResultEvent(slot, target,
                       [](HeldUiEvent& result) { result.Hold({EVT_MAIN_DIAG_FILE_RESULT, "Übersicht.tar.gz", 3}); });
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    Drain();
    EXPECT_EQ(seen, std::vector<std::string>{"Übersicht.tar.gz 3"});
}

// What the work last held reaches the handler, once; a work that held nothing, or failed
// (its failure handler ends its flow), reaches no handler.
TEST_F(WorkerResultTest, OnlyWhatAWorkHeldReachesTheHandlerOnce) {
    using Work = std::function<void(WorkerResult<std::unique_ptr<int>>&)>;
    const struct {
        const char* name;
        Work work;
        std::vector<int> handled;
    } cases[] = {
        {"held once", [](auto& result) { result.Hold(std::make_unique<int>(1)); }, {1}},
        {"held twice",
         [](auto& result) {
             result.Hold(std::make_unique<int>(1));
             result.Hold(std::make_unique<int>(2));
         },
         {2}},
        {"held nothing", [](auto&) {}, {}},
        {"failed", [](auto&) { throw std::runtime_error("failed"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerSlot slot{"result", [](const std::string&) {}};
        std::vector<int> handled;
        RequestResult<std::unique_ptr<int>>(slot, target, c.work,
                                            [&handled](std::unique_ptr<int> value) { handled.push_back(value ? *value : -1); });
        slot.Join();
        Drain();
        EXPECT_EQ(handled, c.handled);
    }
}

} // namespace

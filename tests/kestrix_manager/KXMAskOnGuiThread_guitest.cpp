// A worker's question to the user: asked on the GUI thread while the worker waits for the
// answer. Many workers asking at once, the GUI thread answering each at once, is the
// stress under which a toolkit object made or destroyed on a worker crashes the program
// or hangs it; the thread sanitizer's build runs this file (scripts/ci-tsan.sh), where
// any such object is reported at once.
#include "kestrix_manager/KXMPagePrompts.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace kxtest {
namespace {

using Clock = std::chrono::steady_clock;

// Ends the test program with the reason when no question has been answered for a minute
// while some were still to come: a toolkit object made or destroyed on a worker leaves
// the toolkit's lists broken, and a thread caught in one never returns to the test to
// fail it (the test program would only be killed at its time limit, saying nothing).
// Answers come tens of thousands a second, and under the thread sanitizer hundreds.
class AnswerWatch {
public:
    AnswerWatch(const std::atomic<int>& answered, int expected) : answered_(answered), expected_(expected) {
        thread_ = std::thread([this] { Watch(); });
    }
    ~AnswerWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            over_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    void Watch() {
        int seen = answered_.load();
        auto since = Clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return over_; })) {
            const int now = answered_.load();
            if (now != seen || now >= expected_) {
                seen = now;
                since = Clock::now();
            } else if (Clock::now() - since > std::chrono::minutes(1)) {
                std::fprintf(stderr,
                             "FAIL: %d of %d questions answered, none for a minute: a worker waits for an "
                             "answer that never comes, or a thread hangs in the toolkit (an object of it made, "
                             "copied or destroyed on a worker)\n",
                             now, expected_);
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        }
    }

    const std::atomic<int>& answered_;
    const int expected_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool over_ = false;
    std::thread thread_;
};

class AskOnGuiThreadTest : public GuiTest {
protected:
    // Answers what the workers ask until `done` holds (false when it did not within
    // two minutes, below the test's own limit: a question was lost).
    static bool AnswerUntil(const std::function<bool()>& done) {
        const auto limit = Clock::now() + std::chrono::minutes(2);
        while (!done()) {
            if (Clock::now() > limit)
                return false;
            wxTheApp->ProcessPendingEvents();
            std::this_thread::yield();
        }
        return true;
    }
};

TEST_F(AskOnGuiThreadTest, ManyWorkersAskingAtOnceEachGetTheirOwnAnswer) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "questions");
    auto* page = new wxPanel(frame);
    constexpr int kWorkers = 4;
    constexpr int kEach = 5000;
    std::atomic<bool> stop{false};
    std::atomic<int> finished{0}, wrong{0}, answered{0};
    AnswerWatch watch(answered, kWorkers * kEach);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                const int expected = w * kEach + i;
                const int answer =
                    AskOnGuiThread(page, page, &stop, -1, [page, expected, &answered](wxWindow* parent) {
                        ++answered;
                        return parent == page && wxThread::IsMain() ? expected : -2;
                    });
                if (answer != expected)
                    ++wrong;
            }
            ++finished;
        });
    const bool allAnswered = AnswerUntil([&] { return finished.load() == kWorkers; });
    // A worker still waiting (a lost question) is let go before the join.
    stop.store(true);
    for (auto& worker : workers)
        worker.join();
    EXPECT_TRUE(allAnswered);
    EXPECT_EQ(wrong.load(), 0);
    frame->Destroy();
}

// The stop answers at once, before or while the worker waits; a question still queued
// when its window goes goes with it and is never shown.
TEST_F(AskOnGuiThreadTest, AStoppedQuestionAnswersCancelAndAGoneWindowShowsNothing) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "questions");
    auto* page = new wxPanel(frame);
    std::atomic<bool> stop{true};
    int shown = 0;
    const auto ask = [&shown](wxWindow*) { return ++shown, 1; };
    EXPECT_EQ(AskOnGuiThread(page, page, &stop, 7, ask), 7);

    for (bool pageGoes : {false, true}) {
        stop.store(false);
        ASSERT_TRUE(AnswerUntil([] { return !wxTheApp->HasPendingEvents(); }));
        std::atomic<int> answer{0};
        std::thread worker([&] { answer.store(AskOnGuiThread(page, page, &stop, 7, ask)); });
        // Queued, not yet run: the GUI thread does not turn its loop meanwhile.
        const auto limit = Clock::now() + std::chrono::minutes(1);
        while (!wxTheApp->HasPendingEvents() && Clock::now() < limit)
            std::this_thread::yield();
        ASSERT_TRUE(wxTheApp->HasPendingEvents());
        if (pageGoes) {
            page->Destroy();  // a child window goes at once, with its queued calls
            page = nullptr;
        }
        stop.store(true);
        worker.join();
        EXPECT_EQ(answer.load(), 7) << (pageGoes ? "page gone" : "page kept");
        ASSERT_TRUE(WaitForQuietLoop());
    }
    EXPECT_EQ(shown, 0);
    frame->Destroy();
}

} // namespace
} // namespace kxtest

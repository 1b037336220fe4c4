#pragma once
// The backup's window side for tests: records what would be shown, answers Yes/No
// questions from a list (No when it is used up) and queues the flow's events, which the
// test delivers as the GUI thread would. Steps may post from their own threads.
#include "kestrix_manager/backup/EcuBackupTexts.h"
#include "kestrix_manager/backup/EcuBackupSlot.h"
#include "kestrix_manager/backup/EcuBackupUi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kxtest {

class RecordingBackupUi : public ecubackup::EcuBackupUi {
public:
    using Posted = std::pair<ecubackup::Event, std::string>;

    void postFlow(ecubackup::Event e, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        queue.push_back({e, text});
        posted_.notify_all();
    }
    void beginBusy(const std::string& t) override { Note("busy: " + t); }
    void progress(const std::string& t) override { Note("progress: " + t); }
    void endBusy() override { Note("end busy"); }
    void showMessage(const std::string& caption, const std::string& t) override {
        Note("box " + caption + ": " + t);
    }
    bool askYesNo(const std::string&, const std::string& t) override {
        namespace text = ecubackup::text;
        Note(std::string("ask: ") + (t == text::kDiffers ? "replace" : t == text::kMissingOnKX ? "restore" : t));
        std::lock_guard<std::mutex> lock(mutex_);
        const bool yes = !answers.empty() && answers.front();
        if (!answers.empty())
            answers.pop_front();
        return yes;
    }

    // The next queued event; waits up to `wait` for a step to post one.
    std::optional<Posted> Take(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        std::unique_lock<std::mutex> lock(mutex_);
        posted_.wait_for(lock, wait, [this] { return !queue.empty(); });
        if (queue.empty())
            return std::nullopt;
        Posted p = queue.front();
        queue.pop_front();
        return p;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        queue.clear();
        seen.clear();
        answers.clear();
    }

    std::deque<Posted> queue;
    std::vector<std::string> seen;
    std::deque<bool> answers;

private:
    void Note(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen.push_back(line);
    }
    std::mutex mutex_;
    std::condition_variable posted_;
};

// Runs each step on a thread of its own, as the window's worker slot does.
inline std::future<void> AsyncStep(std::function<void()> step) {
    return std::async(std::launch::async, std::move(step));
}

// Runs each step at once on the thread that starts it.
inline std::future<void> InlineStep(std::function<void()> step) {
    step();
    std::promise<void> done;
    done.set_value();
    return done.get_future();
}

// One flow from the device-ready event to its release, its events delivered as the GUI
// thread would; the events it posted (none when no flow started).
inline std::vector<ecubackup::Event> RunFlow(ecubackup::EcuBackupSlot& slot, RecordingBackupUi& ui) {
    std::vector<ecubackup::Event> events;
    if (!slot.OnDeviceConnected(true))
        return events;
    while (auto next = ui.Take(std::chrono::seconds(20))) {
        events.push_back(next->first);
        slot.Forward(next->first, next->second);
        if (next->first == ecubackup::Event::Release)
            break;
    }
    EXPECT_EQ(nullptr, slot.current()) << "released";
    return events;
}

} // namespace kxtest

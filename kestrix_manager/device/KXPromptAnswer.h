#pragma once
// The meeting point of a worker that asks the user something and the GUI thread that
// shows the question: the worker hands the question to the GUI thread (the shell's
// own queue), then waits here; the GUI thread gives the answer once. A stop flag ends
// the wait early with the caller's cancel value, so a closing program never hangs on a
// question nobody will answer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class KXPromptAnswer {
public:
    // GUI side: the user's answer. Later answers are ignored.
    void give(int answer);
    // Worker side: the answer, or `onStop` once `stop` is set (polled every `poll`).
    int wait(const std::atomic<bool>* stop, int onStop,
             std::chrono::milliseconds poll = std::chrono::milliseconds(50));

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<int> answer_;
};

// Shared between the worker and the GUI callback, which may outlive the wait.
using KXPromptAnswerPtr = std::shared_ptr<KXPromptAnswer>;

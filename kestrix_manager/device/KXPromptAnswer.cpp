/*
 * Holds one answer under a mutex. give stores the first answer and wakes the waiters. wait checks
 * the answer, then the stop flag, on each wake or poll.
 */
#include "kestrix_manager/device/KXPromptAnswer.h"

void KXPromptAnswer::give(int answer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (answer_)
            return;
        answer_ = answer;
    }
    changed_.notify_all();
}

int KXPromptAnswer::wait(const std::atomic<bool>* stop, int onStop, std::chrono::milliseconds poll) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (answer_)
            return *answer_;
        if (stop && stop->load())
            return onStop;
        changed_.wait_for(lock, poll);
    }
}

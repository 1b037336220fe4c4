#pragma once
// A task window for tests: records the progress and questions a task gave it and
// answers questions from a list, then with a fixed answer once the list is used up.
#include "kestrix_manager/device/KXTaskWindow.h"

#include <deque>
#include <string>
#include <vector>

namespace kxtest {

class RecordingTaskWindow : public KXTaskWindow {
public:
    explicit RecordingTaskWindow(int answerWhenEmpty) : answerWhenEmpty_(answerWhenEmpty) {}
    void postProgress(const std::string& text, int value) override {
        progress.push_back(text + "|" + std::to_string(value));
    }
    int showEcuDataMessage(const std::string& key) override {
        questions.push_back(key);
        if (answers.empty())
            return answerWhenEmpty_;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<std::string> progress;
    std::vector<std::string> questions;
    std::deque<int> answers;

private:
    int answerWhenEmpty_;
};

} // namespace kxtest

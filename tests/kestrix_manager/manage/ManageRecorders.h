/*
 * RecordingBusy turns each busy-report call into one text line, such as "progress" then the text
 * and value, so tests can compare the whole sequence. ScriptedQuestions uses one scripted answer
 * per Yes/No question and logs every box with the prefix "ask", "error" or "warning". NoPause
 * gives a pause that returns at once.
 */
#pragma once
// Recorders for the Manage page's seams: the progress window as a list of lines, and the
// user's answers as a script.
#include "kestrix_manager/manage/BusyReporter.h"
#include "kestrix_manager/manage/UserQuestions.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

class RecordingBusy : public manage::BusyReporter {
public:
    void beginBusy(const std::string& text, int gauge) override {
        add("begin " + text + " " + std::to_string(gauge));
    }
    void progress(const std::string& text, int value) override {
        add("progress " + text + " " + std::to_string(value));
    }
    void showCancel(bool show) override { add(show ? "cancel shown" : "cancel hidden"); }
    void endBusy() override { add("end"); }
    void clear() {
        std::lock_guard<std::mutex> l(mutex_);
        lines_.clear();
    }
    // Returns a copy, so reports that arrive later do not change what the caller already holds.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> l(mutex_);
        return lines_;
    }

protected:
    // Every recorded call passes through here under the mutex, so a worker thread may report while
    // the test reads or clears the lines.
    void add(std::string line) {
        std::lock_guard<std::mutex> l(mutex_);
        lines_.push_back(std::move(line));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Answers Yes/No questions from a script (No when it runs out) and keeps every box shown.
class ScriptedQuestions : public manage::UserQuestions {
public:
    explicit ScriptedQuestions(std::deque<bool> answers = {}) : answers_(std::move(answers)) {}
    bool askYesNo(const std::string& caption, const std::string& text) override {
        shown.push_back("ask " + caption + ": " + text);
        if (answers_.empty())
            return false;
        // Answers are used front first, one per question; errors and warnings consume none.
        const bool a = answers_.front();
        answers_.pop_front();
        return a;
    }
    void showError(const std::string& caption, const std::string& text) override {
        shown.push_back("error " + caption + ": " + text);
    }
    void showWarning(const std::string& caption, const std::string& text) override {
        shown.push_back("warning " + caption + ": " + text);
    }
    std::vector<std::string> shown;

private:
    std::deque<bool> answers_;
};

inline manage::Pause NoPause(std::vector<int>* waitedMs = nullptr) {
    // A requested wait of 2 s and 500 ms is noted as 2500; with no list given, nothing is kept.
    return [waitedMs](int s, int ms) {
        if (waitedMs)
            waitedMs->push_back(s * 1000 + ms);
    };
}

} // namespace kxtest

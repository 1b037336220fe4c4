/*
 * Each report callback becomes one text line, such as "progress: text 40". Every override formats
 * its arguments and passes the line to add. A test reads the lines through lines().
 */
#pragma once
// A ManageReport that keeps what the workers report, in order, for the tests to read.
#include "kestrix_manager/manage/ManageReport.h"

#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

class RecordingReport : public ManageReport {
public:
    void beginBusy(const std::string& text, int pulse) override { add("begin busy: " + text + " " + std::to_string(pulse)); }
    void endBusy() override { add("end busy"); }
    void progress(const std::string& text, int value) override { add("progress: " + text + " " + std::to_string(value)); }
    void showCancel(bool show) override { add(show ? "cancel shown" : "cancel hidden"); }
    void pageProgress(const std::string& text, int value) override {
        add("page progress: " + text + " " + std::to_string(value));
    }
    void deviceFilesScanned() override { add("scanned"); }
    // Copies the lines while holding the lock, so the test gets a snapshot that later reports from
    // the workers cannot change.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Mutable so that the const lines() can take the same lock that add uses.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace kxtest

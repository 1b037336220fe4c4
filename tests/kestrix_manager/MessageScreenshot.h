#pragma once
// A message box shown for real so a screenshot can be taken of it: the next modal
// dialog stays up until it is on the screen, is photographed, and ends with `id`.
#include "tests/support/gui/GuiTest.h"

#include <string>

namespace kxtest {

class MessageScreenshot {
public:
    MessageScreenshot(int id, std::string name) : name_(std::move(name)) {
        GuiTest::AnswerModalShown(id, [this](wxDialog*) {
            path_ = GuiTest::SaveScreenshot(name_);
            taken_ = true;
        });
    }
    // The screenshot's path once taken ("" before, or when it could not be taken).
    const std::string& path() const { return path_; }
    bool taken() const { return taken_; }

private:
    std::string name_;
    std::string path_;
    bool taken_ = false;
};

} // namespace kxtest

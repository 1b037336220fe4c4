#pragma once
// A message box shown for real so a screenshot can be taken of it: the next modal
// dialog stays up until it is on the screen, is photographed, and ends with `id`.
// (The toolkit's message dialog passes the modal hook twice, once for itself and once
// as a dialog: both are let through.)
#include "tests/support/gui/GuiTest.h"

#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <chrono>
#include <string>

namespace kxtest {

class MessageScreenshot {
public:
    MessageScreenshot(int id, std::string name) : id_(id), name_(std::move(name)) {
        GuiTest::AnswerModalLater(id, std::chrono::seconds(100));
        GuiTest::AnswerModalLater(id, std::chrono::seconds(100));
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poll(); });
        timer_.StartOnce(50);
    }
    // The screenshot's path once taken ("" before, or when it could not be taken).
    const std::string& path() const { return path_; }
    bool taken() const { return taken_; }

private:
    void Poll() {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog->IsModal()) {
                path_ = GuiTest::SaveScreenshot(name_);
                taken_ = true;
                dialog->EndModal(id_);
                return;
            }
        timer_.StartOnce(50);
    }

    int id_;
    std::string name_;
    std::string path_;
    bool taken_ = false;
    wxTimer timer_;
};

} // namespace kxtest

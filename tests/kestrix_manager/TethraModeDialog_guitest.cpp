/*
 * Tests that TethraModeDialog picks its picture from the USB mode animation data: the built-in GIF
 * plays in a generic animation control, a truncated GIF falls back to a static bitmap, and
 * unreadable data leaves no picture at all. Each test swaps the data in with
 * SetUsbModeAnimationForTest before building the dialog. It then checks the log lines that
 * LogLines captured while the dialog was being built.
 */
#include "kestrix_manager/shell/FrameRules.h"
#include "kestrix_manager/TethraModeDialog.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/animate.h>
#include <wx/generic/animate.h>
#include <wx/log.h>
#include <wx/statbmp.h>

#include <vector>

namespace {

// Collects what is logged while it is installed.
class LogLines : public wxLog {
public:
    // The previous target is saved on construction and put back in the destructor. While an
    // instance lives, messages reach only its lines and are not passed on.
    LogLines() : previous_(wxLog::SetActiveTarget(this)) {}
    ~LogLines() override { wxLog::SetActiveTarget(previous_); }
    std::vector<wxString> lines;
    bool Has(const wxString& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

protected:
    // Only the message text is kept, with level and record info dropped, so Has must match a whole
    // message exactly.
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override { lines.push_back(msg); }

private:
    wxLog* previous_;
};

class NotFoundDialog : public kxtest::GuiTest {
protected:
    void TearDown() override {
        // Calls SetUsbModeAnimationForTest with null and zero so data set by one test does not
        // carry into the next.
        SetUsbModeAnimationForTest(nullptr, 0);
        GuiTest::TearDown();
    }
};

TEST_F(NotFoundDialog, PlaysTheBuiltInAnimation) {
    LogLines log;
    auto* dialog = new TethraModeDialog(nullptr, "Kestrix Manager", wxString::FromUTF8(kxm::DeviceNotFoundMessage()));
    EXPECT_TRUE(log.Has("USB mode animation: 9 frames, 240x320"));
    auto* control = dynamic_cast<wxGenericAnimationCtrl*>(dialog->Picture());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetName(), "animationctrl");
    EXPECT_TRUE(control->IsPlaying());
    EXPECT_EQ(dialog->GetTitle(), "Kestrix Manager");
    dialog->Show();
    ASSERT_TRUE(PumpUntil([&] { return dialog->IsShownOnScreen(); }));
    // The width must be at least the 240 pixels reported in the log line above.
    EXPECT_GE(dialog->GetClientSize().x, 240);
    SaveScreenshot("not_found_dialog");
    dialog->Destroy();
}

TEST_F(NotFoundDialog, ShowsTheFirstFrameOfABrokenAnimation) {
    // The first frame and no more: the animation cannot be read, its first frame can.
    const unsigned char* gif = UsbModeAnimationData();
    // Only the first quarter of the built-in GIF's bytes are kept.
    std::vector<unsigned char> cut(gif, gif + UsbModeAnimationSize() / 4);
    SetUsbModeAnimationForTest(cut.data(), cut.size());
    LogLines log;
    auto* dialog = new TethraModeDialog(nullptr, "Kestrix Manager", "text");
    EXPECT_TRUE(log.Has("USB mode animation failed to load; showing its first frame"));
    EXPECT_NE(dynamic_cast<wxStaticBitmap*>(dialog->Picture()), nullptr);
    dialog->Destroy();
}

TEST_F(NotFoundDialog, WithoutAPictureWhenNothingCanBeRead) {
    // Eight bytes: the GIF89a signature followed by two zero bytes, with no frame data after them.
    const unsigned char junk[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    SetUsbModeAnimationForTest(junk, sizeof junk);
    LogLines log;
    auto* dialog = new TethraModeDialog(nullptr, "Kestrix Manager", "text");
    EXPECT_TRUE(log.Has("USB mode image failed to load"));
    EXPECT_EQ(dialog->Picture(), nullptr);
    dialog->Destroy();
}

} // namespace

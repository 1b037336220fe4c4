#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPanel_Options.h"
#include "kestrix_manager/KXMShellFiles.h"
#include "tests/kestrix_manager/MessageScreenshot.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/fileconf.h>
#include <wx/frame.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Stand-ins for gdbus and xdg-open, found first on PATH, that write their
// arguments one per line and end with the given status.
class ShellFilesTest : public kxtest::GuiTest {
protected:
    kxtest::TempDir dir;
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";

    void Tool(const std::string& name, int status) {
        auto script = dir.write("bin/" + name, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" +
                                                   dir.str() + "/calls\"\nexit " + std::to_string(status) + "\n");
        chmod(script.c_str(), 0755);
    }
    void SetUp() override {
        GuiTest::SetUp();
        setenv("PATH", (dir.str() + "/bin:" + oldPath).c_str(), 1);
    }
    void TearDown() override {
        // No job of this test starts a tool with the next test's PATH.
        EndShellJobs();
        setenv("PATH", oldPath.c_str(), 1);
        InstallConfig(nullptr);
        GuiTest::TearDown();
    }
    std::string Calls(std::size_t lines) {
        std::string calls;
        PumpUntil([&] {
            std::error_code ec;
            if (!std::filesystem::exists(dir / "calls", ec))
                return false;
            calls = kxtest::TempDir::read(dir / "calls");
            return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), '\n')) >= lines;
        });
        return calls;
    }
};

TEST_F(ShellFilesTest, ShowFileFallsBackToTheFolderAndKeepsThePathOneArgument) {
    Tool("gdbus", 1);  // no file manager on the bus
    Tool("xdg-open", 0);
    ShowFileInExplorer("/home/u/My Files", "diag; rm -rf ~.tar.gz");
    std::string calls = Calls(15);
    EXPECT_NE(calls.find("org.freedesktop.FileManager1.ShowItems\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("\n['file:///home/u/My%20Files/diag%3B%20rm%20-rf%20~.tar.gz']\n"), std::string::npos)
        << calls;
    EXPECT_NE(calls.find("/xdg-open\n/home/u/My Files\n"), std::string::npos) << calls;
}

TEST_F(ShellFilesTest, UpdateLogOpensTheStorageFoldersLog) {
    Tool("xdg-open", 0);
    InstallConfig(std::make_unique<wxFileConfig>("KXM", "Vrex Tuning", wxEmptyString, wxEmptyString, 0));
    WriteConfigString("/Globals/AppStoragePath", "/home/u/.local/share/KXManager");
    ShowUpdateLog();
    std::string calls = Calls(2);
    EXPECT_NE(calls.find("/xdg-open\n/home/u/.local/share/KXManager/log.txt\n"), std::string::npos) << calls;
}

// On a desktop where nothing opens the folder (no file manager on the bus, xdg-open
// failing), "Show Update Log" on the Options page says so in an error box that names
// the log and its folder; so does the log an update error offers to open.
TEST_F(ShellFilesTest, ADesktopThatOpensNothingIsToldInAnErrorBox) {
    Tool("gdbus", 1);
    Tool("xdg-open", 4);
    InstallConfig(std::make_unique<wxFileConfig>("KXM", "Vrex Tuning", wxEmptyString, wxEmptyString, 0));
    const std::string storage = (dir / "KXManager").string();
    WriteConfigString("/Globals/AppStoragePath", wxString::FromUTF8(storage));
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Kestrix Manager", wxPoint(0, 0), wxSize(520, 640));
    auto* page = new KXMPanel_Options(frame, nullptr);  // the frame's only child: it fills it
    page->Show();
    frame->Show();
    wxWindow* button = wxWindow::FindWindowById(KXMPanel_Options::ID_SHOW_UPDATE_LOG, page);
    ASSERT_TRUE(button);
    ASSERT_TRUE(PumpUntil([&] { return button->IsShownOnScreen(); }));
    {
        kxtest::MessageScreenshot message(wxID_OK, "show_update_log_nothing_opens");
        ClickOn(button);
        ASSERT_TRUE(PumpUntil([&] { return message.taken(); }, std::chrono::seconds(20)));
        EXPECT_FALSE(message.path().empty());
    }
    ASSERT_FALSE(SeenDialogs().empty());
    EXPECT_EQ(SeenDialogs().back().title, "Error");
    EXPECT_EQ(SeenDialogs().back().message.utf8_string(),
              "Unable to show " + storage + "/log.txt: no file manager answered, and xdg-open could not open the folder " +
                  storage + ".");

    const std::size_t before = SeenDialogs().size();
    AnswerModal(wxID_OK);
    ShowUpdateLog();
    ASSERT_TRUE(PumpUntil([&] { return SeenDialogs().size() == before + 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(SeenDialogs().back().title, "Error");
    EXPECT_EQ(SeenDialogs().back().message.utf8_string(),
              "Unable to open the application log file " + storage + "/log.txt: xdg-open could not open it.");
}

} // namespace

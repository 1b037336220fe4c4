// The device list's selection follows its files: across every sort, a filter change and
// a new listing the highlighted rows, the details pane and what Save (Ctrl+S) and
// Delete act on stay the same files, in the main window against the simulator process.
#include "tests/kestrix_manager/ManagePageFixture.h"
#include "tests/kestrix_manager/ScriptedPagePrompts.h"

#include "kestrix_manager/DetailsPane.h"
#include "kestrix_manager/manage/PagePause.h"

#include <wx/stattext.h>

#include <algorithm>

using namespace kxtest;
namespace fs = std::filesystem;

namespace {

class DeviceListSelectionTest : public ManagePageTest {
protected:
    void SetUp() override {
        ManagePageTest::SetUp();
        previousPause = SetPagePause([](std::chrono::milliseconds) {});
        chosen = temp.path() / "chosen";
        fs::create_directories(chosen);
    }
    void TearDown() override {
        ManagePageTest::TearDown();
        SetPagePause(previousPause);
    }

    // The names of the highlighted rows, in row order.
    std::vector<std::string> Highlighted() const {
        std::vector<std::string> names;
        for (long row = List()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
             row = List()->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            names.push_back(List()->GetItemText(row).utf8_string());
        return names;
    }
    // The details pane names the file once its short wait is over.
    bool DetailsName(const std::string& name) {
        return PumpUntil([&] { return page->DeviceDetailsPane().nameLabel->GetLabel().utf8_string() == name; });
    }
    // Ctrl+S into the chosen folder: the names saved there.
    std::vector<std::string> SaveSelected(PagePromptScript& prompts) {
        for (const auto& e : fs::directory_iterator(chosen))
            fs::remove(e.path());
        prompts->folders.push_back(chosen.string());
        Shortcut(ID_MANAGE_SAVE);
        EXPECT_TRUE(PumpUntil([&] { return prompts->folders.empty() && !page->IsCopyToPcRunning() && !frame->IsBusy(); },
                              std::chrono::seconds(20)));
        EXPECT_TRUE(PumpUntil([&] { return !fs::is_empty(chosen); }));
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(chosen))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Delete in the list, confirmed: what the device lost.
    void DeleteSelected(PagePromptScript& prompts, const std::string& name, int fills) {
        progress.clear();
        const auto before = DeviceNames({"datalog"});
        prompts->answers.push_back(wxID_YES);
        PressKeyInList(WXK_DELETE);
        ASSERT_TRUE(WaitForFill(fills));
        EXPECT_EQ(prompts->asked.back().message, "Are you sure you want to remove this file from the Kestrix?");
        EXPECT_EQ(progress, std::vector<std::string>{"Deleting: " + name});
        auto expected = before;
        expected.erase(expected.find(name));
        EXPECT_EQ(DeviceNames({"datalog"}), expected);
    }

    PagePauseFunction previousPause;
    fs::path chosen;
};

TEST_F(DeviceListSelectionTest, SaveAndDeleteActOnTheSelectedFileAfterEverySortFilterAndListing) {
    PagePromptScript prompts;
    StartSimulator({"--seed", "folder:40"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    RecordProgress();
    ASSERT_EQ(List()->GetItemCount(), 40);
    Select({"log_00002.log"});
    ASSERT_TRUE(DetailsName("log_00002.log"));

    // Every column, both ways: the highlight and the details stay on the file, and Save
    // copies it and nothing else.
    for (int column : {0, 2, 2, 1, 1, 0}) {
        ClickColumn(column);
        EXPECT_EQ(Highlighted(), std::vector<std::string>{"log_00002.log"}) << "column " << column;
        EXPECT_TRUE(DetailsName("log_00002.log")) << "column " << column;
        EXPECT_EQ(SaveSelected(prompts), std::vector<std::string>{"log_00002.log"}) << "column " << column;
    }
    ClickColumn(2);  // by size: the file's row number differs from its place by name
    ASSERT_NE(List()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 1);
    ASSERT_NO_FATAL_FAILURE(DeleteSelected(prompts, "log_00002.log", 2));
    EXPECT_TRUE(Highlighted().empty());

    // A filter change and a new listing keep the file selected where it is still shown.
    Select({"log_00007.log"});
    ChooseFilter("All files");
    EXPECT_EQ(Highlighted(), std::vector<std::string>{"log_00007.log"});
    ClickColumn(2);
    EXPECT_EQ(Highlighted(), std::vector<std::string>{"log_00007.log"});
    EXPECT_TRUE(DetailsName("log_00007.log"));
    EXPECT_EQ(SaveSelected(prompts), std::vector<std::string>{"log_00007.log"});
    ChooseFilter("Maps");
    EXPECT_TRUE(Highlighted().empty());
    ChooseFilter("Datalogs");
    Select({"log_00007.log"});
    const int fills = page->DeviceListFillCount();
    PostUiEvent(page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);  // lists the device again
    ASSERT_TRUE(WaitForFill(fills + 1));
    EXPECT_EQ(Highlighted(), std::vector<std::string>{"log_00007.log"});
    ClickColumn(0);
    ASSERT_NO_FATAL_FAILURE(DeleteSelected(prompts, "log_00007.log", fills + 2));
}

} // namespace

// A device folder holding an entry whose name cannot name a file (10,000 bytes long):
// the rest of the folder is listed and the user is told that an entry was left out, in
// the main window against the simulator process.
#include "tests/kestrix_manager/ManagePageFixture.h"
#include "tests/kestrix_manager/ScriptedPagePrompts.h"
#include "tests/kestrix_manager/ShownMessageBox.h"

namespace KXMDeviceListLeftOut_guitest {

using namespace kxtest;

TEST_F(ManagePageTest, AnEntryWithAnOverlongNameIsLeftOutAndTheUserIsTold) {
    PagePromptScript prompts;
    std::string shot;
    prompts->onMessage = [&](const PageQuestion& q) {
        ShownBox box(frame, wxString::FromUTF8(q.message), wxString::FromUTF8(q.caption), q.style);
        box.Show();
        shot = GuiTest::SaveScreenshot("manage_entries_left_out");
    };
    prompts->answers.push_back(wxID_OK);
    simulator = std::make_unique<KxsimProcess>(
        std::vector<std::string>{"--seed", "folder:3", "--seed", "long-name:10000"}, socket);
    ASSERT_TRUE(simulator->Running());
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    EXPECT_EQ(Names(), (std::multiset<std::string>{"log_00001.log", "log_00002.log", "log_00003.log"}));
    ASSERT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(prompts->asked[0].caption, "Warning");
    EXPECT_EQ(prompts->asked[0].message,
              "1 entry on the Kestrix is not shown: its name cannot be used as a file name.");
    EXPECT_FALSE(shot.empty());

    // Listed again (as after a send), the same entry is not told of again.
    const int fills = page->DeviceListFillCount();
    PostUiEvent(page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);
    ASSERT_TRUE(WaitForFill(fills + 1));
    EXPECT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(Names().size(), 3u);
}

}  // namespace KXMDeviceListLeftOut_guitest

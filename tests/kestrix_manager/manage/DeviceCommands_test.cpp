// When the commands of the device section run, and the delete question's text.
#include "kestrix_manager/manage/DeviceCommands.h"

#include <gtest/gtest.h>

namespace DeviceCommands_test {

using namespace manage;

TEST(DeviceCommands, RunOnlyWhenShownEnabledConnectedAndSelectedWhereNeeded) {
    // The fields come in the order the cases vary them: page shown, page enabled, connected, and
    // the number of selected files.
    const DeviceCommandState ready{true, true, true, 2};
    const struct {
        const char* what;
        DeviceCommandState state;
        bool save, del, import, image;
    } cases[] = {
        {"ready", ready, true, true, true, true},
        {"nothing selected", {true, true, true, 0}, false, false, true, true},
        {"not connected", {true, true, false, 2}, false, false, false, false},
        {"page hidden", {false, true, true, 2}, false, false, false, false},
        {"page disabled while busy", {true, false, true, 2}, false, false, false, false},
    };
    // Save and delete need a selection, while import and the startup image run with none; every
    // command needs the page shown, enabled and connected.
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceCommandRuns(kCommandSaveToPC, c.state), c.save) << c.what;
        EXPECT_EQ(DeviceCommandRuns(kCommandDeleteFiles, c.state), c.del) << c.what;
        EXPECT_EQ(DeviceCommandRuns(kCommandImportFiles, c.state), c.import) << c.what;
        EXPECT_EQ(DeviceCommandRuns(kCommandStartupImage, c.state), c.image) << c.what;
    }
    // Numbers that are not one of the four commands, zero included, never run, even when
    // everything is ready.
    for (int other : {6107, 6111, 6116, 6103, 0})
        EXPECT_FALSE(DeviceCommandRuns(other, ready)) << other;
}

TEST(DeviceCommands, DeleteQuestionNamesOneFileOrTheCount) {
    // A single file is called "this file"; any other count is written into the text.
    EXPECT_EQ(DeleteConfirmationText(1), "Are you sure you want to remove this file from the Kestrix?");
    EXPECT_EQ(DeleteConfirmationText(3), "Are you sure you want to remove these 3 files from the Kestrix?");
}

}  // namespace DeviceCommands_test

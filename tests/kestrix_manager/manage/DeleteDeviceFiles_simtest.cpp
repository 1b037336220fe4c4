// Deleting device files against the simulated Kestrix: the first refusal ends the run.
#include "kestrix_manager/manage/DeleteDeviceFiles.h"
#include "tests/kestrix_manager/manage/ManageRecorders.h"
#include "tests/usb/HostSim.h"
#include "usb/LinkLog.h"

#include <gtest/gtest.h>

namespace {

// Adds nothing to the host simulation fixture; connectDevice, kx() and host come from it.
class DeleteDeviceFilesTest : public kxtest::HostSimTest {};

TEST_F(DeleteDeviceFilesTest, TheSecondOfFourRefusedEndsTheRunThere) {
    connectDevice();
    // Only three of the four names the run will ask for are written, so b.ptm is missing on the
    // device from the start.
    kx().withFiles([](sim::VirtualFileSystem& files) {
        for (const char* p : {"maps/a.ptm", "maps/c.ptm", "datalog/d.csv"})
            files.writeFile(p, kxtest::ToBytes("x"), 0);
    });
    std::vector<std::string> log;
    // Every link log line is collected so that the refusal message can be checked.
    usb::SetLinkLog([&](const std::string& line) { log.push_back(line); });
    kxtest::RecordingBusy busy;
    std::vector<int> waited;
    // Clears the recorded requests so the command log checked at the end starts with the deletion.
    kx().clearRequests();

    // b.ptm is gone from the device already, so the device refuses it.
    const size_t deleted = manage::DeleteDeviceFiles(
        *host, {{"maps", "a.ptm"}, {"maps", "b.ptm"}, {"maps", "c.ptm"}, {"datalog", "d.csv"}},
        busy, kxtest::NoPause(&waited));
    // Unset before log goes out of scope, because the callback holds a reference to it.
    usb::SetLinkLog(nullptr);

    // Only a.ptm counts: b.ptm is refused, and c.ptm and d.csv are never tried.
    EXPECT_EQ(deleted, 1u);
    EXPECT_EQ(busy.lines(), (std::vector<std::string>{"begin Preparing to delete... 1",
                                                      "progress Deleting: a.ptm -1",
                                                      "progress Deleting: b.ptm -1",
                                                      "progress Failed to delete from Kestrix! -1"}));
    // One pause is asked for, after the failure message.
    EXPECT_EQ(waited, std::vector<int>{2000});
    EXPECT_EQ(log, std::vector<std::string>{
                       "KXMPanel_Manage::Thread_KX_DeleteFiles: failed to delete file: maps/b.ptm"});
    // The same command appears twice, once for each attempted file, and none are sent for the two
    // files after the refusal.
    EXPECT_EQ(kx().commandLog(), (std::vector<uint8_t>{0x25, 0x25}));
    kx().withFiles([](sim::VirtualFileSystem& files) {
        EXPECT_FALSE(files.exists("maps/a.ptm"));
        EXPECT_TRUE(files.exists("maps/c.ptm"));
        EXPECT_TRUE(files.exists("datalog/d.csv"));
    });
}

} // namespace

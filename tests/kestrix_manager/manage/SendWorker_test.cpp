// Device names of one send: the device folder of each kind, and a name of its own for
// every file that shares a name with an earlier one.
#include "kestrix_manager/manage/SendWorker.h"

#include <gtest/gtest.h>

namespace {

TEST(SendWorker, DevicePathsGiveRepeatedNamesANumber) {
    EXPECT_EQ(SendDevicePaths({"/a/m.ptm", "/b/m.ptm", "/c/m.ptm", "/d/x.rom", "/e/log.tar.gz", "/f/s.PNG",
                               "/g/startup_screen.fb"}),
              (std::vector<std::string>{"maps/m.ptm", "maps/m (01).ptm", "maps/m (02).ptm", "dump/x.rom",
                                        "datalog/log.tar.gz", "images/s.PNG", "images/startup_screen.fb"}));
    // An extension in other letters is not found in the name: the whole name is the base.
    EXPECT_EQ(SendDevicePaths({"/a/MAP.PTM", "/b/MAP.PTM"}),
              (std::vector<std::string>{"maps/MAP.PTM", "maps/MAP.PTM (01).ptm"}));
    // The base ends at the final extension only; a name without one is numbered at its end.
    EXPECT_EQ(SendDevicePaths({"/a/v.ptm.ptm", "/b/v.ptm.ptm", "/a/notes", "/b/notes"}),
              (std::vector<std::string>{"maps/v.ptm.ptm", "maps/v.ptm (01).ptm", "maps/notes", "maps/notes (01)"}));
    // A name a later file would get is already another file's: the next number.
    EXPECT_EQ(SendDevicePaths({"/a/m.ptm", "/b/m (01).ptm", "/c/m.ptm"}),
              (std::vector<std::string>{"maps/m.ptm", "maps/m (01).ptm", "maps/m (02).ptm"}));
    EXPECT_TRUE(SendDevicePaths({}).empty());
}

TEST(SendWorker, TwelveOfOneNameCountOnPastNine) {
    const std::vector<std::string> paths(12, "/maps/m.ptm");
    const auto device = SendDevicePaths(paths);
    ASSERT_EQ(device.size(), 12u);
    EXPECT_EQ(device[0], "maps/m.ptm");
    EXPECT_EQ(device[1], "maps/m (01).ptm");
    EXPECT_EQ(device[9], "maps/m (09).ptm");
    EXPECT_EQ(device[10], "maps/m (10).ptm");
    EXPECT_EQ(device[11], "maps/m (11).ptm");
}

} // namespace

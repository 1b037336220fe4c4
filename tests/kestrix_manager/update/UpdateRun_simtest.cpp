// Whole update runs of the program against the simulator process and the local static
// server: the device ends on the newest firmware written into its partitions.
#include "tests/kestrix_manager/update/UpdateRunFixture.h"

namespace {

using kxtest::UpdateRunTest;

TEST_F(UpdateRunTest, DeviceOnV1200IsUpdatedToTheNewestAndBootsIt) {
    startSimulator("v3", {"--set", "firmware=v1.2.0.0"});
    serveTree();
    EXPECT_EQ(2, run());

    EXPECT_EQ("v1.5.0.0-12000", connection->firmwareVersion().text);
    const std::vector<uint8_t> readInfo = {0x04, 0x03, 0x28, 0x1F, 0x32, 0x1A};
    std::vector<uint8_t> expected = readInfo;  // the test's own connect
    auto add = [&](std::vector<uint8_t> part) { expected.insert(expected.end(), part.begin(), part.end()); };
    add(readInfo);                                      // cycle 1 reads the device
    add({0x26, 0x26, 0x26});                            // its scratch folders emptied, right before
    add({0x04, 0x09, 0x0A, 0x06});                      // the updater is sent
    add({0x04, 0x19});                                  // the updater runs
    add({0x1F});                                        // planning: features, then one digest per image
    for (int i = 0; i < 4; ++i)
        add({0x2A, 0x19, 0x2B});
    add({0x1C, 0x19, 0x1B, 0x19});                      // conversion and pre-update
    // Second product id with stream flashing: set members are stream-written, the boot
    // stream is uploaded and flashed; each is verified.
    add({0x2C, 0x2D, 0x2A, 0x19, 0x2B});
    add({0x2C, 0x2D, 0x2A, 0x19, 0x2B});
    add({0x09, 0x0A, 0x16, 0x19, 0x2A, 0x19, 0x2B});
    add({0x2C, 0x2D, 0x2A, 0x19, 0x2B});
    add({0x1C, 0x19});                                  // post-update
    add({0x17, 0x18});                                  // leave the updater, reboot
    add(readInfo);                                      // cycle 2: nothing newer
    EXPECT_EQ(expected, commandLog());
    stopSimulator();
    EXPECT_EQ("firmware", bootOutcome());
    for (const auto& name : sim::FirmwareImageSet("V3"))
        EXPECT_EQ("1.5.0.0-12000", partitionVersion(name)) << name;
    EXPECT_FALSE(kxinfoKept());
}

} // namespace

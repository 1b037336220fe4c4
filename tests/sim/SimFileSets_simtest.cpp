// The simulated Kestrix's starting file sets and the paths it refuses.
#include "sim/SimFileSets.h"
#include "tests/usb/HostSim.h"
#include "usb/records/FileInfo2.h"

#include <fstream>

namespace {

TEST(SimFileSets, SetsFillTheDeviceFoldersAndUnknownSetsAreRefused) {
    sim::VirtualFileSystem fs;
    ASSERT_TRUE(sim::SeedFiles(fs, "sample"));
    for (const auto& folder : sim::VirtualFileSystem::DeviceFolders())
        EXPECT_FALSE(fs.list(folder)->empty()) << folder;
    EXPECT_EQ(fs.fileSize("datalog/empty_start.log"), 0u);
    EXPECT_TRUE(fs.isDirectory("maps/archive"));
    ASSERT_TRUE(sim::SeedFiles(fs, "each:3"));
    EXPECT_EQ(fs.list("presets")->size(), 2u + 3u);
    ASSERT_TRUE(sim::SeedFiles(fs, "gzip"));
    EXPECT_LT(fs.fileSize("datalog/zeros.log.gz").value_or(~0ull), 70'000u);
    EXPECT_LT(fs.fileSize("datalog/long.log.gz").value_or(~0ull), 14'000'000u);
    std::string error;
    for (const char* bad : {"maps", "maps:", "maps:x", "maps:100001", "files:3", "sample:2"}) {
        EXPECT_FALSE(sim::SeedFiles(fs, bad, &error)) << bad;
        EXPECT_NE(error.find("unknown file set"), std::string::npos);
    }
}

class SimRefusals : public kxtest::HostSimTest {};

TEST_F(SimRefusals, ARefusedPathIsNeitherTakenGivenDeletedNorListed) {
    connectDevice();
    kx().withFiles([](sim::VirtualFileSystem& fs) { sim::SeedFiles(fs, "sample"); });
    kx().refusePath("\\maps\\Valet_mode.ptm");
    kx().refusePath("dyno");
    const auto local = temp.write("x.ptm", "x");
    EXPECT_FALSE(host->sendFile(local.string(), "maps/Valet_mode.ptm"));
    EXPECT_FALSE(host->getFile((temp.path() / "got").string(), "maps/Valet_mode.ptm"));
    EXPECT_FALSE(host->deleteFile("maps/Valet_mode.ptm"));
    std::vector<update::FileInfo2> list;
    EXPECT_FALSE(host->listDirectory("dyno", list));
    // Others are not touched.
    EXPECT_TRUE(host->sendFile(local.string(), "maps/other.ptm"));
    EXPECT_TRUE(host->listDirectory("maps", list));
    kx().clearRefusals();
    EXPECT_TRUE(host->deleteFile("maps/Valet_mode.ptm"));
}

} // namespace

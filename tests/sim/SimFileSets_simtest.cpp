// The simulated Kestrix's starting file sets and the paths it refuses.
#include "sim/SimFileSets.h"
#include "maps/MapFile.h"
#include "maps/MapPackExtract.h"
#include "tests/usb/HostSim.h"
#include "usb/records/FileInfo2.h"

#include <fstream>
#include <zlib.h>

namespace {

// Seeds sample and checks that every device folder gets entries. It then layers each:3 and gzip
// onto the same file system, and ends with names the parser must refuse, all with the same error
// text.
TEST(SimFileSets, SetsFillTheDeviceFoldersAndUnknownSetsAreRefused) {
    sim::VirtualFileSystem fs;
    ASSERT_TRUE(sim::SeedFiles(fs, "sample"));
    for (const auto& folder : sim::VirtualFileSystem::DeviceFolders())
        EXPECT_FALSE(fs.list(folder)->empty()) << folder;
    EXPECT_EQ(fs.fileSize("datalog/empty_start.log"), 0u);
    EXPECT_TRUE(fs.isDirectory("maps/archive"));
    {
        // The sample's compressed log is a real one: it inflates whole to a CSV.
        const auto gz = fs.readFile("datalog/2026-03-09_pull_3rd_gear.log.gz");
        ASSERT_TRUE(gz);
        // Window bits of 16 plus MAX_WBITS make zlib expect a gzip header. Z_FINISH with a single
        // 1 MiB buffer means the whole log must inflate in one call to reach Z_STREAM_END.
        z_stream z{};
        ASSERT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
        std::vector<uint8_t> out(1 << 20);
        z.next_in = const_cast<uint8_t*>(gz->data());
        z.avail_in = static_cast<uInt>(gz->size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
        EXPECT_EQ(z.avail_in, 0u);
        // The first 19 bytes are exactly the CSV header line, newline included.
        EXPECT_EQ(std::string(out.begin(), out.begin() + 19), "time,rpm,boost,afr\n");
        inflateEnd(&z);
    }
    ASSERT_TRUE(sim::SeedFiles(fs, "each:3"));
    // The count assumes the two presets left by sample stay in place and each:3 adds three more.
    EXPECT_EQ(fs.list("presets")->size(), 2u + 3u);
    ASSERT_TRUE(sim::SeedFiles(fs, "gzip"));
    // value_or(~0ull) turns a missing file into the largest size, so a missing file fails the
    // bound instead of passing it.
    EXPECT_LT(fs.fileSize("datalog/zeros.log.gz").value_or(~0ull), 70'000u);
    EXPECT_LT(fs.fileSize("datalog/long.log.gz").value_or(~0ull), 14'000'000u);
    std::string error;
    // Covers a set without a count, an empty count, a non-numeric count, a count too large, an
    // unknown set name, and a count given to sample.
    for (const char* bad : {"maps", "maps:", "maps:x", "maps:100001", "files:3", "sample:2"}) {
        EXPECT_FALSE(sim::SeedFiles(fs, bad, &error)) << bad;
        EXPECT_NE(error.find("unknown file set"), std::string::npos);
    }
}

// Readable maps: the program reads each map, those in the pack too, as made for the
// device's vehicle.
TEST(SimFileSets, ReadableMapsAreMapsOfTheDevicesVehicleInMapsAndInAPack) {
    sim::VirtualFileSystem fs;
    std::string error;
    // The last argument gives the vehicle id and name the maps are made for. Three files are
    // listed in maps; extraction finds one pack among them and yields four maps in all.
    ASSERT_TRUE(sim::SeedFiles(fs, "readable-maps:2", &error, {"VEH-42", "Test Coupe"})) << error;
    kxtest::TempDir temp;
    std::vector<std::string> paths;
    const auto listing = fs.list("maps");
    ASSERT_TRUE(listing);
    for (const auto& entry : *listing) {
        const auto bytes = fs.readFile("maps/" + entry.name);
        ASSERT_TRUE(bytes) << entry.name;
        // Each file is copied to a real temp path, because ExtractMapPacks and MapFile::Load take
        // host paths.
        paths.push_back(temp.write(entry.name, std::string(bytes->begin(), bytes->end())).string());
    }
    ASSERT_EQ(paths.size(), 3u);
    const Maps::MapPackExtractResult unpacked = Maps::ExtractMapPacks(paths, temp.str());
    EXPECT_EQ(unpacked.packsExtracted, 1);
    ASSERT_EQ(unpacked.filesToSend.size(), 4u);
    for (const auto& path : unpacked.filesToSend) {
        Maps::MapFile map;
        ASSERT_TRUE(map.Load(path, false)) << path;
        EXPECT_EQ(map.EcuData().vehicleID, "VEH-42") << path;
        EXPECT_EQ(map.Header().vehicleName, "Test Coupe") << path;
        EXPECT_FALSE(map.payload.empty()) << path;
    }
    // 1001 is over the count this set accepts, while the 2 used above is within it.
    EXPECT_FALSE(sim::SeedFiles(fs, "readable-maps:1001", &error));
}

// Fixture supplying connectDevice, kx(), host and temp as they are used below.
class SimRefusals : public kxtest::HostSimTest {};

TEST_F(SimRefusals, ARefusedPathIsNeitherTakenGivenDeletedNorListed) {
    connectDevice();
    kx().withFiles([](sim::VirtualFileSystem& fs) { sim::SeedFiles(fs, "sample"); });
    // The refusal is registered with backslashes, yet the host's forward-slash path is still
    // refused, so these separator forms are matched alike.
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
    // The delete now succeeds, which shows the refused delete above left the sample file in place.
    EXPECT_TRUE(host->deleteFile("maps/Valet_mode.ptm"));
}

} // namespace

// The device listing against the simulated Kestrix: every folder one level deep, and
// listings that are odd, huge, fail half way or lose the device.
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/manage/DeviceListing.h"
#include "kestrix_manager/manage/ListingHandOver.h"
#include "sim/SimFileSets.h"
#include "tests/kestrix_manager/manage/RecordingReport.h"
#include "tests/usb/HostSim.h"
#include "usb/records/ArchiveWriter.h"
#include "usb/records/FileInfo2.h"

#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace {

namespace ar = usb::archive;

class DeviceListingTest : public kxtest::HostSimTest {
protected:
    void seed(const std::string& set) {
        kx().withFiles([&](sim::VirtualFileSystem& fs) { ASSERT_TRUE(sim::SeedFiles(fs, set)); });
    }
    std::set<std::string> paths(const DeviceListing& l) {
        std::set<std::string> out;
        for (const auto& e : l.entries)
            out.insert(e.path());
        return out;
    }
};

// A listing reply written entry by entry, so names the device's own file system would
// never hold can be sent.
std::vector<uint8_t> RawListing(const std::vector<std::pair<std::string, bool>>& pathsAndFolders) {
    ar::ArchiveWriter out;
    out.writeClassHeader(ar::ClassId::FileInfo2List);
    out.writeCount(pathsAndFolders.size());
    for (const auto& [path, folder] : pathsAndFolders) {
        out.writeClassHeader(ar::ClassId::FileInfo2);
        update::FileInfo f;
        f.Size = 1000;
        update::detail::saveFileFields(out, f);
        out.writeU8(folder ? 1 : 0);
        out.writeText(path);
    }
    return out.release();
}

TEST_F(DeviceListingTest, ListsEachRootFolderOneLevelDeep) {
    connectDevice();
    seed("sample");
    const DeviceListing listing = ListDeviceFiles(*host);
    const auto got = paths(listing);
    EXPECT_EQ(listing.leftOut, 0u);
    EXPECT_EQ(listing.failedFolders, 0u);
    EXPECT_TRUE(got.count("maps/Stage2_E85_flex.ptm"));
    EXPECT_TRUE(got.count("maps/archive"));  // a folder in a folder: one row, nothing deeper
    EXPECT_FALSE(got.count("maps/archive/old_stage1.ptm"));
    EXPECT_FALSE(got.count("archive/old_stage1.ptm"));
    EXPECT_TRUE(got.count("tuning_notes/notes.txt"));
    EXPECT_TRUE(got.count("screenshots/gauges_0002.bmp"));
    for (const auto& e : listing.entries)
        EXPECT_NE(e.fileName, "readme.txt");  // files in the root are not listed
    std::map<std::string, int64_t> sizes;
    for (const auto& e : listing.entries)
        sizes[e.path()] = e.size;
    EXPECT_EQ(sizes["dump/ECU_backup_SIM-ECU-0001.rom"], 2097152);
    EXPECT_EQ(sizes["datalog/empty_start.log"], 0);
    EXPECT_EQ(got.size(), 23u);
}

TEST_F(DeviceListingTest, RunHoldsTheConnectionLockAndHandsOverOneWholeListing) {
    auto simulation = std::make_unique<sim::KestrixSimulation>(kxtest::QuickProfile());
    simulation->kestrix().withFiles([](sim::VirtualFileSystem& fs) { sim::SeedFiles(fs, "maps:3"); });
    KXConnection connection(simulation->factory());
    ASSERT_TRUE(connection.device()->connect());
    bool lockedDuringListing = false;
    simulation->kestrix().setRequestObserver([&](const sim::LoggedRequest& r) {
        if (r.command == 0x26 && connection.mutex().try_lock())
            connection.mutex().unlock();
        else if (r.command == 0x26)
            lockedDuringListing = true;
    });
    // The orders are made with the lock free: by the end of the busy state another
    // thread takes it at once.
    struct LockAtEnd : kxtest::RecordingReport {
        std::mutex* mutex = nullptr;
        bool freeAtEnd = false;
        void endBusy() override {
            std::thread([this] {
                if ((freeAtEnd = mutex->try_lock()))
                    mutex->unlock();
            }).join();
            RecordingReport::endBusy();
        }
    } report;
    report.mutex = &connection.mutex();
    manage::ListingHandOver handOver(std::make_shared<DeviceListing>());
    RunDeviceListing(connection, report, handOver);
    EXPECT_TRUE(lockedDuringListing);
    EXPECT_TRUE(report.freeAtEnd);
    EXPECT_EQ(report.lines(),
              (std::vector<std::string>{"begin busy: Scanning Kestrix... 1", "end busy", "scanned"}));
    const auto taken = handOver.Take();
    ASSERT_TRUE(taken.listing);
    EXPECT_EQ(taken.listing->entries.size(), 3u);
    simulation->kestrix().setRequestObserver(nullptr);
    connection.device()->disconnect();
}

TEST_F(DeviceListingTest, UnsafeNamesAreLeftOutAndTheRestKept) {
    connectDevice();
    const std::string longName(300, 'L');
    kx().injectFault(0x26, {sim::CommandFault::Kind::Garbage, 0,
                            RawListing({{"maps", true}, {"..", true}, {"a\\b", true}, {"readme.txt", false}})});
    kx().injectFault(0x26, {sim::CommandFault::Kind::Garbage, 0,
                            RawListing({{"maps/good.ptm", false},
                                        {"maps/", false},  // empty name
                                        {"maps/.", false},
                                        {"maps/..", false},
                                        {"maps/back\\slash.ptm", false},  // deeper than its folder
                                        {"elsewhere/x.ptm", false},
                                        {std::string("maps/nul\0.ptm", 13), false},
                                        {"maps/" + longName, false},
                                        {"maps/bad\xFF.ptm", false},
                                        {"maps/last.ptm", false}})});
    const DeviceListing listing = ListDeviceFiles(*host);
    // The name that is not UTF-8 names a file all the same; it is shown escaped.
    EXPECT_EQ(paths(listing), (std::set<std::string>{"maps/good.ptm", "maps/bad\xFF.ptm", "maps/last.ptm"}));
    EXPECT_EQ(listing.leftOut, 2u + 7u);  // two root folders, seven files
    // The folders ".." and "a\b" were never asked for.
    size_t listings = 0;
    for (const auto& r : kx().requests())
        listings += r.command == 0x26;
    EXPECT_EQ(listings, 2u);
}

TEST_F(DeviceListingTest, AFolderThatFailsAddsNothingAndTheOthersStay) {
    connectDevice();
    seed("sample");
    kx().refusePath("datalog");
    const DeviceListing listing = ListDeviceFiles(*host);
    EXPECT_EQ(listing.failedFolders, 1u);
    for (const auto& e : listing.entries)
        EXPECT_NE(e.folder, "datalog");
    EXPECT_EQ(paths(listing).size(), 19u);
}

TEST_F(DeviceListingTest, ADeviceThatGoesDuringTheListingEndsItQuickly) {
    connectDevice();
    seed("sample");
    // Gone after a few replies: every read from then on finds no device.
    simulation->transport().pushReadFault({sim::ReadFault::Kind::Gone}, 1000, 3);
    const auto start = std::chrono::steady_clock::now();
    const DeviceListing listing = ListDeviceFiles(*host);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GE(listing.failedFolders, 1u);
    EXPECT_FALSE(listing.entries.empty());  // what came before stays
}

TEST_F(DeviceListingTest, TenThousandFilesInOneFolder) {
    connectDevice();
    seed("folder:10000");
    const DeviceListing listing = ListDeviceFiles(*host);
    EXPECT_EQ(listing.entries.size(), 10000u);
    EXPECT_EQ(listing.entries.front().folder, "datalog");
}

} // namespace

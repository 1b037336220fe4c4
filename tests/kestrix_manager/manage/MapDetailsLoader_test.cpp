// The map folder scan and the map-details worker's run over generated map folders:
// what is listed, change detection by digest, vanished and moved files, the reset, an
// empty or wrong folder, cancel, progress, vehicle names and links that loop.
#include "kestrix_manager/manage/MapDetailsLoader.h"
#include "tests/kestrix_manager/manage/MapFolderFixture.h"
#include "tests/support/HeapInUse.h"
#include "tests/support/WholeMapParse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <map>

namespace MapDetailsLoader_test {

using namespace kxtest;
using manage::MapCatalog;
namespace fs = std::filesystem;

class MapDetailsLoaderTest : public ::testing::Test {
protected:
    std::vector<std::string> Load(bool reset = false, std::function<bool()> cancelled = {}) {
        report.clear();
        manage::LoadMapDetails(catalog, {dir.str(), reset, std::move(cancelled)}, report,
                               [this](const std::string& s) { statuses.push_back(s); });
        return report.lines();
    }
    const MapEntry* Find(const std::string& name) const {
        for (const auto& e : catalog.entries)
            if (e.fileName == name)
                return &e;
        return nullptr;
    }
    std::map<std::string, std::string> Titles() const {
        std::map<std::string, std::string> out;
        for (const auto& e : catalog.entries)
            out[e.fileName] = e.title;
        return out;
    }
    // Every entry is in the path table under its own path.
    void ExpectIndexConsistent() const {
        ASSERT_EQ(catalog.pathIndex.size(), catalog.entries.size());
        for (unsigned i = 0; i < catalog.entries.size(); ++i)
            EXPECT_EQ(catalog.pathIndex.at(catalog.entries[i].path()), i) << catalog.entries[i].path();
    }

    TempDir dir;
    MapCatalog catalog;
    RecordingMapReport report;
    std::vector<std::string> statuses;
};

TEST_F(MapDetailsLoaderTest, ListsMapsAndPacksAtAnyDepthWithTheirDetails) {
    dir.write("A.PTM", MapBytes("Stage 1", "WRX", "Tuner", 2.0f, "Fast"));
    dir.write("sub/deep/er/b.Ptp", PackBytes({"one.ptm"}));
    dir.write("josé/c.ptm", MapBytes("Café", "STI", "Tuner", 1.5f));
    dir.write("broken.ptm", "not a map at all");
    dir.write("empty.ptm", "");
    dir.write("notes.txt", "x");
    dir.write("README", "x");
    dir.write("sub/.ptm.bak", "x");
    // A link back up the tree: not followed, so the scan ends and lists each file once.
    fs::create_directory_symlink(dir.path(), dir.path() / "sub" / "loop");

    const auto lines = Load();
    EXPECT_EQ(catalog.entries.size(), 5u);
    EXPECT_EQ(Titles(), (std::map<std::string, std::string>{{"A.PTM", "Stage 1"},
                                                              {"b.Ptp", manage::kUnableToLoadMapData},
                                                              {"c.ptm", "Café"},
                                                              {"broken.ptm", manage::kUnableToLoadMapData},
                                                              {"empty.ptm", manage::kUnableToLoadMapData}}));
    const MapEntry& a = *Find("A.PTM");
    EXPECT_EQ(a.folder, dir.str());
    EXPECT_EQ(a.vehicle, "WRX");
    EXPECT_EQ(a.vendor, "Tuner");
    EXPECT_EQ(a.revision, 2.0f);
    EXPECT_EQ(a.description, "Description: Fast");
    EXPECT_EQ(a.size, static_cast<int64_t>(fs::file_size(dir / "A.PTM")));
    EXPECT_EQ(a.digest.size(), 32u);
    EXPECT_EQ(a.loadedDigest, a.digest);
    EXPECT_FALSE(a.dateText.empty());
    EXPECT_NEAR(static_cast<double>(a.modified),
                static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()),
                120.0);
    EXPECT_EQ(Find("c.ptm")->folder, (dir / "josé").string());
    EXPECT_EQ(Find("b.Ptp")->folder, (dir / "sub" / "deep" / "er").string());
    // A failed load is tried again at the next run.
    EXPECT_TRUE(Find("broken.ptm")->loadedDigest.empty());
    EXPECT_TRUE(Find("empty.ptm")->digest.empty());
    ExpectIndexConsistent();
    auto vehicles = catalog.vehicles;
    std::sort(vehicles.begin(), vehicles.end());
    EXPECT_EQ(vehicles, (std::vector<std::string>{"", "STI", "WRX"}));

    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "begin Loading map details, this may take a few seconds... 1");
    EXPECT_EQ(lines[1], "cancel shown");
    EXPECT_EQ(lines[2], "progress Updating map details... 0");
    EXPECT_EQ(lines[lines.size() - 2], "updated");
    EXPECT_EQ(lines.back(), "end");
}

// A tree 2,000 folders deep (as deep as a path can name): every map in it is found,
// under its own path, however deep; a link to a map counts, a link to a folder is not
// followed. The scan holds one folder open at a time and keeps a few bytes a level: its
// peak, sampled at every entry it looks at, stays far below a folder listing's buffer
// (32 KiB) or a full path (2 to 4 KiB here) kept for each level.
TEST_F(MapDetailsLoaderTest, ListsTheMapsOfATwoThousandLevelTree) {
    constexpr int kLevels = 2000;
    std::string path = dir.str();
    int at = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 1; level <= kLevels; ++level) {
        ASSERT_EQ(::mkdirat(at, "a", 0755), 0);
        const int next = ::openat(at, "a", O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = next;
        path += "/a";
        if (level % 1000 == 0) {
            const std::string name = "level" + std::to_string(level) + ".ptm";
            const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_EQ(::write(fd, "map", 3), 3);
            ::close(fd);
        }
    }
    ::close(at);
    dir.write("top.ptm", "map");
    fs::create_symlink(dir / "top.ptm", dir / "linked.ptm");
    fs::create_directory_symlink(dir.path(), dir / "a/up");

    const std::size_t heapBefore = HeapInUseBytes();
    const int openBefore = OpenDescriptorCount();
    std::size_t heapPeak = heapBefore;
    int openPeak = openBefore;
    manage::MapScanHooks hooks;
    hooks.cancelled = [&] {
        heapPeak = std::max(heapPeak, HeapInUseBytes());
        openPeak = std::max(openPeak, OpenDescriptorCount());
        return false;
    };
    EXPECT_EQ(manage::ScanMapFolder(catalog, dir.str(), hooks), 4);
    EXPECT_LE(openPeak - openBefore, 1) << "folders open at once";
    EXPECT_LT(heapPeak - heapBefore, std::size_t{1} << 20)
        << "the scan kept " << (heapPeak - heapBefore) / kLevels << " bytes a level";
    ASSERT_NE(Find("level2000.ptm"), nullptr);
    EXPECT_EQ(Find("level2000.ptm")->folder, path);
    EXPECT_EQ(Find("level1000.ptm")->folder, path.substr(0, dir.str().size() + 2 * 1000));
    EXPECT_NE(Find("linked.ptm"), nullptr);
    ExpectIndexConsistent();
}

TEST_F(MapDetailsLoaderTest, RereadsChangedMapsOnlyAndFollowsRemovedAndMovedFiles) {
    dir.write("changed.ptm", MapBytes("Old", "WRX", "V", 1.0f));
    dir.write("touched.ptm", MapBytes("Same", "WRX", "V", 1.0f));
    dir.write("gone.ptm", MapBytes("Gone", "WRX", "V", 1.0f));
    dir.write("moved.ptm", MapBytes("Moved", "WRX", "V", 1.0f));
    dir.write("broken.ptm", "junk");
    Load();
    ASSERT_EQ(catalog.entries.size(), 5u);
    // Marks that only a new read would overwrite.
    for (auto& e : catalog.entries)
        if (e.fileName == "touched.ptm")
            e.title = "kept";

    dir.write("changed.ptm", MapBytes("New", "WRX", "V", 3.0f));
    const auto old = fs::last_write_time(dir / "touched.ptm");
    fs::last_write_time(dir / "touched.ptm", old - std::chrono::hours(48));
    fs::remove(dir / "gone.ptm");
    fs::create_directories(dir / "later");
    fs::rename(dir / "moved.ptm", dir / "later" / "moved.ptm");
    const int64_t oldModified = Find("touched.ptm")->modified;
    Load();

    EXPECT_EQ(Titles(), (std::map<std::string, std::string>{{"changed.ptm", "New"},
                                                              {"touched.ptm", "kept"},
                                                              {"moved.ptm", "Moved"},
                                                              {"broken.ptm", manage::kUnableToLoadMapData}}));
    EXPECT_EQ(Find("changed.ptm")->revision, 3.0f);
    EXPECT_EQ(Find("touched.ptm")->modified, oldModified - 48 * 3600);
    EXPECT_EQ(Find("moved.ptm")->folder, (dir / "later").string());
    ExpectIndexConsistent();

    // The reset starts from nothing: every map is read again.
    Load(true);
    EXPECT_EQ(Find("touched.ptm")->title, "Same");
    ExpectIndexConsistent();
}

// The list reads only a map's header, and reads it without the payload's text: what it
// shows of each map, and which maps it cannot load, is what the map parsed whole gives.
TEST_F(MapDetailsLoaderTest, DetailsAreThoseOfTheWholeMap) {
    Maps::MapHeader h;
    Maps::MapEcuData e;
    sim::SampleMap(6, h, e);
    sim::Bytes payload(200000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    Maps::MapHeader longTexts = h;
    longTexts.shortDesc = longTexts.longDesc = longTexts.vehicleName = longTexts.vendorName =
        sim::Base64(sim::Bytes(3000, 0x5a));
    const auto text = [](const sim::Bytes& b) { return std::string(b.begin(), b.end()); };
    const auto map = [&](const Maps::MapHeader& header, const sim::Bytes& data, const std::string& extra = {}) {
        return text(sim::EncipherMap(sim::MapXml(header, e, data, {"map", "230", extra})));
    };
    const std::string run = sim::Base64(payload);
    dir.write("typical.ptm", map(h, payload));
    dir.write("no payload.ptm", map(h, {}));
    dir.write("long texts.ptm", map(longTexts, payload));
    dir.write("payload first.ptm", text(sim::EncipherMap("<m version=\"300\"><encData>" + run +
                                                         "</encData><shortDesc>after</shortDesc></m>")));
    dir.write("title in CDATA.ptm", text(sim::EncipherMap("<m version=\"300\"><shortDesc><![CDATA[>" + run +
                                                          "<]]></shortDesc></m>")));
    dir.write("payload unclosed.ptm", text(sim::EncipherMap("<m version=\"300\"><encData>" + run + "</m>")));
    dir.write("version after payload.ptm", text(sim::EncipherMap("<m version=\"9>" + run + "<\"/>")));
    sim::Bytes cut = sim::EncipherMap(sim::MapXml(h, e, payload));
    cut.resize(cut.size() - 100);
    dir.write("cut.ptm", text(cut));
    for (const sim::BrokenMap& broken : sim::BrokenMapFiles())
        dir.write("broken " + broken.name + ".ptm", text(broken.bytes));
    dir.write("pack.ptp", PackBytes({"one.ptm"}));
    Load();

    ASSERT_EQ(catalog.entries.size(), 24u);
    for (const MapEntry& entry : catalog.entries) {
        SCOPED_TRACE(entry.fileName);
        std::ifstream in(entry.path(), std::ios::binary);
        const sim::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Maps::MapFile whole;
        if (!kxtest::WholeMapLoad(whole, bytes, false)) {
            EXPECT_EQ(entry.title, manage::kUnableToLoadMapData);
            EXPECT_TRUE(entry.loadedDigest.empty());
            continue;
        }
        EXPECT_EQ(entry.title, whole.header.shortDesc);
        EXPECT_EQ(entry.vehicle, whole.header.vehicleName);
        EXPECT_EQ(entry.vendor, whole.header.vendorName);
        EXPECT_EQ(entry.description, Maps::FormatMapDescription(whole.header));
        EXPECT_EQ(entry.revision, whole.header.revision);
        EXPECT_EQ(entry.loadedDigest, entry.digest);
    }
    EXPECT_EQ(Find("long texts.ptm")->title, longTexts.shortDesc);
    EXPECT_EQ(Find("payload first.ptm")->title, "after");
    EXPECT_EQ(Find("payload unclosed.ptm")->title, manage::kUnableToLoadMapData);
}

TEST_F(MapDetailsLoaderTest, NoMapsFoundForAnEmptyMissingOrFileFolder) {
    const std::vector<std::string> expected = {"begin Loading map details, this may take a few seconds... 1",
                                               "cancel shown",
                                               "progress Updating map details... 0",
                                               std::string("progress ") + manage::kNoMapsFound + " 100",
                                               "cancel hidden",
                                               "pause",
                                               "updated",
                                               "end"};
    dir.write("file.ptm", MapBytes("T", "V", "V", 1.0f));
    for (const std::string& folder : {(dir / "empty").string(), (dir / "missing").string(), (dir / "file.ptm").string(),
                                     std::string()}) {
        fs::create_directories(dir / "empty");
        MapCatalog fresh;
        report.clear();
        manage::LoadMapDetails(fresh, {folder, false, {}}, report, {});
        EXPECT_EQ(report.lines(), expected) << folder;
        EXPECT_TRUE(fresh.entries.empty());
    }
}

TEST_F(MapDetailsLoaderTest, ProgressCountsEntriesAndCancelStopsTheWalk) {
    for (const char* name : {"a.ptm", "b.ptm", "c.ptm"})
        dir.write(name, MapBytes(name, "Car", "V", 1.0f));
    auto lines = Load();
    std::vector<std::string> values;
    for (const auto& l : lines)
        if (l.rfind("value ", 0) == 0)
            values.push_back(l);
    EXPECT_EQ(values, (std::vector<std::string>{"value 0", "value 33", "value 66"}));
    EXPECT_EQ(catalog.vehicles, std::vector<std::string>{"Car"});

    // Cancel once the scan is through (one poll per directory entry): no map is read,
    // no "No maps found", the end events still come.
    MapCatalog fresh;
    std::swap(catalog, fresh);
    int polls = 0;
    lines = Load(false, [&] { return ++polls > 3; });
    for (const auto& e : catalog.entries)
        EXPECT_TRUE(e.title.empty()) << e.fileName;
    EXPECT_EQ(catalog.entries.size(), 3u);
    ExpectIndexConsistent();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "updated"), 1);
    EXPECT_EQ(lines.back(), "end");
    for (const auto& l : lines)
        EXPECT_EQ(l.find("No maps"), std::string::npos);
}

// The walk as it was first written: the entry at position i of n, n counted anew at
// each step; a vanished entry is erased and the next one takes position i, the last
// percentage left as it was. The progress values it posts.
std::vector<std::string> ErasingWalkValues(std::vector<bool> vanished) {
    std::vector<std::string> values;
    int last = -1;
    for (size_t i = 0; i < vanished.size();) {
        const int percent = static_cast<int>(100.0 * static_cast<double>(i) / static_cast<double>(vanished.size()));
        if (percent != last)
            values.push_back("value " + std::to_string(std::min(percent, 100)));
        if (vanished[i]) {
            vanished.erase(vanished.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        last = percent;
        ++i;
    }
    return values;
}

TEST_F(MapDetailsLoaderTest, VanishedFilesLeaveTheOthersInOrderAndACancelKeepsTheUnvisited) {
    for (int i = 0; i < 10; ++i)
        dir.write("m" + std::to_string(i) + ".ptm", MapBytes("T" + std::to_string(i), "Car", "V", 1.0f));
    Load();
    const std::vector<MapEntry> before = catalog.entries;
    ASSERT_EQ(before.size(), 10u);
    // Every other entry in the catalog's order vanishes, the first and last included.
    std::vector<bool> vanished;
    for (size_t i = 0; i < before.size(); ++i) {
        vanished.push_back(i % 2 == 0 || i == 9);
        if (vanished.back())
            fs::remove(before[i].path());
    }
    const MapCatalog full = catalog;

    // Cancelled before the fifth entry of the walk (the scan polls once per file): of
    // the four visited, the two vanished go; the six not visited stay as they were.
    int polls = 0;
    Load(false, [&] { return ++polls > 4 + 4; });
    std::vector<std::string> names;
    for (const auto& e : catalog.entries)
        names.push_back(e.fileName);
    std::vector<std::string> expected;
    for (size_t i = 0; i < before.size(); ++i)
        if (i >= 4 || !vanished[i])
            expected.push_back(before[i].fileName);
    EXPECT_EQ(names, expected);
    ExpectIndexConsistent();

    catalog = full;
    const auto lines = Load();
    names.clear();
    expected.clear();
    for (const auto& e : catalog.entries)
        names.push_back(e.fileName + " " + e.title);
    for (size_t i = 0; i < before.size(); ++i)
        if (!vanished[i])
            expected.push_back(before[i].fileName + " " + before[i].title);
    EXPECT_EQ(names, expected);
    ExpectIndexConsistent();
    std::vector<std::string> values;
    for (const auto& l : lines)
        if (l.rfind("value ", 0) == 0)
            values.push_back(l);
    EXPECT_EQ(values, ErasingWalkValues(vanished));
}

TEST_F(MapDetailsLoaderTest, PostsTheScanStatusOnEveryTenthFolderVisit) {
    for (int i = 0; i < 29; ++i)
        fs::create_directories(dir / ("f" + std::to_string(i)));
    Load();
    EXPECT_EQ(statuses.size(), 3u) << "30 visits, wherever the run's count stood";
    for (const auto& s : statuses)
        EXPECT_EQ(s.rfind("Scanning for changes: " + dir.str(), 0), 0u) << s;
}

TEST_F(MapDetailsLoaderTest, AFolderThatVanishesDuringTheScanEndsOnlyItsOwnListing) {
    dir.write("a.ptm", MapBytes("A", "Car", "V", 1.0f));
    for (int i = 0; i < 20; ++i)
        dir.write("sub/m" + std::to_string(i) + ".ptm", "x");
    int polls = 0;
    manage::MapScanHooks hooks;
    hooks.cancelled = [&] {
        // Once the scan is inside "sub", the folder goes.
        if (++polls == 3)
            fs::remove_all(dir / "sub");
        return false;
    };
    const int found = manage::ScanMapFolder(catalog, dir.str(), hooks);
    EXPECT_GE(found, 1);
    EXPECT_LE(found, 21);
    EXPECT_NE(Find("a.ptm"), nullptr);
    // Only files that were there when their entry was handled are entries.
    EXPECT_EQ(static_cast<size_t>(found), catalog.entries.size());
}

// A pipe named like a map would hold the worker (and the GUI waiting on it) forever.
TEST_F(MapDetailsLoaderTest, APipeNamedLikeAMapIsPassedOver) {
    dir.write("a.ptm", MapBytes("A", "Car", "V", 1.0f));
    const std::string pipe = (dir / "evil.ptm").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    auto run = std::async(std::launch::async, [&] { return Load(); });
    if (run.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the stuck reader go before failing.
        const int fd = open(pipe.c_str(), O_WRONLY);
        close(fd);
        run.wait();
        FAIL() << "the scan waited on the pipe";
    }
    EXPECT_EQ(Titles(), (std::map<std::string, std::string>{{"a.ptm", "A"}}));
}

TEST(MapDetailsLoader, TrimsOneTrailingSeparator) {
    const struct {
        std::string in, out;
        bool trimmed;
    } cases[] = {{"/m/Maps/", "/m/Maps", true}, {"C:\\Maps\\", "C:\\Maps", true},
                 {"/m//", "/m/", true},         {"/m/Maps", "/m/Maps", false},
                 {"", "", false}};
    for (auto c : cases) {
        EXPECT_EQ(manage::TrimMapFolder(c.in), c.trimmed) << c.out;
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(MapCatalog, VehicleNamesInOrderOfFirstMeetingWithTheEmptyName) {
    MapCatalog catalog;
    for (const char* v : {"WRX", "WRX", ""}) {
        catalog.entries.emplace_back("x", "f");
        catalog.entries.back().vehicle = v;
    }
    catalog.CollectMapVehicles();
    EXPECT_EQ(catalog.vehicles, (std::vector<std::string>{"WRX", ""}));
    EXPECT_TRUE(catalog.vehiclesChanged);
}

}  // namespace MapDetailsLoader_test

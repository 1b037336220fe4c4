// The texts of the details panes, and deleting local maps with the user's answer.
#include "kestrix_manager/manage/LocalMapDelete.h"
#include "kestrix_manager/manage/MapSelectionDetails.h"
#include "tests/kestrix_manager/manage/ManageRecorders.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// MapDetailsText looks the vendor up by Maps::VendorDigestKey in the given table and shows the
// found name, or the raw vendor when the table lacks it; the revision 3.0f prints as "v3.00", and
// each line but the last ends in a space before its break.
TEST(MapSelectionDetails, MapDeviceFileAndPackTexts) {
    MapEntry map("a.ptm", "/m");
    map.vendor = "acme";
    map.revision = 3.0f;
    map.description = "Description: fast";
    EXPECT_EQ(manage::MapDetailsText(map, {{Maps::VendorDigestKey("acme"), "ACME Tuning"}}),
              "Vendor: ACME Tuning \nRevision: v3.00 \nDescription: fast");
    EXPECT_EQ(manage::MapDetailsText(map, {}), "Vendor: acme \nRevision: v3.00 \nDescription: fast");

    // Only "maps" itself or a folder beneath it counts: "mapsx" shares the letters without the
    // separator, and "logs/maps" has "maps" last rather than first.
    for (const char* folder : {"maps", "maps/sub"})
        EXPECT_TRUE(manage::IsDeviceMapFolder(folder)) << folder;
    for (const char* folder : {"datalog", "mapsx", "logs/maps", ""})
        EXPECT_FALSE(manage::IsDeviceMapFolder(folder)) << folder;

    // A file outside the map folders gets its name as title and its size in bytes on the vehicle
    // line, 1536 printed whole rather than in larger units.
    MapEntry file("run.log", "datalog");
    file.size = 1536;
    manage::FillDeviceFileDetails(file);
    EXPECT_EQ(file.title, "run.log");
    EXPECT_EQ(file.vehicle, "Size: 1536 bytes");

    MapEntry device("m.ptm", "maps");
    device.vendor = "kept";
    // Without a header the title becomes the failure text, while fields set before, such as the
    // vendor here, are left as they were.
    manage::FillDeviceMapDetails(device, nullptr);
    EXPECT_EQ(device.title, manage::kFailedToRetrieveMapData);
    EXPECT_EQ(device.vendor, "kept");
    Maps::MapHeader header;
    header.shortDesc = "Stage 2";
    header.vendorName = "acme";
    header.vehicleName = "WRX";
    header.revision = 1.25f;
    header.longDesc = "long";
    // With a header its fields replace the entry's, and the long description gains the
    // "Description: " prefix that MapDetailsText prints unchanged.
    manage::FillDeviceMapDetails(device, &header);
    EXPECT_EQ(device.title, "Stage 2");
    EXPECT_EQ(device.vehicle, "WRX");
    EXPECT_EQ(device.revision, 1.25f);
    EXPECT_EQ(device.description, "Description: long");

    // Every name ends with a line break, the last one included.
    EXPECT_EQ(manage::MapPackContentsText({"a.ptm", "b.ptm"}), "a.ptm\nb.ptm\n");
    // A name with a NUL, a line break or bytes that are no UTF-8 stays one showable line.
    EXPECT_EQ(manage::MapPackContentsText({std::string("..\0/x", 5), "a\nb", "caf\xe9", "café"}),
              "..?/x\na?b\ncaf?\ncafé\n");
}

// Past the names the pane shows, the rest are counted on one last line.
TEST(MapSelectionDetails, PackTextShowsTheFirstNamesAndCountsTheRest) {
    const std::size_t shown = manage::kPackContentsShown;
    std::vector<std::string> names;
    std::string firstNames;
    // One name past a hundred thousand beyond the shown count, so the largest case reads every
    // name made.
    for (std::size_t i = 0; i < shown + 100000; ++i)
        names.push_back(std::to_string(i) + ".ptm");
    for (std::size_t i = 0; i < shown; ++i)
        firstNames += names[i] + "\n";
    const struct {
        std::size_t names;
        std::string text;
    } cases[] = {
        {0, ""},
        {shown, firstNames},
        {shown + 1, firstNames + "... and 1 more\n"},
        {shown + 100000, firstNames + "... and 100000 more\n"},
    };
    // Each case passes the first c.names names, from none up to all of them.
    for (const auto& c : cases) {
        const std::string text =
            manage::MapPackContentsText({names.begin(), names.begin() + static_cast<std::ptrdiff_t>(c.names)});
        // The count of lines first: a pack shown whole would print its every name.
        ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(c.text.begin(), c.text.end(), '\n'))
            << c.names;
        EXPECT_EQ(text, c.text) << c.names;
    }
}

TEST(LocalMapDelete, AsksThenRemovesEachAndNamesWhatCannotGo) {
    kxtest::TempDir dir;
    const std::string a = dir.write("a.ptm", "a").string(), b = dir.write("b.ptm", "b").string();
    // A folder in a map's place cannot be removed as a file.
    const std::string stuck = (dir / "stuck.ptm").string();
    fs::create_directories(fs::path(stuck) / "inside");
    const std::string gone = (dir / "gone.ptm").string();

    // ScriptedQuestions answers from its list in order and records each question as "ask", its
    // title and its text.
    kxtest::ScriptedQuestions no({false});
    EXPECT_FALSE(manage::DeleteLocalMaps({a}, no));
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(no.shown, (std::vector<std::string>{
                            "ask Confirm Map Delete: Are you sure you want to remove this file from your computer?"}));

    kxtest::ScriptedQuestions yes({true});
    // One question covers all four paths, counting them in its text; the files are then tried one
    // by one, and the result here is true although one of them stayed.
    EXPECT_TRUE(manage::DeleteLocalMaps({a, stuck, gone, b}, yes));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(stuck));
    ASSERT_EQ(yes.shown.size(), 2u);
    EXPECT_EQ(yes.shown[0], "ask Confirm Map Delete: Are you sure you want to remove these 4 files from your computer?");
    // Failures come together in one error box that names the path left behind.
    EXPECT_NE(yes.shown[1].find("Map Delete Error"), std::string::npos);
    EXPECT_NE(yes.shown[1].find("Unable to remove " + stuck), std::string::npos);
}

} // namespace

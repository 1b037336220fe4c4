// What the device file list shows of a listing: filtered rows, their texts and order,
// the maps warning, names shown safely, and the path index.
#include "kestrix_manager/manage/DeviceFileList.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Builds an entry with only name, folder and size set; the other fields keep MapEntry's defaults.
MapEntry Entry(const char* name, const char* folder, int64_t size) {
    MapEntry e(name, folder);
    e.size = size;
    return e;
}

// Positions matter below: 0 b.ptm, 1 a.ptm, 2 run.log, 3 dyno1.csv, 4 shot.bmp, 5 x.rom, 6
// notes.txt, 7 old. Three entries sit in maps, old has size 0, and tuning_notes is a folder the
// type table does not know.
const std::vector<MapEntry> kListing = {
    Entry("b.ptm", "maps", 300),         Entry("a.ptm", "maps", 100),      Entry("run.log", "datalog", 5000),
    Entry("dyno1.csv", "dyno", 20),      Entry("shot.bmp", "screenshots", 7), Entry("x.rom", "dump", 2048),
    Entry("notes.txt", "tuning_notes", 1), Entry("old", "maps", 0),
};

// A column's texts of the rows, as the list shows them.
std::vector<std::string> Cells(const DeviceRows& rows, int column, const std::vector<MapEntry>& entries = kListing) {
    std::vector<std::string> out;
    // rows holds indexes into entries, so each cell is read from the listing itself.
    for (uint32_t i : rows.rows)
        out.push_back(DeviceCellText(entries[i], column));
    return out;
}
std::vector<std::string> Names(const DeviceRows& rows) { return Cells(rows, kDeviceColumnFilename); }
// Whether each row shows the map image.
std::vector<bool> MapRows(const DeviceRows& rows, const std::vector<MapEntry>& entries = kListing) {
    // The map image follows the entry's filter slot, which comes from its folder and not from the
    // name's extension: "old" in maps shows it, and "c.ptm" in a folder named "Map" does not.
    const auto slots = DeviceFilterSlots(entries);
    std::vector<bool> out;
    for (uint32_t i : rows.rows)
        out.push_back(IsDeviceMapSlot(slots[i]));
    return out;
}

TEST(DeviceFileList, FilterShowsTheFoldersOfItsEntry) {
    // Rows keep listing order, so b.ptm comes before a.ptm.
    EXPECT_EQ(Names(BuildDeviceRows(kListing, "Maps")), (std::vector<std::string>{"b.ptm", "a.ptm", "old"}));
    // Datalogs takes both the datalog and the dyno folders.
    EXPECT_EQ(Names(BuildDeviceRows(kListing, "Datalogs")), (std::vector<std::string>{"run.log", "dyno1.csv"}));
    EXPECT_EQ(Names(BuildDeviceRows(kListing, "Images")), (std::vector<std::string>{"shot.bmp"}));
    EXPECT_EQ(BuildDeviceRows(kListing, "All files").rows.size(), kListing.size());
    // Filter texts must match the entry exactly, letter case included.
    EXPECT_TRUE(BuildDeviceRows(kListing, "maps").rows.empty());  // exact
    // Folders the table does not list show under "All files" only, an empty filter
    // text included, and a folder named like a type holds no maps.
    const std::vector<MapEntry> unknown = {Entry("notes.txt", "tuning_notes", 1), Entry("c.ptm", "Map", 10)};
    for (const char* filter : {"", "Map", "tuning_notes"})
        EXPECT_TRUE(BuildDeviceRows(unknown, filter).rows.empty()) << '"' << filter << '"';
    const DeviceRows unknownAll = BuildDeviceRows(unknown, "All files");
    ASSERT_EQ(unknownAll.rows.size(), 2u);
    // An unknown folder's type cell is its own name, so the folder "Map" shows "Map" without being
    // the maps type.
    EXPECT_EQ(Cells(unknownAll, kDeviceColumnType, unknown)[1], "Map");
    EXPECT_FALSE(MapRows(unknownAll, unknown)[1]);
    EXPECT_EQ(unknownAll.mapCount, 0);

    const DeviceRows all = BuildDeviceRows(kListing, "All files");
    // mapCount counts the rows in the maps slot: b.ptm, a.ptm and old here, and zero for the
    // unknown listing and for Datalogs.
    EXPECT_EQ(all.mapCount, 3);
    const auto types = Cells(all, kDeviceColumnType);
    EXPECT_EQ(types[6], "tuning_notes");  // unknown folder: its own name
    EXPECT_EQ(types[4], "Image");
    EXPECT_EQ(types[5], "ECU Data");
    // x.rom is 2048 bytes, and 2048 / 1024 = 2.0 KB.
    EXPECT_EQ(Cells(all, kDeviceColumnSize)[5], "2.0 KB");
    // A column number outside the named ones gives an empty cell.
    EXPECT_EQ(Cells(all, 7)[0], "");
    EXPECT_EQ(MapRows(all), (std::vector<bool>{true, true, false, false, false, false, false, true}));
    // All files keeps listing order, so row 2 is entry 2.
    EXPECT_EQ(all.rows[2], 2u);
    EXPECT_EQ(BuildDeviceRows(kListing, "Datalogs").mapCount, 0);
}

namespace {

// The rows sorted one by one, as the list once did: what a prepared order must give.
void SortDeviceRows(std::vector<uint32_t>& rows, const std::vector<MapEntry>& entries, int column, bool descending) {
    // The Type column is ordered by its shown text. The other columns go through
    // CompareDeviceEntries, always ascending, and the direction is applied here by flipping the
    // test.
    auto less = [&](uint32_t x, uint32_t y) {
        int c;
        if (column == kDeviceColumnType)
            c = DeviceCellText(entries[x], column).compare(DeviceCellText(entries[y], column));
        else
            c = CompareDeviceEntries(entries[x], entries[y], column, false);
        // Flipping to c > 0 instead of reversing the result keeps equal keys in listing order in
        // both directions.
        return descending ? c > 0 : c < 0;
    };
    // stable_sort is what keeps ties in listing order, and a prepared order must reproduce that.
    std::stable_sort(rows.begin(), rows.end(), less);
}

} // namespace

TEST(DeviceFileList, SortsByEachColumnBothWays) {
    struct Case {
        int column;
        bool descending;
        std::vector<std::string> names;
    };
    // Ascending, the sizes are 0, 1, 7, 20, 100, 300, 2048 and 5000, so old comes first and
    // run.log last.
    const Case cases[] = {
        {kDeviceColumnFilename, false, {"a.ptm", "b.ptm", "dyno1.csv", "notes.txt", "old", "run.log", "shot.bmp", "x.rom"}},
        {kDeviceColumnFilename, true, {"x.rom", "shot.bmp", "run.log", "old", "notes.txt", "dyno1.csv", "b.ptm", "a.ptm"}},
        {kDeviceColumnSize, false, {"old", "notes.txt", "shot.bmp", "dyno1.csv", "a.ptm", "b.ptm", "x.rom", "run.log"}},
        {kDeviceColumnSize, true, {"run.log", "x.rom", "b.ptm", "a.ptm", "dyno1.csv", "shot.bmp", "notes.txt", "old"}},
    };
    for (const Case& c : cases) {
        DeviceRows rows = BuildDeviceRows(kListing, "All files");
        SortDeviceRows(rows.rows, kListing, c.column, c.descending);
        EXPECT_EQ(Names(rows), c.names) << "column " << c.column << (c.descending ? " descending" : "");
    }
    // Type: "Datalog" < "ECU Data" < "Image" < "Map" < "tuning_notes" (byte order).
    DeviceRows rows = BuildDeviceRows(kListing, "All files");
    SortDeviceRows(rows.rows, kListing, kDeviceColumnType, false);
    EXPECT_EQ(Cells(rows, kDeviceColumnType), (std::vector<std::string>{"Datalog", "Datalog", "ECU Data", "Image", "Map", "Map", "Map",
                                               "tuning_notes"}));
    // Entry 3 is in dyno (Datalog) and entry 4 in screenshots (Image), so "Datalog" sorts first;
    // passing true as the last argument flips the sign.
    EXPECT_LT(CompareDeviceEntries(kListing[3], kListing[4], kDeviceColumnType, false), 0);
    EXPECT_GT(CompareDeviceEntries(kListing[3], kListing[4], kDeviceColumnType, true), 0);
    // An unknown column compares every pair as equal.
    EXPECT_EQ(CompareDeviceEntries(kListing[3], kListing[4], 7, false), 0);
    // File names compare as bytes: a longer name after its prefix, "é" after "z".
    EXPECT_LT(CompareDeviceEntries(Entry("ab", "m", 0), Entry("abc", "m", 0), 0, false), 0);
    // 'z' is byte 0x7A and "é" starts with byte 0xC3, so byte order puts "é" after "z".
    EXPECT_LT(CompareDeviceEntries(Entry("z", "m", 0), Entry("\xC3\xA9", "m", 0), 0, false), 0);
}

// Rows made in a prepared order of the entries are the rows a sort gives, for every
// filter, column and direction (equal keys in listing order).
TEST(DeviceFileList, RowsInAPreparedOrderAreTheSortedRows) {
    // The entry index is appended so that rows with equal texts must still come in the same
    // listing order.
    auto texts = [](const DeviceRows& rows) {
        std::vector<std::string> out;
        for (uint32_t i : rows.rows)
            out.push_back(DeviceCellText(kListing[i], 0) + "|" + DeviceCellText(kListing[i], 1) + "|" +
                          DeviceCellText(kListing[i], 2) + "|" + std::to_string(i));
        return out;
    };
    // "nothing" matches no entry, so both sides must give no rows.
    for (const char* filter : {"All files", "Maps", "Datalogs", "Images", "nothing"})
        for (int column : {kDeviceColumnFilename, kDeviceColumnType, kDeviceColumnSize})
            for (bool descending : {false, true}) {
                DeviceRows sorted = BuildDeviceRows(kListing, filter);
                SortDeviceRows(sorted.rows, kListing, column, descending);
                // Here the order is worked out once for the whole listing, by column and
                // direction, and the filter walks it; the result must equal filtering first and
                // sorting after.
                const DeviceRows walked = BuildDeviceRows(DeviceFilterSlots(kListing), filter,
                                                          DeviceEntryOrder(kListing, column, descending));
                EXPECT_EQ(texts(walked), texts(sorted)) << filter << " column " << column << " " << descending;
                EXPECT_EQ(walked.mapCount, sorted.mapCount);
            }
}

TEST(DeviceFileList, LeftOutEntriesAreToldOfByCount) {
    // With nothing left out and no failed folders, there is no warning at all.
    EXPECT_EQ(LeftOutEntriesWarning(0, 0), "");
    EXPECT_EQ(LeftOutEntriesWarning(1, 0), "1 entry on the Kestrix is not shown: its name cannot be used as a file name.");
    // Each part takes its plural form, and the two parts are joined by a newline.
    EXPECT_EQ(LeftOutEntriesWarning(3, 2), "3 entries on the Kestrix are not shown: their names cannot be used as file "
                                           "names.\n2 folders of the Kestrix could not be listed.");
    EXPECT_EQ(LeftOutEntriesWarning(0, 1), "1 folder of the Kestrix could not be listed.");
}

TEST(DeviceFileList, SizeTexts) {
    // Below 1024 the size shows in bytes. 1024 shows as 1.0 KB, 2^20 as 1.0 MB and 2^30 as 1.0 GB,
    // each with one decimal, so 1536 is 1.5 KB. TB is the largest unit, so 2^50 shows as 1024.0
    // TB. Zero shows N/A, and a negative size stays in bytes.
    const std::pair<int64_t, const char*> sizes[] = {
        {0, "N/A"},           {1, "1 B"},           {1023, "1023 B"},         {1024, "1.0 KB"},
        {1536, "1.5 KB"},     {1048576, "1.0 MB"},  {1073741824, "1.0 GB"},   {3221225472, "3.0 GB"},
        {1099511627776 * 2, "2.0 TB"},  {1125899906842624, "1024.0 TB"}, {-5, "-5 B"},
    };
    for (const auto& [size, text] : sizes)
        EXPECT_EQ(DeviceSizeText(size), text) << size;
}

TEST(DeviceFileList, WarningAboveOneHundredMaps) {
    // Exactly 100 maps gives no warning. Above that, the number to delete is the count less 100,
    // so 250 asks for 150.
    EXPECT_EQ(TooManyMapsWarning(100), "");
    EXPECT_EQ(TooManyMapsWarning(101),
              "WARNING: The Kestrix currently contains more than 100 maps. Please delete 1 before disconnecting.");
    EXPECT_NE(TooManyMapsWarning(250).find("Please delete 150 before"), std::string::npos);
}

TEST(DeviceFileList, NamesShownAsValidTextWithOddBytesEscaped) {
    // Valid UTF-8 passes through. Invalid bytes, over-long forms, cut sequences and control
    // characters, C0 and C1 alike, become two-digit \x escapes, and a real backslash is doubled so
    // it cannot be read as the start of an escape.
    const std::pair<std::string, std::string> names[] = {
        {"Stage1.ptm", "Stage1.ptm"},
        {"caf\xC3\xA9.log", "caf\xC3\xA9.log"},         // UTF-8 stays
        {"bad\xFF\xFE.log", "bad\\xFF\\xFE.log"},       // not UTF-8
        {"over\xC0\xAFlong", "over\\xC0\\xAFlong"},     // over-long form of '/'
        {"cut\xE2\x82", "cut\\xE2\\x82"},              // sequence cut short
        {"tab\there", "tab\\x09here"},
        {"esc\x1B[2Jclear", "esc\\x1B[2Jclear"},
        {"csi\xC2\x9B" "31m", "csi\\xC2\\x9B31m"},   // C1 control, as UTF-8
        {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},             // the first character past C1 stays
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const auto& [raw, shown] : names)
        EXPECT_EQ(ShownDeviceName(raw), shown);
}

TEST(DeviceFileList, PathIndexPointsToTheLaterOfTwoEqualPaths) {
    const std::vector<MapEntry> entries = {Entry("a.ptm", "maps", 1), Entry("a.log", "datalog", 2),
                                           Entry("a.ptm", "maps", 3)};
    // The index is keyed by folder/name, and when two entries share a path the later index wins:
    // entries 0 and 2 both give maps/a.ptm, and the index holds 2.
    const auto index = BuildDevicePathIndex(entries);
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.at("maps/a.ptm"), 2u);
    EXPECT_EQ(index.at("datalog/a.log"), 1u);
}

} // namespace

// The map list's vehicle and search filters and its sort by column.
#include "kestrix_manager/manage/MapFilters.h"
#include "kestrix_manager/manage/MapListColumns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Builds an entry whose filter texts are set and whose other fields keep the values MapEntry's
// constructor gives them.
MapEntry Entry(const std::string& fileName, const std::string& folder, const std::string& vehicle,
               const std::string& vendor = "", const std::string& title = "", const std::string& description = "") {
    MapEntry e(fileName, folder);
    e.vehicle = vehicle;
    e.vendor = vendor;
    e.title = title;
    e.description = description;
    return e;
}

// The vehicle filter matches exactly and with case: "STI" leaves out entry 7's "sti", and "" shows
// only entry 6, which has no vehicle. Search looks in vehicle, vendor, title, description and file
// name only.
TEST(MapFilters, VehicleExactlyAndSearchInFiveTextsIgnoringAsciiCase) {
    std::vector<MapEntry> entries = {
        Entry("a.ptm", "/m", "Subaru WRX"),                   // 0 vehicle
        Entry("b.ptm", "/m", "STI", "wrx tuning"),            // 1 vendor
        Entry("c.ptm", "/m", "STI", "", "My WrX map"),        // 2 title
        Entry("d.ptm", "/m", "STI", "", "", "for the WRX"),   // 3 description
        Entry("wrx-e.ptm", "/m", "STI"),                      // 4 file name
        Entry("f.ptm", "/m/wrx", "STI"),                      // 5 only the folder
        Entry("g.ptm", "/m", "", "", "Café"),                 // 6 no vehicle, UTF-8 title
        Entry("h.ptm", "/m", "sti"),                          // 7 vehicle in another case
    };
    // Entry 5 gets "wrx" in its date text and a revision, yet the "wrx" cases leave it out, so
    // neither field is searched, nor is its folder.
    entries[5].revision = 1.0f;
    entries[5].dateText = "wrx";
    const struct {
        std::string vehicle, search;
        std::vector<unsigned> shown;
    } cases[] = {
        {"All Vehicles", "", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"All Vehicles", "wrx", {0, 1, 2, 3, 4}},
        {"All Vehicles", "WRX", {0, 1, 2, 3, 4}},
        {"STI", "", {1, 2, 3, 4, 5}},
        {"STI", "wrx", {1, 2, 3, 4}},
        {"", "", {6}},
        {"All Vehicles", "café", {6}},
        {"All Vehicles", "CAFÉ", {}},  // case is folded for ASCII letters only
        {"All Vehicles", "zzz", {}},
        {"All Vehicles", "TUNING", {1}},             // at the very end of a text
        {"All Vehicles", "wrx tuning and more", {}},  // longer than every text
        {"Nothing", "", {}},
    };
    // FilterMaps gives the indices of the shown entries in entry order.
    for (const auto& c : cases)
        EXPECT_EQ(manage::FilterMaps(entries, c.vehicle, c.search), c.shown) << c.vehicle << "/" << c.search;
}

// Names compare by byte, so 'Z' (0x5A) and 'B' come before lower case: vehicles "a", "B", "c" sort
// as {1, 0, 2}. Reverse flips the whole order. Size goes smallest first (1, 5, 9), while revision
// goes 3, 2, 1 and date 30, 20, 10.
TEST(MapListColumns, SortsEachColumnItsWayAndReverses) {
    std::vector<MapEntry> e = {Entry("b.ptm", "/z", "a"), Entry("Z.ptm", "/a", "B"), Entry("a.ptm", "/m", "c")};
    e[0].revision = 2.0f, e[1].revision = 3.0f, e[2].revision = 1.0f;
    e[0].modified = 20, e[1].modified = 10, e[2].modified = 30;
    e[0].size = 5, e[1].size = 1, e[2].size = 9;
    // The vendor starting with byte 0xC3 sorts after "z", so the vendor order is a, z, then entry
    // 0.
    e[0].vendor = "\xC3\xA9", e[1].vendor = "z", e[2].vendor = "a";  // UTF-8 bytes sort after ASCII
    const struct {
        std::string column;
        bool reverse;
        std::vector<unsigned> order;
    } cases[] = {
        {"Filename", false, {1, 2, 0}}, {"Filename", true, {0, 2, 1}},  // 'Z' before 'a'
        {"Path", false, {1, 2, 0}},     {"Vehicle", false, {1, 0, 2}},
        {"Vendor", false, {2, 1, 0}},   {"Revision", false, {1, 0, 2}},  // highest first
        {"Revision", true, {2, 0, 1}},  {"Date", false, {2, 0, 1}},      // newest first
        {"Size", false, {1, 0, 2}},     {"Size", true, {2, 0, 1}},
    };
    for (const auto& c : cases) {
        std::vector<unsigned> shown = {0, 1, 2};
        manage::SortShownMaps(shown, e, c.column, c.reverse);
        EXPECT_EQ(shown, c.order) << c.column << (c.reverse ? " reverse" : "");
    }
    // An empty or unknown column puts neither entry first in the pairs checked here, even with
    // reverse set.
    EXPECT_FALSE(manage::CompareMaps(e[0], e[1], "", false));
    EXPECT_FALSE(manage::CompareMaps(e[1], e[0], "Nope", true));
}

// A hostile map may carry a revision that reads as NaN; the sort stays ordered and the
// NaN rows go last.
TEST(MapListColumns, RevisionNaNSortsAsTheLowest) {
    std::vector<MapEntry> e;
    for (int i = 0; i < 64; ++i) {
        e.push_back(Entry("m", "/", ""));
        // Indices 0, 3, …, 63 get NaN, 22 of the 64. The rest hold their own index, so the numbers
        // are distinct.
        e.back().revision = i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(i);
    }
    std::vector<unsigned> shown;
    for (unsigned i = 0; i < e.size(); ++i)
        shown.push_back(i);
    manage::SortShownMaps(shown, e, "Revision", false);
    bool nanSeen = false;
    // Starting at infinity lets the first number pass, and each later number must be no higher
    // than the one before.
    float last = std::numeric_limits<float>::infinity();
    for (unsigned p : shown) {
        // NaN rows are skipped, but once one is seen, any number after it fails.
        if (std::isnan(e[p].revision)) {
            nanSeen = true;
            continue;
        }
        EXPECT_FALSE(nanSeen) << "a number after a NaN";
        EXPECT_LE(e[p].revision, last);
        last = e[p].revision;
    }
    // The revision text always shows two decimals.
    EXPECT_EQ(manage::MapRevisionText(2.0f), "2.00");
    EXPECT_EQ(manage::MapRevisionText(1.5f), "1.50");
}

} // namespace

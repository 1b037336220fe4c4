#pragma once
// The columns the map list can show, always in this order (only their visibility
// changes), with their settings, and the order of the list's rows by one column.
#include "kestrix_manager/manage/ColumnSample.h"
#include "kestrix_manager/manage/MapEntry.h"

#include <array>
#include <string>
#include <vector>

namespace manage {

struct MapListColumn {
    const char* name;        // header text, check item text and the column's key
    const char* shownKey;    // bool
    bool shownByDefault;
    const char* widthKey;    // int, pixels
    int defaultWidth;
    int menuId;              // the column menu's check item
};

extern const std::array<MapListColumn, 7> kMapListColumns;

inline constexpr const char* kMapListSortKey = "/Manage/MapSearchColSort";
inline constexpr const char* kMapListSortReverseKey = "/Manage/MapSearchColSortReverse";

// True when the entry a must come before b in the list sorted by the named column;
// never for an unknown name (the rows then keep no defined order). Names ascend
// (bytes compared unsigned, case counts), revisions and dates descend, sizes ascend;
// reverse turns each around.
bool CompareMaps(const MapEntry& a, const MapEntry& b, const std::string& column, bool reverse);

// Sorts the positions into entries by the named column.
void SortShownMaps(std::vector<unsigned>& shown, const std::vector<MapEntry>& entries, const std::string& column,
                   bool reverse);

// The revision with two decimals ("2.00").
std::string MapRevisionText(float revision);

// The sample a map list column is sized to (its header in each case): names, paths,
// vehicles and vendors of as many characters as the column's width held; a date, a
// revision, the widest sizes. An unknown name gives an empty sample.
ColumnSample MapColumnSample(const std::string& name);

} // namespace manage

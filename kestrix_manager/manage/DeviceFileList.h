#pragma once
// What the device file list shows of a listing: the rows a filter lets through, their
// texts and order, the map count and its warning, and the path index. The window only
// puts these rows on the screen.
#include "kestrix_manager/manage/ColumnSample.h"
#include "kestrix_manager/manage/MapEntry.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Device list columns.
enum DeviceColumn { kDeviceColumnFilename = 0, kDeviceColumnType = 1, kDeviceColumnSize = 2 };

struct DeviceRow {
    size_t index = 0;      // of the entry in the listing
    std::string name;      // shown: valid UTF-8, odd bytes escaped
    std::string typeText;
    std::string sizeText;
    bool isMap = false;
};

struct DeviceRows {
    std::vector<DeviceRow> rows;
    int mapCount = 0;  // shown map rows
};

// The entries the filter text shows (its folder's filter entry equals it, or it is
// "All files"), in listing order. Exact, case-sensitive comparisons; files of a folder
// the folder table does not list show only under "All files" and are never maps.
DeviceRows BuildDeviceRows(const std::vector<MapEntry>& entries, const std::string& filterText);
// The same, in `order` (entry indices, as DeviceEntryOrder gives them): one walk of the
// entries, no sort.
DeviceRows BuildDeviceRows(const std::vector<MapEntry>& entries, const std::string& filterText,
                           const std::vector<uint32_t>& order);

// The entry indices ordered by a column as the list shows it: CompareDeviceEntries, the
// type column by the rows' type texts; equal keys in listing order.
std::vector<uint32_t> DeviceEntryOrder(const std::vector<MapEntry>& entries, int column, bool descending);

// Negative, zero or positive, by column (0 file name bytes, 1 type text, 2 size; any
// other column 0), negated when descending.
int CompareDeviceEntries(const MapEntry& a, const MapEntry& b, int column, bool descending);

// "N/A" for 0; "1023 B", "1.5 KB", "1.0 MB", ... (1024-based, one decimal).
std::string DeviceSizeText(int64_t size);

// The sample a device list column is sized to: names of 24 characters, every type text,
// the widest sizes; its header in each case.
ColumnSample DeviceColumnSample(int column);

// The widest size texts there are ("1024.0 KB", "1024.0 MB").
std::vector<std::string> WidestSizeTexts();

// The name as valid UTF-8 for the screen or a terminal: control characters (C1 ones
// too, byte by byte) and bytes that are not UTF-8 become "\xNN", a backslash "\\".
std::string ShownDeviceName(const std::string& name);

// "" when the listing is whole, else what the list leaves out and why: entries whose
// names cannot name a file, folders whose listing failed.
std::string LeftOutEntriesWarning(size_t leftOut, size_t failedFolders);

// "" up to 100 maps, else the warning to delete the maps above 100.
std::string TooManyMapsWarning(int mapCount);

// Device path (folder "/" name) to entry index; a later entry of the same path wins.
std::unordered_map<std::string, size_t> BuildDevicePathIndex(const std::vector<MapEntry>& entries);

// A selection carried to a new listing: the paths of the entries marked (by entry
// index) in the old one, and the marks of the new one's entries of those paths.
std::vector<std::string> MarkedEntryPaths(const std::vector<MapEntry>& entries, const std::vector<bool>& marks);
std::vector<bool> MarkEntriesOfPaths(const std::vector<std::string>& paths,
                                     const std::unordered_map<std::string, size_t>& pathIndex, size_t entryCount);

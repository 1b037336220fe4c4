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

// The rows a filter shows: entry indices in the order shown. A row's texts are made
// when the list shows it (DeviceCellText), so a fill costs one pass over indices.
struct DeviceRows {
    std::vector<uint32_t> rows;
    int mapCount = 0;  // shown map rows
};

// Per entry: the position in DeviceFilterEntries() of the filter entry that shows its
// folder's files, or -1 (a folder the folder table does not know).
std::vector<int8_t> DeviceFilterSlots(const std::vector<MapEntry>& entries);
// The position of this filter text among DeviceFilterEntries(), or -1; exact.
int DeviceFilterSlot(const std::string& filterText);

// The entries the filter text shows (its folder's filter entry equals it, or it is
// "All files"), in `order` (entry indices, as DeviceEntryOrder gives them), from the
// entries' filter slots (DeviceFilterSlots): one walk, no sort, no texts. Exact,
// case-sensitive comparisons; files of a folder the folder table does not list show
// only under "All files" and are never maps.
DeviceRows BuildDeviceRows(const std::vector<int8_t>& slots, const std::string& filterText,
                           const std::vector<uint32_t>& order);
// The same in listing order.
DeviceRows BuildDeviceRows(const std::vector<MapEntry>& entries, const std::string& filterText);

// What a device list cell shows of an entry: the name (ShownDeviceName), the type text
// (the folder's, or the folder name), the size text; "" for any other column.
std::string DeviceCellText(const MapEntry& entry, int column);
// A row of a file of the maps folder: it shows the map image and counts as a map.
bool IsDeviceMapSlot(int8_t slot);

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

// Where the entries of one listing are in another, whose path index is given: for each
// entry (by index), the index its path has there, or -1. A selection is carried to a new
// listing through it.
std::vector<int32_t> EntryPlaces(const std::vector<MapEntry>& entries,
                                 const std::unordered_map<std::string, size_t>& pathIndex);

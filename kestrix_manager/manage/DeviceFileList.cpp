/*
 * Turns a device listing into what the file list shows. Each entry's filter slot is worked out
 * once per run of equal folders. DeviceEntryOrder sorts entry indices by a column, and
 * BuildDeviceRows walks that order, keeping the indices whose slot matches the filter and counting
 * the maps among them. Cell texts are made only when asked, from the entry alone. The path index
 * and EntryPlaces carry a selection over to the next listing by device path. Names are escaped
 * here for the screen and the log.
 */
#include "kestrix_manager/manage/DeviceFileList.h"

#include "Util/StringUtil/StringUtil.h"
#include "kestrix_manager/manage/DeviceFolderTypes.h"
#include "kestrix_manager/manage/PageHelpers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// Gives -1, 0 or 1, so a 64-bit size difference keeps its sign when it is returned as an int.
int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

} // namespace

std::vector<int8_t> DeviceFilterSlots(const std::vector<MapEntry>& entries) {
    std::vector<int8_t> slots;
    slots.reserve(entries.size());
    // Few folders, many files: look each folder up once.
    const std::string* lastFolder = nullptr;
    int8_t slot = -1;
    for (const MapEntry& e : entries) {
        // The cache holds only while equal folders sit next to each other. A folder that comes
        // back later is looked up again and gets the same slot.
        if (!lastFolder || e.folder != *lastFolder) {
            slot = static_cast<int8_t>(DeviceFilterSlot(LookUpFolderType(e.folder).filterEntry));
            lastFolder = &e.folder;
        }
        slots.push_back(slot);
    }
    return slots;
}

int DeviceFilterSlot(const std::string& filterText) {
    const auto& entries = DeviceFilterEntries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == filterText)
            return static_cast<int>(i);
    return -1;
}

bool IsDeviceMapSlot(int8_t slot) {
    // Only the maps folder holds maps; a folder of another name that reads "Map" does not.
    static const int maps = DeviceFilterSlot(kFilterMaps);
    // The maps entry, when it is missing, also gives -1; the `slot >= 0` test keeps an unknown
    // folder's -1 from counting as a map.
    return slot >= 0 && slot == maps;
}

DeviceRows BuildDeviceRows(const std::vector<int8_t>& slots, const std::string& filterText,
                           const std::vector<uint32_t>& order) {
    DeviceRows out;
    const bool all = filterText == kFilterAllFiles;
    // A folder the table does not know has no filter entry: only "All files" shows its
    // files, whatever the filter's text (an empty one included).
    const int wanted = all ? -1 : DeviceFilterSlot(filterText);
    // A filter text that is not among the entries matches no slot, so the result is empty with a
    // mapCount of 0.
    if (!all && wanted < 0)
        return out;
    // A quarter is only a guess at one filter's share of the rows; push_back grows past it as
    // needed.
    out.rows.reserve(all ? order.size() : order.size() / 4);
    for (uint32_t i : order) {
        // An index outside the slots, such as one from an order built for another listing, is
        // skipped rather than read.
        if (i >= slots.size())
            continue;
        const int8_t slot = slots[i];
        if (!all && slot != wanted)
            continue;
        out.rows.push_back(i);
        out.mapCount += IsDeviceMapSlot(slot) ? 1 : 0;
    }
    return out;
}

DeviceRows BuildDeviceRows(const std::vector<MapEntry>& entries, const std::string& filterText) {
    std::vector<uint32_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    return BuildDeviceRows(DeviceFilterSlots(entries), filterText, order);
}

std::string DeviceCellText(const MapEntry& entry, int column) {
    switch (column) {
    case kDeviceColumnFilename:
        return ShownDeviceName(entry.fileName);
    case kDeviceColumnType:
        return LookUpFolderType(entry.folder).typeText;
    case kDeviceColumnSize:
        return DeviceSizeText(entry.size);
    default:
        return std::string();
    }
}

int CompareDeviceEntries(const MapEntry& a, const MapEntry& b, int column, bool descending) {
    int result = 0;
    switch (column) {
    case kDeviceColumnFilename:
        // compare works byte by byte as unsigned char, so names sort case-sensitively by their raw
        // bytes: "B" comes before "a".
        result = Sign(a.fileName.compare(b.fileName));
        break;
    case kDeviceColumnType:
        // UTF-8 byte order is code point order.
        result = Sign(LookUpFolderType(a.folder).typeText.compare(LookUpFolderType(b.folder).typeText));
        break;
    case kDeviceColumnSize:
        // An unknown size (-1) sorts before a size of 0.
        result = Sign(a.size - b.size);
        break;
    default:
        return 0;
    }
    return descending ? -result : result;
}

std::vector<uint32_t> DeviceEntryOrder(const std::vector<MapEntry>& entries, int column, bool descending) {
    std::vector<uint32_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    // The type texts as the rows carry them, each folder looked up once.
    std::vector<std::string> types;
    // Type texts are looked up once per folder before sorting; the comparator reads `types` only
    // for this column.
    if (column == kDeviceColumnType) {
        std::unordered_map<std::string, std::string> byFolder;
        types.reserve(entries.size());
        for (const MapEntry& e : entries) {
            auto found = byFolder.find(e.folder);
            if (found == byFolder.end())
                found = byFolder.emplace(e.folder, LookUpFolderType(e.folder).typeText).first;
            types.push_back(found->second);
        }
    }
    auto less = [&](uint32_t x, uint32_t y) {
        const int c = column == kDeviceColumnType ? types[x].compare(types[y])
                                                  : CompareDeviceEntries(entries[x], entries[y], column, false);
        // Swapping the test, rather than negating the result, keeps stable_sort's listing order
        // among equal keys in both directions.
        return descending ? c > 0 : c < 0;
    };
    std::stable_sort(order.begin(), order.end(), less);
    return order;
}

std::string DeviceSizeText(int64_t size) {
    if (size == 0)
        return "N/A";
    constexpr double kilo = 1024.0;
    char text[64];
    const double s = static_cast<double>(size);
    if (size < 1024)
        return std::to_string(size) + " B";
    static const char* const units[] = {"K", "M", "G", "T"};
    double divisor = kilo;
    size_t unit = 0;
    // 1536 stays at K and shows "1.5 KB". 1048575 is just under 1024*1024, so it also stays at K
    // and rounds to "1024.0 KB". T is the last unit, so larger sizes show more digits of TB.
    while (unit < 3 && s >= divisor * kilo) {
        divisor *= kilo;
        ++unit;
    }
    std::snprintf(text, sizeof text, "%.*f %sB", 1, s / divisor, units[unit]);
    return text;
}

std::vector<std::string> WidestSizeTexts() {
    // Just under a unit's end, where the count of its digits is largest.
    return {DeviceSizeText((1 << 20) - 1), DeviceSizeText((1 << 30) - 1)};
}

ColumnSample DeviceColumnSample(int column) {
    ColumnSample sample;
    switch (column) {
    case kDeviceColumnFilename:
        sample.texts = {"Filename"};
        sample.characters = 24;
        break;
    case kDeviceColumnType:
        sample.texts = {"Type"};
        // Every type text in the folder table is measured, so the column fits whatever folders the
        // listing holds.
        for (const auto& [folder, type] : DeviceFolderTypes())
            sample.texts.push_back(type.typeText);
        break;
    case kDeviceColumnSize:
        sample.texts = WidestSizeTexts();
        sample.texts.push_back("Size");
        break;
    default:
        break;
    }
    return sample;
}

std::string ShownDeviceName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // A length of 0 marks a byte that is not UTF-8; that byte is escaped alone and the walk
        // goes on at the next byte.
        const size_t n = StringUtil::Utf8SequenceLength(name.data(), name.size(), i);
        // C1 controls (U+0080 to U+009F) are controls too: a terminal acts on them.
        const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
        // Doubling the backslash keeps a name that holds a literal "\x41" apart from an escaped
        // byte: it shows as "\\x41".
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (n == 0 || c < 0x20 || c == 0x7F || c1) {
            for (size_t k = 0; k < (c1 ? 2 : 1); ++k) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(name[i + k]));
                out += hex;
            }
            i += c1 ? 2 : 1;
        } else {
            out.append(name, i, n);
            i += n;
        }
    }
    return out;
}

std::string TooManyMapsWarning(int mapCount) {
    // 103 maps give "Please delete 3 before disconnecting."
    if (mapCount <= 100)
        return std::string();
    return "WARNING: The Kestrix currently contains more than 100 maps. Please delete " +
           IntToString(mapCount - 100) + " before disconnecting.";
}

std::unordered_map<std::string, size_t> BuildDevicePathIndex(const std::vector<MapEntry>& entries) {
    std::unordered_map<std::string, size_t> index;
    index.reserve(entries.size());
    // Assignment overwrites, so the last entry of a repeated path keeps the key.
    for (size_t i = 0; i < entries.size(); ++i)
        index[entries[i].path()] = i;
    return index;
}

std::vector<int32_t> EntryPlaces(const std::vector<MapEntry>& entries,
                                 const std::unordered_map<std::string, size_t>& pathIndex) {
    std::vector<int32_t> places(entries.size(), -1);
    // The key is built as folder, "/", name; it must equal the keys BuildDevicePathIndex made, or
    // the entry stays at -1.
    std::string path;  // one buffer: no text made per entry
    for (size_t i = 0; i < entries.size(); ++i) {
        path.assign(entries[i].folder).append(1, '/').append(entries[i].fileName);
        const auto found = pathIndex.find(path);
        // An index too large for int32_t stays -1, as if the path were not found.
        if (found != pathIndex.end() && found->second <= static_cast<size_t>(INT32_MAX))
            places[i] = static_cast<int32_t>(found->second);
    }
    return places;
}

std::string LeftOutEntriesWarning(size_t leftOut, size_t failedFolders) {
    std::string text;
    if (leftOut == 1)
        text = "1 entry on the Kestrix is not shown: its name cannot be used as a file name.";
    else if (leftOut > 1)
        text = std::to_string(leftOut) + " entries on the Kestrix are not shown: their names cannot be used as file names.";
    // With 2 entries left out and 1 folder failed, the text has two lines; with 0 and 0 it stays
    // "".
    if (failedFolders > 0)
        text += std::string(text.empty() ? "" : "\n") +
                (failedFolders == 1 ? std::string("1 folder") : std::to_string(failedFolders) + " folders") +
                " of the Kestrix could not be listed.";
    return text;
}

/*
 * Maps device folder names to the filter entry and type text of their files, lists the device
 * filter's entries, and picks the entry to select at start from the stored settings. Folder lookup
 * is exact and case-sensitive, while the stored filter text is matched ignoring ASCII case. Both
 * tables are built once, on first call, and returned by reference.
 */
#include "kestrix_manager/manage/DeviceFolderTypes.h"

namespace {

// Only 'A' to 'Z' are folded, so "ALL FILES" matches "All files" but other bytes must be equal;
// different lengths never match.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

const std::vector<std::pair<std::string, FolderType>>& DeviceFolderTypes() {
    static const std::vector<std::pair<std::string, FolderType>> table = {
        {"maps", {kFilterMaps, "Map"}},
        {"logs", {kFilterDatalogs, "Datalog"}},
        {"datalog", {kFilterDatalogs, "Datalog"}},
        {"dyno", {kFilterDatalogs, "Datalog"}},
        {"dump", {kFilterEcuData, "ECU Data"}},
        {"images", {kFilterImages, "Image"}},
        {"screenshots", {kFilterImages, "Image"}},
        {"presets", {kFilterDatalogPresets, "Datalog Preset"}},
    };
    return table;
}

FolderType LookUpFolderType(const std::string& folder) {
    for (const auto& [name, type] : DeviceFolderTypes())
        if (name == folder)
            return type;
    // An unknown folder such as "firmware" gives an empty filter entry and "firmware" as its type
    // text.
    return FolderType{std::string(), folder};
}

const std::vector<std::string>& DeviceFilterEntries() {
    static const std::vector<std::string> entries = {kFilterMaps,   kFilterDatalogs,       kFilterEcuData,
                                                     kFilterImages, kFilterDatalogPresets, kFilterAllFiles};
    return entries;
}

int InitialDeviceFilterIndex(const std::string& storedText, int legacyValue) {
    const auto& entries = DeviceFilterEntries();
    std::string text = storedText;
    if (text.empty()) {
        // The older setting counted "All files" as 3, before the entries were reordered.
        if (legacyValue == 3)
            text = kFilterAllFiles;
        else if (legacyValue >= 0 && static_cast<size_t>(legacyValue) < entries.size())
            text = entries[static_cast<size_t>(legacyValue)];
    }
    // A legacy 3 reaches here as "All files", index 5; a negative or too large legacy value leaves
    // the text empty, which matches no entry.
    for (size_t i = 0; i < entries.size(); ++i)
        if (EqualsIgnoringCase(entries[i], text))
            return static_cast<int>(i);
    return 0;
}

#pragma once
// The device folders the Manage page knows, the filter entry that shows each folder's
// files and the type text of those files; and the device filter's entries with the
// choice of the first one from the stored settings.
#include <string>
#include <utility>
#include <vector>

inline constexpr const char* kFilterAllFiles = "All files";
inline constexpr const char* kFilterDatalogs = "Datalogs";
inline constexpr const char* kFilterEcuData = "ECU Data";
inline constexpr const char* kFilterImages = "Images";
inline constexpr const char* kFilterMaps = "Maps";
inline constexpr const char* kFilterDatalogPresets = "Datalog Presets";

// The type text of map rows ("Maps" without its last letter).
inline constexpr const char* kTypeMap = "Map";

struct FolderType {
    std::string filterEntry;  // empty: shown only under "All files"
    std::string typeText;
};

// The eight known folders in table order: "maps", "logs", "datalog", "dyno", "dump",
// "images", "screenshots", "presets".
const std::vector<std::pair<std::string, FolderType>>& DeviceFolderTypes();

// The folder's row, or no filter entry and the folder's own name as type text.
FolderType LookUpFolderType(const std::string& folder);

// The filter's entries in order: "Maps", "Datalogs", "ECU Data", "Images",
// "Datalog Presets", "All files".
const std::vector<std::string>& DeviceFilterEntries();

// Index of the entry to select at start: the stored text ("/Manage/ShowKXFilesSection")
// compared without regard to ASCII case; when that is empty, the older integer
// ("/Manage/ShowKXFiles": 3 "All files", n the entry n). 0 ("Maps") when nothing matches.
int InitialDeviceFilterIndex(const std::string& storedText, int legacyValue);

#pragma once
// What the details panes of the Manage page say of one selected entry.
#include "kestrix_manager/manage/MapEntry.h"
#include "maps/VendorDisplayNames.h"
#include "usb/records/MapHeader.h"

#include <cstddef>
#include <string>
#include <vector>

namespace manage {

inline constexpr const char* kFailedToRetrieveMapData = "Failed to retrieve map data.";

// "Vendor: <display name> \nRevision: v<2 decimals> \n<description>".
std::string MapDetailsText(const MapEntry& entry, const Maps::VendorDisplayNames& vendors);

// True when the device folder's first component is "maps": its files are maps whose
// details the device gives.
bool IsDeviceMapFolder(const std::string& folder);

// A device map's details from the device's metadata header, or the failure title when
// the device did not answer (the rest then stays).
void FillDeviceMapDetails(MapEntry& entry, const Maps::MapHeader* header);

// A device file that is no map: its name and size line.
void FillDeviceFileDetails(MapEntry& entry);

// The most names of one pack the details pane shows. The pane's text control lays out
// every line it holds on the GUI thread, again each time the window's state changes:
// past this many, the rest are counted, not shown.
inline constexpr std::size_t kPackContentsShown = 1000;

// The map names of a pack, each followed by "\n": the first kPackContentsShown of them,
// then, when there are more, a last line "... and <count> more".
std::string MapPackContentsText(const std::vector<std::string>& names);

} // namespace manage

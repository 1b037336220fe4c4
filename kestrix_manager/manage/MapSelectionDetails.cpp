/*
 * Builds what the details panes show for a selected entry. Device maps take their fields from the
 * metadata header, other device files show their name and size, and packs list their names up to
 * kPackContentsShown.
 */
#include "kestrix_manager/manage/MapSelectionDetails.h"

#include "kestrix_manager/manage/MapListColumns.h"
#include "maps/MapFile.h"
#include "Util/StringUtil/StringUtil.h"

#include <algorithm>

namespace manage {

std::string MapDetailsText(const MapEntry& entry, const Maps::VendorDisplayNames& vendors) {
    return "Vendor: " + Maps::LookupVendorDisplayName(vendors, entry.vendor) + " \n" + "Revision: v" +
           MapRevisionText(entry.revision) + " \n" + entry.description;
}

// With no '/', substr takes the whole folder, so "maps" and "maps/x" match and "mapsx" does not.
bool IsDeviceMapFolder(const std::string& folder) { return folder.substr(0, folder.find('/')) == "maps"; }

void FillDeviceMapDetails(MapEntry& entry, const Maps::MapHeader* header) {
    if (!header) {
        entry.title = kFailedToRetrieveMapData;
        return;
    }
    entry.title = header->shortDesc;
    entry.vendor = header->vendorName;
    entry.revision = header->revision;
    entry.vehicle = header->vehicleName;
    entry.description = Maps::FormatMapDescription(*header);
}

void FillDeviceFileDetails(MapEntry& entry) {
    entry.title = entry.fileName;
    entry.vehicle = "Size: " + std::to_string(entry.size) + " bytes";
}

std::string MapPackContentsText(const std::vector<std::string>& names) {
    // Names from a pack may hold any byte: one line each, text the toolkit can show.
    std::string text;
    const std::size_t shown = std::min(names.size(), kPackContentsShown);
    for (std::size_t i = 0; i < shown; ++i)
        text += StringUtil::PrintableText(names[i]) + "\n";
    if (names.size() > shown)
        text += "... and " + std::to_string(names.size() - shown) + " more\n";
    return text;
}

} // namespace manage

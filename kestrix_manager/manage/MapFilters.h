#pragma once
// The two filters of the map list: a vehicle chosen in the vehicle box and a search text.
// Texts are compared as UTF-8 bytes; the search ignores the case of ASCII letters.
#include "kestrix_manager/manage/MapEntry.h"

#include <string>
#include <vector>

namespace manage {

inline constexpr const char* kAllVehicles = "All Vehicles";

// Positions of the entries that pass: the vehicle is kAllVehicles or the entry's vehicle
// exactly; an empty search passes all, else it must occur in the title, description,
// vendor, vehicle or file name (not the folder, revision, date or size).
std::vector<unsigned> FilterMaps(const std::vector<MapEntry>& entries, const std::string& vehicle,
                                 const std::string& search);

} // namespace manage

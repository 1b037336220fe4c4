/*
 * Rebuilds the catalog's derived data, its vehicle names and path index, from its entries.
 */
#include "kestrix_manager/manage/MapCatalog.h"

#include <unordered_set>

namespace manage {

void MapCatalog::CollectMapVehicles() {
    vehicles.clear();
    std::unordered_set<std::string> seen;
    for (const auto& entry : entries)
        if (seen.insert(entry.vehicle).second)
            vehicles.push_back(entry.vehicle);
    vehiclesChanged = true;
}

void MapCatalog::RebuildMapIndex() {
    pathIndex.clear();
    // A path met twice is overwritten, so the entry with the higher index wins.
    for (unsigned i = 0; i < entries.size(); ++i)
        pathIndex[entries[i].path()] = i;
}

void MapCatalog::Clear() {
    entries.clear();
    pathIndex.clear();
}

} // namespace manage

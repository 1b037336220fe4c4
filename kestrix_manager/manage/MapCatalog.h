#pragma once
// The maps and map packs of the map folder as the Manage page knows them: the entries in
// the order the scan first met them, the path table from a file's full path to its
// entry, and the distinct vehicle names. A map-details worker works on a catalog of its
// own and hands it to the GUI whole when it is done, so the GUI never reads entries that
// a worker is rewriting.
#include "Util/DataHash.h"
#include "kestrix_manager/manage/MapEntry.h"

#include <string>
#include <vector>

namespace manage {

struct MapCatalog {
    std::vector<MapEntry> entries;
    util::DataHash<std::string, unsigned> pathIndex;
    std::vector<std::string> vehicles;
    // Set when the vehicle names were collected anew; the GUI refills its vehicle filter.
    bool vehiclesChanged = false;

    // Vehicle names in the order met, each once (the empty name counts as a name).
    void CollectMapVehicles();
    // The path table from the entries; a later entry of one path wins.
    void RebuildMapIndex();
    void Clear();
};

} // namespace manage

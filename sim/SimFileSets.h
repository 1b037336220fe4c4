#pragma once
// What the simulated Kestrix holds to begin with: named sets of files with realistic
// names and sizes, so listings, filters and transfers have something to work on.
//
//   "sample"     every device folder with a few files of its kinds, an empty file, a
//                file in the root, a folder inside "maps" and a folder the host does
//                not know
//   "maps:N"     N map files in "maps"
//   "folder:N"   N datalogs in "datalog"
//   "each:N"     N files in each of the eight device folders
//   "readable-maps:N"  N sample maps the program reads and a map pack of two more in
//                "maps", made for the device's vehicle (sim/SampleMaps.h); N up to 1000
//   "long-name:N"  one datalog whose name is N bytes long (N at least 5; in memory only)
//   "gzip"       compressed datalogs: an ordinary one, one that expands past any log's
//                bound (64 MiB of zeros in 64 KiB) and one that takes long to unpack
//                (8 GiB of a short line in 12 MB)
// The other sets' files are made of random bytes.
#include "sim/VirtualFileSystem.h"

#include <atomic>
#include <string>
#include <vector>

namespace sim {

std::vector<std::string> FileSetNames();

// The vehicle that readable sample maps are made for.
struct SampleVehicle {
    std::string id = "SIM-ECU-0001";
    std::string name = "Sim Roadster 2.0T";
};

// Adds the set's files (replacing files of the same paths); false, with `error` set,
// for an unknown set or a count that is not a number from 0 to 100000. When `stop`
// becomes true (a stop request), it ends before the next file, false, with the files
// made so far kept.
bool SeedFiles(VirtualFileSystem& files, const std::string& set, std::string* error = nullptr,
               const SampleVehicle& vehicle = SampleVehicle(), const std::atomic<bool>* stop = nullptr);

} // namespace sim

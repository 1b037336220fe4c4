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
//   "gzip"       compressed datalogs: an ordinary one, one that expands past any log's
//                bound (64 MiB of zeros in 64 KiB) and one that takes long to unpack
//                (8 GiB of a short line in 12 MB)
#include "sim/VirtualFileSystem.h"

#include <string>
#include <vector>

namespace sim {

std::vector<std::string> FileSetNames();

// Adds the set's files (replacing files of the same paths); false, with `error` set,
// for an unknown set or a count that is not a number from 0 to 100000.
bool SeedFiles(VirtualFileSystem& files, const std::string& set, std::string* error = nullptr);

} // namespace sim

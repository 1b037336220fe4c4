#pragma once
// The archive a Kestrix builds about itself for the maker's support when asked for a
// diagnostic file: a gzip-compressed tar holding what it is (identity, versions,
// features), what it holds (a listing of its folders), its recent log, and a capture of
// raw sensor data whose size the profile sets.
#include "sim/SimProfile.h"
#include "sim/VirtualFileSystem.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Where the device puts it: "dump/kx_info-" + its identification string + ".tar.gz".
std::string DiagnosticArchivePath(const SimProfile& profile);

// The archive's bytes, the same for the same device and files.
std::vector<uint8_t> BuildDiagnosticArchive(const SimProfile& profile, const VirtualFileSystem& files);

// One ustar archive of the given files (name, contents), ended by its two zero blocks.
std::vector<uint8_t> TarArchive(const std::vector<std::pair<std::string, std::string>>& files);
// A gzip member of `bytes`; empty when the compressor fails.
std::vector<uint8_t> Gzip(const std::vector<uint8_t>& bytes);

} // namespace sim
